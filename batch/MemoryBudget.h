#pragma once
// The memory the pictures being converted may hold together: one budget for the whole process,
// shared by every job it runs, so that two jobs at once never take a share each.

#include <condition_variable>
#include <cstdint>
#include <mutex>

class TMemoryBudget {
public:
    // limit: the bytes; 0 for the default, half of the memory the process may use
    // (DefaultMemoryLimit), taken anew whenever a job starts with no other running.
    explicit TMemoryBudget(uint64_t limit = 0);
    TMemoryBudget(const TMemoryBudget&) = delete;
    TMemoryBudget& operator=(const TMemoryBudget&) = delete;

    // A fixed limit from now on (the command line's --memory-limit); 0 for the default again.
    void SetLimit(uint64_t limit);
    uint64_t Limit();

    // A job starts or ends: the default is taken as the first of those running starts.
    void JobStarted();
    void JobEnded();

    // Waits until need fits beside what is held, or until nothing is held (a picture that needs
    // more than the whole budget then runs alone); returns what it took. The peak is then at
    // most the limit or one picture's need, whichever is larger.
    uint64_t Reserve(uint64_t need);
    void Release(uint64_t reserved);

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    uint64_t m_fixed;
    uint64_t m_limit;
    uint64_t m_reserved = 0;
    int m_jobs = 0;
};

// Half of the memory the process may use as a job starts (UsableMemory: the memory available and
// what its cgroup still allows): the rest stays for the system and the other programs. Without
// the system's word, no limit.
uint64_t DefaultMemoryLimit();

// The process's one budget.
TMemoryBudget& ProcessMemoryBudget();

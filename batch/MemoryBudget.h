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
    // What is held grows from held to need, if it fits now beside what the others hold or
    // nothing else is held; false, and held as before, where it does not. Never waits: one
    // waiting while it holds could wait for another that waits for it.
    bool TryGrow(uint64_t held, uint64_t need);

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    uint64_t m_fixed;
    uint64_t m_limit;
    uint64_t m_reserved = 0;
    int m_jobs = 0;
};

// What one conversion holds of a budget as it learns its need: first its file's length, before a
// byte is read, then everything it will hold once its header and settings are known. Released as
// it ends.
class TMemoryHold {
public:
    explicit TMemoryHold(TMemoryBudget& budget) : m_budget(budget) {}
    ~TMemoryHold() { Release(); }
    TMemoryHold(const TMemoryHold&) = delete;
    TMemoryHold& operator=(const TMemoryHold&) = delete;

    // Waits, holding nothing meanwhile, until need fits; a need no larger than what is held
    // already is there. Only while the conversion holds no memory of its own.
    void Wait(uint64_t need);
    // Holds need where it fits now (TMemoryBudget::TryGrow); false where the conversion must let
    // go of what it holds and Wait.
    bool TryGrow(uint64_t need);
    void Release();
    uint64_t Held() const { return m_held; }

    // A hold this large gives the allocator's free memory back to the system as it ends.
    static constexpr uint64_t kLargeHold = uint64_t{32} << 20;

private:
    TMemoryBudget& m_budget;
    uint64_t m_held = 0;
};

// Half of the memory the process may use as a job starts (UsableMemory: the memory available and
// what its cgroup still allows): the rest stays for the system and the other programs. Without
// the system's word, no limit.
uint64_t DefaultMemoryLimit();

// The process's one budget.
TMemoryBudget& ProcessMemoryBudget();

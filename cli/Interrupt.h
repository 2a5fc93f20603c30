#pragma once
// Ctrl+C as the run sees it: the first asks it to cancel, the second to end the program at once.

#include <atomic>

// Set from a signal handler, in whichever thread the signal lands, and read by all of them.
class TInterruptState {
public:
    // Safe in a signal handler. True for the first interrupt.
    bool Interrupt() noexcept { return m_count.fetch_add(1) == 0; }
    // No new picture starts; those in progress are finished and written, then the run stops.
    bool CancelRequested() const noexcept { return m_count.load() >= 1; }
    // The program ends at the run's next point between two writes.
    bool EndRequested() const noexcept { return m_count.load() >= 2; }

    // Until the run writes its first file nothing is lost by ending at once: a second Ctrl+C then
    // ends the program in its handler, wherever the run waits (a list read from a pipe, a tree
    // walked on a slow disk).
    void WritingBegins() const noexcept { m_writing.store(true); }
    bool Writing() const noexcept { return m_writing.load(); }

private:
    std::atomic<int> m_count{0};
    mutable std::atomic<bool> m_writing{false};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler needs lock-free flags");

// Makes Ctrl+C feed the process's one state, which it returns. On a terminal the first also
// replaces the progress line at once with the note that the run is being cancelled.
TInterruptState& InstallInterruptHandler();

/*
 * Shares a byte limit among conversions, with the budget's counts kept under one mutex. Reserve
 * blocks until its need fits; Release, SetLimit and JobStarted wake the waiters to check again.
 * TMemoryHold remembers one conversion's share and gives it back.
 */
#include "batch/MemoryBudget.h"

#include "platform/Memory.h"

#include <algorithm>
#include <utility>

uint64_t DefaultMemoryLimit() {
    const std::optional<uint64_t> usable = UsableMemory();
    return usable ? std::max<uint64_t>(*usable / 2, 1) : UINT64_MAX;
}

TMemoryBudget::TMemoryBudget(uint64_t limit)
    : m_fixed(limit), m_limit(limit != 0 ? limit : UINT64_MAX) {}

void TMemoryBudget::SetLimit(uint64_t limit) {
    {
        const std::lock_guard lock(m_mutex);
        // A limit of 0 leaves m_limit as it is until a job starts with no other running.
        m_fixed = limit;
        if (limit != 0)
            m_limit = limit;
    }
    m_released.notify_all();
}

uint64_t TMemoryBudget::Limit() {
    const std::lock_guard lock(m_mutex);
    return m_limit;
}

void TMemoryBudget::JobStarted() {
    // Read outside the lock: it reads the system's files.
    const uint64_t fallback = DefaultMemoryLimit();
    {
        const std::lock_guard lock(m_mutex);
        if (m_jobs++ == 0 && m_fixed == 0)
            m_limit = fallback;
    }
    m_released.notify_all();
}

void TMemoryBudget::JobEnded() {
    const std::lock_guard lock(m_mutex);
    --m_jobs;
}

uint64_t TMemoryBudget::Reserve(uint64_t need) {
    std::unique_lock lock(m_mutex);
    // The min keeps the subtraction from wrapping: with a limit of 100 and 150 held, 0 is left.
    m_released.wait(
        lock, [&] { return m_reserved == 0 || need <= m_limit - std::min(m_limit, m_reserved); });
    m_reserved += need;
    return need;
}

void TMemoryBudget::Release(uint64_t reserved) {
    if (reserved == 0)
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_reserved -= reserved;
    }
    m_released.notify_all();
}

bool TMemoryBudget::TryGrow(uint64_t held, uint64_t need) {
    if (need <= held)
        return true;
    const std::lock_guard lock(m_mutex);
    // Wraps unless held is part of m_reserved. With a limit of 100, 70 reserved and 30 held,
    // others is 40, so a need of 60 just fits.
    const uint64_t others = m_reserved - held;
    if (others != 0 && need > m_limit - std::min(m_limit, others))
        return false;
    m_reserved += need - held;
    return true;
}

void TMemoryHold::Wait(uint64_t need) {
    if (need <= m_held)
        return;
    // Its own share would block it: with a limit of 100, 30 held and a need of 80, Reserve would
    // wait for those 30.
    Release();
    m_held = m_budget.Reserve(need);
}

bool TMemoryHold::TryGrow(uint64_t need) {
    if (!m_budget.TryGrow(m_held, need))
        return false;
    // A smaller need leaves the reservation unchanged, so m_held must not shrink either.
    m_held = std::max(m_held, need);
    return true;
}

void TMemoryHold::Release() {
    // Zeroed first, so a second call, such as the destructor's, gives nothing back twice.
    const uint64_t held = std::exchange(m_held, 0);
    m_budget.Release(held);
    // Rare enough to cost nothing beside the conversion: only one that held much.
    if (held >= kLargeHold)
        ReturnFreedMemory();
}

TMemoryBudget& ProcessMemoryBudget() {
    static TMemoryBudget budget;
    return budget;
}

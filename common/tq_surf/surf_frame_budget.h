// CFrameBudget: when a full frame gives way to a thread that waits for the
// tree.
//
// A full frame is drawn under the render lock, and a controller record
// that changes the tree waits for that lock. On a big or growing tree a
// frame can run for seconds; the records behind it (and the answers to the
// controller's pings among them) would wait as long. Once the frame has
// run for its budget while another thread waits for the lock, every surf
// not begun yet is left out (CSurf::Draw checks at its start): the frame
// ends at the next surf, is never shown, and is drawn again once the
// waiting records are applied. While the session holds a backlog of
// received records that are still being applied (its mark, which
// `backlogPending` reads), a waiting thread ends the frame at once, budget
// or not: the whole batch goes before the tree is drawn again. A frame
// also ends at the next surf, budget or not, once its stop flag is set
// (the link closed: the program is about to tell the user and end). The
// surfs already begun finish their own drawing, so every clip and stencil
// is undone as usual.
//
// Threads: made and checked by the thread that draws; the lock's waiters
// are read without taking anything.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "tq_core/os/tqthread.h"

class CFrameBudget {
public:
    using Clock = std::chrono::steady_clock;

    // `lock`: the lock the frame holds; `budgetMs`: how long the frame runs
    // before a waiter ends it; `stop` (may be null): ends it at once;
    // `backlogPending` (may be empty): whether received records are still
    // being applied (asked only while a thread waits for the lock, at most
    // once per kBacklogCheckMs).
    CFrameBudget(const CTQCritical* lock, uint32_t budgetMs, const std::atomic<bool>* stop = nullptr,
                 std::function<bool()> backlogPending = {})
        : m_lock(lock), m_stop(stop), m_backlogPending(std::move(backlogPending)),
          m_deadline(Clock::now() + std::chrono::milliseconds(budgetMs))
    {}

    static constexpr int kBacklogCheckMs = 1;

    // True once the frame is to end; it stays so.
    bool Spent()
    {
        if (m_spent)
            return true;
        if (m_stop != nullptr && m_stop->load(std::memory_order_relaxed)) {
            m_spent = true;
            return true;
        }
        if (m_lock == nullptr || !m_lock->HasWaiters())
            return false;
        const Clock::time_point now = Clock::now();
        const bool due = now >= m_deadline;
        if (!due && (!m_backlogPending || now < m_nextBacklogCheck))
            return false;
        m_nextBacklogCheck = now + std::chrono::milliseconds(kBacklogCheckMs);
        m_toBacklog = m_backlogPending && m_backlogPending();
        if (!due && !m_toBacklog)
            return false;
        m_spent = true;
        return true;
    }
    // Whether a surf was left out.
    bool WasSpent() const { return m_spent; }
    // Whether the frame ended while a backlog of records was being
    // applied: the next frame's budget need not grow, it is drawn once the
    // backlog is done.
    bool GaveWayToBacklog() const { return m_spent && m_toBacklog; }

private:
    const CTQCritical* m_lock;
    const std::atomic<bool>* m_stop;
    std::function<bool()> m_backlogPending;
    Clock::time_point m_deadline;
    Clock::time_point m_nextBacklogCheck;
    bool m_spent = false;
    bool m_toBacklog = false;
};

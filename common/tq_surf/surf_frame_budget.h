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
// waiting records are applied. A frame also ends at the next surf, budget
// or not, once its stop flag is set (the link closed: the program is about
// to tell the user and end). The surfs already begun finish their own
// drawing, so every clip and stencil is undone as usual.
//
// Threads: made and checked by the thread that draws; the lock's waiters
// are read without taking anything.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "tq_core/os/tqthread.h"

class CFrameBudget {
public:
    using Clock = std::chrono::steady_clock;

    // `lock`: the lock the frame holds; `budgetMs`: how long the frame runs
    // before a waiter ends it; `stop` (may be null): ends it at once.
    CFrameBudget(const CTQCritical* lock, uint32_t budgetMs, const std::atomic<bool>* stop = nullptr)
        : m_lock(lock), m_stop(stop), m_deadline(Clock::now() + std::chrono::milliseconds(budgetMs))
    {}

    // True once the frame is to end; it stays so.
    bool Spent()
    {
        if (m_spent)
            return true;
        if (m_stop != nullptr && m_stop->load(std::memory_order_relaxed)) {
            m_spent = true;
            return true;
        }
        if (m_lock == nullptr || !m_lock->HasWaiters() || Clock::now() < m_deadline)
            return false;
        m_spent = true;
        return true;
    }
    // Whether a surf was left out.
    bool WasSpent() const { return m_spent; }

private:
    const CTQCritical* m_lock;
    const std::atomic<bool>* m_stop;
    Clock::time_point m_deadline;
    bool m_spent = false;
};

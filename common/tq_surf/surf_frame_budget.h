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
// The time a frame runs is not all spent between surf starts: a software
// driver rasterises what was drawn when the frame is finished, outside the
// lock, but also, under it, in a draw that reads a texture the tree drew
// into (a scroll view's faded edges, a cached subtree). Such a draw can
// wait for everything drawn before it, hundreds of milliseconds on a big
// page. It asks first (BeforeDriverWait): while a thread waits for the
// lock, the frame ends there when the wait would take it past its budget.
// The wait is estimated from the window pixels the surfs drawn since the
// last one cover, at the rate the last such wait measured (kept from frame
// to frame by the caller).
//
// Threads: made and checked by the thread that draws; the lock's waiters
// are read without taking anything.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "tq_core/os/tqthread.h"
#include "tq_core/util/tqutil.h"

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
    static constexpr int64_t kRatePixelsMin = 1 << 20;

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
    // How long the driver took for each pixel drawn before such a draw,
    // as measured in earlier frames (see DriverNsPerPixel).
    void SetDriverNsPerPixel(double ns) { m_nsPerPixel = ns; }
    // A surf covers `pixels` of the window (as clipped): the driver will
    // rasterise them at the next wait. Held at its limit: the areas come
    // from the controller's rectangles, and a few of 2^31 - 1 square pass
    // 64 bits (a total there already ends the frame at any rate).
    void NoteDrawn(int64_t pixels) { m_pendingPixels = SaturatingAdd(m_pendingPixels, pixels); }
    // The window pixels noted since the last such wait.
    int64_t PendingPixels() const { return m_pendingPixels; }
    // Before such a draw: true when the frame is to end here, as Spent,
    // and also when a thread waits for the lock and the wait, estimated
    // from the pixels drawn since the last one, would take the frame past
    // its budget.
    bool BeforeDriverWait()
    {
        if (Spent())
            return true;
        if (m_lock == nullptr || !m_lock->HasWaiters())
            return false;
        const double waitNs = double(m_pendingPixels) * m_nsPerPixel;
        if (waitNs < std::chrono::duration<double, std::nano>(m_deadline - Clock::now()).count())
            return false;
        m_spent = true;
        return true;
    }
    // The draw BeforeDriverWait let through, begun at `start`, returned:
    // what was drawn before it is rasterised.
    void DriverWaitEnded(Clock::time_point start)
    {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        // Too few pixels to tell a rate from leave the last one.
        if (m_pendingPixels >= kRatePixelsMin)
            m_nsPerPixel = double(ns) / double(m_pendingPixels);
        m_pendingPixels = 0;
    }
    // The rate the next frame estimates with.
    double DriverNsPerPixel() const { return m_nsPerPixel; }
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
    int64_t m_pendingPixels = 0;
    double m_nsPerPixel = 0;
    bool m_spent = false;
    bool m_toBacklog = false;
};

// The wait between attempts to reach a stream that keeps failing (a camera
// that refuses the password, a server that is down): after n consecutive
// failed attempts, 1, 2, 4 ... seconds, at most 30 s; after an attempt that
// worked, the caller's short gap. Retrying every 100 ms hammered such
// cameras with about ten connections a second.
//
// Threads: the attempting thread counts; Reset may come from another
// thread (a new record for the view), so the count is atomic.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

class CRetryBackoff {
public:
    static constexpr uint32_t kFirstWaitMs = 1000;
    static constexpr uint32_t kLongestWaitMs = 30000;

    void Failed()
    {
        const int n = m_failures.load();
        // Past 2^5 s the wait stays at its cap; the count need not grow.
        m_failures.store(std::min(n + 1, 16));
    }
    void Succeeded() { m_failures.store(0); }
    void Reset() { m_failures.store(0); }
    int Failures() const { return m_failures.load(); }

    // The wait before the next attempt; gapMs when the last one worked.
    uint32_t WaitMs(uint32_t gapMs) const
    {
        const int n = m_failures.load();
        if (n <= 0)
            return gapMs;
        return std::min<uint32_t>(kFirstWaitMs << std::min(n - 1, 5), kLongestWaitMs);
    }

private:
    std::atomic<int> m_failures{0};
};

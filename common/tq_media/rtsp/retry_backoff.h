// The wait between attempts to reach a stream that keeps failing (a camera
// that refuses the password, a server that is down): after n consecutive
// failed attempts, 1, 2, 4 ... seconds, at most 30 s; after an attempt that
// worked, the caller's short gap. Retrying every 100 ms hammered such
// cameras with about ten connections a second.
//
//
// It also keeps how long the next attempt waits for a silent reply: a
// recorder that answers DESCRIBE only once it has reached its own camera
// may take longer than the first limit (10 s). After an attempt that a
// silent reply ended, the next waits twice as long as that one did (10,
// 20, 40, then 60 s: every reply has 60 s in all); an attempt that worked,
// or a reset, starts again at the first limit.
//
// Threads: the attempting thread counts; Reset may come from another
// thread (a new record for the view), so the counts are atomic.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

class CRetryBackoff {
public:
    static constexpr uint32_t kFirstWaitMs = 1000;
    static constexpr uint32_t kLongestWaitMs = 30000;
    static constexpr uint32_t kFirstReplySilenceMs = 10000;
    static constexpr uint32_t kLongestReplySilenceMs = 60000;

    // firstSilenceMs: the first silence limit (tests shorten it).
    explicit CRetryBackoff(uint32_t firstSilenceMs = kFirstReplySilenceMs)
        : m_firstSilenceMs(std::clamp<uint32_t>(firstSilenceMs, 1, kLongestReplySilenceMs)),
          m_silenceMs(m_firstSilenceMs)
    {}

    void Failed()
    {
        const int n = m_failures.load();
        // Past 2^5 s the wait stays at its cap; the count need not grow.
        m_failures.store(std::min(n + 1, 16));
    }
    void Succeeded()
    {
        m_failures.store(0);
        m_silenceMs.store(m_firstSilenceMs);
    }
    void Reset() { Succeeded(); }
    // The attempt that just ended was ended by a silent reply (it waited
    // ReplySilenceMs).
    void FellSilent() { m_silenceMs.store(std::min(m_silenceMs.load() * 2, kLongestReplySilenceMs)); }
    // How long the next attempt waits for a silent reply.
    uint32_t ReplySilenceMs() const { return m_silenceMs.load(); }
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
    const uint32_t m_firstSilenceMs;
    std::atomic<int> m_failures{0};
    std::atomic<uint32_t> m_silenceMs;
};

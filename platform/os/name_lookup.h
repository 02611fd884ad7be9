// Name look-ups that many threads share and any of them may leave.
//
// The system's resolver (getaddrinfo) blocks its caller for as long as the
// name servers take, up to their time-out times their tries: half a minute
// and more behind a name server that never answers, and nothing can cut
// it short. So the resolver runs on look-up threads of this service's own,
// never on a caller's thread: a caller waits for the answer and leaves the
// wait at once when its LookupCancel is cancelled, whatever the look-up
// still does. One name is looked up once however many wait for it: a
// caller asking for a name already being looked up waits for that same
// look-up, so that a hundred sessions on one dead camera name hold one
// look-up, not a hundred.
//
// Bounds: at most kLookupThreads look-ups run at once (each holds a thread
// and the resolver's socket while it runs); further names wait their turn
// in order. A waiting name that every caller has left is never looked up.
// A running look-up that every caller has left runs to its end (the
// resolver cannot be stopped) and its answer is dropped. Nothing is kept
// after an answer: the next caller asks again.
//
// Threads: any thread may look up; Cancel from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform {

constexpr size_t kLookupThreads = 16;

// Ends a caller's wait for a look-up, now or whenever it comes to wait:
// once cancelled, every look-up made with it fails at once.
class LookupCancel {
public:
    LookupCancel() = default;
    LookupCancel(const LookupCancel&) = delete;
    LookupCancel& operator=(const LookupCancel&) = delete;

    void Cancel();
    bool IsCancelled() const { return m_cancelled.load(); }

private:
    std::atomic<bool> m_cancelled{false};
};

enum class LookupResult { kFound, kNotFound, kCancelled };

// The first IPv4 answer for host, its four address bytes in network order.
// cancel may be null (a wait no one can end).
LookupResult LookUpIPv4(const char* host, uint8_t addr[4], LookupCancel* cancel);

// What the service holds now: look-ups running (each on its thread), names
// waiting for a thread, and callers waiting for an answer.
struct LookupCounts {
    size_t running = 0;
    size_t queued = 0;
    size_t waiters = 0;
};
LookupCounts GetLookupCounts();

// The resolver the look-up threads call: true with the address when the
// name has one. getaddrinfo unless set; a test sets one whose answers it
// holds back. null sets getaddrinfo again.
using LookupFunction = bool (*)(const char* host, uint8_t addr[4]);
void SetLookupFunction(LookupFunction function);

} // namespace platform

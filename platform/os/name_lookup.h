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
// Bounds: at most kLookupThreads look-ups run at once in all, each on a
// thread of its own with the resolver's socket. A look-up that every caller
// has left runs to its end (the resolver cannot be stopped) and its answer
// is dropped, but it holds no other name back: a new name starts on a
// thread of its own at once while the bound allows, whatever the names
// before it wait for. Only at the bound do further names wait their turn,
// in order; a waiting name that every caller has left is never looked up.
// Nothing is kept after an answer: the next caller asks again.
//
// Two kinds of names: the link's (the relay servers the link to the
// controller goes through) and the cameras' (every name a controller's
// record gives, which a controller can make hang by the dozen). Camera
// names never take the last kLinkLookupThreads threads, so the link's
// names never wait behind them.
//
// Threads: any thread may look up; Cancel from any thread. The look-up
// threads are named "NameLookup".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform {

constexpr size_t kLookupThreads = 64;
// Of them, kept for the link's names.
constexpr size_t kLinkLookupThreads = 8;

enum class LookupKind {
    kCamera, // a camera's, or any name a controller's record gives
    kLink,   // a relay server that the link to the controller goes through
};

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
// cancel may be null (a wait no one can end). A name asked as the link's
// while it waits as a camera's becomes the link's.
LookupResult LookUpIPv4(const char* host, uint8_t addr[4], LookupCancel* cancel, LookupKind kind = LookupKind::kCamera);

// What the service holds now: look-ups running (each on its thread), those
// of them that no caller waits for any more, names waiting for a thread,
// and callers waiting for an answer.
struct LookupCounts {
    size_t running = 0;
    size_t left = 0;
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

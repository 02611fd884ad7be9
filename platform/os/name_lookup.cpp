#include "platform/os/name_lookup.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <thread>

namespace platform {

namespace {

bool SystemLookUp(const char* host, uint8_t addr[4])
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr)
        return false;
    bool found = false;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr != nullptr && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            std::memcpy(addr, &sin->sin_addr, 4);
            found = true;
            break;
        }
    }
    ::freeaddrinfo(list);
    return found;
}

// One name being looked up, or waiting for a thread to be.
struct Lookup {
    std::string name;
    size_t waiters = 0;
    bool running = false;
    bool done = false;
    bool found = false;
    uint8_t addr[4] = {0, 0, 0, 0};
};

struct Service {
    std::mutex lock;
    // Every answer and every cancel: the waiters check their own.
    std::condition_variable changed;
    // The names being looked up or waiting, one entry a name.
    std::map<std::string, std::shared_ptr<Lookup>> byName;
    std::deque<std::shared_ptr<Lookup>> queue;
    size_t running = 0;
    size_t waiters = 0;
    std::atomic<LookupFunction> function{SystemLookUp};
};

Service& TheService()
{
    // Look-up threads may still run in the resolver at the program's end:
    // the service outlives every static destructor.
    static Service* service = new Service;
    return *service;
}

void RunLookups(std::shared_ptr<Lookup> lookup);

// Starts the look-up on a thread of its own (s.lock held); false when no
// thread can be made.
bool StartThread(Service& s, const std::shared_ptr<Lookup>& lookup)
{
    lookup->running = true;
    ++s.running;
    try {
        std::thread(RunLookups, lookup).detach();
        return true;
    } catch (const std::system_error&) {
        lookup->running = false;
        --s.running;
        return false;
    }
}

// Ends a look-up with its answer (s.lock held): the next caller asks anew.
void Finish(Service& s, const std::shared_ptr<Lookup>& lookup, bool found, const uint8_t addr[4])
{
    lookup->done = true;
    lookup->found = found;
    if (found)
        std::memcpy(lookup->addr, addr, 4);
    auto at = s.byName.find(lookup->name);
    if (at != s.byName.end() && at->second == lookup)
        s.byName.erase(at);
    s.changed.notify_all();
}

// A look-up thread: its name, then the queued names that still have
// callers, one after another.
void RunLookups(std::shared_ptr<Lookup> lookup)
{
    Service& s = TheService();
    while (lookup) {
        uint8_t addr[4] = {0, 0, 0, 0};
        const bool found = s.function.load()(lookup->name.c_str(), addr);
        std::lock_guard<std::mutex> guard(s.lock);
        Finish(s, lookup, found, addr);
        lookup.reset();
        while (!s.queue.empty() && !lookup) {
            lookup = s.queue.front();
            s.queue.pop_front();
            if (lookup->waiters == 0)
                lookup.reset(); // left by every caller: never asked
        }
        if (lookup)
            lookup->running = true;
        else
            --s.running;
    }
}

} // namespace

void LookupCancel::Cancel()
{
    Service& s = TheService();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        m_cancelled = true;
    }
    s.changed.notify_all();
}

LookupResult LookUpIPv4(const char* host, uint8_t addr[4], LookupCancel* cancel)
{
    if (host == nullptr || *host == '\0')
        return LookupResult::kNotFound;
    Service& s = TheService();
    std::unique_lock<std::mutex> guard(s.lock);
    if (cancel != nullptr && cancel->IsCancelled())
        return LookupResult::kCancelled;
    std::shared_ptr<Lookup>& slot = s.byName[host];
    if (!slot) {
        slot = std::make_shared<Lookup>();
        slot->name = host;
        if (s.running < kLookupThreads) {
            if (!StartThread(s, slot)) {
                s.byName.erase(host);
                return LookupResult::kNotFound;
            }
        } else {
            s.queue.push_back(slot);
        }
    }
    const std::shared_ptr<Lookup> lookup = slot;
    ++lookup->waiters;
    ++s.waiters;
    s.changed.wait(guard, [&] { return lookup->done || (cancel != nullptr && cancel->IsCancelled()); });
    --lookup->waiters;
    --s.waiters;
    if (lookup->done) {
        if (!lookup->found)
            return LookupResult::kNotFound;
        std::memcpy(addr, lookup->addr, 4);
        return LookupResult::kFound;
    }
    // Left: a name no one waits for any more is not looked up when it has
    // not started (a running look-up cannot be stopped; its thread drops
    // the answer).
    if (lookup->waiters == 0 && !lookup->running) {
        s.byName.erase(lookup->name);
        for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
            if (*it == lookup) {
                s.queue.erase(it);
                break;
            }
        }
    }
    return LookupResult::kCancelled;
}

LookupCounts GetLookupCounts()
{
    Service& s = TheService();
    std::lock_guard<std::mutex> guard(s.lock);
    LookupCounts counts;
    counts.running = s.running;
    counts.queued = s.queue.size();
    counts.waiters = s.waiters;
    return counts;
}

void SetLookupFunction(LookupFunction function)
{
    TheService().function = function != nullptr ? function : SystemLookUp;
}

} // namespace platform

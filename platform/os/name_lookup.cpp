#include "platform/os/name_lookup.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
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
    LookupKind kind = LookupKind::kCamera;
    size_t waiters = 0;
    bool running = false;
    bool done = false;
    bool found = false;
    uint8_t addr[4] = {0, 0, 0, 0};
};

size_t KindIndex(LookupKind kind)
{
    return kind == LookupKind::kLink ? 1 : 0;
}

struct Service {
    std::mutex lock;
    // Every answer and every cancel: the waiters check their own.
    std::condition_variable changed;
    // The names being looked up or waiting, one entry a name.
    std::map<std::string, std::shared_ptr<Lookup>> byName;
    // Names waiting for a thread, by kind (KindIndex).
    std::deque<std::shared_ptr<Lookup>> queue[2];
    // Look-ups running, by the kind they started as; those of them that no
    // caller waits for.
    size_t running[2] = {0, 0};
    size_t left = 0;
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

// Whether a look-up of this kind may start now (s.lock held): a thread in
// all under kLookupThreads, and camera names never in the link's share.
bool MayStart(const Service& s, LookupKind kind)
{
    const size_t all = s.running[0] + s.running[1];
    if (all >= kLookupThreads)
        return false;
    return kind == LookupKind::kLink || s.running[KindIndex(LookupKind::kCamera)] < kLookupThreads - kLinkLookupThreads;
}

// Counts the look-up as running (s.lock held).
void MarkRunning(Service& s, const std::shared_ptr<Lookup>& lookup)
{
    lookup->running = true;
    ++s.running[KindIndex(lookup->kind)];
}

void RunLookups(std::shared_ptr<Lookup> lookup);

// Starts the look-up on a thread of its own (s.lock held); false when no
// thread can be made.
bool StartThread(Service& s, const std::shared_ptr<Lookup>& lookup)
{
    MarkRunning(s, lookup);
    try {
        std::thread(RunLookups, lookup).detach();
        return true;
    } catch (const std::system_error&) {
        lookup->running = false;
        --s.running[KindIndex(lookup->kind)];
        return false;
    }
}

// Removes a waiting name from its queue (s.lock held).
void Unqueue(Service& s, const std::shared_ptr<Lookup>& lookup)
{
    std::deque<std::shared_ptr<Lookup>>& queue = s.queue[KindIndex(lookup->kind)];
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (*it == lookup) {
            queue.erase(it);
            return;
        }
    }
}

// Ends a look-up with its answer (s.lock held): the next caller asks anew.
void Finish(Service& s, const std::shared_ptr<Lookup>& lookup, bool found, const uint8_t addr[4])
{
    lookup->done = true;
    lookup->found = found;
    if (found)
        std::memcpy(lookup->addr, addr, 4);
    --s.running[KindIndex(lookup->kind)];
    if (lookup->waiters == 0)
        --s.left;
    auto at = s.byName.find(lookup->name);
    if (at != s.byName.end() && at->second == lookup)
        s.byName.erase(at);
    s.changed.notify_all();
}

// The next waiting name that may start now, link names first (s.lock
// held); none when no name waits or the bound holds them.
std::shared_ptr<Lookup> NextQueued(Service& s)
{
    for (LookupKind kind : {LookupKind::kLink, LookupKind::kCamera}) {
        std::deque<std::shared_ptr<Lookup>>& queue = s.queue[KindIndex(kind)];
        if (queue.empty() || !MayStart(s, kind))
            continue;
        std::shared_ptr<Lookup> next = queue.front();
        queue.pop_front();
        return next;
    }
    return nullptr;
}

// A look-up thread: its name, then waiting names while the bound lets them
// start, one after another.
void RunLookups(std::shared_ptr<Lookup> lookup)
{
    pthread_setname_np(pthread_self(), "NameLookup");
    Service& s = TheService();
    while (lookup) {
        uint8_t addr[4] = {0, 0, 0, 0};
        const bool found = s.function.load()(lookup->name.c_str(), addr);
        std::lock_guard<std::mutex> guard(s.lock);
        Finish(s, lookup, found, addr);
        lookup = NextQueued(s);
        if (lookup)
            MarkRunning(s, lookup);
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

LookupResult LookUpIPv4(const char* host, uint8_t addr[4], LookupCancel* cancel, LookupKind kind)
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
        slot->kind = kind;
        if (!MayStart(s, kind)) {
            s.queue[KindIndex(kind)].push_back(slot);
        } else if (!StartThread(s, slot)) {
            s.byName.erase(host);
            return LookupResult::kNotFound;
        }
    } else if (slot->running && slot->waiters == 0) {
        --s.left; // a caller again
    } else if (!slot->running && kind == LookupKind::kLink && slot->kind == LookupKind::kCamera) {
        // The link's name never waits behind the cameras': it moves to the
        // link's turn, or starts when the bound lets it.
        Unqueue(s, slot);
        slot->kind = kind;
        if (!MayStart(s, kind)) {
            s.queue[KindIndex(kind)].push_back(slot);
        } else if (!StartThread(s, slot)) {
            s.queue[KindIndex(kind)].push_back(slot); // the next thread free takes it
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
    if (lookup->waiters == 0) {
        if (lookup->running) {
            // Left by all: it runs on (the resolver cannot be stopped), its
            // answer dropped, outside what holds names back.
            ++s.left;
        } else {
            // Never looked up.
            s.byName.erase(lookup->name);
            Unqueue(s, lookup);
        }
    }
    return LookupResult::kCancelled;
}

LookupCounts GetLookupCounts()
{
    Service& s = TheService();
    std::lock_guard<std::mutex> guard(s.lock);
    LookupCounts counts;
    counts.running = s.running[0] + s.running[1];
    counts.left = s.left;
    counts.queued = s.queue[0].size() + s.queue[1].size();
    counts.waiters = s.waiters;
    return counts;
}

void SetLookupFunction(LookupFunction function)
{
    TheService().function = function != nullptr ? function : SystemLookUp;
}

} // namespace platform

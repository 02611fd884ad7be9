// A stand-in for the system's resolver behind the shared look-up service
// (platform/os/name_lookup.h), for tests of who waits for which name: its
// answers wait until the test lets them go, as behind a name server that
// never answers, except for names that the hosts file would answer at
// once. Also callers that stay in their look-ups until they leave, as
// camera sessions do, and the waits on the service's counts.
//
// Threads: the look-up threads call LookUp; everything else on the test's
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/name_lookup.h"
#include "support/poll.h"

namespace kestrel_test {

// Counts the look-ups of each name. Names that start with "now" are
// answered at once with 127.0.0.1 (a test's own servers listen there);
// the others wait until Release, then "ok..." is 10.0.0.<length of the
// name> and anything else is not found.
struct HeldResolver {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, int> asked;
    bool released = false;

    static HeldResolver& Get()
    {
        static HeldResolver r;
        return r;
    }

    static bool LookUp(const char* host, uint8_t addr[4])
    {
        HeldResolver& r = Get();
        std::unique_lock<std::mutex> guard(r.lock);
        ++r.asked[host];
        r.changed.notify_all();
        if (std::strncmp(host, "now", 3) == 0) {
            const uint8_t loopback[4] = {127, 0, 0, 1};
            std::memcpy(addr, loopback, 4);
            return true;
        }
        r.changed.wait(guard, [&] { return r.released; });
        if (std::strncmp(host, "ok", 2) != 0)
            return false;
        const uint8_t answer[4] = {10, 0, 0, uint8_t(std::strlen(host))};
        std::memcpy(addr, answer, 4);
        return true;
    }

    // Forgets what was asked, holds answers back again, and puts itself in
    // the service's place.
    void Install()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            asked.clear();
            released = false;
        }
        platform::SetLookupFunction(&HeldResolver::LookUp);
    }

    // Lets every answer go, waits for the look-ups to end, and gives the
    // service the system's resolver again; false when look-ups still run.
    bool Uninstall()
    {
        Release();
        const bool ended = WaitForLookupCounts(0, 0, 0);
        platform::SetLookupFunction(nullptr);
        return ended;
    }

    int Asked(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = asked.find(name);
        return it == asked.end() ? 0 : it->second;
    }

    // Waits (generously) until the resolver has been asked for n names.
    bool WaitAskedNames(size_t n)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return asked.size() >= n; });
    }

    void Release()
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }

    // Polls the service's counts until they match, within a generous limit.
    static bool WaitForLookupCounts(size_t running, size_t queued, size_t waiters)
    {
        return PollUntil(
            30000,
            [&] {
                const platform::LookupCounts c = platform::GetLookupCounts();
                return c.running == running && c.queued == queued && c.waiters == waiters;
            },
            PollPause(2));
    }
};

// Callers of names, one thread each ("<prefix><i>"), that stay until they
// leave (each by its own cancel), as the sessions of camera views do.
class LookupCallers {
public:
    LookupCallers() = default;
    ~LookupCallers() { Leave(); }
    LookupCallers(const LookupCallers&) = delete;
    LookupCallers& operator=(const LookupCallers&) = delete;

    void Start(const std::string& prefix, size_t n, platform::LookupKind kind)
    {
        for (size_t i = 0; i < n; ++i) {
            m_cancels.push_back(std::make_unique<platform::LookupCancel>());
            platform::LookupCancel* cancel = m_cancels.back().get();
            m_threads.emplace_back([prefix, i, kind, cancel] {
                uint8_t addr[4];
                platform::LookUpIPv4((prefix + std::to_string(i)).c_str(), addr, cancel, kind);
            });
        }
    }

    void Leave()
    {
        for (auto& c : m_cancels)
            c->Cancel();
        for (std::thread& t : m_threads)
            t.join();
        m_threads.clear();
        m_cancels.clear();
    }

private:
    std::vector<std::unique_ptr<platform::LookupCancel>> m_cancels;
    std::vector<std::thread> m_threads;
};

} // namespace kestrel_test

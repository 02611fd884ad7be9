// A controller stand-in for the launcher's local discovery: a
// LocalSearchPeer (requests kept on this machine) that answers every
// request with the replies set, on a thread of its own, and counts the
// requests it took.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/local_search_peer.h"

namespace kestrel_test {

// A controller's 40-byte reply: type 2, an address, the link port, kind 7,
// the name (cut at 28 bytes, unterminated when it fills them). Another size
// makes a reply the launcher must ignore.
inline std::vector<uint8_t> LocatorReply(const std::string& name, uint16_t port, size_t size = 40)
{
    std::vector<uint8_t> r(size, 0);
    if (size >= 4)
        r[0] = 2;
    if (size >= 6) {
        r[4] = 127;
        r[5] = 0;
    }
    if (size >= 10) {
        r[8] = uint8_t(port);
        r[9] = uint8_t(port >> 8);
    }
    if (size > 10)
        r[10] = 7;
    if (size > 12)
        std::memcpy(&r[12], name.data(), std::min(name.size(), size - 12));
    return r;
}

class LocalSearchResponder {
public:
    LocalSearchResponder()
    {
        m_thread = std::thread([this] {
            std::vector<uint8_t> request;
            platform::SockAddrV4 from;
            while (!m_stop.load()) {
                if (!m_peer.Receive(&request, 100, &from))
                    continue;
                std::vector<std::vector<uint8_t>> replies;
                {
                    std::lock_guard<std::mutex> guard(m_lock);
                    replies = m_replies;
                }
                for (const auto& r : replies)
                    m_peer.SendTo(from, r);
                {
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_requests.push_back(request);
                }
                m_changed.notify_all();
            }
        });
    }
    ~LocalSearchResponder()
    {
        m_stop.store(true);
        m_thread.join();
    }
    LocalSearchResponder(const LocalSearchResponder&) = delete;
    LocalSearchResponder& operator=(const LocalSearchResponder&) = delete;

    bool IsValid() const { return m_peer.IsValid(); }
    void Answer(std::vector<std::vector<uint8_t>> replies)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_replies = std::move(replies);
    }
    std::vector<std::vector<uint8_t>> Requests()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }
    // Waits until `count` requests in all have been answered.
    bool WaitForRequests(size_t count, int ms)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_requests.size() >= count; });
    }

private:
    LocalSearchPeer m_peer;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::vector<uint8_t>> m_replies;
    std::vector<std::vector<uint8_t>> m_requests;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace kestrel_test

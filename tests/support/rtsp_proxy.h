// A loopback RTSP proxy in front of a real server (GStreamer's, see
// gst_rtsp_server.h), for the camera cases a real server does not make by
// itself: it counts the client's connections, may answer chosen requests
// itself (a camera that answers OPTIONS with 501, or 400 without a
// challenge) and may rewrite the server's replies (a SETUP reply naming
// other server ports than the ones the RTP comes from). Requests are taken
// whole at their blank line (the viewer sends no bodies); replies whole
// with their Content-Length body; interleaved frames pass untouched.
// Ended with the object. Loopback only.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrel_test {

class RtspProxy {
public:
    // Returns true with the reply to send instead of passing the request on.
    using RequestHook = std::function<bool(const std::string& request, std::string* reply)>;
    // Rewrites a server reply (header block and body) on its way.
    using ReplyHook = std::function<void(std::string* reply)>;

    explicit RtspProxy(uint16_t serverPort, RequestHook onRequest = {}, ReplyHook onReply = {})
        : m_serverPort(serverPort), m_onRequest(std::move(onRequest)), m_onReply(std::move(onReply))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Address(0);
        socklen_t length = sizeof a;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { AcceptLoop(); });
    }
    ~RtspProxy()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        std::vector<std::thread> links;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            links.swap(m_links);
        }
        for (std::thread& t : links)
            t.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }
    RtspProxy(const RtspProxy&) = delete;
    RtspProxy& operator=(const RtspProxy&) = delete;

    uint16_t Port() const { return m_port; }
    std::string Url(const std::string& path = "/test") const
    {
        return "rtsp://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // Connections accepted so far, and when each came.
    std::vector<std::chrono::steady_clock::time_point> Connections()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_accepted;
    }

    // The CSeq line's number of a request, for a made-up reply.
    static std::string CSeq(const std::string& request)
    {
        const size_t at = request.find("CSeq:");
        return at == std::string::npos ? "0" : std::to_string(std::atoi(request.c_str() + at + 5));
    }

private:
    static sockaddr_in Address(uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    static bool SendAll(int fd, const std::string& data)
    {
        size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    }

    void AcceptLoop()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1)
                continue; // wakes to look at m_stop
            const int client = ::accept(m_listen, nullptr, nullptr);
            if (client < 0)
                continue;
            std::lock_guard<std::mutex> lock(m_lock);
            m_accepted.push_back(std::chrono::steady_clock::now());
            m_links.emplace_back([this, client] { Link(client); });
        }
    }

    // One client connection and its own connection to the server.
    void Link(int client)
    {
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in to = Address(m_serverPort);
        if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            ::close(client);
            if (server >= 0)
                ::close(server);
            return;
        }
        std::string fromClient, fromServer;
        char buffer[65536];
        bool open = true;
        while (open && !m_stop) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 100) <= 0)
                continue;
            for (int i = 0; i < 2 && open; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    open = false;
                    break;
                }
                if (i == 0) {
                    fromClient.append(buffer, size_t(n));
                    open = Requests(fromClient, client, server);
                } else {
                    fromServer.append(buffer, size_t(n));
                    open = Replies(fromServer, client);
                }
            }
        }
        ::close(client);
        ::close(server);
    }

    bool Requests(std::string& held, int client, int server)
    {
        size_t end;
        while ((end = held.find("\r\n\r\n")) != std::string::npos) {
            const std::string request = held.substr(0, end + 4);
            held.erase(0, end + 4);
            std::string reply;
            if (m_onRequest && m_onRequest(request, &reply)) {
                if (!SendAll(client, reply))
                    return false;
            } else if (!SendAll(server, request)) {
                return false;
            }
        }
        return true;
    }

    bool Replies(std::string& held, int client)
    {
        for (;;) {
            size_t whole = 0;
            if (!held.empty() && held[0] == '$') {
                if (held.size() < 4)
                    return true;
                whole = 4 + (size_t(uint8_t(held[2])) << 8 | uint8_t(held[3]));
            } else {
                const size_t end = held.find("\r\n\r\n");
                if (end == std::string::npos)
                    return true;
                whole = end + 4;
                const size_t length = held.find("Content-Length:");
                if (length != std::string::npos && length < end)
                    whole += size_t(std::atol(held.c_str() + length + 15));
            }
            if (held.size() < whole)
                return true;
            std::string piece = held.substr(0, whole);
            held.erase(0, whole);
            if (m_onReply && piece[0] != '$')
                m_onReply(&piece);
            if (!SendAll(client, piece))
                return false;
        }
    }

    uint16_t m_serverPort;
    RequestHook m_onRequest;
    ReplyHook m_onReply;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::thread> m_links;
    std::vector<std::chrono::steady_clock::time_point> m_accepted;
};

} // namespace kestrel_test

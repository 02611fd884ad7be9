// Cameras that never come to an answer, for tests of what a viewer does
// while it waits for them: a camera that never takes a connection, and a
// name server that never answers a look-up of a camera's name.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_resolver.h"

namespace kestrel_e2e {

// A camera that never takes a connection: its listener's queue is full (one
// connection of its own, never accepted), so the kernel drops the next
// ones' handshakes and their connects wait for their own limits.
class FullListener {
public:
    FullListener()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (m_listen < 0 || m_filler < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 0) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
            ::connect(m_filler, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        m_port = ntohs(a.sin_port);
    }
    ~FullListener()
    {
        if (m_filler >= 0)
            ::close(m_filler);
        if (m_listen >= 0)
            ::close(m_listen);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    bool Started() const { return m_port != 0; }
    std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/cam"; }

private:
    int m_listen = -1;
    int m_filler = -1;
    uint16_t m_port = 0;
};

// A name server of the test's own that takes every query and never answers
// it (a look-up that hangs, as behind a link that died), and the programs
// that start the viewer with it as its only one: the test resolver's
// private mount namespace, whose resolv.conf names this server, 30 s a try
// and 5 tries unless told (as long as the system's resolver waits). Port 53
// on 127.54.x.y (from the process id, so that tests side by side keep
// apart).
class SilentNameServer {
public:
    SilentNameServer() = default;
    ~SilentNameServer()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    bool Start(std::string* why)
    {
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const unsigned pid = unsigned(::getpid());
        for (unsigned attempt = 0; m_socket >= 0 && attempt < 64; ++attempt) {
            const unsigned n = pid + attempt * 7919u;
            const unsigned x = (n >> 8) % 250 + 1;
            const unsigned y = n % 250 + 1;
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(53);
            a.sin_addr.s_addr = htonl(127u << 24 | 54u << 16 | x << 8 | y);
            if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
                m_address = "127.54." + std::to_string(x) + "." + std::to_string(y);
                return true;
            }
            if (errno == EACCES || errno == EPERM)
                break;
        }
        *why = "port 53 cannot be bound";
        return false;
    }

    // Queries that came so far; read, never answered.
    int Queries()
    {
        uint8_t packet[1500];
        while (::recv(m_socket, packet, sizeof packet, 0) > 0)
            ++m_queries;
        return m_queries;
    }

    // The test resolver's private namespace, with this server in the
    // resolv.conf it binds over the system's, asked `attempts` times.
    std::vector<std::string> Wrapper(const std::string& folder, int attempts = 5) const
    {
        std::vector<std::string> wrapper = kestrel_test::CTestResolver().Wrapper(folder);
        for (const std::string& file : wrapper) {
            if (file.size() >= 12 && file.compare(file.size() - 12, 12, "/resolv.conf") == 0)
                std::ofstream(file) << "nameserver " << m_address << "\noptions timeout:30 attempts:" << attempts
                                    << "\n";
        }
        return wrapper;
    }

private:
    int m_socket = -1;
    std::string m_address;
    int m_queries = 0;
};

} // namespace kestrel_e2e

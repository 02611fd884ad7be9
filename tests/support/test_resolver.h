// A name resolver of the test's own: a DNS listener on a loopback address
// of its own that writes down every name it is asked for and refuses each
// query at once, and the wrapper that starts a program in a private mount
// namespace whose /etc/resolv.conf names that listener alone. A program
// started so can look no name up anywhere else: every look-up that leaves
// its process lands here, and nothing leaves the machine.
//
// The listener needs port 53 (the resolver's configuration has no port), so
// it needs the right to bind it; Start says when it cannot.
//
// Threads: Start, Stop and the readers on the test's thread; the listener on
// a thread of its own.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace kestrel_test {

class CTestResolver {
public:
    CTestResolver() = default;
    ~CTestResolver() { Stop(); }
    CTestResolver(const CTestResolver&) = delete;
    CTestResolver& operator=(const CTestResolver&) = delete;

    // Binds UDP port 53 on 127.53.x.y (x, y from the process id, so that
    // tests running side by side keep apart); false with the reason in
    // *why when it cannot.
    bool Start(std::string* why)
    {
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_socket < 0) {
            *why = "no UDP socket";
            return false;
        }
        const unsigned pid = unsigned(::getpid());
        for (unsigned attempt = 0; attempt < 64; ++attempt) {
            const unsigned n = pid + attempt * 7919u;
            m_address = "127.53." + std::to_string((n >> 8) % 250 + 1) + "." + std::to_string(n % 250 + 1);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(53);
            a.sin_addr.s_addr = htonl((127u << 24) | (53u << 16) | (((n >> 8) % 250 + 1) << 8) | (n % 250 + 1));
            if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
                m_thread = std::thread([this] { Run(); });
                return true;
            }
            if (errno == EACCES || errno == EPERM) {
                *why = "binding port 53 is not allowed to this user";
                break;
            }
        }
        if (why->empty())
            *why = "no free loopback address for port 53";
        ::close(m_socket);
        m_socket = -1;
        return false;
    }

    void Stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = -1;
    }

    // The names asked for so far, in order.
    std::vector<std::string> Queries() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_queries;
    }

    // Writes the private resolv.conf and nsswitch.conf into the folder and
    // returns the programs that start a program with them in place: a user
    // and mount namespace of its own (unshare), the two files bound over
    // the system's, then the program itself (exec: its process id stays).
    std::vector<std::string> Wrapper(const std::string& folder) const
    {
        const std::string resolv = folder + "/resolv.conf";
        const std::string nss = folder + "/nsswitch.conf";
        std::ofstream(resolv) << "nameserver " << m_address << "\noptions timeout:1 attempts:1\n";
        std::ofstream(nss) << "hosts: files dns\n";
        return {"/usr/bin/unshare",
                "--user",
                "--map-root-user",
                "--mount",
                "--",
                "/bin/sh",
                "-c",
                "mount --bind \"$1\" /etc/resolv.conf && mount --bind \"$2\" /etc/nsswitch.conf && shift 2 && "
                "exec \"$@\"",
                "sh",
                resolv,
                nss};
    }

    // Where the listener listens.
    const std::string& Address() const { return m_address; }

private:
    void Run()
    {
        uint8_t packet[1500];
        while (!m_stop.load()) {
            pollfd p{m_socket, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n =
                ::recvfrom(m_socket, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 12)
                continue;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_queries.push_back(QuestionName(packet, size_t(n)));
            }
            // Refused: the asker gives up at once instead of waiting.
            packet[2] = uint8_t(0x80 | (packet[2] & 0x79)); // QR, opcode and RD kept
            packet[3] = 0x05;                               // REFUSED
            ::sendto(m_socket, packet, size_t(n), 0, reinterpret_cast<const sockaddr*>(&from), fromLen);
        }
    }

    // The first question's name, dotted ("?" when it cannot be read).
    static std::string QuestionName(const uint8_t* p, size_t n)
    {
        std::string name;
        size_t at = 12;
        while (at < n && p[at] != 0) {
            const size_t len = p[at];
            if (len > 63 || at + 1 + len > n)
                return "?";
            if (!name.empty())
                name.push_back('.');
            name.append(reinterpret_cast<const char*>(p + at + 1), len);
            at += 1 + len;
        }
        return name.empty() ? "?" : name;
    }

    int m_socket = -1;
    std::string m_address;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::vector<std::string> m_queries;
};

} // namespace kestrel_test

// The entry functions of the controller-link fuzz programs: the session's
// record cutting on the receive path (session_fuzz.cpp), the login exchange
// (login_fuzz.cpp), servers.txt and the relay servers' list replies
// (serverlist_fuzz.cpp) and the local-search replies (locator_fuzz.cpp).
// The replay test (tests/common/tq_comm/comm_corpus_test.cpp) runs every
// committed corpus file through them under the sanitizers of the test build.
//
// Everything stays on this machine: the session reads from a local socket
// pair, the list replies come from a scripted port, the search replies
// travel between two UDP sockets bound to 127.0.0.1, and nothing is
// resolved by name.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/socket.h"
#include "tq_comm/morv_stun/relayport.h"
#include "tq_comm/morv_stun/serverpool.h"
#include "tq_comm/syslocator.h"
#include "tq_comm/tqquery.h"
#include "tq_comm/tqserver.h"

namespace commfuzz {

// A folder of its own for the files the session and the pool touch.
inline const std::string& ScratchFolder()
{
    static const std::string folder = [] {
        char path[] = "/tmp/kestrel-commfuzz-XXXXXX";
        const char* made = ::mkdtemp(path);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return folder;
}

// A connected local stream pair: [0] for the session, [1] for the
// controller's side.
struct StreamPair {
    int fd[2] = {-1, -1};
    StreamPair()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) != 0)
            fd[0] = fd[1] = -1;
    }
    ~StreamPair()
    {
        if (fd[1] >= 0)
            ::close(fd[1]);
    }
    bool Ok() const { return fd[0] >= 0 && fd[1] >= 0; }
    // Reads and drops what the session sent (never blocks).
    void DrainPeer() const
    {
        uint8_t sink[4096];
        while (::recv(fd[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
};

// ---- the session's record cutting --------------------------------------------

// A listener that reads every record to its end, and may wait for another
// sink's reply from inside its callback (a query answered while a record is
// being handled), which cuts records further up the call stack.
class CuttingSink : public CSocketSink {
public:
    CuttingSink(CTQServer* session, uint16_t id) : CSocketSink(id), m_session(session) {}
    void OnMessage(CTQMSG* msg) override
    {
        msg->Rewind();
        uint32_t sum = 0;
        while (msg->GetRemaining() >= 4)
            sum += msg->GetU32();
        while (msg->GetRemaining() > 0)
            sum += msg->GetU8();
        m_sum += sum;
        // Odd codes wait for the sink named by the record's first word.
        if ((msg->GetCode() & 1) != 0 && m_depth < kMaxDepth) {
            ++m_depth;
            m_session->WaitForSink(msg->GetFirstWord(), 0);
            --m_depth;
        }
    }
    uint32_t m_sum = 0;

private:
    static constexpr int kMaxDepth = 4;
    CTQServer* m_session;
    int m_depth = 0;
};

// Input: u8 chunk size - 1, then the controller's byte stream. The stream
// reaches the session in chunks of that size, one pump after each; records
// go to the main listener and to a second one with sink id 7.
inline void Session(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    size_t chunk = size_t(data[0]) + 1;
    ++data;
    --size;
    StreamPair pair;
    if (!pair.Ok())
        return;
    CTQServer session(ScratchFolder() + "/servers.txt");
    CuttingSink main(&session, 3);
    CuttingSink other(&session, 7);
    session.SetMainSink(&main);
    session.AddListener(&main);
    session.AddListener(&other);
    if (!session.AttachSocket(pair.fd[0])) {
        ::close(pair.fd[0]);
        return;
    }
    // Large inputs must not block on a full pair: the pump runs between
    // writes.
    ::fcntl(pair.fd[1], F_SETFL, ::fcntl(pair.fd[1], F_GETFL) | O_NONBLOCK);
    session.Pump(0); // link up
    for (size_t pos = 0; pos < size && session.IsConnected();) {
        size_t n = std::min(chunk, size - pos);
        ssize_t sent = ::send(pair.fd[1], data + pos, n, MSG_NOSIGNAL);
        if (sent > 0)
            pos += size_t(sent);
        session.Pump(0);
        pair.DrainPeer();
    }
    ::shutdown(pair.fd[1], SHUT_WR);
    for (int i = 0; i < 64 && session.Pump(0) != 2; ++i)
        pair.DrainPeer();
    session.RemoveListener(&other);
    session.RemoveListener(&main);
    session.SetMainSink(nullptr);
}

// ---- the login exchange --------------------------------------------------------

// Input: u8 password length, the password, then the controller's records
// (8-byte header, data). Each request the viewer makes is answered with the
// records up to the first one for its sink id (a first word of 0 is replaced
// by that id). After the last record the controller's side ends the stream,
// so that a missing answer fails the login at once instead of after its
// time-out.
inline void Login(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    size_t passwordLength = std::min<size_t>(data[0], size - 1);
    std::string password(reinterpret_cast<const char*>(data + 1), passwordLength);
    data += 1 + passwordLength;
    size -= 1 + passwordLength;
    StreamPair pair;
    if (!pair.Ok())
        return;
    auto session = std::make_unique<CTQServer>(ScratchFolder() + "/servers.txt");
    session->SetLoginInfo(CLIENT_KIND_VIEWER, CTQString(u"system"), CTQString(password.c_str()), CTQString(u""),
                          CTQString(u""), 0);
    session->SetLoginTimeouts(2000, 2000);
    if (!session->AttachSocket(pair.fd[0])) {
        ::close(pair.fd[0]);
        return;
    }
    const int peer = pair.fd[1];
    std::thread controller([peer, data, size] {
        std::vector<uint8_t> in;
        size_t pos = 0;
        if (size == 0)
            ::shutdown(peer, SHUT_WR);
        for (;;) {
            uint8_t buf[4096];
            pollfd p{peer, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                break;
            ssize_t n = ::recv(peer, buf, sizeof buf, 0);
            if (n <= 0)
                break; // the session is gone
            in.insert(in.end(), buf, buf + n);
            while (in.size() >= 8) {
                size_t length = size_t(in[4] | in[5] << 8 | in[6] << 16) | size_t(in[7]) << 24;
                if (in.size() - 8 < length)
                    break;
                uint8_t sink[2] = {in[0], in[1]};
                in.erase(in.begin(), in.begin() + long(8 + length));
                if (pos >= size)
                    continue;
                // Records for other sinks ride along up to the one that
                // answers this request.
                std::vector<uint8_t> answer;
                while (pos < size) {
                    size_t total = size - pos;
                    if (total >= 8)
                        total = std::min(total, 8 + (size_t(data[pos + 4] | data[pos + 5] << 8 | data[pos + 6] << 16) |
                                                     size_t(data[pos + 7]) << 24));
                    size_t at = answer.size();
                    answer.insert(answer.end(), data + pos, data + pos + total);
                    pos += total;
                    bool stamped = total >= 2 && answer[at] == 0 && answer[at + 1] == 0;
                    if (stamped) {
                        answer[at] = sink[0];
                        answer[at + 1] = sink[1];
                    }
                    if (stamped || (total >= 2 && answer[at] == sink[0] && answer[at + 1] == sink[1]))
                        break;
                }
                ::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
                if (pos >= size)
                    ::shutdown(peer, SHUT_WR);
            }
        }
    });
    session->Login(nullptr);
    session.reset(); // closes the link: the controller's thread sees the end
    controller.join();
}

// ---- servers.txt and the relay servers' list replies -------------------------

// servers.txt as it may be found in the config folder.
inline void ServerFile(const uint8_t* data, size_t size)
{
    std::string path = ScratchFolder() + "/servers-in.txt";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    bool written = size == 0 || ::write(fd, data, size) == ssize_t(size);
    ::close(fd);
    if (!written)
        return;
    CServerPool* pool = new CServerPool(path, 0);
    pool->Load();
    for (int i = 0; i < pool->GetCount(); ++i) {
        ServerEntry* e = pool->GetEntry(i);
        if (e == nullptr || std::strlen(e->host) >= sizeof e->host || std::strlen(e->name) >= sizeof e->name)
            std::abort();
    }
    pool->Release();
}

// A UDP socket bound to 127.0.0.1 on a port the system picks.
inline platform::Socket LoopbackUdp(platform::SockAddrV4* bound)
{
    platform::Socket s = platform::OpenUdp();
    platform::SockAddrV4 addr;
    addr.family = platform::kFamilyIPv4;
    addr.addr[0] = 127;
    addr.addr[3] = 1;
    if (s == platform::kNoSocket || !platform::Bind(s, addr) || !platform::GetLocalAddress(s, bound)) {
        platform::Close(s);
        return platform::kNoSocket;
    }
    return s;
}

// Datagrams of the input: u16 length, then that many bytes, repeated. At
// most `most` of them, each at most 1 KB longer than the largest reply the
// reader takes, so that all of them fit the receiving socket's queue (a
// dropped datagram would only make the reader wait).
inline std::vector<std::vector<uint8_t>> Datagrams(const uint8_t* data, size_t size, size_t most, size_t longest)
{
    std::vector<std::vector<uint8_t>> out;
    size_t pos = 0;
    while (pos + 2 <= size && out.size() < most) {
        size_t n = std::min<size_t>(size_t(data[pos] | data[pos + 1] << 8), size - pos - 2);
        n = std::min(n, longest);
        out.emplace_back(data + pos + 2, data + pos + 2 + n);
        pos += 2 + n;
    }
    return out;
}

// The relay server's side of the list transfer: the input's datagrams,
// handed out in order to whatever the pool reads, all from the server it
// asked. Once they are used up, every wait finds nothing.
class ScriptedRelayPort : public CDatagramPort {
public:
    ScriptedRelayPort(std::vector<std::vector<uint8_t>> datagrams, const platform::SockAddrV4& server)
        : m_datagrams(std::move(datagrams)), m_server(server)
    {}
    long SendTo(const void*, size_t n, const platform::SockAddrV4&) override { return long(n); }
    int Wait(int) override { return m_next < m_datagrams.size() ? 1 : 0; }
    long RecvFrom(void* buffer, size_t n, platform::SockAddrV4* from) override
    {
        if (m_next >= m_datagrams.size())
            return -1;
        const std::vector<uint8_t>& d = m_datagrams[m_next++];
        size_t taken = std::min(n, d.size());
        if (taken > 0)
            std::memcpy(buffer, d.data(), taken);
        *from = m_server;
        return long(taken);
    }
    platform::Socket Release() override { return platform::kNoSocket; }

private:
    std::vector<std::vector<uint8_t>> m_datagrams;
    size_t m_next = 0;
    platform::SockAddrV4 m_server;
};

// The relay server's replies to the list requests.
inline void RelayList(const uint8_t* data, size_t size)
{
    platform::SockAddrV4 serverAddr;
    serverAddr.family = platform::kFamilyIPv4;
    serverAddr.addr[0] = 127;
    serverAddr.addr[3] = 1;
    serverAddr.port = platform::HostToNet16(8500);
    ScriptedRelayPort port(Datagrams(data, size, 40, 1536), serverAddr);
    CServerPool* pool = new CServerPool(ScratchFolder() + "/servers-fetched.txt", 0);
    // The shortest wait: the scripted datagrams are there at once, and an
    // exchange past the last one ends within a millisecond.
    pool->SetReplyWait(1);
    pool->FetchList(port, serverAddr, 7, nullptr);
    pool->Release();
}

// Input: u8 selector (even: servers.txt, odd: list replies), then the data.
inline void ServerList(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    if ((data[0] & 1) == 0)
        ServerFile(data + 1, size - 1);
    else
        RelayList(data + 1, size - 1);
}

// ---- local-search replies --------------------------------------------------------

// Input: datagrams (u16 length, bytes) that a fake controller sends back to
// the locator's request; a datagram of the find-by-name reply's size is
// read by FindByName, any other by Find, and what the launcher takes from
// an accepted reply is taken.
inline void Locator(const uint8_t* data, size_t size)
{
    platform::SockAddrV4 fakeAddr;
    platform::Socket fake = LoopbackUdp(&fakeAddr);
    if (fake == platform::kNoSocket)
        return;
    {
        // A period that never comes round again: one request only.
        CSysLocator locator(0x7FFFFFFF, fakeAddr);
        uint8_t reply[kLocatorNamedReplySize];
        locator.Find(reply, 0); // the request, sent to the fake
        uint8_t request[64];
        platform::SockAddrV4 locatorAddr;
        if (platform::PollReadable(fake, 1000) == 1 &&
            platform::RecvFrom(fake, request, sizeof request, &locatorAddr) == long(kLocatorRequestSize)) {
            auto datagrams = Datagrams(data, size, 32, kLocatorReceiveSize + 1024);
            for (const auto& d : datagrams)
                platform::SendTo(fake, d.data(), d.size(), locatorAddr);
            for (const auto& d : datagrams) {
                bool named = d.size() == kLocatorNamedReplySize;
                size_t replySize = named ? kLocatorNamedReplySize : kLocatorReplySize;
                bool ok = named ? locator.FindByName(reply, 1000) : locator.Find(reply, 1000);
                if (!ok)
                    continue;
                platform::SockAddrV4 address;
                LocatorReplyAddress(reply, replySize, &address);
                std::string name(LocatorReplyName(reply, replySize));
                for (int mode : {0, 1, 2})
                    LocatorReplyMatches(reply, mode);
            }
        }
    }
    platform::Close(fake);
}

} // namespace commfuzz

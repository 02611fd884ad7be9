// A remote-access relay service on 127.0.0.1, for tests and the demo.
//
// It plays every part a viewer meets on the way to a controller from
// outside the home:
// - relay servers (UDP, one socket each): the address probe (10 -> 11 with
//   the asker's address as seen and the checksum of the list it hands out),
//   the list transfer (17 -> 18), and FIND (2 or 12), answered as set:
//   direct (14, the controller's TCP address), TURN (13, a session id and
//   the TURN port), punched (3, the controller's public UDP address), not
//   found (4) or not at all; and the status query (149 -> 150 online, 151
//   offline, or no answer for a name whose status was not set);
// - the TURN port (TCP): takes the 4-byte session id and then joins the
//   stream to the controller's TCP port; a stream that opens with a 10003
//   record instead (a relayed stream the controller asked for) is kept
//   here: the test reads what the viewer sent and sends on it;
// - the controller's public UDP endpoint: answers hello (6 -> 7), takes
//   the transport parameters and carries the reliable-UDP link, whose byte
//   stream it joins to the controller's TCP port. The endpoint sits behind a
//   forwarder that can drop, duplicate, reorder and delay datagrams both
//   ways; the servers' replies can be shaped the same way.
// The controller itself is any TCP listener (the test controller): it sees
// the primer on the direct path and none on the relayed ones.
//
// Nothing here leaves 127.0.0.1. It uses the program's reliable-UDP client
// for the controller's side of a punched link.
//
// Threads: one per server, one for the TURN port and one per TURN stream,
// one for the punched link and one for its forwarder. Public methods may be
// called from any thread; the lock guards the settings and the records.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/socket.h"
#include "support/lossy_relay.h"

namespace kestrel_test {

struct FakeRelayEntry {
    std::string name;
    std::string host;
    int port = 0;
    bool operator==(const FakeRelayEntry&) const = default;
};

// How a failed expectation prints an entry: name,host,port.
inline std::ostream& operator<<(std::ostream& os, const FakeRelayEntry& s)
{
    return os << s.name << "," << s.host << "," << s.port;
}

class CFakeRelay {
public:
    enum class Answer {
        Direct,   // 14: the controller's TCP address
        Turn,     // 13: a TURN session through this relay
        Punched,  // 3: the controller's public UDP endpoint
        NotFound, // 4
        Silent,   // no answer
    };

    struct Options {
        int servers = 2;
        Answer answer = Answer::Direct;
        platform::SockAddrV4 controller;   // TCP address of the controller
        bool answerProbe = true;           // address and list requests answered
        bool symmetricNat = false;         // server i reports the asker's port + i
        uint32_t checksumOffset = 0;       // added to the checksum the servers report
        rudp_test::RelayRates replyFaults; // on every reply of the servers
        rudp_test::RelayRates pathFaults;  // on the punched path, both ways
        bool answerHello = true;           // the controller's endpoint answers hello
        bool answerParams = true;          // ... and takes the parameters
        uint32_t turnSessionId = 0x5A17C0DE;

        // The list the servers hand out (17/18). Empty: the servers
        // themselves, named "Relay1", "Relay2", ...
        std::vector<FakeRelayEntry> list;
        int announced = -1;           // count in the header reply; -1: the list's size
        int answerEntriesUpTo = 1000; // entries above are not answered
        int shortEntry = 0;           // this entry is answered with 100 bytes
        bool strangerFirst = false;   // another address answers a header request first
        bool strangerStatus = false;  // ... and says "online" to every status query first
    };

    CFakeRelay();
    explicit CFakeRelay(const Options& options);
    ~CFakeRelay();
    CFakeRelay(const CFakeRelay&) = delete;
    CFakeRelay& operator=(const CFakeRelay&) = delete;

    // Binds every socket on 127.0.0.1 and starts the threads.
    bool Start();
    // Ends every thread and closes every socket (links included).
    void Stop();

    // Takes effect for the next request.
    void SetAnswer(Answer answer);
    void SetAnswering(bool probe);
    enum class Status { Online, Offline, Silent };
    // How status queries for a system name are answered (Silent until set).
    void SetStatus(const std::string& name, Status status);

    int ServerCount() const { return int(m_servers.size()); }
    platform::SockAddrV4 ServerAddress(int index) const;
    platform::SockAddrV4 TurnAddress() const { return m_turnAddress; }
    // The address FIND hands out for the punched path.
    platform::SockAddrV4 PunchedAddress() const;
    // servers.txt naming every server, in order.
    std::string ServersText() const;
    // The list the servers hand out.
    std::vector<FakeRelayEntry> HandedOutList() const;
    // The byte sum a relay server reports for a list (computed here on its
    // own, from the entry layout).
    static uint32_t Checksum(const std::vector<FakeRelayEntry>& list);

    // ---- what happened ----------------------------------------------------
    struct Request {
        int server = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Request> Requests();
    // Requests whose first byte is `kind`.
    int CountRequests(uint8_t kind);
    // Waits until `nth` requests of that kind have arrived.
    bool WaitForRequest(uint8_t kind, int ms, int nth = 1);
    int HellosSeen() const { return m_hellos.load(); }
    int TurnStreams() const { return m_turnStreams.load(); }
    bool PunchedLinkUp() const { return m_punchedUp.load(); }

    // ---- relayed streams (opened with a 10003 record on the TURN port) ----
    // Streams in order of arrival.
    int KeyedStreams();
    bool WaitForKeyedStreams(int n, int ms);
    // Every byte the viewer sent on stream i, its 10003 record included.
    std::vector<uint8_t> KeyedStreamBytes(int i);
    bool WaitForKeyedStreamBytes(int i, size_t n, int ms);
    bool SendOnKeyedStream(int i, const std::vector<uint8_t>& bytes);
    // Ends the relay's side of stream i.
    void CloseKeyedStream(int i);
    // Waits until the viewer's side of stream i is gone.
    bool WaitForKeyedStreamClosed(int i, int ms);

private:
    struct Server {
        rudp_test::UdpEndpoint socket;
        std::thread thread;
    };

    void ServeUdp(int index);
    std::vector<uint8_t> Reply(int index, const std::vector<uint8_t>& request, const platform::SockAddrV4& from);
    void ServeTurnPort();
    void RunTurnStream(platform::Socket viewer);
    struct KeyedStream {
        platform::Socket socket = platform::kNoSocket;
        std::vector<uint8_t> bytes;
        bool closed = false;
    };
    void RunKeyedStream(std::shared_ptr<KeyedStream> stream);
    bool WaitFor(int ms, const std::function<bool()>& done);
    void RunPunchedEndpoint();

    Options m_options;
    std::vector<std::unique_ptr<Server>> m_servers;
    rudp_test::UdpEndpoint m_stranger;
    platform::Socket m_turnListen = platform::kNoSocket;
    platform::SockAddrV4 m_turnAddress;
    std::unique_ptr<rudp_test::UdpEndpoint> m_endpoint; // the controller's public UDP socket
    std::unique_ptr<rudp_test::LossyRelay> m_door;      // forwarder in front of it
    std::thread m_turnThread;
    std::thread m_punchThread;
    std::vector<std::thread> m_streams;
    std::atomic<bool> m_stop{false};
    bool m_started = false;

    mutable std::mutex m_lock; // guards the settings below, m_requests and m_streams
    std::condition_variable m_changed;
    Answer m_answer = Answer::Direct;
    bool m_answerProbe = true;
    std::vector<Request> m_requests;
    std::map<std::string, Status> m_status;
    std::vector<std::shared_ptr<KeyedStream>> m_keyed;

    std::atomic<int> m_hellos{0};
    std::atomic<int> m_turnStreams{0};
    std::atomic<bool> m_punchedUp{false};
};

// The path of servers.txt below an XDG config folder.
std::string ServersFilePath(const std::string& xdgConfigHome);
// Writes text to a file, creating its folders; false on failure.
bool WriteTextFile(const std::string& path, const std::string& text);
// The whole file; empty when it cannot be read.
std::string ReadTextFile(const std::string& path);

} // namespace kestrel_test

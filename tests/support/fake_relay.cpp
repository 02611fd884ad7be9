/*
 * Plays, on loopback, the relay servers, the TURN port and a controller's public UDP endpoint, so
 * that a viewer's ways to reach a controller can be driven by a test. Start opens the sockets and
 * then runs one thread per UDP server, one that accepts TURN connections and one for the punched
 * link; each accepted connection gets a thread of its own. The UDP threads record what arrives and
 * answer by the current settings. m_lock guards these settings, the recorded requests and the
 * stream lists, and m_changed wakes the waiting methods when requests or keyed streams change.
 * Stop raises m_stop, which the loops check between short polls, and joins the threads.
 */
#include "support/fake_relay.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/os/folders.h"
#include "tq_comm/morv_stun/rudpclient.h"
#include "tq_core/util/byteorder.h"

namespace kestrel_test {

namespace {

// prefix followed by the number. Appended: "S" + std::to_string(n) inlines
// into a copy that GCC 12 at -O2 takes for an overlapping memcpy and warns
// about (-Wrestrict) in the release build.
std::string Numbered(const char* prefix, long long n)
{
    std::string text(prefix);
    text += std::to_string(n);
    return text;
}

using rudp_test::DatagramShaper;
using rudp_test::UdpEndpoint;

// Datagram kinds (the first byte), as the viewer's relay code speaks them.
enum : uint8_t {
    kFind = 2,
    kFindAck = 3,
    kFindNack = 4,
    kHello = 6,
    kHelloAck = 7,
    kAddrRequest = 10,
    kAddrReply = 11,
    kFindRelayed = 12,
    kFindTurn = 13,
    kFindDirect = 14,
    kListRequest = 17,
    kListReply = 18,
    kStatusQuery = 149,
    kStatusOnline = 150,
    kStatusOffline = 151,
};

// The longest a polling loop sleeps before it looks at m_stop again, which keeps Stop short.
constexpr int kPollMs = 20;
// The kind byte and a 64-byte name field.
constexpr size_t kFindBytes = 65;
// The kind byte, 64 bytes of name, 128 of host and 2 of port: 1 + 64 + 128 + 2 = 195.
constexpr size_t kEntryBytes = 195;
// Ends inside the host field, which starts at byte 65: 35 bytes of host are left and no port.
constexpr size_t kShortEntryBytes = 100;
constexpr int kSessionIdWaitMs = 2000;
constexpr size_t kStreamChunk = 64 * 1024;

// The 16-byte address record: u16 family (little-endian), port and address
// in network order, eight zero bytes.
void PutAddress(std::vector<uint8_t>& out, const platform::SockAddrV4& a)
{
    uint8_t record[16] = {};
    tqbytes::PutLE16(record, platform::kFamilyIPv4);
    std::memcpy(record + 2, &a.port, 2);
    std::memcpy(record + 4, a.addr, 4);
    out.insert(out.end(), record, record + 16);
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    uint8_t b[4];
    tqbytes::PutLE32(b, v);
    out.insert(out.end(), b, b + 4);
}

// Moves whatever is readable on `from` to `to`; false when `from` closed or
// `to` no longer takes bytes.
bool Pass(platform::Socket from, platform::Socket to)
{
    std::vector<uint8_t> buf(kStreamChunk);
    long n = platform::Recv(from, buf.data(), buf.size());
    return n > 0 && platform::SendAll(to, buf.data(), size_t(n));
}

// Gives kNoSocket when the connection is not up within 3 seconds; otherwise the caller owns the
// socket and closes it.
platform::Socket ConnectTo(const platform::SockAddrV4& addr)
{
    platform::Socket s = platform::OpenTcp();
    if (s != platform::kNoSocket && !platform::ConnectTimed(s, addr, 3000)) {
        platform::Close(s);
        s = platform::kNoSocket;
    }
    return s;
}

} // namespace

CFakeRelay::CFakeRelay() : CFakeRelay(Options{})
{}

CFakeRelay::CFakeRelay(const Options& options) : m_options(options)
{
    // These two can change while the threads run, so they are copied out of the options and from
    // then on read and set under m_lock.
    m_answer = options.answer;
    m_answerProbe = options.answerProbe;
}

CFakeRelay::~CFakeRelay()
{
    // The threads hold a pointer to this object, so they must have ended before its members go.
    Stop();
}

// Every socket is opened before the first thread starts, so a false return leaves no thread
// running. m_servers no longer grows once the threads index it.
bool CFakeRelay::Start()
{
    if (m_started)
        return true;
    for (int i = 0; i < m_options.servers; ++i) {
        auto server = std::make_unique<Server>();
        if (server->socket.s == platform::kNoSocket)
            return false;
        m_servers.push_back(std::move(server));
    }
    m_turnListen = platform::OpenTcp();
    // GetLocalAddress overwrites this with the address really bound, whose port the Turn answer
    // hands out.
    m_turnAddress = rudp_test::Loopback();
    if (m_turnListen == platform::kNoSocket || !platform::Bind(m_turnListen, m_turnAddress) ||
        !platform::Listen(m_turnListen, 8) || !platform::GetLocalAddress(m_turnListen, &m_turnAddress))
        return false;
    m_endpoint = std::make_unique<UdpEndpoint>();
    if (m_endpoint->s == platform::kNoSocket)
        return false;
    // Viewers are given the door's address, not the endpoint's, so that their datagrams pass
    // through the path with the configured faults.
    m_door = std::make_unique<rudp_test::LossyRelay>(m_endpoint->addr, m_options.pathFaults);
    if (!m_door->IsValid())
        return false;

    m_started = true;
    for (int i = 0; i < int(m_servers.size()); ++i)
        m_servers[i]->thread = std::thread([this, i] { ServeUdp(i); });
    m_turnThread = std::thread([this] { ServeTurnPort(); });
    m_punchThread = std::thread([this] { RunPunchedEndpoint(); });
    return true;
}

void CFakeRelay::Stop()
{
    m_stop.store(true);
    for (auto& server : m_servers) {
        if (server->thread.joinable())
            server->thread.join();
    }
    // Joined before the streams are collected, because this thread is the one that adds to
    // m_streams.
    if (m_turnThread.joinable())
        m_turnThread.join();
    if (m_punchThread.joinable())
        m_punchThread.join();
    // The list is taken out under the lock but joined outside it: stream threads lock m_lock
    // themselves, and joining while holding it could wait forever.
    std::vector<std::thread> streams;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        streams.swap(m_streams);
    }
    for (std::thread& t : streams)
        t.join();
    // The punched endpoint's thread uses the door, so the door goes only after that thread was
    // joined.
    m_door.reset();
    platform::Close(m_turnListen);
    m_turnListen = platform::kNoSocket;
}

// Holds for requests that Reply begins to handle after this call; one already being answered keeps
// the former setting.
void CFakeRelay::SetAnswer(Answer answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_answer = answer;
}

// With false, address and list requests stay unanswered, while finds and status queries are still
// served.
void CFakeRelay::SetAnswering(bool probe)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_answerProbe = probe;
}

// A name that was never set counts as Silent and gets no status answer.
void CFakeRelay::SetStatus(const std::string& name, Status status)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_status[name] = status;
}

platform::SockAddrV4 CFakeRelay::ServerAddress(int index) const
{
    // Counted from zero; an index past the last server throws std::out_of_range.
    return m_servers.at(size_t(index))->socket.addr;
}

platform::SockAddrV4 CFakeRelay::PunchedAddress() const
{
    return m_door != nullptr ? m_door->Address() : platform::SockAddrV4();
}

std::vector<FakeRelayEntry> CFakeRelay::HandedOutList() const
{
    // A list given in the options wins over the real servers. Without one, each server is named by
    // its place, from Relay1 on, with its port in host order.
    if (!m_options.list.empty())
        return m_options.list;
    std::vector<FakeRelayEntry> list;
    for (size_t i = 0; i < m_servers.size(); ++i)
        list.push_back({Numbered("Relay", static_cast<long long>(i + 1)), "127.0.0.1",
                        int(platform::NetToHost16(m_servers[i]->socket.addr.port))});
    return list;
}

std::string CFakeRelay::ServersText() const
{
    std::string text;
    for (size_t i = 0; i < m_servers.size(); ++i)
        text += "Relay" + std::to_string(i + 1) + ",127.0.0.1," +
                std::to_string(platform::NetToHost16(m_servers[i]->socket.addr.port)) + "\n";
    return text;
}

uint32_t CFakeRelay::Checksum(const std::vector<FakeRelayEntry>& list)
{
    // The servers sum the bytes of each entry record with its resolved part
    // zero: the host and name fields (zero-filled behind their text) and the
    // port's four little-endian bytes.
    uint32_t sum = 0;
    // Zero filling adds nothing to a sum, so the text alone is enough. Host "a" (97), name "b"
    // (98) and port 258 (bytes 2 and 1) give 198. The order of the entries makes no difference.
    for (const FakeRelayEntry& e : list) {
        for (unsigned char c : e.host)
            sum += c;
        for (unsigned char c : e.name)
            sum += c;
        for (int shift = 0; shift < 32; shift += 8)
            sum += (uint32_t(e.port) >> shift) & 0xFF;
    }
    return sum;
}

std::vector<CFakeRelay::Request> CFakeRelay::Requests()
{
    // The caller gets a copy, which it can walk through while the servers go on recording.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

int CFakeRelay::CountRequests(uint8_t kind)
{
    std::lock_guard<std::mutex> guard(m_lock);
    int n = 0;
    for (const Request& r : m_requests)
        n += !r.bytes.empty() && r.bytes[0] == kind;
    return n;
}

bool CFakeRelay::WaitForRequest(uint8_t kind, int ms, int nth)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Requests recorded before the call count too, so nth is a total since the start. To wait for
    // a new one, pass the present CountRequests plus one.
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        int n = 0;
        for (const Request& r : m_requests)
            n += !r.bytes.empty() && r.bytes[0] == kind;
        return n >= nth;
    });
}

// ---------------------------------------------------------------------------
// The servers

void CFakeRelay::ServeUdp(int index)
{
    UdpEndpoint& socket = m_servers[size_t(index)]->socket;
    DatagramShaper shaper(m_options.replyFaults);
    std::vector<uint8_t> d;
    platform::SockAddrV4 from;
    while (!m_stop.load()) {
        // The shaper's wait is capped at kPollMs so that m_stop is seen in time: 7 stays 7, 500
        // becomes 20, and zero or less polls without sleeping.
        int wait = shaper.WaitMs();
        bool got = socket.Receive(&d, wait > 0 ? (wait < kPollMs ? wait : kPollMs) : 0, &from);
        if (got && !d.empty()) {
            {
                // Recorded before the reply is made, so a viewer that has its answer has its
                // request in the list already.
                std::lock_guard<std::mutex> guard(m_lock);
                m_requests.push_back({index, d});
            }
            m_changed.notify_all();
            std::vector<uint8_t> reply = Reply(index, d, from);
            if (!reply.empty())
                shaper.Post(socket.s, reply, from);
        }
        shaper.Flush(socket.s, !got);
    }
}

// An empty result means that nothing is sent. The request must hold at least its kind byte, which
// ServeUdp checks; requests too short for their kind are left unanswered.
std::vector<uint8_t> CFakeRelay::Reply(int index, const std::vector<uint8_t>& request, const platform::SockAddrV4& from)
{
    Answer answer;
    bool answerProbe;
    {
        // The settings are copied and the lock released at once, as the status query below takes
        // the same lock again.
        std::lock_guard<std::mutex> guard(m_lock);
        answer = m_answer;
        answerProbe = m_answerProbe;
    }
    std::vector<uint8_t> out;
    switch (request[0]) {
    case kAddrRequest: {
        if (!answerProbe || request.size() < 5)
            break;
        platform::SockAddrV4 seen = from;
        // Each server reports another port for the same sender, as a symmetric NAT would show:
        // from port 40000, server 0 reports 40000 and server 2 reports 40002.
        if (m_options.symmetricNat)
            seen.port = platform::HostToNet16(uint16_t(platform::NetToHost16(from.port) + index));
        out.push_back(kAddrReply);
        PutAddress(out, seen);
        // An offset other than zero announces a checksum that the handed-out list does not have.
        PutU32(out, Checksum(HandedOutList()) + m_options.checksumOffset);
        break;
    }
    case kListRequest: {
        if (!answerProbe || request.size() < 2)
            break;
        std::vector<FakeRelayEntry> list = HandedOutList();
        // Entry 0 asks for the number of entries; the entries themselves count from 1.
        int entry = request[1];
        out.push_back(kListReply);
        if (entry == 0) {
            // A negative setting means the true size. Any other value is announced as it is, even
            // if the list is longer or shorter.
            int announced = m_options.announced >= 0 ? m_options.announced : int(list.size());
            PutU32(out, 0);
            PutU32(out, uint32_t(announced));
            if (m_options.strangerFirst) {
                // The same reply with its count, at byte 5 behind the kind and a zero word,
                // changed to 1. It leaves from another socket ahead of the real one, so a viewer
                // that ignores the sender's address takes the wrong count.
                std::vector<uint8_t> fake = out;
                tqbytes::PutLE32(fake.data() + 5, 1);
                m_stranger.SendTo(from, fake);
            }
            break;
        }
        if (entry > m_options.answerEntriesUpTo) {
            // The kind byte is already in place, and an empty reply is what keeps the server
            // silent.
            out.clear();
            break;
        }
        FakeRelayEntry e = entry <= int(list.size()) ? list[size_t(entry - 1)]
                                                     : FakeRelayEntry{Numbered("S", entry), "10.9.9.9", entry};
        // Keeps the kind byte and zeroes the rest. Name and host are cut to their fields, and one
        // that fills its field has no terminator.
        out.resize(kEntryBytes, 0);
        std::memcpy(&out[1], e.name.data(), std::min<size_t>(e.name.size(), 64));
        std::memcpy(&out[65], e.host.data(), std::min<size_t>(e.host.size(), 128));
        tqbytes::PutLE16(&out[193], uint16_t(e.port));
        if (entry == m_options.shortEntry)
            out.resize(kShortEntryBytes);
        break;
    }
    case kFind:
    case kFindRelayed:
        if (request.size() < kFindBytes)
            break;
        switch (answer) {
        case Answer::Direct:
            out.push_back(kFindDirect);
            PutAddress(out, m_options.controller);
            break;
        case Answer::Turn:
            out.push_back(kFindTurn);
            PutU32(out, m_options.turnSessionId);
            // The port goes out low byte first, unlike in the address records: 50000 (0xC350) is
            // sent as 0x50, 0xC3.
            out.push_back(uint8_t(platform::NetToHost16(m_turnAddress.port)));
            out.push_back(uint8_t(platform::NetToHost16(m_turnAddress.port) >> 8));
            break;
        case Answer::Punched:
            out.push_back(kFindAck);
            PutAddress(out, m_door->Address());
            break;
        case Answer::NotFound:
            out.push_back(kFindNack);
            break;
        case Answer::Silent:
            break;
        }
        break;
    case kStatusQuery: {
        if (request.size() < kFindBytes)
            break;
        const char* field = reinterpret_cast<const char*>(&request[1]);
        // The name may fill all 64 bytes without a terminator, so the search for its end is
        // bounded by the field.
        const std::string name(field, strnlen(field, kFindBytes - 1));
        Status status = Status::Silent;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto it = m_status.find(name);
            if (it != m_status.end())
                status = it->second;
        }
        // Sent from a foreign socket before the server's own answer, and also when the server
        // itself stays silent.
        if (m_options.strangerStatus)
            m_stranger.SendTo(from, {kStatusOnline});
        if (status != Status::Silent)
            out.push_back(status == Status::Online ? kStatusOnline : kStatusOffline);
        break;
    }
    default:
        break;
    }
    return out;
}

// ---------------------------------------------------------------------------
// TURN

void CFakeRelay::ServeTurnPort()
{
    while (!m_stop.load()) {
        if (platform::PollReadable(m_turnListen, kPollMs) != 1)
            continue;
        platform::Socket viewer = platform::Accept(m_turnListen, nullptr);
        if (viewer == platform::kNoSocket)
            continue;
        // Stop swaps m_streams out under this lock. Threads of ended streams stay in the list
        // until then.
        std::lock_guard<std::mutex> guard(m_lock);
        m_streams.emplace_back([this, viewer] { RunTurnStream(viewer); });
    }
}

void CFakeRelay::RunTurnStream(platform::Socket viewer)
{
    // The session id comes first, alone; the relay pairs the stream with
    // the controller's by it.
    uint8_t id[4];
    size_t got = 0;
    // A relayed stream opens with a record: sink id 0, code 10003.
    static constexpr uint8_t kOpenRecord[4] = {0, 0, 0x13, 0x27};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSessionIdWaitMs);
    // TCP may deliver the four bytes in pieces, so they are gathered until complete, closed,
    // stopped or out of time.
    while (got < sizeof id && !m_stop.load() && std::chrono::steady_clock::now() < deadline) {
        if (platform::PollReadable(viewer, kPollMs) != 1)
            continue;
        long n = platform::Recv(viewer, id + got, sizeof id - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    // 10003 is 0x2713, low byte first 0x13, 0x27. These four bytes decide whether the connection
    // is a keyed stream or starts with a session id.
    if (got == sizeof id && std::memcmp(id, kOpenRecord, sizeof id) == 0) {
        auto stream = std::make_shared<KeyedStream>();
        stream->socket = viewer;
        // The bytes read for this decision belong to the stream's first record, so they are put
        // back at its front.
        stream->bytes.assign(id, id + sizeof id);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_keyed.push_back(stream);
        }
        m_changed.notify_all();
        RunKeyedStream(stream);
        return;
    }
    platform::Socket controller = platform::kNoSocket;
    // An incomplete or different session id leaves controller at kNoSocket; nothing is relayed or
    // counted and the viewer's connection is closed.
    if (got == sizeof id && tqbytes::GetLE32(id) == m_options.turnSessionId)
        controller = ConnectTo(m_options.controller);
    if (controller != platform::kNoSocket) {
        m_turnStreams.fetch_add(1);
        while (!m_stop.load()) {
            platform::Socket ready = platform::PollEitherReadable(viewer, controller, kPollMs);
            if (ready == platform::kNoSocket)
                continue;
            // Each side's data goes to the other. When one side closes or takes no more bytes, the
            // loop ends and both are closed.
            if (!Pass(ready, ready == viewer ? controller : viewer))
                break;
        }
    }
    platform::Close(controller);
    platform::Close(viewer);
}

void CFakeRelay::RunKeyedStream(std::shared_ptr<KeyedStream> stream)
{
    // The socket stays open for the test's sends until the viewer or the
    // test ends the stream; this thread alone closes it.
    const platform::Socket s = stream->socket;
    std::vector<uint8_t> buf(kStreamChunk);
    while (!m_stop.load()) {
        if (platform::PollReadable(s, kPollMs) != 1)
            continue;
        long n = platform::Recv(s, buf.data(), buf.size());
        if (n <= 0)
            break;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            stream->bytes.insert(stream->bytes.end(), buf.begin(), buf.begin() + n);
        }
        m_changed.notify_all();
    }
    {
        // Senders check and use the socket under the same lock. Clearing it together with the
        // close keeps them from using a descriptor number that the system has given to something
        // else.
        std::lock_guard<std::mutex> guard(m_lock);
        stream->closed = true;
        stream->socket = platform::kNoSocket;
        platform::Close(s);
    }
    m_changed.notify_all();
}

// done runs with m_lock held, so it has to read the members directly; calling a locking method
// such as KeyedStreams from it would deadlock.
bool CFakeRelay::WaitFor(int ms, const std::function<bool()>& done)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), done);
}

int CFakeRelay::KeyedStreams()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return int(m_keyed.size());
}

bool CFakeRelay::WaitForKeyedStreams(int n, int ms)
{
    return WaitFor(ms, [&] { return int(m_keyed.size()) >= n; });
}

std::vector<uint8_t> CFakeRelay::KeyedStreamBytes(int i)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // An index without a stream gives an empty result, which no existing stream does, as each
    // begins with its four opening bytes.
    return i >= 0 && i < int(m_keyed.size()) ? m_keyed[size_t(i)]->bytes : std::vector<uint8_t>();
}

bool CFakeRelay::WaitForKeyedStreamBytes(int i, size_t n, int ms)
{
    // n includes the four opening bytes. The stream need not exist yet when the wait begins.
    return WaitFor(ms, [&] { return i >= 0 && i < int(m_keyed.size()) && m_keyed[size_t(i)]->bytes.size() >= n; });
}

bool CFakeRelay::SendOnKeyedStream(int i, const std::vector<uint8_t>& bytes)
{
    // Held during the whole send, which keeps the stream's thread from closing the socket
    // meanwhile but also holds up everything else that needs the lock.
    std::lock_guard<std::mutex> guard(m_lock);
    if (i < 0 || i >= int(m_keyed.size()) || m_keyed[size_t(i)]->socket == platform::kNoSocket)
        return false;
    return platform::SendAll(m_keyed[size_t(i)]->socket, bytes.data(), bytes.size());
}

void CFakeRelay::CloseKeyedStream(int i)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Only shuts the connection down. The stream's own thread then reads the end, closes the
    // socket and sets closed, which WaitForKeyedStreamClosed waits for.
    if (i >= 0 && i < int(m_keyed.size()) && m_keyed[size_t(i)]->socket != platform::kNoSocket)
        platform::ShutdownBoth(m_keyed[size_t(i)]->socket);
}

bool CFakeRelay::WaitForKeyedStreamClosed(int i, int ms)
{
    return WaitFor(ms, [&] { return i >= 0 && i < int(m_keyed.size()) && m_keyed[size_t(i)]->closed; });
}

// ---------------------------------------------------------------------------
// The controller's public UDP endpoint

void CFakeRelay::RunPunchedEndpoint()
{
    const platform::SockAddrV4 door = m_door->Address();
    std::vector<uint8_t> d;
    platform::SockAddrV4 from;
    // Hole punching: hello is answered; with the parameters taken the link
    // runs over reliable UDP from the first answer on.
    while (!m_stop.load()) {
        if (!m_endpoint->Receive(&d, kPollMs, &from))
            continue;
        // Only hellos that came through the door count; datagrams from other senders and other
        // kinds are dropped.
        if (!rudp_test::SameEndpoint(from, door) || d.empty() || d[0] != kHello)
            continue;
        m_hellos.fetch_add(1);
        // The hello is counted even when it is not answered. With answers but without answerParams
        // the loop keeps answering hellos and the link never starts.
        if (!m_options.answerHello)
            continue;
        m_endpoint->SendTo(door, {kHelloAck});
        if (m_options.answerParams)
            break;
    }
    if (m_stop.load())
        return;

    // The endpoint gives up its socket to the link, which carries the traffic with the door from
    // here on.
    auto link = std::make_unique<CRUDPClient>(m_endpoint->Release(), door, true);
    platform::Socket controller = ConnectTo(m_options.controller);
    if (controller == platform::kNoSocket) {
        link->Close(false);
        return;
    }
    // Set only once the controller is connected too, and cleared as soon as the forwarding loop
    // ends.
    m_punchedUp.store(true);
    std::vector<uint8_t> buf(kStreamChunk);
    bool open = true;
    while (open && !m_stop.load() && link->IsOpen()) {
        // The one place where this loop waits; the controller is polled below without waiting and
        // drained until it has nothing more to read.
        if (link->WaitData(5)) {
            long n = link->Read(buf.data(), buf.size());
            if (n > 0 && !platform::SendAll(controller, buf.data(), size_t(n)))
                open = false;
        }
        while (open && platform::PollReadable(controller, 0) == 1) {
            long n = platform::Recv(controller, buf.data(), buf.size());
            if (n <= 0 || !link->SendUDP(buf.data(), size_t(n)))
                open = false;
        }
    }
    m_punchedUp.store(false);
    // The argument is true when the link or the controller ended the forwarding and false when
    // Stop did.
    link->Close(!m_stop.load());
    platform::Close(controller);
}

// ---------------------------------------------------------------------------

std::string ServersFilePath(const std::string& xdgConfigHome)
{
    return xdgConfigHome + "/" + platform::kProductSubFolder + "/servers.txt";
}

bool WriteTextFile(const std::string& path, const std::string& text)
{
    size_t slash = path.rfind('/');
    // Opening a file does not create its folders, so they are made first; a path without a slash
    // needs none. Existing content is replaced.
    if (slash != std::string::npos && !platform::MakeFolders(path.substr(0, slash)))
        return false;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return bool(f);
}

std::string ReadTextFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace kestrel_test

/*
 * A loopback TCP controller for tests: it accepts the viewer, cuts its byte stream into records,
 * answers login and version requests as the test has set it up, and keeps the records for the test
 * to wait on. One thread runs the link from Start to Stop, while the test's threads change
 * settings, send and wait through methods that take m_lock. Methods ending in Locked, and the
 * record handlers below Run, expect that lock to be held already. RecordWriter and RecordReader
 * encode and decode record data, little-endian with variable-length fields padded to four bytes.
 */
#include "support/test_controller.h"

#include <chrono>
#include <cstring>

#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqcode.h"
#include "tq_core/util/tqstring.h"

namespace kestrel_test {

namespace {

const char kPrimer[] = "CONNECTSERVERHOST\r\n\r\n";
// The 17 letters and the two line ends, 4 bytes, without the array's closing NUL: sizeof kPrimer
// would be 22, and the compare would then want a byte more.
constexpr size_t kPrimerBytes = 21;
// The viewer never sends more than one largest record at a time.
constexpr int64_t kMaxDataLength = 1000000 - 8;
// Bounds how long Run sits in one poll, and so how late it notices Stop or a keep-alive that has
// come due.
constexpr int kPollSliceMs = 20;

} // namespace

// ---------------------------------------------------------------------------
// Record encoding

RecordWriter& RecordWriter::U8(uint8_t v)
{
    m_data.push_back(v);
    return *this;
}

RecordWriter& RecordWriter::U16(uint16_t v)
{
    m_data.push_back(static_cast<uint8_t>(v));
    m_data.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

RecordWriter& RecordWriter::U32(uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        m_data.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

RecordWriter& RecordWriter::Str8(const std::string& text)
{
    U32(static_cast<uint32_t>(text.size()));
    return Bytes(text.data(), text.size());
}

// Pads by the text's own length, where Str8 pads the whole buffer: "abcde" gives the length 5,
// five bytes and three zeros. The two agree only while the buffer stands at a multiple of four
// beforehand.
RecordWriter& RecordWriter::Text(const std::string& text)
{
    U32(static_cast<uint32_t>(text.size()));
    for (char c : text)
        U8(static_cast<uint8_t>(c));
    for (size_t n = text.size(); n % 4 != 0; ++n)
        U8(0);
    return *this;
}

RecordWriter& RecordWriter::Str16(const std::u16string& text)
{
    // The top bit marks wide text, and the lower 31 bits count bytes, not characters: u"ab" gives
    // 0x80000004 and then 61 00 62 00.
    U32(static_cast<uint32_t>(text.size() * 2) | 0x80000000u);
    std::vector<uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return Bytes(bytes.data(), bytes.size());
}

RecordWriter& RecordWriter::Bytes(const void* p, size_t n)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    m_data.insert(m_data.end(), b, b + n);
    // Fills the whole buffer up to a multiple of four, whatever went in before: after a lone U16,
    // four bytes bring it to 6 and two zeros to 8.
    while (m_data.size() % 4 != 0)
        m_data.push_back(0);
    return *this;
}

RecordWriter& RecordWriter::Rect16(int x, int y, int dx, int dy)
{
    // Negative values wrap to two's complement, so an x of -1 goes out as FF FF.
    return U16(static_cast<uint16_t>(x))
        .U16(static_cast<uint16_t>(y))
        .U16(static_cast<uint16_t>(dx))
        .U16(static_cast<uint16_t>(dy));
}

RecordWriter& RecordWriter::Rect32(int x, int y, int dx, int dy)
{
    return U32(static_cast<uint32_t>(x))
        .U32(static_cast<uint32_t>(y))
        .U32(static_cast<uint32_t>(dx))
        .U32(static_cast<uint32_t>(dy));
}

RecordWriter& RecordWriter::Append(const RecordWriter& other)
{
    // Joins the bytes as they are, with no length word and no padding, so the other writer's
    // fields keep the alignment they had there.
    m_data.insert(m_data.end(), other.m_data.begin(), other.m_data.end());
    return *this;
}

// A read that does not fit returns 0, leaves the position alone and sets m_failed. None of the
// reads clears that flag, so a caller can read a whole record and ask Failed() once at the end.
uint32_t RecordReader::U32()
{
    if (Remaining() < 4) {
        m_failed = true;
        return 0;
    }
    uint32_t v = tqbytes::GetLE32(m_data.data() + m_pos);
    m_pos += 4;
    return v;
}

uint16_t RecordReader::U16()
{
    if (Remaining() < 2) {
        m_failed = true;
        return 0;
    }
    uint16_t v = tqbytes::GetLE16(m_data.data() + m_pos);
    m_pos += 2;
    return v;
}

std::string RecordReader::Str()
{
    uint32_t word = U32();
    m_lastWide = (word & 0x80000000u) != 0;
    // The length is in bytes for both kinds of text. The top bit has to go before the range check,
    // or every wide text would look too long.
    size_t bytes = word & 0x7fffffffu;
    // A failed U32 gives a length of 0, which would pass the range check, so the flag is tested
    // too. An earlier failure also makes this return an empty string.
    if (m_failed || bytes > Remaining()) {
        m_failed = true;
        return std::string();
    }
    std::string out;
    if (m_lastWide) {
        // Keeps the low byte of each two-byte unit, so only characters up to U+00FF survive:
        // U+0141 comes out as 0x41, "A".
        for (size_t i = 0; i + 1 < bytes; i += 2)
            out.push_back(static_cast<char>(m_data[m_pos + i]));
    } else {
        out.assign(reinterpret_cast<const char*>(m_data.data() + m_pos), bytes);
    }
    // Steps over the padding as well, 8 for a length of 5. The last text of a record may come
    // without its padding, so the position is then held at the end of the data.
    m_pos += (bytes + 3) & ~size_t(3);
    if (m_pos > m_data.size())
        m_pos = m_data.size();
    return out;
}

std::vector<uint8_t> RecordReader::Bytes(size_t n)
{
    if (n > Remaining()) {
        m_failed = true;
        return {};
    }
    std::vector<uint8_t> out(m_data.begin() + static_cast<long>(m_pos), m_data.begin() + static_cast<long>(m_pos + n));
    m_pos += (n + 3) & ~size_t(3);
    if (m_pos > m_data.size())
        m_pos = m_data.size();
    return out;
}

// Puts the 8-byte header, sink, code and data length, before the data. The length leaves out the
// header: 12 bytes of data make 20 on the wire. HandleBytes reads the same layout.
std::vector<uint8_t> EncodeRecord(uint16_t sinkId, uint16_t code, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out;
    RecordWriter header;
    header.U16(sinkId).U16(code).U32(static_cast<uint32_t>(data.size()));
    out = header.Data();
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The padded password is the key and the padded challenge the one block encrypted into out. On
// false, out holds no usable response; the chained tests make sure that null or overlong input
// never reaches the cipher.
bool ComputeLoginResponse(const std::string& password, const std::string& challenge, uint8_t out[16])
{
    CTQString pw(password.c_str());
    CTQString ch(challenge.c_str());
    int keyLength = 0;
    int blockLength = 0;
    std::unique_ptr<uint8_t[]> key = PadToBlock(pw, &keyLength, 0);
    std::unique_ptr<uint8_t[]> block = PadToBlock(ch, &blockLength, 0);
    CTQCode cipher;
    const uint8_t chain[16] = {};
    return key != nullptr && block != nullptr && keyLength <= 32 &&
           cipher.MakeKey(key.get(), chain, keyLength, 16) == 1 && cipher.EncryptBlock(block.get(), out) == 1;
}

// ---------------------------------------------------------------------------
// The controller

CTestController::CTestController() = default;

CTestController::~CTestController()
{
    Stop();
}

bool CTestController::Start()
{
    // A second Start while the thread runs changes nothing and keeps the port.
    if (m_thread.joinable())
        return true;
    m_listen = platform::OpenTcp();
    if (m_listen == platform::kNoSocket)
        return false;
    platform::SockAddrV4 addr;
    addr.family = platform::kFamilyIPv4;
    addr.addr[0] = 127;
    addr.addr[3] = 1;
    platform::SockAddrV4 bound;
    if (!platform::Bind(m_listen, addr) || !platform::Listen(m_listen, 4) ||
        !platform::GetLocalAddress(m_listen, &bound)) {
        platform::Close(m_listen);
        m_listen = platform::kNoSocket;
        return false;
    }
    // The port comes from the bound socket, so GetAddress is of use only after Start has returned
    // true.
    m_port = platform::NetToHost16(bound.port);
    // Must be set before the thread starts, because Run leaves as soon as it finds it false.
    m_running = true;
    m_thread = std::thread([this] { Run(); });
    return true;
}

// Must not be called from the record hook: that runs on the controller's own thread, which cannot
// join itself.
void CTestController::Stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The lock is given up before the join, since Run takes it on each round and would
        // otherwise never get to see the flag.
        m_running = false;
    }
    m_thread.join();
    std::lock_guard<std::mutex> guard(m_lock);
    CloseClientLocked();
    platform::Close(m_listen);
    m_listen = platform::kNoSocket;
}

platform::SockAddrV4 CTestController::GetAddress() const
{
    platform::SockAddrV4 addr;
    addr.family = platform::kFamilyIPv4;
    addr.port = platform::HostToNet16(m_port);
    addr.addr[0] = 127;
    addr.addr[3] = 1;
    return addr;
}

// The controller's thread: each round polls the listener and the current client for one slice,
// then accepts, reads or, when neither is readable, sees to the keep-alive. Polling and receiving
// happen outside the lock, so the test's calls are not held up by a quiet link.
void CTestController::Run()
{
    std::vector<uint8_t> buf(64 * 1024);
    for (;;) {
        platform::Socket client;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_running)
                break;
            client = m_client;
        }
        platform::Socket ready = platform::PollEitherReadable(m_listen, client, kPollSliceMs);
        if (ready == platform::kNoSocket) {
            std::lock_guard<std::mutex> guard(m_lock);
            KeepAliveLocked();
            continue;
        }
        if (ready == m_listen) {
            platform::Socket s = platform::Accept(m_listen, nullptr);
            if (s == platform::kNoSocket)
                continue;
            std::lock_guard<std::mutex> guard(m_lock);
            // A new connection replaces the one before it. The state of the link starts afresh,
            // but m_records and m_connections run on across connections.
            CloseClientLocked();
            m_client = s;
            m_in.clear();
            // Copied once per connection, so SetExpectPrimer takes effect from the next connection
            // on.
            m_awaitPrimer = m_expectPrimer;
            m_primerSeen = false;
            m_primerRefused = false;
            m_loginResult = 0;
            m_greeted = false;
            ++m_connections;
            m_changed.notify_all();
            continue;
        }
        long n = platform::Recv(client, buf.data(), buf.size());
        std::vector<WireRecord> handled;
        std::function<void(const WireRecord&)> hook;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (client != m_client)
                continue;
            if (n <= 0) {
                // This is also where a link ended by ShutdownBoth, here or in DropClient, gets its
                // socket closed, and where WaitForDisconnect is woken.
                CloseClientLocked();
                m_changed.notify_all();
                continue;
            }
            m_in.insert(m_in.end(), buf.begin(), buf.begin() + n);
            // Marks where this read's records begin in m_records; one read may complete none, one
            // or several.
            size_t before = m_records.size();
            HandleBytes();
            handled.assign(m_records.begin() + static_cast<long>(before), m_records.end());
            hook = m_hook;
            m_changed.notify_all();
        }
        // The hook runs without the lock because it may call SendRecord, which takes m_lock
        // itself. By then the built-in answers to these records have been sent and the waiting
        // test threads notified.
        if (hook) {
            for (const WireRecord& rec : handled)
                hook(rec);
        }
    }
}

void CTestController::HandleBytes()
{
    if (m_awaitPrimer) {
        // TCP may deliver the primer in pieces, so a short start is kept until all 21 bytes are
        // there.
        if (m_in.size() < kPrimerBytes)
            return;
        if (memcmp(m_in.data(), kPrimer, kPrimerBytes) != 0) {
            // m_awaitPrimer stays true, so WaitForClient does not count this link as a client.
            m_primerRefused = true;
            platform::ShutdownBoth(m_client);
            m_in.clear();
            return;
        }
        m_in.erase(m_in.begin(), m_in.begin() + kPrimerBytes);
        m_awaitPrimer = false;
        m_primerSeen = true;
    }
    size_t pos = 0;
    // With 20 bytes held and a first length of 4, the first record takes 12. The other 8 are a
    // header; if it names 16 bytes, the record needs 24 and waits in m_in for the next read.
    while (m_in.size() - pos >= 8) {
        // Read as signed, so a length with its top bit set turns negative and ends the link
        // instead of waiting for gigabytes.
        int64_t length = static_cast<int32_t>(tqbytes::GetLE32(m_in.data() + pos + 4));
        if (length < 0 || length > kMaxDataLength) {
            platform::ShutdownBoth(m_client);
            m_in.clear();
            return;
        }
        size_t total = static_cast<size_t>(length) + 8;
        if (m_in.size() - pos < total)
            break;
        WireRecord rec;
        rec.sinkId = tqbytes::GetLE16(m_in.data() + pos);
        rec.code = tqbytes::GetLE16(m_in.data() + pos + 2);
        rec.data.assign(m_in.begin() + static_cast<long>(pos + 8), m_in.begin() + static_cast<long>(pos + total));
        pos += total;
        HandleRecord(rec);
    }
    m_in.erase(m_in.begin(), m_in.begin() + static_cast<long>(pos));
}

// Decides the login and puts the answer's code in *code; the answer carries no data. The caller
// holds m_lock.
std::vector<uint8_t> CTestController::LoginReply(const WireRecord& rec, uint16_t* code)
{
    RecordReader r(rec.data);
    r.U32(); // protocol version
    r.U32(); // kind code
    r.Str(); // kind name and version
    uint32_t n = r.U32();
    // A response of another length is left unread and stays empty, which fails the comparison
    // below.
    std::vector<uint8_t> response = n == 16 ? r.Bytes(16) : std::vector<uint8_t>();
    uint8_t expected[16];
    // A response set by SetExpectedResponse takes precedence over one computed from the password
    // and challenge.
    bool haveExpected = m_haveExpected;
    if (haveExpected)
        memcpy(expected, m_expected, 16);
    else
        haveExpected = ComputeLoginResponse(m_password, m_challenge, expected);
    bool match = !r.Failed() && response.size() == 16 && haveExpected && memcmp(response.data(), expected, 16) == 0;
    // Accept and Reject override the comparison, so Accept lets even a malformed login through.
    // m_loginResult records this final verdict.
    switch (m_loginMode) {
    case LoginMode::Accept:
        match = true;
        break;
    case LoginMode::Reject:
        match = false;
        break;
    default:
        break;
    }
    m_loginResult = match ? 1 : 2;
    *code = match ? 28 : 29;
    return {};
}

// Runs with m_lock held, so answers go through SendLocked; SendRecord would lock the mutex a
// second time.
void CTestController::HandleRecord(const WireRecord& rec)
{
    m_records.push_back(rec);
    // Allows keep-alives on this connection; KeepAliveLocked sends nothing before it.
    if (rec.code == 20000)
        m_greeted = true;
    switch (rec.code) {
    // In a mode other than Answer and Drop the request is recorded but gets no reply.
    case 14:
        if (m_challengeMode == ChallengeMode::Answer) {
            RecordWriter w;
            w.Str8(m_challenge);
            std::vector<uint8_t> out = EncodeRecord(rec.sinkId, 15, w.Data());
            SendLocked(out.data(), out.size());
        } else if (m_challengeMode == ChallengeMode::Drop) {
            platform::ShutdownBoth(m_client);
        }
        break;
    case 27:
        // Silent and Drop both skip LoginReply, so GetLoginResult keeps its earlier value, 0 on a
        // fresh connection.
        if (m_loginMode == LoginMode::Silent)
            break;
        if (m_loginMode == LoginMode::Drop) {
            platform::ShutdownBoth(m_client);
            break;
        }
        {
            uint16_t code = 0;
            std::vector<uint8_t> data = LoginReply(rec, &code);
            std::vector<uint8_t> out = EncodeRecord(rec.sinkId, code, data);
            SendLocked(out.data(), out.size());
        }
        break;
    case 8120:
        if (m_answerReady) {
            std::vector<uint8_t> out = EncodeRecord(rec.sinkId, 8121, VersionData());
            SendLocked(out.data(), out.size());
        }
        break;
    default:
        break;
    }
}

std::vector<uint8_t> CTestController::VersionData()
{
    RecordWriter w;
    w.Str8(m_version).U32(0).U32(static_cast<uint32_t>(m_major)).U32(static_cast<uint32_t>(m_minor));
    w.U32(static_cast<uint32_t>(m_build)).U32(0);
    return w.Data();
}

void CTestController::KeepAliveLocked()
{
    if (m_keepAliveMs <= 0 || !m_greeted)
        return;
    // Counts from the last send of any kind: with a period of 1000 ms, a reply at 700 ms puts the
    // next keep-alive off to 1700 ms or later.
    if (std::chrono::steady_clock::now() - m_lastSend < std::chrono::milliseconds(m_keepAliveMs))
        return;
    std::vector<uint8_t> out = EncodeRecord(0, 8121, VersionData());
    SendLocked(out.data(), out.size());
}

// The lock held by the caller keeps records sent by the test and by the controller's thread from
// mixing on the wire. Returns false without a client.
bool CTestController::SendLocked(const void* data, size_t n)
{
    if (m_client == platform::kNoSocket)
        return false;
    m_lastSend = std::chrono::steady_clock::now();
    return platform::SendAll(m_client, data, n);
}

void CTestController::CloseClientLocked()
{
    // Does nothing without a client, so Run and Stop can call it freely. It wakes no waiting
    // thread; Run notifies after it.
    if (m_client == platform::kNoSocket)
        return;
    platform::ShutdownBoth(m_client);
    platform::Close(m_client);
    m_client = platform::kNoSocket;
}

// ---------------------------------------------------------------------------
// Settings

void CTestController::SetPassword(const std::string& password)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_password = password;
}

void CTestController::SetChallenge(const std::string& challenge)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_challenge = challenge;
}

void CTestController::SetExpectedResponse(const uint8_t response[16])
{
    std::lock_guard<std::mutex> guard(m_lock);
    memcpy(m_expected, response, 16);
    // Nothing here clears this again: from now on the password and challenge no longer decide the
    // comparison.
    m_haveExpected = true;
}

void CTestController::SetExpectPrimer(bool expect)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_expectPrimer = expect;
}

void CTestController::SetChallengeMode(ChallengeMode mode)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_challengeMode = mode;
}

void CTestController::SetLoginMode(LoginMode mode)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_loginMode = mode;
}

void CTestController::SetAnswerReady(bool answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_answerReady = answer;
}

void CTestController::SetVersion(const std::string& text, int major, int minor, int build)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_version = text;
    m_major = major;
    m_minor = minor;
    m_build = build;
}

void CTestController::SetKeepAlive(int periodMs)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_keepAliveMs = periodMs;
}

void CTestController::SetRecordHook(std::function<void(const WireRecord&)> hook)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Run copies the hook before calling it, so a replacement does not disturb a call already
    // under way.
    m_hook = std::move(hook);
}

// ---------------------------------------------------------------------------
// Observations

bool CTestController::WaitForClient(int ms)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // Returns at once if a client is already there. When a primer is expected, the client counts
    // only after it has arrived.
    return m_changed.wait_for(guard, std::chrono::milliseconds(ms),
                              [this] { return m_client != platform::kNoSocket && !m_awaitPrimer; });
}

int CTestController::GetConnectionCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connections;
}

bool CTestController::PrimerSeen()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_primerSeen;
}

bool CTestController::PrimerRefused()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_primerRefused;
}

int CTestController::GetLoginResult()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // 0 means no verdict yet on this connection, 1 accepted and 2 refused.
    return m_loginResult;
}

std::vector<WireRecord> CTestController::GetRecords()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_records;
}

// nth counts from 1 over all records kept so far, those of earlier connections and from before the
// call included: nth 2 is met by the second record with this code.
bool CTestController::WaitForRecord(uint16_t code, int ms, WireRecord* out, int nth)
{
    std::unique_lock<std::mutex> guard(m_lock);
    const WireRecord* found = nullptr;
    bool ok = m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] {
        int seen = 0;
        for (const WireRecord& rec : m_records) {
            if (rec.code == code && ++seen == nth) {
                found = &rec;
                return true;
            }
        }
        return false;
    });
    // found points into m_records, which may move when a record is added; the lock, held since the
    // match, keeps it valid for the copy.
    if (ok && out != nullptr)
        *out = *found;
    return ok;
}

// match runs with m_lock held, so it must not call the controller's locking methods, and it may
// see the same record again after each wake-up.
bool CTestController::WaitForRecordWhere(uint16_t code, int ms, const std::function<bool(const WireRecord&)>& match)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] {
        for (const WireRecord& rec : m_records)
            if (rec.code == code && match(rec))
                return true;
        return false;
    });
}

bool CTestController::WaitForDisconnect(int ms)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // Also true at once if no client has connected yet, so wait for the client first when its
    // leaving is what matters.
    return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_client == platform::kNoSocket; });
}

// ---------------------------------------------------------------------------
// Sending

bool CTestController::SendRecord(uint16_t sinkId, uint16_t code, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out = EncodeRecord(sinkId, code, data);
    std::lock_guard<std::mutex> guard(m_lock);
    return SendLocked(out.data(), out.size());
}

bool CTestController::SendRaw(const void* data, size_t n)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The bytes go out as given, without a header, so the caller supplies the whole framing.
    return SendLocked(data, n);
}

void CTestController::DropClient()
{
    // The controller's thread closes the socket once it sees the link end;
    // closing it here could hand its number to another socket while that
    // thread still polls it.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_client != platform::kNoSocket)
        platform::ShutdownBoth(m_client);
}

} // namespace kestrel_test

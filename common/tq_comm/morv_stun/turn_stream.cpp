#include "tq_comm/morv_stun/turn_stream.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tq_comm/morv_stun/serverpool.h"
#include "tq_comm/tqserver.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqsocket.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"

namespace {

// The 10003 record: start flag, 0, the key.
constexpr int kOpenDataBytes = 4 + 4 + kTurnKeyBytes;
// Largest payload framed in the send frame; larger blocks get a buffer of
// their own.
constexpr size_t kFramePayloadMax = 255968;
static_assert(kTQMsgHeaderBytes + 4 + kFramePayloadMax <= kTurnSendFrameBytes, "send frame holds the largest block");

size_t PadTo4(size_t n)
{
    return (n + 3) & ~size_t(3);
}

void PutHeader(uint8_t* out, uint16_t code, uint32_t length)
{
    tqbytes::PutLE16(out, 0);
    tqbytes::PutLE16(out + 2, code);
    tqbytes::PutLE32(out + 4, length);
}

// ---- the address cache ---------------------------------------------------

std::mutex g_cacheLock; // guards g_cache
ServerEntry g_cache[kTurnAddressCacheSlots];

bool SameHost(const ServerEntry& a, const ServerEntry& b)
{
    return std::strncmp(a.host, b.host, sizeof(a.host)) == 0;
}

} // namespace

void CacheServerAddress(const ServerEntry& entry)
{
    std::lock_guard<std::mutex> guard(g_cacheLock);
    for (ServerEntry& slot : g_cache) {
        if (slot.host[0] == 0 || SameHost(slot, entry)) {
            slot = entry;
            return;
        }
    }
}

bool LookupServerAddress(ServerEntry* entry)
{
    if (entry == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(g_cacheLock);
    for (const ServerEntry& slot : g_cache) {
        if (slot.host[0] != 0 && slot.addrLen != 0 && SameHost(slot, *entry)) {
            std::memcpy(entry->addr, slot.addr, sizeof(entry->addr));
            entry->addrLen = slot.addrLen;
            entry->family = slot.family;
            return true;
        }
    }
    return false;
}

void ClearServerAddressCache()
{
    std::lock_guard<std::mutex> guard(g_cacheLock);
    std::memset(g_cache, 0, sizeof(g_cache));
}

// ---- CTurnRecordBuffer -------------------------------------------------------

bool CTurnRecordBuffer::Allocate()
{
    if (!m_data)
        m_data.reset(new (std::nothrow) uint8_t[m_capacity]);
    return m_data != nullptr;
}

uint8_t* CTurnRecordBuffer::FreeSpace()
{
    if (m_start > 0) {
        std::memmove(m_data.get(), m_data.get() + m_start, m_fill);
        m_start = 0;
    }
    return m_data.get() + m_fill;
}

void CTurnRecordBuffer::Consume(size_t n)
{
    if (n >= m_fill) {
        Clear();
        return;
    }
    m_start += n;
    m_fill -= n;
}

TQRecordCut CTurnRecordBuffer::CutAt(size_t offset) const
{
    // No record can be longer than the buffer that gathers it.
    return CutTQRecord(Data(), offset, m_fill, int64_t(m_capacity) - kTQMsgHeaderBytes);
}

CTurnRecordBuffer::Cut CTurnRecordBuffer::NextRecord(size_t* total) const
{
    // A record is looked at only once a byte beyond its header is there,
    // so an empty record waits for the next byte on the stream.
    if (m_fill <= size_t(kTQMsgHeaderBytes))
        return CUT_NEED_MORE;
    const TQRecordCut cut = CutAt(0);
    if (cut.kind == CUT_RECORD)
        *total = cut.total;
    return cut.kind;
}

void CTurnRecordBuffer::Resync()
{
    size_t drop = 0;
    while (m_fill - drop >= size_t(kTQMsgHeaderBytes)) {
        if (tqbytes::GetLE16(Data() + drop + 2) == TQMSG_TURN_DATA && CutAt(drop).kind != CUT_BAD)
            break;
        ++drop;
    }
    if (m_fill - drop < size_t(kTQMsgHeaderBytes))
        drop = m_fill; // no header left: start afresh with the next bytes
    Consume(drop);
}

int CTurnRecordBuffer::NextData(void* out, size_t size, size_t* n)
{
    while (m_fill > size_t(kTQMsgHeaderBytes)) {
        const TQRecordCut cut = CutAt(0);
        const int64_t length = cut.dataLength;
        if (cut.kind == CUT_BAD) {
            DebugTraceError("turn_stream: record of %lld bytes, resynchronising\n", static_cast<long long>(length));
            Resync();
            continue;
        }
        if (cut.kind == CUT_NEED_MORE)
            return 0;
        const size_t whole = cut.total;
        const uint8_t* data = Data() + kTQMsgHeaderBytes;
        if (tqbytes::GetLE16(Data() + 2) == TQMSG_TURN_DATA && length >= 4) {
            int64_t payload = int32_t(tqbytes::GetLE32(data));
            if (payload > 0 && payload <= length - 4 && uint64_t(payload) <= size) {
                std::memcpy(out, data + 4, size_t(payload));
                Consume(whole);
                *n = size_t(payload);
                return 1;
            }
            if (payload != 0)
                DebugTraceError("turn_stream: data block of %lld bytes in a record of %lld, buffer %zu: dropped\n",
                                static_cast<long long>(payload), static_cast<long long>(length), size);
        }
        Consume(whole);
    }
    return 0;
}

// ---- CTURNStream ---------------------------------------------------------------

CTURNStream::CTURNStream() = default;

CTURNStream::~CTURNStream()
{
    m_exitRequested.store(true);
    m_exit.Signal();
    m_lookupCancel.Cancel();
    // The thread holds a reference until its last step, so it has ended or
    // is ending; the last Release may even run on it, which must not wait
    // for itself.
    if (m_threadId.load() != std::this_thread::get_id())
        m_thread.WaitForExit(kTurnDestroyWaitMs);
    platform::Close(m_socket);
    m_socket = platform::kNoSocket;
}

bool CTURNStream::SetFromMessage(CTQMSG* msg)
{
    if (msg == nullptr)
        return false;
    msg->GetU32(); // not used
    int32_t port = msg->GetS32();
    uint8_t key[kTurnKeyBytes];
    msg->GetBytes(key, kTurnKeyBytes);
    CTQString host;
    if (msg->GetError() || !msg->GetString(host))
        return false;
    const char* text = host.GetAnsi();
    std::string hostText(text != nullptr ? text : "");
    if (hostText.size() > size_t(kTurnHostChars))
        hostText.resize(size_t(kTurnHostChars));
    SetTarget(hostText.c_str(), port == 0 ? kTurnDefaultPort : port, key);
    return true;
}

void CTURNStream::SetTarget(const char* host, int port, const uint8_t key[kTurnKeyBytes])
{
    std::memset(m_host, 0, sizeof m_host);
    if (host != nullptr)
        std::strncpy(m_host, host, size_t(kTurnHostChars));
    m_port = port;
    std::memcpy(m_key, key, kTurnKeyBytes);
    m_startFlag = 1;
}

platform::Socket CTURNStream::ReadSocket()
{
    std::lock_guard<std::mutex> guard(m_socketLock);
    return m_shut ? platform::kNoSocket : m_socket;
}

void CTURNStream::ShutDown()
{
    std::lock_guard<std::mutex> guard(m_socketLock);
    if (m_socket != platform::kNoSocket && !m_shut) {
        platform::ShutdownBoth(m_socket);
        m_shut = true;
    }
    m_state.store(STATE_CLOSED);
}

void CTURNStream::DropSocket()
{
    // The shutdown ends a send blocked on a peer that reads nothing, so
    // the send lock comes free; no send uses the socket once it is held.
    ShutDown();
    std::lock_guard<std::mutex> sending(m_sendLock);
    std::lock_guard<std::mutex> guard(m_socketLock);
    platform::Close(m_socket);
    m_socket = platform::kNoSocket;
    m_shut = false;
}

// The socket to send on; the caller holds the send lock.
platform::Socket CTURNStream::SendSocket()
{
    std::lock_guard<std::mutex> guard(m_socketLock);
    return m_shut ? platform::kNoSocket : m_socket;
}

bool CTURNStream::Init()
{
    if (ReadSocket() != platform::kNoSocket && m_state.load() == STATE_OPEN)
        return true;
    DropSocket(); // a stream shut down under its reader is closed here
    Connect();
    return m_state.load() == STATE_OPEN;
}

void CTURNStream::Connect()
{
    m_state.store(STATE_OPENING);
    ServerEntry entry{};
    // The server entry holds 127 characters of a name, the stream 255: a
    // longer name cut short would be looked up (and found in the cache) as
    // another server's.
    const size_t hostChars = std::strlen(m_host); // SetTarget keeps it terminated
    if (hostChars >= sizeof entry.host) {
        DebugTraceError("turn_stream: host name of %zu characters is too long\n", hostChars);
        m_state.store(STATE_CLOSED);
        return;
    }
    std::memcpy(entry.host, m_host, hostChars); // entry.host was zeroed
    entry.port = m_port;
    if (!LookupServerAddress(&entry)) {
        // The server is named by the controller's record for a camera: a
        // camera's name, which a stop leaves at once.
        if (!ResolveServerEntry(&entry, &m_lookupCancel, platform::LookupKind::kCamera)) {
            if (m_lookupCancel.IsCancelled())
                DebugTrace("turn_stream: the look-up of %s was left: the stream ends\n", m_host);
            else
                DebugTraceError("turn_stream: cannot resolve %s\n", m_host);
            m_state.store(STATE_CLOSED);
            return;
        }
        CacheServerAddress(entry);
    }
    platform::SockAddrV4 addr;
    if (!GetServerAddress(entry, &addr)) {
        m_state.store(STATE_CLOSED);
        return;
    }
    // The cache is keyed by the host alone; the port is this stream's.
    addr.port = platform::HostToNet16(static_cast<uint16_t>(m_port));

    platform::Socket s = platform::OpenTcp();
    if (s == platform::kNoSocket) {
        DebugTraceError("ERROR Cannot create socket!\n");
        m_state.store(STATE_CLOSED);
        return;
    }
    // Connect in slices so that an exit request is seen.
    int r = platform::ConnectStart(s, addr);
    uint32_t start = TQGetTickCount();
    while (r == 0 && !m_exitRequested.load() && TQGetTickCount() - start < uint32_t(kTurnStreamConnectMs))
        r = platform::ConnectFinish(s, kTurnRetryPauseMs);
    if (r != 1 || !platform::SetNonBlocking(s, false)) {
        platform::Close(s);
        m_state.store(STATE_CLOSED);
        return;
    }

    uint8_t open[kTQMsgHeaderBytes + kOpenDataBytes + kTQMsgHeaderBytes];
    PutHeader(open, TQMSG_TURN_OPEN, kOpenDataBytes);
    tqbytes::PutLE32(open + 8, uint32_t(m_startFlag));
    tqbytes::PutLE32(open + 12, 0);
    std::memcpy(open + 16, m_key, kTurnKeyBytes);
    PutHeader(open + kTQMsgHeaderBytes + kOpenDataBytes, TQMSG_TURN_READY, 0);
    if (!platform::SendAll(s, open, kTQMsgHeaderBytes + kOpenDataBytes)) {
        platform::Close(s);
        m_state.store(STATE_CLOSED);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_socketLock);
        m_socket = s;
        m_shut = false;
    }
    if (!SendBytes(open + kTQMsgHeaderBytes + kOpenDataBytes, kTQMsgHeaderBytes)) {
        DropSocket();
        return;
    }
    // A Close meanwhile wins.
    std::lock_guard<std::mutex> guard(m_socketLock);
    if (!m_shut)
        m_state.store(STATE_OPEN);
}

void CTURNStream::Start(CTURNStreamReceiver* receiver, int value)
{
    m_exit.Drain();
    if (m_threadHolds.load()) {
        // The running thread takes the new receiver between deliveries.
        std::lock_guard<std::recursive_mutex> guard(m_deliveryLock);
        m_receiver = receiver;
        m_value = value;
        return;
    }
    // No thread delivers yet, so the delivery lock is not needed here. A
    // caller may be holding a lock (the render lock) that deliveries take
    // inside the delivery lock: taking the two the other way round is
    // avoided even while it could not yet deadlock.
    m_receiver = receiver;
    m_value = value;
    DebugTrace("Starting Thread to %s\n", m_host);
    AddRef();
    m_threadDone = std::make_shared<CTQSemaphore>(true);
    m_threadHolds.store(true);
    m_thread.Start(ThreadProc, this, 0, "TURN Stream");
    // A thread that has ended has entered first; one that never entered
    // and does not run could not be made, and its reference goes here.
    if (!m_thread.IsRunning() && !m_threadEntered.load()) {
        m_threadHolds.store(false);
        Release();
    }
}

uint32_t CTURNStream::ThreadProc(void* param)
{
    ThreadStartHook();
    auto* self = static_cast<CTURNStream*>(param);
    self->m_threadId.store(std::this_thread::get_id());
    self->m_threadEntered.store(true);
    self->RunThread();
    // The event outlives the stream, which may go with this Release.
    std::shared_ptr<CTQSemaphore> done = self->m_threadDone;
    self->m_threadHolds.store(false);
    self->Release();
    done->Set();
    return 0;
}

void CTURNStream::RunThread()
{
    for (int run = 0; run < kTurnThreadRuns && !m_exitRequested.load(); ++run) {
        if (RunOnce() == 2)
            break;
        if (m_exit.WaitSignal(kTurnRetryPauseMs))
            break;
    }
    DropSocket();
}

int CTURNStream::RunOnce()
{
    if (!Init()) {
        DebugTraceError("Init() failed, bail!\n");
        return 0;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(m_deliveryLock);
        if (m_receiver == nullptr) {
            DebugTraceError("No Receiver, bail!\n");
            return 2;
        }
    }
    CTurnRecordBuffer buffer(kTurnRunBufferBytes);
    if (!buffer.Allocate()) {
        DebugTraceError("turn_stream: no receive buffer\n");
        return 2;
    }
    bool delivered = false;
    for (;;) {
        platform::Socket s = ReadSocket();
        if (s == platform::kNoSocket)
            return 1;
        int ready = WaitForEitherSocket(s, m_exit.GetReadSocket(), kTurnWaitSliceMs);
        if (ready == m_exit.GetReadSocket() || m_exitRequested.load()) {
            DebugTrace("Got Exit trigger, closing\n");
            DropSocket();
            return 2;
        }
        if (ready != s)
            continue;
        long got = platform::Recv(s, buffer.FreeSpace(), buffer.FreeBytes());
        if (got <= 0) {
            DebugTrace("Bad RX, closing\n");
            DropSocket();
            if (delivered)
                return 2;
            continue;
        }
        buffer.Added(size_t(got));
        size_t total = 0;
        CTurnRecordBuffer::Cut cut;
        while ((cut = buffer.NextRecord(&total)) == CTurnRecordBuffer::CUT_RECORD) {
            delivered = HandleRecord(buffer.Data(), total) || delivered;
            buffer.Consume(total);
        }
        if (cut == CTurnRecordBuffer::CUT_BAD) {
            // No record can be that long: the stream is out of step.
            DebugTraceError("turn_stream: bad record length, closing\n");
            DropSocket();
            return delivered ? 2 : 1;
        }
    }
}

bool CTURNStream::HandleRecord(uint8_t* data, size_t total)
{
    if (tqbytes::GetLE16(data + 2) == TQMSG_TURN_PING) {
        uint8_t pong[kTQMsgHeaderBytes + 4];
        PutHeader(pong, TQMSG_TURN_PING, 4);
        uint32_t value = total >= sizeof pong ? tqbytes::GetLE32(data + kTQMsgHeaderBytes) : 0;
        tqbytes::PutLE32(pong + kTQMsgHeaderBytes, value);
        SendBytes(pong, sizeof pong);
        return false;
    }
    CTQMSG msg(std::span<uint8_t>(data, total));
    std::lock_guard<std::recursive_mutex> guard(m_deliveryLock);
    if (m_receiver == nullptr)
        return false;
    m_receiver->ProcessTURNMessage(&msg);
    return true;
}

bool CTURNStream::SendBytes(const void* data, size_t n)
{
    std::lock_guard<std::mutex> sending(m_sendLock);
    return SendLocked(data, n);
}

bool CTURNStream::SendLocked(const void* data, size_t n)
{
    platform::Socket s = SendSocket();
    if (s == platform::kNoSocket)
        return false;
    if (platform::SendAll(s, data, n))
        return true;
    ShutDown(); // a short send closes the stream
    return false;
}

bool CTURNStream::SendData(const void* data, int n)
{
    if (n < 0 || (n > 0 && data == nullptr))
        return false;
    const size_t padded = PadTo4(size_t(n));
    const size_t whole = kTQMsgHeaderBytes + 4 + padded;
    if (whole > size_t(kTQMsgMaxTotalSize))
        return false;
    std::lock_guard<std::mutex> sending(m_sendLock);
    if (SendSocket() == platform::kNoSocket)
        return false;
    std::vector<uint8_t> large;
    uint8_t* frame;
    if (size_t(n) <= kFramePayloadMax) {
        if (!m_sendFrame)
            m_sendFrame.reset(new (std::nothrow) uint8_t[kTurnSendFrameBytes]);
        if (!m_sendFrame)
            return false;
        frame = m_sendFrame.get();
    } else {
        large.resize(whole);
        frame = large.data();
    }
    PutHeader(frame, TQMSG_TURN_DATA, uint32_t(4 + padded));
    tqbytes::PutLE32(frame + kTQMsgHeaderBytes, uint32_t(n));
    if (n > 0)
        std::memcpy(frame + kTQMsgHeaderBytes + 4, data, size_t(n));
    // The pad bytes go on the wire: never an earlier block's data.
    std::memset(frame + kTQMsgHeaderBytes + 4 + n, 0, padded - size_t(n));
    return SendLocked(frame, whole);
}

int CTURNStream::Receive(void* buffer, int size, int waitMs)
{
    platform::Socket s = ReadSocket();
    if (s == platform::kNoSocket) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return 0;
    }
    if (buffer == nullptr || size <= 0 || !m_readBuffer.Allocate())
        return 0;
    const uint32_t start = TQGetTickCount();
    for (;;) {
        size_t n = 0;
        if (m_readBuffer.NextData(buffer, size_t(size), &n) == 1)
            return int(n);
        uint32_t spent = TQGetTickCount() - start;
        int left = spent >= uint32_t(waitMs < 0 ? 0 : waitMs) ? 0 : int(uint32_t(waitMs) - spent);
        int ready = WaitForEitherSocket(s, m_exit.GetReadSocket(), left);
        if (ready == m_exit.GetReadSocket()) {
            DropSocket();
            return 0;
        }
        if (ready != s)
            return 0;
        long got = platform::Recv(s, m_readBuffer.FreeSpace(), m_readBuffer.FreeBytes());
        if (got <= 0) {
            DropSocket();
            return 0;
        }
        m_readBuffer.Added(size_t(got));
    }
}

bool CTURNStream::HasData()
{
    platform::Socket s = ReadSocket();
    return s != platform::kNoSocket && platform::PollReadable(s, 0) == 1;
}

bool CTURNStream::IsAlive()
{
    if (m_threadHolds.load())
        return true;
    return ReadSocket() != platform::kNoSocket;
}

void CTURNStream::Close()
{
    ShutDown();
}

bool CTURNStream::IsSameStream(const CTURNStream& other) const
{
    return HasKey(other.m_key) && std::strcmp(m_host, other.m_host) == 0;
}

bool CTURNStream::HasKey(const uint8_t key[kTurnKeyBytes]) const
{
    return std::memcmp(m_key, key, kTurnKeyBytes) == 0;
}

void CTURNStream::Detach(CTURNStreamReceiver* receiver)
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_deliveryLock);
        if (m_receiver == receiver)
            m_receiver = nullptr;
    }
    Release();
}

void CTURNStream::AddRef()
{
    m_refs.fetch_add(1);
}

void CTURNStream::Release()
{
    int refs = m_refs.load();
    for (;;) {
        // Ours is the last reference besides the thread's: nobody wants the
        // stream any more, so the thread is told to end and let go. Told
        // while ours still keeps the stream alive; then, off the thread,
        // its end is awaited (bounded), so that the stream goes here and
        // its thread is joined rather than left to end on its own.
        if (refs == 2 && m_threadHolds.load()) {
            m_exitRequested.store(true);
            m_exit.Signal();
            m_lookupCancel.Cancel();
            if (m_threadId.load() != std::this_thread::get_id() && m_threadDone &&
                m_threadDone->Wait(kTurnDestroyWaitMs))
                refs = m_refs.load();
        }
        if (m_refs.compare_exchange_weak(refs, refs - 1))
            break;
    }
    if (refs == 1)
        delete this;
}

// ---- CTURNStreamPool -------------------------------------------------------------

CTURNStreamPool::CTURNStreamPool(CSocketSink* owner) : m_owner(owner)
{}

CTURNStreamPool::~CTURNStreamPool()
{
    CTURNStream* held[kTurnPoolSlots];
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (int i = 0; i < kTurnPoolSlots; ++i) {
            held[i] = m_slots[i];
            m_slots[i] = nullptr;
        }
    }
    for (CTURNStream* s : held) {
        if (s != nullptr)
            s->Detach(this);
    }
}

bool CTURNStreamPool::HandleMessage(CTQMSG* msg)
{
    if (msg == nullptr)
        return false;
    // Streams are released outside the lock: a release may wait for a
    // delivery, and a delivery may come back here.
    std::vector<CTURNStream*> released;
    bool ok = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        int empty = -1;
        for (int i = 0; i < kTurnPoolSlots; ++i) {
            if (m_slots[i] != nullptr && !m_slots[i]->IsAlive()) {
                released.push_back(m_slots[i]);
                m_slots[i] = nullptr;
            }
            if (m_slots[i] == nullptr && empty < 0)
                empty = i;
        }
        msg->Rewind();
        if (msg->GetCode() == kTurnStreamStartCode) {
            if (empty < 0) {
                ReportAssert("turn_stream", 1414, 1);
            } else {
                auto* stream = new CTURNStream();
                if (stream->SetFromMessage(msg)) {
                    m_slots[empty] = stream;
                    stream->Start(this, 0);
                    ok = true;
                } else {
                    released.push_back(stream);
                }
            }
        } else if (msg->GetCode() == kTurnStreamStopCode) {
            uint8_t key[kTurnKeyBytes];
            msg->GetBytes(key, kTurnKeyBytes);
            if (!msg->GetError()) {
                for (CTURNStream*& slot : m_slots) {
                    if (slot != nullptr && slot->HasKey(key)) {
                        released.push_back(slot);
                        slot = nullptr;
                    }
                }
                ok = true;
            }
        }
    }
    for (CTURNStream* s : released)
        s->Detach(this);
    return ok;
}

void CTURNStreamPool::ProcessTURNMessage(CTQMSG* msg)
{
    if (msg == nullptr || m_owner == nullptr)
        return;
    msg->SetStreamFlag(1);
    msg->Rewind();
    m_owner->OnMessage(msg);
}

int CTURNStreamPool::CountStreams()
{
    std::lock_guard<std::mutex> guard(m_lock);
    int n = 0;
    for (CTURNStream* s : m_slots)
        n += s != nullptr ? 1 : 0;
    return n;
}

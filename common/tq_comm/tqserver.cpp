#include "tq_comm/tqserver.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "tq_comm/morv_stun/kconnection.h"
#include "tq_comm/morv_stun/serverpool.h"
#include "tq_comm/syslocator.h"
#include "platform/os/socktype.h"
#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"

namespace {

std::atomic<CTQServer*> g_session{nullptr};

// Report texts travel to the controller as TQMSG_REPORT records (sink 0,
// one UTF-16 string). The report module keeps a thread from re-entering.
// A report that stands for failures held within a second (a check failing
// over and over) carries their count after the string, as a u32; the
// string is the same as ever.
void SendReportText(const char16_t* text, size_t units)
{
    CTQServer* session = g_session.load();
    if (session == nullptr || text == nullptr)
        return;
    std::u16string copy(text, units);
    CTQString str(copy.c_str());
    CTQMSG msg(0, TQMSG_REPORT);
    msg.PutString(str);
    const unsigned long count = GetSentReportCount();
    if (count > 1)
        msg.PutU32(static_cast<uint32_t>(std::min<unsigned long>(count, UINT32_MAX)));
    session->Send(&msg);
}

bool ReconnectsByItself(int kind)
{
    return kind == CLIENT_KIND_LOCATOR || kind == CLIENT_KIND_REMOTE || kind == CLIENT_KIND_MONITOR ||
           kind == CLIENT_KIND_LOOPBACK;
}

} // namespace

CTQServer* GetTQServer()
{
    return g_session.load();
}

// ---------------------------------------------------------------------------
// CSocketSink

CSocketSink::CSocketSink() : m_sinkId(0)
{
    CTQServer* session = g_session.load();
    if (session == nullptr) {
        // A listener with a fresh id needs the session to hand it out.
        ReportAssert("tqserver", 990, 1);
        return;
    }
    m_sinkId = session->NewSinkId();
}

CSocketSink::CSocketSink(uint16_t sinkId) : m_sinkId(sinkId)
{}

CSocketSink::~CSocketSink() = default;

void CSocketSink::OnMessage(CTQMSG*)
{}

void CSocketSink::OnConnectionState(int)
{}

// ---------------------------------------------------------------------------
// Construction

CTQServer::CTQServer(const std::string& serverListPath) : CSocketSink(uint16_t(0))
{
    uint32_t now = TQGetTickCount();
    m_lastRecordTick = now;
    m_lastBytesTick = now;
    m_lastSendTick = now;
    m_address = platform::SockAddrV4();

    m_pPool = new CServerPool(serverListPath, 0);
    m_pPool->Load();
    m_pConnection = new CKConnection(0, m_pPool);
    m_buffer.reset(new uint8_t[kSessionReceiveBytes]);
    AddListener(this);

    CTQServer* none = nullptr;
    if (g_session.compare_exchange_strong(none, this))
        SetReportSendHook(SendReportText, ReportRepeats::kOncePerSecond);
}

CTQServer::~CTQServer()
{
    CTQServer* self = this;
    if (g_session.load() == this) {
        SetReportSendHook(nullptr);
        g_session.compare_exchange_strong(self, nullptr);
    }
    delete m_pConnection;
    m_pConnection = nullptr;
    RemoveListener(this);
    if (m_pPool != nullptr)
        m_pPool->Release();
}

// ---------------------------------------------------------------------------
// Listeners

bool CTQServer::AddListener(CSocketSink* sink)
{
    if (sink == nullptr)
        return false;
    {
        CTQLock lock(m_listenerLock);
        for (int i = 0; i < m_listenerCount; ++i) {
            if (m_listeners[i] == sink)
                return false;
        }
        if (m_listenerCount < kMaxSessionListeners) {
            m_listeners[m_listenerCount++] = sink;
            return true;
        }
    }
    // Reported without the lock: the report itself goes out through this
    // session.
    DebugTraceError("listener table full (%d), sink %u refused\n", kMaxSessionListeners, sink->GetSinkId());
    ReportAssert("tqserver", 1017, 1);
    return false;
}

void CTQServer::RemoveListener(CSocketSink* sink)
{
    {
        CTQLock lock(m_listenerLock);
        int kept = 0;
        for (int i = 0; i < m_listenerCount; ++i) {
            if (m_listeners[i] != sink)
                m_listeners[kept++] = m_listeners[i];
        }
        for (int i = kept; i < m_listenerCount; ++i)
            m_listeners[i] = nullptr;
        m_listenerCount = kept;
    }
    CSocketSink* expected = sink;
    m_pMainSink.compare_exchange_strong(expected, nullptr);
}

uint16_t CTQServer::NewSinkId()
{
    CTQLock lock(m_listenerLock);
    // Repeat until a pass finds no clash. The broadcast id is never handed
    // out: a listener holding it could not be addressed on its own, and a
    // query stamped with it would never see its answer.
    bool clash = true;
    while (clash) {
        clash = false;
        if (m_nextSinkId == SINK_BROADCAST || m_nextSinkId == SINK_FONT_DATA) {
            m_nextSinkId = (m_nextSinkId + 1) & 0x7fff;
            clash = true;
        }
        for (int i = 0; i < m_listenerCount; ++i) {
            if (m_listeners[i]->GetSinkId() == m_nextSinkId) {
                m_nextSinkId = (m_nextSinkId + 1) & 0x7fff;
                clash = true;
            }
        }
    }
    uint16_t id = m_nextSinkId;
    m_nextSinkId = (m_nextSinkId + 1) & 0x7fff;
    return id;
}

void CTQServer::SetMainSink(CSocketSink* sink)
{
    m_pMainSink.store(sink);
}

bool CTQServer::IsRegistered(CSocketSink* sink)
{
    CTQLock lock(m_listenerLock);
    for (int i = 0; i < m_listenerCount; ++i) {
        if (m_listeners[i] == sink)
            return true;
    }
    return false;
}

CSocketSink* CTQServer::FindListener(uint16_t sinkId)
{
    CSocketSink* main = m_pMainSink.load();
    CTQLock lock(m_listenerLock);
    for (int i = 0; i < m_listenerCount; ++i) {
        if (m_listeners[i] != main && m_listeners[i]->GetSinkId() == sinkId)
            return m_listeners[i];
    }
    return nullptr;
}

int CTQServer::SnapshotListeners(CSocketSink* (&out)[kMaxSessionListeners])
{
    CTQLock lock(m_listenerLock);
    int n = m_listenerCount;
    memcpy(out, m_listeners, sizeof(CSocketSink*) * static_cast<size_t>(n));
    return n;
}

void CTQServer::NotifyConnectionState(int connected)
{
    CSocketSink* snapshot[kMaxSessionListeners];
    int n = SnapshotListeners(snapshot);
    for (int i = 0; i < n; ++i) {
        // A listener may have left (or been deleted by an earlier one)
        // since the snapshot.
        if (IsRegistered(snapshot[i]))
            snapshot[i]->OnConnectionState(connected);
    }
}

// ---------------------------------------------------------------------------
// Dispatching

void CTQServer::Deliver(CSocketSink* sink, CTQMSG* msg)
{
    // Every listener reads the record from its start, whatever the one
    // before it read.
    msg->Rewind();
    sink->OnMessage(msg);
}

void CTQServer::Dispatch(CTQMSG* msg)
{
    uint16_t sinkId = msg->GetFirstWord();

    if (msg->GetCode() == TQMSG_SYSTEM_VERSION) {
        CTQString version;
        msg->GetString(version);
        msg->GetS32(); // not used
        int32_t major = msg->GetS32();
        int32_t minor = msg->GetS32();
        int32_t build = msg->GetS32();
        DebugTrace("Controller version %s (%d.%d.%d)\n", version.GetAnsi(), major, minor, build);
        // The answer to TQMSG_CLIENT_READY reaches no listener, except a
        // query that asked for it under its own sink id (the probe of an
        // adopted link).
        if (sinkId != 0 && sinkId != SINK_BROADCAST) {
            CSocketSink* target = FindListener(sinkId);
            if (target != nullptr)
                Deliver(target, msg);
        }
        return;
    }

    if (sinkId == SINK_BROADCAST) {
        if (m_broadcastDepth > 0)
            ReportAssert("tqserver", 1520, 1);
        ++m_broadcastDepth;
        CSocketSink* snapshot[kMaxSessionListeners];
        int n = SnapshotListeners(snapshot);
        for (int i = 0; i < n; ++i) {
            if (IsRegistered(snapshot[i]))
                Deliver(snapshot[i], msg);
        }
        --m_broadcastDepth;
        return;
    }

    CSocketSink* main = m_pMainSink.load();
    if (main != nullptr)
        Deliver(main, msg);
    if (sinkId != 0) {
        CSocketSink* target = FindListener(sinkId);
        if (target != nullptr)
            Deliver(target, msg);
    }
}

// ---------------------------------------------------------------------------
// Sending and receiving

bool CTQServer::Send(CTQMSG* msg)
{
    if (msg == nullptr)
        return false;
    if (m_pConnection == nullptr) {
        ReportAssert("tqserver", 937, 1);
        return false;
    }
    const uint8_t* bytes = msg->GetBuffer();
    if (!m_pConnection->Send(bytes, msg->GetTotalSize()))
        return false;
    m_lastSendTick = TQGetTickCount();
    return true;
}

bool CTQServer::SendPaced(uint64_t key, CTQMSG* msg, bool now)
{
    if (msg == nullptr || m_pConnection == nullptr)
        return false;
    const uint8_t* bytes = msg->GetBuffer();
    const std::vector<uint8_t> record(bytes, bytes + msg->GetTotalSize());
    const uint32_t tick = TQGetTickCount();
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_pacedLock);
        const auto found = m_paced.find(key);
        if (!now && found != m_paced.end() && tick - found->second.sentTick < kPacedRepeatMs) {
            PacedKey& k = found->second;
            // The newest stands for those before it; one that says again
            // what went last leaves nothing to send.
            wake = k.held.empty();
            k.held = record == k.sent ? std::vector<uint8_t>() : record;
            wake = wake && !k.held.empty();
        } else {
            PacedKey& k = m_paced[key];
            k.held.clear();
            if (!m_pConnection->Send(record.data(), record.size()))
                return false;
            m_lastSendTick = tick;
            k.sentTick = tick;
            k.sent = record;
        }
    }
    // The pump's wait ends when the held record falls due.
    if (wake)
        WakeReceiver();
    return true;
}

int CTQServer::FlushPaced()
{
    const uint32_t now = TQGetTickCount();
    int next = -1;
    std::lock_guard<std::mutex> lock(m_pacedLock);
    for (auto it = m_paced.begin(); it != m_paced.end();) {
        PacedKey& k = it->second;
        const uint32_t since = now - k.sentTick;
        if (since < kPacedRepeatMs) {
            if (!k.held.empty() && (next < 0 || int(kPacedRepeatMs - since) < next))
                next = int(kPacedRepeatMs - since);
            ++it;
        } else if (!k.held.empty()) {
            if (m_pConnection->Send(k.held.data(), k.held.size()))
                m_lastSendTick = now;
            k.sentTick = now;
            k.sent = std::move(k.held);
            k.held.clear();
            ++it;
        } else {
            // Quiet for a second: the next record of the key goes at once.
            it = m_paced.erase(it);
        }
    }
    return next;
}

bool CTQServer::IsConnected() const
{
    return m_pConnection != nullptr && m_pConnection->IsConnected();
}

bool CTQServer::WaitLinkEnded(int ms)
{
    if (m_pConnection == nullptr)
        return true;
    if (m_pumpingThread.load() != std::this_thread::get_id())
        return m_pConnection->WaitPeerClosed(ms);
    // The receiving thread reads the records as they come: TCP sends the
    // close only behind them, so it cannot arrive while they fill the
    // transport.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    for (;;) {
        const long taken = ReadAhead();
        if (m_pConnection->WaitPeerClosed(0))
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // The queue full: the close comes once the pumps read what is
        // before it (the controller's sends wait meanwhile).
        if (taken < 0)
            return m_pConnection->WaitPeerClosed(int(left.count()));
        // More bytes or the close; a wake or the time's end returns to
        // the caller, which looks at its own reasons to stop.
        if (!m_pConnection->WaitReadable(int(left.count())))
            return m_pConnection->WaitPeerClosed(0);
        // Readable with nothing to take and no close (no state a socket
        // should be in): the close is waited for alone rather than in a
        // loop that finds the same.
        if (!m_pConnection->IsReliableUDP() && m_pConnection->BytesUnread() == 0 && !m_pConnection->WaitPeerClosed(0)) {
            const auto rest =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            return m_pConnection->WaitPeerClosed(int(std::max<int64_t>(rest.count(), 0)));
        }
    }
}

long CTQServer::ReadAhead()
{
    // Over TCP, as many as the socket holds: reads of them neither wait nor
    // take the close. The reliable-UDP client hands out what it has, and 0
    // when none is ready.
    const bool reliable = m_pConnection->IsReliableUDP();
    size_t unread = reliable ? SIZE_MAX : m_pConnection->BytesUnread();
    long total = 0;
    while (unread > 0) {
        if (m_readAhead.Room() == 0)
            return -1;
        size_t want = std::min(unread, size_t(INT32_MAX));
        uint8_t* to = m_readAhead.Reserve(&want);
        if (to == nullptr) {
            DebugTraceError("read-ahead: no memory for more bytes (%zu held)\n", m_readAhead.Size());
            return -1;
        }
        const int got = m_pConnection->Receive(to, int(want));
        if (got <= 0)
            break;
        m_readAhead.Commit(size_t(got));
        m_lastBytesTick = TQGetTickCount();
        total += got;
        unread -= reliable ? 0 : std::min(unread, size_t(got));
    }
    return total;
}

int CTQServer::ReceiveMore(size_t most)
{
    size_t space = std::min(kSessionReceiveBytes - m_fill, most);
    if (space == 0) {
        // Only possible while large records are being dispatched further up
        // the call stack; what is held must be cut first.
        DebugTraceError("receive buffer full (%zu bytes held)\n", m_fill);
        return 0;
    }
    // What a wait read ahead comes before what the transport holds.
    if (!m_readAhead.IsEmpty()) {
        m_fill += m_readAhead.Take(m_buffer.get() + m_fill, space);
        return 1;
    }
    int got = m_pConnection->Receive(m_buffer.get() + m_fill, static_cast<int>(space));
    if (got < 1 && !m_pConnection->IsConnected())
        return -1;
    if (got > 0)
        m_fill += static_cast<size_t>(got);
    return got > 0 ? 1 : 0;
}

void CTQServer::RemoveBytes(size_t from, size_t to)
{
    if (to > m_fill)
        to = m_fill;
    if (from >= to)
        return;
    memmove(m_buffer.get() + from, m_buffer.get() + to, m_fill - to);
    m_fill -= to - from;
}

void CTQServer::EmptyReceiveBuffer()
{
    // Bytes of records that are being dispatched further up the call stack
    // stay where their borrowed records point. What was read ahead of them
    // belonged to the same link.
    m_fill = m_dispatchOffset;
    m_readAhead.Clear();
}

void CTQServer::RefuseRecord(int64_t dataLength)
{
    DebugTraceError("record of %lld data bytes refused (at most %d): link closed\n", static_cast<long long>(dataLength),
                    kTQMsgMaxDataLength);
    m_pConnection->CloseConnection();
    EmptyReceiveBuffer();
}

void CTQServer::SetBacklog(bool on)
{
    // Written by the receiving thread alone (its loop's end included), so
    // it reads its own last word without the lock: a burst's records do
    // not take the lock one by one.
    if (m_backlog == on)
        return;
    std::lock_guard<std::mutex> lock(m_backlogLock);
    m_backlog = on;
    if (!on)
        m_backlogDone.notify_all();
}

bool CTQServer::IsDispatchingBurst() const
{
    // The receiving thread reads its own word.
    return m_pumpingThread.load() == std::this_thread::get_id() && m_backlog;
}

void CTQServer::EndBacklog()
{
    SetBacklog(false);
}

bool CTQServer::MoreWaiting() const
{
    return HasRecordReady() || m_pConnection->IsReadable();
}

bool CTQServer::WaitBacklogDispatched(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(m_backlogLock);
    return m_backlogDone.wait_for(lock, std::chrono::milliseconds(ms),
                                  [this] { return !m_backlog || m_backlogPaused > 0; });
}

void CTQServer::PauseBacklog(bool paused)
{
    std::lock_guard<std::mutex> lock(m_backlogLock);
    m_backlogPaused += paused ? 1 : -1;
    if (m_backlogPaused > 0)
        m_backlogDone.notify_all();
}

int CTQServer::Pump(int waitMs)
{
    if (m_pConnection == nullptr)
        return TQ_PUMP_LINK_DOWN;
    // One receiving thread (pumps nest only on it).
    m_pumpingThread.store(std::this_thread::get_id());

    // Link down: the complete records that came before its end (left in
    // the buffer by a wait) are dispatched first.
    const bool down = !m_pConnection->IsConnected();
    if (down && !HasRecordReady()) {
        SetBacklog(false);
        m_pConnection->CloseIfBroken();
        {
            std::lock_guard<std::mutex> lock(m_pacedLock);
            m_paced.clear();
        }
        if (m_state & kStateReportedUp) {
            m_state &= ~kStateReportedUp;
            NotifyConnectionState(0);
        }
        if (ReconnectsByItself(m_clientKind))
            AutoLocate();
        return TQ_PUMP_LINK_DOWN;
    }

    // Link up.
    if (!down && !(m_state & kStateReportedUp)) {
        m_state |= kStateReportedUp;
        NotifyConnectionState(1);
    }

    // Records that arrived while someone waited for a reply, in arrival
    // order. Records queued meanwhile wait for the next pump.
    int result = TQ_PUMP_IDLE;
    if (m_pending.Count() > 1)
        SetBacklog(true);
    for (size_t queued = m_pending.Count(); queued > 0; --queued) {
        std::unique_ptr<CTQMSG> msg = m_pending.Pop();
        if (!msg)
            break;
        Dispatch(msg.get());
        result = TQ_PUMP_ACTIVE;
    }

    // Failures of a check held within its second go out as that second
    // ends, counted: the wait for records ends then.
    const int reportsDue = FlushHeldReports();
    if (reportsDue >= 0 && (waitMs < 0 || reportsDue < waitMs))
        waitMs = reportsDue;
    // So do records a stream triggers, held within theirs.
    const int pacedDue = FlushPaced();
    if (pacedDue >= 0 && (waitMs < 0 || pacedDue < waitMs))
        waitMs = pacedDue;

    // Receive, or apply the idle rule. Records already here (queued while
    // the last ones were dispatched, or left behind by WaitForSink) are
    // not kept waiting for more bytes.
    if (HasRecordReady())
        waitMs = 0;
    if (!m_readAhead.IsEmpty()) {
        // Read during a wait: these come before anything the link still
        // holds, its end included.
        ReceiveMore();
        result = TQ_PUMP_ACTIVE;
    } else if (down) {
        // Nothing more comes: the records here are dispatched below.
    } else if (m_pConnection->WaitReadable(waitMs)) {
        if (ReceiveMore() < 0 && !HasRecordReady()) {
            SetBacklog(false);
            return TQ_PUMP_LINK_DOWN;
        }
        m_lastBytesTick = TQGetTickCount();
        result = TQ_PUMP_ACTIVE;
    } else {
        uint32_t sinceRecord = GetTickDelta(m_lastRecordTick.load());
        uint32_t sinceSend = GetTickDelta(m_lastSendTick.load());
        uint32_t idle = sinceRecord < sinceSend ? sinceRecord : sinceSend;
        uint32_t sinceBytes = GetTickDelta(m_lastBytesTick.load());
        if (idle > kIdleNoRecordMs && sinceBytes > kIdleNoBytesMs) {
            DebugTraceError("link idle for %u ms (no bytes for %u ms): closed\n", idle, sinceBytes);
            m_pConnection->CloseConnection();
            SetBacklog(false);
            return TQ_PUMP_LINK_DOWN;
        }
    }

    // Cut and dispatch the complete records. Records are dispatched in
    // place; the bytes of all of them are removed in one move at the end.
    const size_t base = m_dispatchOffset;
    size_t cur = base;
    TQRecordCut cut;
    while ((cut = CutRecordAt(cur)).kind == TQ_CUT_RECORD) {
        const size_t total = cut.total;
        // More than this one came: the batch is marked until it is done.
        if (cur + total < m_fill)
            SetBacklog(true);
        CTQMSG msg(std::span<uint8_t>(m_buffer.get() + cur, total));
        size_t saved = m_dispatchOffset;
        m_dispatchOffset = cur + total;
        Dispatch(&msg);
        m_dispatchOffset = saved;
        result = TQ_PUMP_ACTIVE;
        if (m_fill < cur + total) {
            // Something below took bytes of this record away.
            ReportAssert("tqserver", 1176, 1);
            cur = m_fill;
            break;
        }
        cur += total;
    }
    RemoveBytes(base, cur);
    if (cut.kind == TQ_CUT_BAD) {
        RefuseRecord(cut.dataLength);
        SetBacklog(false);
        return TQ_PUMP_LINK_DOWN;
    }
    // A burst goes on as long as more of it waits: records already cut
    // (left by a nested wait) or bytes in the socket that the next pump
    // takes at once. The mark stays until a pump finds nothing more, so
    // that the window's frames keep out of the way of the whole burst
    // (within the hand-over limit of the thread that waits for it), not
    // only of the records one receive brought.
    SetBacklog(MoreWaiting());
    return result;
}

TQRecordCut CTQServer::CutRecordAt(size_t cur)
{
    const TQRecordCut cut = CutTQRecord(m_buffer.get(), cur, m_fill, kTQMsgMaxDataLength);
    if (cut.kind == TQ_CUT_RECORD)
        m_lastRecordTick = TQGetTickCount();
    return cut;
}

bool CTQServer::HasRecordReady() const
{
    if (m_pending.Count() > 0 || !m_readAhead.IsEmpty())
        return true;
    // A length the cutter refuses counts as ready: the pump refuses it at once.
    return CutTQRecord(m_buffer.get(), m_dispatchOffset, m_fill, kTQMsgMaxDataLength).kind != TQ_CUT_NEED_MORE;
}

void CTQServer::WakeReceiver()
{
    if (m_pConnection != nullptr)
        m_pConnection->WakeReader();
}

int CTQServer::GetIdleRuleDueMs() const
{
    // The rule needs both times passed; checked 1 ms after the later one.
    uint32_t sinceRecord = GetTickDelta(m_lastRecordTick.load());
    uint32_t sinceSend = GetTickDelta(m_lastSendTick.load());
    uint32_t idle = sinceRecord < sinceSend ? sinceRecord : sinceSend;
    uint32_t sinceBytes = GetTickDelta(m_lastBytesTick.load());
    uint32_t recordDue = idle < kIdleNoRecordMs ? kIdleNoRecordMs - idle : 0;
    uint32_t bytesDue = sinceBytes < kIdleNoBytesMs ? kIdleNoBytesMs - sinceBytes : 0;
    return static_cast<int>((recordDue > bytesDue ? recordDue : bytesDue) + 1);
}

bool CTQServer::WaitForSink(uint16_t sinkId, int waitMs)
{
    if (!IsConnected())
        return false;

    // A record for this listener that arrived during an earlier wait.
    if (std::unique_ptr<CTQMSG> msg = m_pending.TakeFirst([sinkId](CTQMSG& m) { return m.GetFirstWord() == sinkId; })) {
        Dispatch(msg.get());
        return true;
    }

    PauseBacklog(true);
    const bool readable = !m_readAhead.IsEmpty() || m_pConnection->WaitReadable(waitMs);
    PauseBacklog(false);
    if (readable) {
        if (ReceiveMore() < 0)
            return false;
    }

    // Cut from the dispatch offset: records being dispatched further up the
    // call stack stay untouched.
    const size_t base = m_dispatchOffset;
    size_t cur = base;
    TQRecordCut cut;
    while ((cut = CutRecordAt(cur)).kind == TQ_CUT_RECORD) {
        const size_t total = cut.total;
        if (tqbytes::GetLE16(m_buffer.get() + cur) == sinkId) {
            // The records queued so far leave the buffer; this one moves to
            // the base and is dispatched there.
            RemoveBytes(base, cur);
            cur = base;
            CTQMSG msg(std::span<uint8_t>(m_buffer.get() + cur, total));
            size_t saved = m_dispatchOffset;
            m_dispatchOffset = cur + total;
            Dispatch(&msg);
            m_dispatchOffset = saved;
            if (m_fill < cur + total) {
                ReportAssert("tqserver", 1176, 1);
                m_fill = cur;
            } else {
                RemoveBytes(cur, cur + total);
            }
            return true;
        }
        CTQMSG msg(std::span<uint8_t>(m_buffer.get() + cur, total));
        if (m_pending.IsFull() || !m_pending.Push(std::unique_ptr<CTQMSG>(msg.Clone()))) {
            DebugTraceError("pending queue full (%d): record %u for sink %u dropped\n", kMaxPendingRecords,
                            msg.GetCode(), msg.GetFirstWord());
            ReportAssert("tqserver", 1325, 1);
        }
        cur += total;
    }
    RemoveBytes(base, cur);
    if (cut.kind == TQ_CUT_BAD)
        RefuseRecord(cut.dataLength);
    return false;
}

// ---------------------------------------------------------------------------
// Connecting

bool CTQServer::ConnectAddress(const platform::SockAddrV4& addr, CConnectionListener* listener, int timeoutMs)
{
    EmptyReceiveBuffer();
    if (m_pConnection->ConnectDirect(addr, timeoutMs) != KCONN_OK) {
        m_connectFailure = m_pConnection->GetConnectFailure();
        return false;
    }
    if (!Login(listener)) {
        m_pConnection->CloseConnection();
        return false;
    }
    m_address = addr;
    return true;
}

bool CTQServer::ConnectLocalPort(int port, std::string* failure)
{
    m_address = platform::SockAddrV4();
    const std::string where = "127.0.0.1:" + std::to_string(port);
    // The system's words for errno, begun in lower case to follow ours.
    auto fail = [&](int err) {
        std::string why = strerror(err);
        if (!why.empty())
            why[0] = char(std::tolower(static_cast<unsigned char>(why[0])));
        if (failure != nullptr)
            *failure = "could not connect to " + where + ": " + why;
        return false;
    };
    platform::Socket s = platform::OpenTcp();
    if (s == platform::kNoSocket)
        return fail(errno);
    platform::SockAddrV4 addr;
    addr.family = platform::kFamilyIPv4;
    addr.port = platform::HostToNet16(static_cast<uint16_t>(port));
    addr.addr[0] = 127;
    addr.addr[3] = 1;
    if (!platform::Connect(s, addr)) {
        int err = errno;
        DebugTraceError("ConnectLocalPort: no controller at %s: %s\n", where.c_str(), strerror(err));
        platform::Close(s);
        return fail(err);
    }
    if (!AttachSocket(s)) {
        platform::Close(s);
        if (failure != nullptr)
            *failure = "could not connect to " + where + ": the link could not be adopted";
        return false;
    }
    return true;
}

bool CTQServer::AttachSocket(platform::Socket s)
{
    m_address = platform::SockAddrV4();
    if (s != platform::kNoSocket && !platform::IsStreamSocket(s)) {
        // Not a connected stream: reading records from it would be reading
        // whatever the descriptor happens to be.
        DebugTraceError("AttachSocket: descriptor %d is not a stream socket\n", s);
        s = platform::kNoSocket;
    }
    // Bytes left from an earlier link would be read as the start of this
    // one's first record.
    EmptyReceiveBuffer();
    return m_pConnection->AdoptSocket(s) == 0;
}

void CTQServer::Disconnect()
{
    m_pConnection->CloseConnection();
    EmptyReceiveBuffer();
}

bool CTQServer::GetRememberedAddress(platform::SockAddrV4* addr) const
{
    if (m_address.family == 0)
        return false;
    if (addr != nullptr)
        *addr = m_address;
    return true;
}

// ---------------------------------------------------------------------------
// Login data

void CTQServer::SetLoginInfo(int kind, const CTQString& systemName, const CTQString& password, const CTQString& userId,
                             const CTQString& accessCode, int autoStart)
{
    m_clientKind = kind;
    m_systemName = systemName;
    m_password = password;
    m_userId = userId;
    m_accessCode = accessCode;
    m_autoStart = autoStart;
    m_loopback = 0;
}

void CTQServer::SetClientKind(int kind, const CTQString& text, int loopback)
{
    m_clientKind = kind;
    m_loopback = loopback;
    m_autoStart = 0;
    if (kind == CLIENT_KIND_LOCATOR || kind == CLIENT_KIND_REMOTE || kind == CLIENT_KIND_MONITOR)
        m_systemName = text;
    else
        m_password = text;
}

void CTQServer::ClearClientKind()
{
    m_clientKind = 0;
    m_autoStart = 0;
}

void CTQServer::SetClientIdentity(const CTQString& adapter, const CTQString& computer, const CTQString& platform1,
                                  const CTQString& platform2)
{
    m_identity[0] = adapter;
    m_identity[1] = computer;
    m_identity[2] = platform1;
    m_identity[3] = platform2;
}

void CTQServer::SetLoginTimeouts(int challengeMs, int loginMs)
{
    m_challengeTimeoutMs = challengeMs;
    m_loginTimeoutMs = loginMs;
}

#include "tq_comm/morv_stun/rudpclient.h"

#include "tq_comm/morv_stun/stunpackets.h"
#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Stack reservations of "RXThread": started by the constructor, or later.
constexpr size_t kRXStackAtCreate = 512000;
constexpr size_t kRXStackLater = 256000;

bool SameEndpoint(const platform::SockAddrV4& a, const platform::SockAddrV4& b)
{
    return a.family == b.family && a.port == b.port && std::memcmp(a.addr, b.addr, sizeof a.addr) == 0;
}

} // namespace

CRUDPClient::CRUDPClient(platform::Socket socket, const platform::SockAddrV4& peer, bool startThread,
                         const RUDPTiming& timing)
    : m_timing(timing), m_socket(socket), m_peer(peer)
{
    m_ackPacket[0] = STUN_RX_ACK;
    m_roomToSend.Set();
    if (!BuildWindows(m_params)) {
        // No memory for the windows: keep empty ones so that every call
        // finds an object, and fail the link.
        m_tx = std::make_unique<CRingBuffer>(m_params, m_timing, 0);
        m_rx = std::make_unique<CRingBuffer>(m_params, m_timing, 0);
        Disconnect(RUDP_STATE_SEND_FAILED);
    }
    if (m_socket != platform::kNoSocket && !platform::SetTypeOfService(m_socket, kRUDPTypeOfService))
        DebugTraceError("Error setting type of service (0x%02X)\n", kRUDPTypeOfService);
    if (startThread)
        m_thread.Start(&CRUDPClient::ThreadEntry, this, kRXStackAtCreate, "RXThread");
}

CRUDPClient::~CRUDPClient()
{
    Disconnect(RUDP_STATE_CLOSED);
    StopThread();
    Close(true);
}

bool CRUDPClient::BuildWindows(const RUDPParams& params)
{
    uint32_t now = TQGetTickCount();
    auto tx = std::make_unique<CRingBuffer>(params, m_timing, now);
    auto rx = std::make_unique<CRingBuffer>(params, m_timing, now);
    if (!tx->IsValid() || !rx->IsValid())
        return false;
    m_params = params;
    m_tx = std::move(tx);
    m_rx = std::move(rx);
    return true;
}

RUDPParams CRUDPClient::GetParams() const
{
    CTQLock setup(m_setupLock);
    return m_params;
}

void CRUDPClient::MarkStreaming()
{
    if (m_streaming.load(std::memory_order_acquire))
        return;
    CTQLock setup(m_setupLock);
    m_streaming.store(true, std::memory_order_release);
}

CTQCritical* CRUDPClient::SetupLockUntilStreaming() const
{
    return m_streaming.load(std::memory_order_acquire) ? nullptr : &m_setupLock;
}

uint32_t CRUDPClient::ThreadEntry(void* param)
{
    ThreadStartHook();
    return static_cast<CRUDPClient*>(param)->RXThreadProc();
}

bool CRUDPClient::StartRXThread()
{
    if (m_thread.IsRunning())
        return true;
    m_stopThread.store(false);
    m_thread.Start(&CRUDPClient::ThreadEntry, this, kRXStackLater, "RXThread");
    return m_thread.IsRunning();
}

bool CRUDPClient::StopThread()
{
    m_stopThread.store(true);
    if (!m_thread.IsRunning())
        return true;
    if (m_thread.WaitForExit(m_timing.threadStopMs))
        return true;
    // Not back within its wait: wake anything blocked on the socket and
    // give it one more round.
    if (m_socket != platform::kNoSocket)
        platform::ShutdownBoth(m_socket);
    if (m_thread.WaitForExit(m_timing.threadStopMs))
        return true;
    ReportAssert("rudpclient", 188, 1);
    return false;
}

bool CRUDPClient::SendDatagram(const uint8_t* data, size_t n)
{
    if (m_socket == platform::kNoSocket)
        return false;
    return platform::SendTo(m_socket, data, n, m_peer) == long(n);
}

bool CRUDPClient::SendKind(uint8_t kind)
{
    return SendDatagram(&kind, 1);
}

void CRUDPClient::Disconnect(int state)
{
    DebugTrace("Discconect With State: %d\n", state);
    m_state.store(state);
    m_dataReady.Set();
    m_roomToSend.Set(); // a sender waiting for room notices the state
    if (state != RUDP_STATE_OPEN)
        m_ended.Set();
}

bool CRUDPClient::WaitEnded(uint32_t ms)
{
    if (m_state.load() != RUDP_STATE_OPEN || m_socket == platform::kNoSocket)
        return true;
    return m_ended.Wait(ms) || m_state.load() != RUDP_STATE_OPEN;
}

bool CRUDPClient::IsOpen() const
{
    if (m_socket == platform::kNoSocket)
        return false;
    int state = m_state.load();
    if (state == RUDP_STATE_OPEN)
        return true;
    // The receive thread has stopped taking datagrams, so the window stays
    // as it is and the check needs no set-up guard.
    return state == RUDP_STATE_CLOSED && m_peerBye.load() && m_rx->DataReady();
}

// ---- set-up ----

bool CRUDPClient::SyncParams(const RUDPParams& params, const std::atomic<bool>* stop)
{
    if (m_thread.IsRunning()) {
        // The thread would take the replies away from us.
        ReportAssert("rudpclient", 231, 1);
        return false;
    }
    if (!CheckRUDPParams(params)) {
        DebugTraceError("ERROR: Params out of range (payload %d, slots %d)\n", params.payloadSize, params.slots);
        Disconnect(RUDP_STATE_SEND_FAILED);
        return false;
    }
    uint8_t packet[1 + kRUDPParamBytes];
    packet[0] = STUN_PARAMS;
    EncodeRUDPParams(params, packet + 1);

    auto stopped = [stop] { return stop != nullptr && stop->load(); };
    bool acked = false;
    for (int attempt = 0; attempt < m_timing.paramsTries && !acked && !stopped(); ++attempt) {
        if (!SendDatagram(packet, sizeof packet)) {
            DebugTraceError("ERROR: Could not send params (attempt %d)\n", attempt + 1);
            break;
        }
        // Each send waits its own time, counted from the send; datagrams
        // from elsewhere, or of other kinds, neither stretch nor end it.
        // The wait is cut into slices so that a stop is seen soon, and the
        // reads are capped too, should the tick clock stand still.
        const uint32_t sent = TQGetTickCount();
        for (int reads = 0; reads < kRUDPSetupReads && !acked && !stopped(); ++reads) {
            uint32_t elapsed = GetTickDelta(sent);
            if (elapsed >= m_timing.paramsWaitMs)
                break;
            uint32_t wait = std::min<uint32_t>(m_timing.paramsWaitMs - elapsed, kRUDPSetupSliceMs);
            if (platform::PollReadable(m_socket, int(wait)) <= 0)
                continue;
            platform::SockAddrV4 from;
            long n = platform::RecvFrom(m_socket, m_rxScratch, sizeof m_rxScratch, &from);
            if (n < 1 || !SameEndpoint(from, m_peer))
                continue;
            if (m_rxScratch[0] == STUN_PARAMS_ACK)
                acked = true;
        }
    }
    if (!acked) {
        if (stopped())
            DebugTraceError("ERROR: Parameter exchange stopped\n");
        else
            DebugTraceError("ERROR: Peer failed to acknowledge params\n");
        Disconnect(RUDP_STATE_SEND_FAILED);
        return false;
    }
    bool built;
    {
        CTQLock setup(m_setupLock);
        built = !m_streaming.load() && BuildWindows(params);
    }
    if (!built) {
        DebugTraceError("ERROR: Params acknowledged but the windows could not be rebuilt\n");
        Disconnect(RUDP_STATE_SEND_FAILED);
        return false;
    }
    return true;
}

void CRUDPClient::ProcessPeerParams(const uint8_t* data, size_t n)
{
    if (n < 1 + kRUDPParamBytes) {
        DebugTraceError("RUDP: params datagram of %zu bytes, expected %zu\n", n, 1 + kRUDPParamBytes);
        return;
    }
    RUDPParams p = DecodeRUDPParams(data + 1);
    bool take = false;
    {
        CTQLock setup(m_setupLock);
        if (p == m_params)
            take = true; // the peer repeats a set we already run: just confirm it
        else if (!CheckRUDPParams(p))
            DebugTraceError("RUDP: peer params out of range (payload %d, slots %d)\n", p.payloadSize, p.slots);
        else if (m_streaming.load())
            DebugTraceError("RUDP: peer params refused, data already flows\n");
        else
            take = BuildWindows(p);
    }
    if (take && !SendKind(STUN_PARAMS_ACK))
        DebugTraceError("RUDP: could not acknowledge params\n");
}

// ---- sending ----

bool CRUDPClient::SendUDP(const void* data, size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    CTQLock sending(m_sendLock);
    MarkStreaming();
    bool ok = m_state.load() == RUDP_STATE_OPEN;
    const size_t payload = size_t(m_tx->Params().payloadSize);
    while (ok && n > 0) {
        uint32_t start = TQGetTickCount();
        m_ackArrived.store(false);
        while (m_flags.load() & kFlagTxFull) {
            if (m_state.load() != RUDP_STATE_OPEN) {
                ok = false;
                break;
            }
            if (m_roomToSend.Wait(m_timing.roomWaitMs))
                continue; // room handed back (or the state changed)
            if (!m_ackArrived.exchange(false)) {
                DebugTraceError("ERROR: No RX waiting for room to clear\n");
                ok = false;
                break;
            }
            if (GetTickDelta(start) > m_timing.roomWaitMs) {
                DebugTraceError("ERROR: Watchdog timeout waiting for window to clear\n");
                ok = false;
                break;
            }
        }
        if (!ok) {
            Disconnect(RUDP_STATE_SEND_FAILED);
            break;
        }

        while (n > 0 && !m_tx->IsFull()) {
            uint16_t ack = 0;
            bool withAck = PopAck(&ack);
            size_t chunk = std::min(n, withAck ? payload - 2 : payload);
            uint32_t idx = m_tx->Append(p, chunk, TQGetTickCount());
            const uint8_t* frame = m_tx->Frame(idx).data;
            bool sent;
            if (withAck) {
                // The slot keeps kind 128: a resend repeats no acknowledgement.
                std::memcpy(m_txScratch, frame, kRUDPHeaderBytes + chunk);
                m_txScratch[0] = STUN_TX_PACKET_ACK;
                tqbytes::PutLE16(m_txScratch + kRUDPHeaderBytes + chunk, ack);
                sent = SendDatagram(m_txScratch, kRUDPHeaderBytes + chunk + 2);
            } else {
                sent = SendDatagram(frame, kRUDPHeaderBytes + chunk);
            }
            if (!sent) {
                DebugTraceError("RUDPClient TX FAIL\n");
                Disconnect(RUDP_STATE_SEND_FAILED);
                ok = false;
                break;
            }
            p += chunk;
            n -= chunk;
        }
        if (ok && m_tx->IsFull()) {
            DebugTrace("TX Hight Water Mark\n");
            m_roomToSend.Reset();
            m_flags.fetch_or(kFlagTxFull);
            // The receive thread may have emptied the window between the
            // check above and the flag; it looks again after every wait.
        }
        if (ok && m_state.load() != RUDP_STATE_OPEN) {
            DebugTraceError("Error Client State Not OK\n");
            ok = false;
        }
    }
    return ok;
}

// ---- acknowledgement queue ----

void CRUDPClient::QueueAck(uint16_t seq)
{
    CTQLock window(m_windowLock);
    if (m_ackCount >= kRUDPAckQueue)
        FlushAcks();
    if (m_ackCount == 0)
        m_ackFirstTime = TQGetTickCount();
    tqbytes::PutLE16(m_ackPacket + 1 + 2 * m_ackCount, seq);
    ++m_ackCount;
    if (m_ackCount == kRUDPAckQueue)
        FlushAcks();
}

bool CRUDPClient::PopAck(uint16_t* seq)
{
    CTQLock window(m_windowLock);
    if (m_ackCount <= 0)
        return false;
    *seq = tqbytes::GetLE16(m_ackPacket + 1);
    --m_ackCount;
    std::memmove(m_ackPacket + 1, m_ackPacket + 3, size_t(2 * m_ackCount));
    return true;
}

void CRUDPClient::FlushAcks()
{
    CTQLock window(m_windowLock);
    if (m_ackCount > 0) {
        if (!SendDatagram(m_ackPacket, 1 + 2 * size_t(m_ackCount)))
            DebugTraceError("RUDP: could not send %d acknowledgements\n", m_ackCount);
        m_ackCount = 0;
    }
}

// ---- receiving ----

uint32_t CRUDPClient::RXThreadProc()
{
    while (m_state.load() == RUDP_STATE_OPEN && !m_stopThread.load()) {
        if (m_socket == platform::kNoSocket) {
            DebugTraceError("Socket has been closed\n");
            break;
        }
        int ready = platform::PollReadable(m_socket, int(m_timing.rxWaitMs));
        if (ready < 0) {
            DebugTraceError("Failed in ProcessRX (wait)\n");
            Disconnect(RUDP_STATE_RECEIVE_FAILED);
            break;
        }
        if (ready > 0) {
            platform::SockAddrV4 from;
            long n = platform::RecvFrom(m_socket, m_rxScratch, sizeof m_rxScratch, &from);
            if (n < 0) {
                DebugTraceError("Failed in ProcessRX\n");
                Disconnect(RUDP_STATE_RECEIVE_FAILED);
                break;
            }
            if (SameEndpoint(from, m_peer))
                ProcessDatagram(m_rxScratch, size_t(n));
            else
                DebugTrace("RUDP: datagram of %ld bytes from a stranger dropped\n", n);
        }
        ServiceWindows(ready == 0);
    }
    return 0;
}

void CRUDPClient::ServiceWindows(bool quiet)
{
    if (m_state.load() != RUDP_STATE_OPEN)
        return;
    // Queued acknowledgements go out when the socket has been quiet, or
    // when the oldest has waited that long under a steady stream.
    {
        CTQLock window(m_windowLock);
        if (m_ackCount > 0 && (quiet || GetTickDelta(m_ackFirstTime) >= m_timing.rxWaitMs))
            FlushAcks();
    }
    // Also under a steady stream of data: the window may have emptied just
    // before a sender marked it full, and no acknowledgement may follow.
    CheckSendRoom();
    int r = m_tx->Retransmit(TQGetTickCount(), *this);
    if (r != 1) {
        DebugTraceError("Failed in TransmitRetries\n");
        Disconnect(RUDP_STATE_SEND_FAILED);
    }
}

void CRUDPClient::CheckSendRoom()
{
    if ((m_flags.load() & kFlagTxFull) && m_tx->IsBelowLowWater()) {
        m_flags.fetch_and(~uint32_t(kFlagTxFull));
        m_roomToSend.Set();
    }
}

void CRUDPClient::ProcessDatagram(const uint8_t* data, size_t n)
{
    if (n < 1)
        return;
    switch (data[0]) {
    case STUN_HELLO:
        // A late hello: the peer missed our answer during hole punching.
        if (!SendKind(STUN_HELLO_ACK))
            DebugTraceError("RUDP: could not answer hello\n");
        break;
    case STUN_BYE:
        DebugTrace("Received remote BYE\n");
        m_peerBye.store(true);
        Disconnect(RUDP_STATE_CLOSED);
        break;
    case STUN_PARAMS:
        ProcessPeerParams(data, n);
        break;
    case STUN_RX_ACK: {
        // 1 to 8 whole numbers; anything else is not from a sound peer.
        size_t count = (n - 1) / 2;
        if ((n - 1) % 2 != 0 || count < 1 || count > size_t(kRUDPAckQueue)) {
            DebugTraceError("RUDP: acknowledgement datagram of %zu bytes dropped\n", n);
            break;
        }
        uint16_t numbers[kRUDPAckQueue];
        for (size_t i = 0; i < count; ++i)
            numbers[i] = tqbytes::GetLE16(data + 1 + 2 * i);
        ProcessAckList(numbers, count);
        break;
    }
    case STUN_TX_PACKET:
    case STUN_TX_PACKET_ACK:
        ProcessData(data, n);
        break;
    default:
        break;
    }
}

void CRUDPClient::ProcessAckList(const uint16_t* numbers, size_t count)
{
    m_ackArrived.store(true);
    bool headAcked = false;
    if (!m_tx->ProcessAcks(numbers, count, TQGetTickCount(), *this, &headAcked)) {
        DebugTraceError("Failed in TransmitRetries (burst)\n");
        Disconnect(RUDP_STATE_SEND_FAILED);
    }
    if (headAcked)
        m_tx->AdvanceHead();
    CheckSendRoom();
}

void CRUDPClient::ProcessData(const uint8_t* data, size_t n)
{
    const bool withAck = data[0] == STUN_TX_PACKET_ACK;
    const size_t header = kRUDPHeaderBytes + (withAck ? 2 : 0);
    if (n < header) {
        DebugTraceError("RUDP: data datagram of %zu bytes, kind %u, is too short\n", n, data[0]);
        return;
    }
    MarkStreaming();
    // The payload size bounds everything after the number, a piggy-backed
    // acknowledgement included.
    const size_t payload = size_t(m_rx->Params().payloadSize);
    if (n - kRUDPHeaderBytes > payload) {
        DebugTraceError("RUDP: data datagram of %zu bytes exceeds the payload size %zu\n", n, payload);
        return;
    }
    if (withAck) {
        uint16_t ack = tqbytes::GetLE16(data + n - 2);
        ProcessAckList(&ack, 1);
        n -= 2;
    }
    uint16_t seq = tqbytes::GetLE16(data + 1);

    uint32_t flags = m_flags.load();
    if ((flags & kFlagRxFull) && m_rx->Free() > kRUDPRoomSlots) {
        // The reader made room; it may have done so before the flag was set.
        m_flags.fetch_and(~uint32_t(kFlagRxFull));
        flags &= ~uint32_t(kFlagRxFull);
    }
    const uint16_t expected = m_rx->ExpectedSeq();
    CRingBuffer::StoreResult r =
        m_rx->Store(seq, data + kRUDPHeaderBytes, n - kRUDPHeaderBytes, (flags & kFlagRxFull) == 0);
    // Data already held or passed is acknowledged again (the peer missed
    // the first acknowledgement); refused data is not, so the peer sends it
    // again later.
    if (r != CRingBuffer::kRefused)
        QueueAck(seq);
    // Around a loss the peer's window waits on acknowledgements, so they go
    // at once rather than in eights or after the quiet time: for data that
    // came past a gap (the peer learns of the loss), for the resend that
    // fills it, and for data already held (the peer missed an
    // acknowledgement). The datagrams are the same, only sooner.
    const bool pastGap = r == CRingBuffer::kStored && seq != expected;
    const bool filledGap = r == CRingBuffer::kStored && seq == expected &&
                           m_rx->ExpectedSeq() != RUDPSeqAdd(expected, 1, m_rx->SequenceSpace());
    if (pastGap || filledGap || r == CRingBuffer::kDuplicate)
        FlushAcks();
    if (m_rx->DataReady())
        m_dataReady.Set();
    if (m_rx->Free() < kRUDPFullSlots && !(m_flags.load() & kFlagRxFull)) {
        DebugTrace("WARN: Receive Buffer Full\n");
        m_flags.fetch_or(kFlagRxFull);
    }
}

long CRUDPClient::Read(void* buffer, size_t n)
{
    int state = m_state.load();
    bool afterBye = state == RUDP_STATE_CLOSED && m_peerBye.load();
    if (n == 0 || (state != RUDP_STATE_OPEN && !afterBye))
        return 0;
    CTQLock setup(SetupLockUntilStreaming());
    size_t got = m_rx->Read(static_cast<uint8_t*>(buffer), n);
    if (!m_rx->DataReady() && m_state.load() == RUDP_STATE_OPEN)
        m_dataReady.Reset();
    if (m_rx->Free() > kRUDPRoomSlots)
        m_flags.fetch_and(~uint32_t(kFlagRxFull));
    return long(got);
}

bool CRUDPClient::WaitData(uint32_t ms)
{
    if (m_state.load() != RUDP_STATE_OPEN || m_socket == platform::kNoSocket)
        return true;
    {
        CTQLock setup(SetupLockUntilStreaming());
        if (m_rx->DataReady())
            return true;
    }
    bool came = m_dataReady.Wait(ms);
    return came && IsOpen();
}

// ---- closing ----

void CRUDPClient::Close(bool drain)
{
    DebugTrace("RUDPClient Close\n");
    if (m_socket != platform::kNoSocket) {
        if (drain && m_state.load() == RUDP_STATE_OPEN) {
            FlushAcks();
            // The peer must still be told everything we sent, so the bye
            // waits for the send window to empty, not the other way round.
            uint32_t start = TQGetTickCount();
            for (;;) {
                bool pending;
                {
                    CTQLock setup(SetupLockUntilStreaming());
                    pending = m_tx->InFlight() > 0;
                }
                if (!pending || !m_thread.IsRunning() || m_state.load() != RUDP_STATE_OPEN ||
                    GetTickDelta(start) >= m_timing.drainMs)
                    break;
                DebugTrace("Close: Waiting for TX line to drain\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(m_timing.drainStepMs));
            }
        }
        if (!m_peerBye.load() && !SendKind(STUN_BYE))
            DebugTraceError("RUDP: could not send bye\n");
    }
    Disconnect(RUDP_STATE_CLOSED);
    // The thread stops before the socket closes: it must never wait on a
    // descriptor that is closed (and perhaps reused) under it, so a thread
    // that did not stop keeps the descriptor (a leak, reported). Senders
    // were woken by the state change; the send lock waits out one still
    // inside a send.
    if (StopThread() && m_socket != platform::kNoSocket) {
        CTQLock sending(m_sendLock);
        platform::Close(m_socket);
        m_socket = platform::kNoSocket;
    }
    DebugTrace("RUDP statistics: sent %u, resent %u, duplicate acks %u\n", m_tx->SentCount(), m_tx->RetransmitCount(),
               m_tx->DuplicateAckCount());
}

// Reliable UDP: an ordered, acknowledged byte stream over one UDP socket.
//
// Once hole punching has found the controller's public UDP endpoint, the
// session's byte stream runs over that socket. Outgoing bytes are cut into
// numbered datagrams that stay in the send window until the peer
// acknowledges them; they go again on a time-out, or early when a later
// datagram got through first. Incoming datagrams are put back in order in
// the receive window and handed out as a stream. The "RXThread" receives,
// acknowledges and resends.
//
// Wire form (kind byte first, values little-endian):
//   128 data:             u16 seq, payload (at most payload size)
//   129 data with ack:    u16 seq, payload (at most payload size - 2), u16 ack
//   130 acknowledgements: 1 to 8 u16 numbers
//   8 bye; 22 parameters (six int32); 23 parameters ack; 6 hello / 7 hello ack
//
// Only datagrams from the peer's address and port are taken; anything else
// that reaches the socket is dropped.
//
// Threads and locks:
// - "RXThread": receiving, acknowledging, resending (RXThreadProc and all
//   it calls: ProcessDatagram, ServiceWindows).
// - sending threads: SendUDP, any number, serialised by the send lock.
// - the reader (the session's receiving thread): Read, WaitData.
// - the owner: the constructor, SyncParams, StartRXThread, Close, the
//   destructor. SyncParams runs before the thread does.
// - IsOpen, GetState, GetParams and Disconnect: any thread.
// Locks: m_sendLock keeps one sender at a time (and Close from closing the
// socket under a sender); m_windowLock guards the acknowledgement queue;
// m_setupLock guards replacing the windows and the parameters, which
// happens only while the link is still being set up (no data sent or
// received yet) and is skipped entirely once data flows. The windows' head
// and tail are atomics (see ringbuffer.h). The events hand over room to
// send (manual reset; also set when the state changes, so a waiting sender
// gives up at once) and data ready (manual reset).
#pragma once

#include "platform/os/socket.h"
#include "tq_comm/morv_stun/ringbuffer.h"
#include "tq_core/os/tqthread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// Disconnect states.
enum RUDPState : int {
    RUDP_STATE_OPEN = 0,
    RUDP_STATE_SEND_FAILED = 2,
    RUDP_STATE_RECEIVE_FAILED = 3,
    RUDP_STATE_CLOSED = 4, // closed here, or the peer said bye
};

// Type of service of the link's datagrams (expedited forwarding).
constexpr int kRUDPTypeOfService = 0xB8;
constexpr size_t kRUDPReceiveScratch = 2048;
// Acknowledgements queued before they go out as one datagram.
constexpr int kRUDPAckQueue = 8;
// The receive window counts as full below this many free slots, and has
// room again above kRUDPRoomSlots.
constexpr uint32_t kRUDPFullSlots = 4;
constexpr uint32_t kRUDPRoomSlots = 16;
// Parameter exchange: datagrams read after one send before sending again
// (a bound besides the wait's own deadline), and the longest single wait,
// so that a stop request is seen soon.
constexpr int kRUDPSetupReads = 64;
constexpr uint32_t kRUDPSetupSliceMs = 250;

class CRUDPClient : public CDatagramSender {
public:
    // Takes over `socket` (closed by Close or the destructor) and talks to
    // `peer` with the default parameters. Starts "RXThread" when asked.
    CRUDPClient(platform::Socket socket, const platform::SockAddrV4& peer, bool startThread,
                const RUDPTiming& timing = RUDPTiming{});
    virtual ~CRUDPClient();
    CRUDPClient(const CRUDPClient&) = delete;
    CRUDPClient& operator=(const CRUDPClient&) = delete;

    // Owner, before StartRXThread. Offers `params` to the peer (up to
    // timing.paramsTries sends, each waiting timing.paramsWaitMs) and waits
    // for its acknowledgement. Only an acknowledged set is taken: the
    // windows are rebuilt empty and the result is true. A set that fails the
    // range check, that the peer never acknowledges, or whose exchange is
    // stopped (the flag, when given, is looked at every 250 ms) fails the
    // link (state 2) and gives false.
    bool SyncParams(const RUDPParams& params, const std::atomic<bool>* stop = nullptr);
    // Owner. Starts "RXThread" unless it runs; true when it runs.
    bool StartRXThread();

    // Any thread. Queues n bytes; returns when all were handed to the send
    // window (waiting for room while it is full). False on a send error,
    // when the window stays full (no acknowledgement within the room wait),
    // or when the link is no longer open.
    bool SendUDP(const void* data, size_t n);

    // Reader. Copies up to n received bytes in order; 0 when none are ready
    // or the link is down. Bytes that arrived before the peer said bye are
    // still handed out.
    long Read(void* buffer, size_t n);
    // Reader. True at once when the link is down or data is ready (a caller
    // then notices a closed link by reading); otherwise waits up to ms for
    // data and returns whether it came while the link is open.
    bool WaitData(uint32_t ms);

    // Socket held and state 0; after the peer's bye, also while bytes that
    // came before it wait to be read.
    bool IsOpen() const;
    // Any thread. True at once when the link has ended (the peer said bye,
    // a send or receive failed, it was closed here), bytes still waiting to
    // be read or not; otherwise waits up to ms for that and returns whether
    // it came. Reads nothing.
    bool WaitEnded(uint32_t ms);
    int GetState() const { return m_state.load(); }
    // Sets the state (any thread) and wakes a waiting reader and senders.
    void Disconnect(int state);

    // Owner. Ends the link: with `drain`, first sends the queued
    // acknowledgements and waits (up to timing.drainMs) while the send
    // window holds unacknowledged data; then says bye (unless the peer did),
    // stops the receive thread and closes the socket.
    void Close(bool drain);

    // Any thread.
    RUDPParams GetParams() const;
    const RUDPTiming& GetTiming() const { return m_timing; }

    // Receive thread (and tests, with no thread running): handles one
    // datagram that came from the peer.
    void ProcessDatagram(const uint8_t* data, size_t n);
    // Receive thread (and tests): the work after each wait. `quiet`: no
    // datagram came. Sends due acknowledgements, hands back room to
    // senders and resends due datagrams.
    void ServiceWindows(bool quiet);

protected:
    // The receive thread's body.
    virtual uint32_t RXThreadProc();
    // One datagram to the peer. The receive thread calls it too: a class
    // that overrides it stops the thread (Close) in its own destructor.
    bool SendDatagram(const uint8_t* data, size_t n) override;

private:
    static uint32_t ThreadEntry(void* param);
    // The set-up lock while the windows may still be replaced; once data
    // flows they never are, and null skips the lock (CTQLock takes null).
    CTQCritical* SetupLockUntilStreaming() const;

    bool BuildWindows(const RUDPParams& params);
    void MarkStreaming();
    void ProcessPeerParams(const uint8_t* data, size_t n);
    void ProcessAckList(const uint16_t* numbers, size_t count);
    void ProcessData(const uint8_t* data, size_t n);
    void CheckSendRoom();
    void QueueAck(uint16_t seq);
    bool PopAck(uint16_t* seq);
    void FlushAcks();
    bool SendKind(uint8_t kind);
    bool StopThread();

    enum : uint32_t {
        kFlagTxFull = 1, // send window above high water; senders wait
        kFlagRxFull = 2, // receive window nearly full; new data refused
    };

    RUDPParams m_params;
    const RUDPTiming m_timing;
    std::unique_ptr<CRingBuffer> m_tx;
    std::unique_ptr<CRingBuffer> m_rx;

    // Written only by Close, after the receive thread has stopped.
    std::atomic<platform::Socket> m_socket;
    const platform::SockAddrV4 m_peer;
    std::atomic<int> m_state{RUDP_STATE_OPEN};
    std::atomic<bool> m_peerBye{false};
    std::atomic<bool> m_stopThread{false};
    // False until the first data goes out or comes in; from then on the
    // windows stay as they are.
    std::atomic<bool> m_streaming{false};

    CTQThread m_thread;
    CTQCritical m_windowLock;        // guards the acknowledgement queue
    CTQCritical m_sendLock;          // one sender at a time
    mutable CTQCritical m_setupLock; // guards replacing the windows (and m_params) during set-up
    CTQSemaphore m_roomToSend{true};
    CTQSemaphore m_dataReady{true};
    CTQSemaphore m_ended{true}; // set once the state leaves RUDP_STATE_OPEN

    uint8_t m_rxScratch[kRUDPReceiveScratch];
    // The queued acknowledgements sit right behind a kind byte so they go
    // out as one datagram. When the queue is full it is sent before another
    // number is added.
    uint8_t m_ackPacket[1 + 2 * kRUDPAckQueue];
    int m_ackCount = 0;
    uint32_t m_ackFirstTime = 0;
    // Sender's copy of a datagram that carries an acknowledgement.
    uint8_t m_txScratch[kRUDPMaxPayload + kRUDPHeaderBytes + 2];

    std::atomic<bool> m_ackArrived{false};
    std::atomic<uint32_t> m_flags{0};
};

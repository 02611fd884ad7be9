// Relayed streams: extra TCP streams to the controller through a relay
// server, each named by a 64-byte stream key.
//
// A stream carries ordinary controller records both ways. It opens with
// TQMSG_TURN_OPEN (start flag 1, 0, the key) followed by an empty
// TQMSG_TURN_READY; after that the relay joins it to the controller's side.
// Data blocks travel as TQMSG_TURN_DATA (int32 n, n bytes, zero padding to
// 4); the peer's TQMSG_TURN_PING is answered at once with the same value.
//
// CTURNStream is one stream. Once started it runs a receive thread ("TURN
// Stream") that cuts the records and hands them to a CTURNStreamReceiver;
// media code may instead read data blocks itself with Receive. A stream
// that fails to open, or whose link breaks before any record arrived, is
// reopened by its thread (at most 5 runs, 250 ms apart).
//
// CTURNStreamPool keeps the (at most four) streams the controller opens and
// closes with TQMSG_TURN_STREAM_START / TQMSG_TURN_STREAM_STOP, and hands
// their records, marked with the stream flag, to its owner.
//
// Lifetime: a stream is reference counted. Its thread holds a reference of
// its own while it runs, so a stream is never freed while it delivers; when
// the last reference other than the thread's goes, the thread is told to
// end (it closes the stream and lets go), and that release waits up to 1 s
// for it, so the stream is freed and its thread joined there. Release may
// therefore block briefly; a release on the stream's own thread never
// waits.
//
// Threads:
// - Start, Close, IsAlive, HasData, SendData, Detach, AddRef and Release may
//   be called from any thread. One send lock per stream keeps whole records
//   together.
// - Reading belongs to one thread: the stream's own once it is started,
//   otherwise the caller of Receive (and Init). Only the reading thread
//   closes the socket; Close from another thread shuts it down, which wakes
//   the reader.
// - Records are delivered on the stream's thread, under the stream's
//   delivery lock; Detach takes that lock, so once it returns the receiver
//   is never called again. Detach must therefore not be called while
//   holding a lock that a delivery takes.
// - The pool's slots are under the pool's lock; HandleMessage may come from
//   the session's thread and from stream threads alike.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/os/name_lookup.h"
#include "platform/os/socket.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/os/tqthread.h"
#include "tq_core/util/sockpair.h"

class CSocketSink;
class CTQMSG;
struct ServerEntry;

// Codes of the relayed streams.
constexpr uint16_t TQMSG_TURN_OPEN = 10003;
constexpr uint16_t TQMSG_TURN_READY = 20245;
constexpr uint16_t TQMSG_TURN_PING = 21224;
constexpr uint16_t TQMSG_TURN_DATA = 20125;
// The controller's requests to the stream pool, over the session.
constexpr uint16_t kTurnStreamStartCode = 21222;
constexpr uint16_t kTurnStreamStopCode = 21223;

constexpr int kTurnKeyBytes = 64;
constexpr int kTurnHostChars = 255;
constexpr int kTurnDefaultPort = 1443;
// A relayed stream's TCP connect to its TURN host (the session's own TURN
// link allows kSessionTurnConnectMs).
constexpr int kTurnStreamConnectMs = 2500;
constexpr int kTurnThreadRuns = 5;
constexpr int kTurnRetryPauseMs = 250;
constexpr int kTurnWaitSliceMs = 1000;
constexpr int kTurnDestroyWaitMs = 1000;
// The receive thread's buffer holds one largest record.
constexpr size_t kTurnRunBufferBytes = 1000000;
// Receive's buffer; a data record must fit in it whole.
constexpr size_t kTurnReadBufferBytes = 512000;
// Data blocks up to this size are framed in the stream's own send frame.
constexpr size_t kTurnSendFrameBytes = 256000;
constexpr int kTurnPoolSlots = 4;
// Address cache of the relay servers' host names.
constexpr int kTurnAddressCacheSlots = 8;

// What a stream hands its records to.
class CTURNStreamReceiver {
public:
    virtual ~CTURNStreamReceiver() = default;
    // One record, borrowed for the call, on the stream's thread.
    virtual void ProcessTURNMessage(CTQMSG* msg) = 0;
};

// The byte buffer that a reader fills from the stream and cuts records
// from. Pure bookkeeping: no socket, no lock (the reading thread owns it).
class CTurnRecordBuffer {
public:
    explicit CTurnRecordBuffer(size_t capacity) : m_capacity(capacity) {}
    // Allocates on first use; false when that fails.
    bool Allocate();
    size_t Capacity() const { return m_capacity; }
    size_t Fill() const { return m_fill; }
    // The first byte held.
    uint8_t* Data() { return m_data.get() + m_start; }
    const uint8_t* Data() const { return m_data.get() + m_start; }
    // Where received bytes go (what is held moves to the front first), and
    // how many fit there.
    uint8_t* FreeSpace();
    size_t FreeBytes() const { return m_capacity - m_fill; }
    // n bytes were received into FreeSpace (n <= FreeBytes).
    void Added(size_t n) { m_fill += n; }
    // Drops the first n bytes (n <= Fill). Nothing moves until more space
    // is asked for, so cutting many small records costs no copies.
    void Consume(size_t n);
    void Clear()
    {
        m_start = 0;
        m_fill = 0;
    }

    // CUT_RECORD: a whole record of *total bytes starts the buffer;
    // CUT_BAD: the header's length can never fit, the stream is corrupt.
    using Cut = TQRecordCutKind;
    static constexpr Cut CUT_NEED_MORE = TQ_CUT_NEED_MORE;
    static constexpr Cut CUT_RECORD = TQ_CUT_RECORD;
    static constexpr Cut CUT_BAD = TQ_CUT_BAD;
    // The receive thread's rule, as peers have always seen it: a record is
    // cut once at least 9 bytes are held and the whole record is there (an
    // empty record last in a burst waits for the next byte).
    Cut NextRecord(size_t* total) const;

    // Receive's rule: skips records other than data blocks, resynchronises
    // on the next data header after a header that cannot be a record, and
    // copies the next data block's payload to out. 1 with *n payload bytes
    // (n > 0, n <= size); 0 when more bytes are needed. A payload that does
    // not fit in `size`, or that its record cannot hold, is dropped.
    int NextData(void* out, size_t size, size_t* n);

private:
    // The record at offset `offset` of what is held.
    TQRecordCut CutAt(size_t offset) const;
    // Drops bytes until the buffer starts with a data header whose record
    // fits the buffer, or fewer than a header's bytes are left.
    void Resync();

    size_t m_capacity;
    size_t m_start = 0; // offset of the first byte held
    size_t m_fill = 0;  // bytes held
    std::unique_ptr<uint8_t[]> m_data;
};

class CTURNStream {
public:
    enum State : int {
        STATE_NEW = 0,
        STATE_OPENING = 1,
        STATE_OPEN = 2,
        STATE_CLOSED = 3,
    };

    // Empty host, port 0, zero key, start flag -1, no socket, reference
    // count 1.
    CTURNStream();

    CTURNStream(const CTURNStream&) = delete;
    CTURNStream& operator=(const CTURNStream&) = delete;

    // Reads a TQMSG_TURN_STREAM_START record from its data start: int32 (not
    // used), int32 port (0: 1443), the key, the host (its first 255
    // characters). false, and nothing changed, when the record is short.
    bool SetFromMessage(CTQMSG* msg);
    // For streams made by media code.
    void SetTarget(const char* host, int port, const uint8_t key[kTurnKeyBytes]);

    // Opens the stream (reading thread only); true when open. An open
    // stream returns true at once. A host longer than a server entry holds
    // (127 characters) is not opened.
    bool Init();
    // Stores the receiver and its value and starts the receive thread
    // unless it runs.
    virtual void Start(CTURNStreamReceiver* receiver, int value);

    // Sends one TQMSG_TURN_DATA record; false when the stream is not open,
    // n is negative or the record would pass the record limit. A short send
    // closes the stream.
    bool SendData(const void* data, int n);
    // The payload of the next data record (its length), waiting up to
    // waitMs for it; 0 when none came, the stream closed or it is not open.
    int Receive(void* buffer, int size, int waitMs);

    bool HasData();
    // Open, or its thread still runs.
    bool IsAlive();
    // Closes the stream (state 3); its thread notices.
    void Close();
    // Same key and same host.
    bool IsSameStream(const CTURNStream& other) const;
    bool HasKey(const uint8_t key[kTurnKeyBytes]) const;
    // Forgets the receiver when it is `receiver` (waiting for a delivery in
    // progress to end), then Release.
    void Detach(CTURNStreamReceiver* receiver);
    void AddRef();
    void Release();

    int GetState() const { return m_state.load(); }
    int GetPort() const { return m_port; }
    const char* GetHost() const { return m_host; }
    int GetStartFlag() const { return m_startFlag; }
    int GetValue() const { return m_value; }

    // Tests: the receive thread has ended (or never started).
    bool ThreadEnded() const { return !m_threadHolds.load(); }

protected:
    virtual ~CTURNStream();

private:
    static uint32_t ThreadProc(void* param);
    void RunThread();
    // One run of the receive thread: 0 could not open, 1 the link went down
    // before any record arrived, 2 done.
    int RunOnce();
    // Answers a ping or delivers a record (true) starting at `data`.
    bool HandleRecord(uint8_t* data, size_t total);
    // Sends bytes under the send lock; a short send shuts the socket down.
    bool SendBytes(const void* data, size_t n);
    bool SendLocked(const void* data, size_t n);
    // The socket to read or send on; kNoSocket when closed or shut down.
    platform::Socket ReadSocket();
    platform::Socket SendSocket();
    // Shuts the socket down (any thread); state 3.
    void ShutDown();
    // Reading thread: closes the socket for good.
    void DropSocket();
    void Connect(); // Init's steps, reading thread

    char m_host[kTurnHostChars + 1] = {};
    int m_port = 0;
    uint8_t m_key[kTurnKeyBytes] = {};
    int m_startFlag = -1;

    // Lock order: send lock, then socket lock. The send lock keeps whole
    // records together and the socket open while a send uses it; the
    // socket lock is never held while waiting.
    std::mutex m_sendLock;   // guards the send frame and sends
    std::mutex m_socketLock; // guards m_socket and m_shut
    platform::Socket m_socket = platform::kNoSocket;
    bool m_shut = false; // shut down by Close or a failed send; the reader closes it
    std::unique_ptr<uint8_t[]> m_sendFrame;
    std::atomic<int> m_state{STATE_NEW};

    CTQThread m_thread;
    CSockPair m_exit;
    std::atomic<bool> m_exitRequested{false};
    platform::LookupCancel m_lookupCancel;  // cancelled with m_exitRequested: ends the server's look-up
    std::atomic<bool> m_threadHolds{false}; // the thread holds a reference
    std::atomic<bool> m_threadEntered{false};
    std::shared_ptr<CTQSemaphore> m_threadDone; // set by the thread after its last Release
    std::atomic<std::thread::id> m_threadId{};

    std::recursive_mutex m_deliveryLock; // guards m_receiver and every delivery
    CTURNStreamReceiver* m_receiver = nullptr;
    int m_value = 0;

    CTurnRecordBuffer m_readBuffer{kTurnReadBufferBytes};
    std::atomic<int> m_refs{1};
};

class CTURNStreamPool : public CTURNStreamReceiver {
public:
    // owner: gets every record of the pool's streams (not owned).
    explicit CTURNStreamPool(CSocketSink* owner);
    // Detaches every held stream.
    ~CTURNStreamPool() override;
    CTURNStreamPool(const CTURNStreamPool&) = delete;
    CTURNStreamPool& operator=(const CTURNStreamPool&) = delete;

    // A TQMSG_TURN_STREAM_START or _STOP record (read from its data start).
    // Streams found dead are released first. A start while all four slots
    // hold live streams is reported and refused; false then, and for a
    // record that is short.
    bool HandleMessage(CTQMSG* msg);
    // Marks the record as relayed and hands it to the owner.
    void ProcessTURNMessage(CTQMSG* msg) override;

    // Slots holding a stream.
    int CountStreams();

private:
    CSocketSink* m_owner;
    std::mutex m_lock; // guards m_slots
    CTURNStream* m_slots[kTurnPoolSlots] = {};
};

// The program-wide address cache of relay host names (8 entries, keyed by
// the host text alone; the address keeps the port it was resolved with).
// Any thread.
void CacheServerAddress(const ServerEntry& entry);
bool LookupServerAddress(ServerEntry* entry);
// Tests: empties the cache.
void ClearServerAddressCache();

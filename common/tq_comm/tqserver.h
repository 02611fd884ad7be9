// The controller session: the one link between the viewer and a controller.
//
// CTQServer owns the connection object, cuts the received byte stream into
// CTQMSG records, routes each record to the registered listeners
// (CSocketSink) by the sink id in its first word, sends records, closes a
// link that has gone quiet, reports link up and down to every listener and,
// for some client kinds, has the link re-established. Every link it opens by
// address is followed by the challenge/response login (Login).
//
// Routing of one record:
// - code 8121 (the controller's version, the answer to TQMSG_CLIENT_READY)
//   is consumed here; when it carries a listener's sink id (the probe of an
//   adopted link asks with a query) it answers that listener;
// - sink id SINK_BROADCAST (0x7fff) reaches every registered listener;
// - any other record goes first to the main window's listener (SetMainSink),
//   whatever its sink id, and then, when its sink id is not 0, to the first
//   other registered listener holding that id.
// Each listener receives the record read from its start; the record is
// borrowed for the call (a listener copies what it keeps).
//
// Threads:
// - Reception (Pump, WaitForSink, and Login and the connect operations,
//   which receive their replies) runs on one thread at a time: the worker's
//   pump loop, or a thread waiting for a reply while no pump runs. Listeners
//   are called on that thread. Disconnect belongs to that thread as well.
// - Send may be called from any thread (the connection's send lock keeps
//   whole records together).
// - AddListener, RemoveListener and NewSinkId may be called from any thread;
//   the listener lock guards the table (entries, count, sink-id counter). It
//   is not held while a listener is called, so a listener may be removed
//   from its own OnMessage. A listener that removes itself on another thread
//   must not be in a call from the receiving thread at that moment.
// - The login data (SetLoginInfo and its companions) are set before
//   connecting, on the thread that connects. ConnectByName and ConnectRelay
//   run on a connecting thread while no pump runs; AutoLocate on the
//   pumping thread. StopConnecting may be called from any thread.
// - The session is deleted after every thread that sends through it (the
//   report hook included) has stopped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/socket.h"
#include "platform/os/wake.h"
#include "tq_comm/morv_stun/connlistener.h"
#include "tq_comm/tqmsgqueue.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/os/tqthread.h"
#include "tq_core/util/tqstring.h"

class CConnectionListener;
class CKConnection;
class CServerPool;
class CSysLocator;
class CTQServer;

// A record with this sink id reaches every listener.
constexpr uint16_t SINK_BROADCAST = 0x7fff;
// The font download's chunks carry this sink id; no listener may hold it.
constexpr uint16_t SINK_FONT_DATA = 3456;

// Message codes of the session and the login.
constexpr uint16_t TQMSG_GET_CHALLENGE = 14;
constexpr uint16_t TQMSG_CHALLENGE = 15;
constexpr uint16_t TQMSG_LOGIN = 27;
constexpr uint16_t TQMSG_LOGIN_OK = 28;
constexpr uint16_t TQMSG_CLIENT_READY = 8120;
constexpr uint16_t TQMSG_SYSTEM_VERSION = 8121;

// Table sizes of the session.
// What CTQServer::Pump returns.
enum : int {
    TQ_PUMP_IDLE = 0,      // nothing happened
    TQ_PUMP_ACTIVE = 1,    // data received or records dispatched
    TQ_PUMP_LINK_DOWN = 2, // no link (or it just went down)
};

constexpr int kMaxSessionListeners = 64;
constexpr int kMaxPendingRecords = 256;
// The least time between two records of one key (SendPaced).
constexpr uint32_t kPacedRepeatMs = 1000;
// The receive buffer holds one largest record.
constexpr int kSessionReceiveBytes = kTQMsgMaxTotalSize;
// What a wait the controller ordered reads ahead of the records being
// dispatched, so that the link's close behind them is seen (WaitLinkEnded):
// a controller's page and its images in flight stay well below it.
constexpr size_t kSessionReadAheadBytes = size_t(64) << 20;

// Connecting by name (tqconnect.cpp).
constexpr uint16_t kControllerPort = 2198;   // the controller's TCP port on the local network
constexpr int kConnectByNameMs = 30000;      // the whole ConnectByName
constexpr int kRelayAloneMs = 5000;          // once the relay attempt failed, local answers are awaited this long
constexpr int kLocalConnectMs = 3000;        // TCP connect to a controller found by address or search
constexpr uint32_t kLocatorPeriodMs = 300;   // re-broadcast period of the local searches
constexpr int kSearchRepliesPerPass = 100;   // search replies read in a row
constexpr uint32_t kFindByNameWaitMs = 100;  // wait for each of them (ConnectByName)
constexpr uint32_t kAutoLocateWaitMs = 50;   // ... (AutoLocate)
constexpr int kAutoLocateRetryPauseMs = 250; // after a failed loopback reconnect

// The idle rule: a link on which neither side has completed a record for
// this long, and on which no byte has arrived for kIdleNoBytesMs, is closed.
constexpr uint32_t kIdleNoRecordMs = 10000;
constexpr uint32_t kIdleNoBytesMs = 5000;

// Client kinds (index into the client-kind table, 0-14).
constexpr int kClientKindCount = 15;
constexpr int CLIENT_KIND_LAUNCHER = 0;
constexpr int CLIENT_KIND_VIEWER = 4;
// The kinds that name a system instead of giving a password, and that
// re-establish a lost link by themselves (with the loopback kind).
constexpr int CLIENT_KIND_LOCATOR = 5;
constexpr int CLIENT_KIND_REMOTE = 6;
constexpr int CLIENT_KIND_MONITOR = 7;
constexpr int CLIENT_KIND_LOOPBACK = 10;

// The viewer's version text, sent at login.
extern const char kViewerVersionText[]; // "8.9 Build 2.37 Rel"
// Protocol version the login speaks.
constexpr int32_t kLoginProtocolVersion = 1610;
// The kind code sent to the controller for a client kind; -1 outside 0-14.
int32_t GetClientKindCode(int kind);

// A saved system's name typed as an address: four decimal numbers joined by
// three dots, optionally ":port" (kControllerPort when not given). true with
// the address in *out; false for any other name (it goes to the relay
// service and the local search).
bool ParseTypedSystemAddress(const std::string& name, platform::SockAddrV4* out);
// The kind name sent in front of the version text; null outside 0-14.
const char* GetClientKindName(int kind);

// A listener for routed records.
class CSocketSink {
public:
    // Takes a fresh sink id from the program's session, which must exist.
    CSocketSink();
    explicit CSocketSink(uint16_t sinkId);
    // Does not unregister: every derived class removes itself from the
    // session (CTQServer::RemoveListener) in its own destructor.
    virtual ~CSocketSink();
    // A routed record (borrowed for the call). Default: nothing.
    virtual void OnMessage(CTQMSG* msg);
    // Link state: 1 up, 0 down. Default: nothing.
    virtual void OnConnectionState(int connected);

    uint16_t GetSinkId() const { return m_sinkId; }

protected:
    uint16_t m_sinkId;
};

class CTQServer : public CSocketSink {
public:
    // Sink id 0. The relay server list is read from serverListPath. The
    // first session made becomes the program's session (GetTQServer) and
    // installs the report hook, so failed checks reach the controller as
    // TQMSG_REPORT records.
    explicit CTQServer(const std::string& serverListPath);
    ~CTQServer() override;

    CTQServer(const CTQServer&) = delete;
    CTQServer& operator=(const CTQServer&) = delete;

    // ---- listeners --------------------------------------------------------
    // false when already registered; a full table (64) is reported and
    // refused.
    bool AddListener(CSocketSink* sink);
    // Removes every occurrence, keeping the order of the others.
    void RemoveListener(CSocketSink* sink);
    // A sink id that no registered listener holds (never 0x7fff).
    uint16_t NewSinkId();
    // The main window's listener: offered every routed record first. It
    // registers itself with AddListener as well, for broadcasts and link
    // state. Null clears it.
    void SetMainSink(CSocketSink* sink);

    // ---- sending and receiving -------------------------------------------
    // Sends the whole record; true when it went out.
    bool Send(CTQMSG* msg);
    // A record that a stream can trigger again and again (a camera's
    // picture size): at most one a second per key, and always the newest.
    // The first goes at once; one that comes within the second after a
    // send is held in place of any held before it, and the pump sends it
    // as that second ends, unless it says what went last. now: the record
    // goes at once whatever went before (one that something other than
    // the stream brought about), in place of any held, and starts the
    // key's second anew. What is held belongs to the link: a lost link
    // drops it. Any thread; true when the record went out or is held.
    bool SendPaced(uint64_t key, CTQMSG* msg, bool now = false);
    // One step of reception: TQ_PUMP_LINK_DOWN, TQ_PUMP_ACTIVE or
    // TQ_PUMP_IDLE.
    int Pump(int waitMs);
    // Receives until a record for sinkId has been dispatched (true) or
    // nothing more is there within waitMs (false). Records for others wait
    // in the pending queue for the next Pump.
    bool WaitForSink(uint16_t sinkId, int waitMs);
    // Ends the wait of a Pump or WaitForSink early (or of the next one, if
    // the receiving thread is not waiting yet). Any thread.
    void WakeReceiver();
    // How long a pump may wait for data before the idle rule must be looked
    // at again (at least 1 ms). The rule closes nothing before then, so a
    // pump with nothing else to do need not wake earlier.
    int GetIdleRuleDueMs() const;
    // Waits while the pumps work through a burst of records (received in
    // one go, or arriving faster than they are dispatched: the mark stays
    // from the pump that finds more waiting behind the records it
    // dispatched to the one that finds none), at most `ms`: a thread that
    // shares what the records change (the window's drawing) lets them all
    // be applied before it takes the tree again. True when none were left.
    // Any thread but the receiving one.
    bool WaitBacklogDispatched(uint32_t ms);
    // The receiving thread stops pumping (its loop ends): no burst is
    // marked any more.
    void EndBacklog();
    // The calling thread is dispatching records from a pump while a burst
    // is marked (see WaitBacklogDispatched): what a record changes may
    // leave its consequences to the burst's end. Any thread.
    bool IsDispatchingBurst() const;
    // A dispatch that waits (a batch of animations that plays, a reply it
    // asks for) does not hold such a thread back meanwhile: the mark is
    // lifted from PauseBacklog(true) to PauseBacklog(false). The receiving
    // thread, in pairs.
    void PauseBacklog(bool paused);
    bool IsConnected() const;
    // Waits up to ms for the link to end (the peer closed or reset it, a
    // send failed), dispatching nothing: true at once when it is down. A
    // wait the controller ordered (an animation batch that plays) ends with
    // the link: the records behind it, the link's end among them, are then
    // handled at once. The peer's close comes after the records it sent
    // before it, and cannot arrive while they fill the transport: on the
    // receiving thread the wait goes on reading them, as they come, into
    // the read-ahead queue (at most kSessionReadAheadBytes; the pumps
    // dispatch them after the wait, in their order, before anything the
    // link still holds; the close itself stays for the pump), so that a
    // close behind them is seen at once. Past the queue's bound nothing
    // more is read (the controller waits) and the close is seen once the
    // records before it are. A WakeReceiver ends the wait early (false).
    // Any thread.
    bool WaitLinkEnded(int ms);
    CKConnection* GetConnection() const { return m_pConnection; }
    CServerPool* GetServerPool() const { return m_pPool; }

    // ---- connecting -------------------------------------------------------
    // Direct TCP link (with the primer) and login. timeoutMs 0: a blocking
    // connect. On success the address is remembered; a failed login closes
    // the link.
    bool ConnectAddress(const platform::SockAddrV4& addr, CConnectionListener* listener, int timeoutMs);
    // TCP link to 127.0.0.1:port, adopted without primer or login. On a
    // failure, `failure` (when given) says why in words for the user:
    // "could not connect to 127.0.0.1:5000: connection refused".
    bool ConnectLocalPort(int port, std::string* failure = nullptr);
    // Adopts a descriptor handed over by a parent process. It must be a
    // stream socket; anything else is refused (and left alone). The caller
    // probes the link with a TQMSG_CLIENT_READY query.
    bool AttachSocket(platform::Socket s);
    // Closes the link and empties the receive buffer (the pending queue
    // stays).
    void Disconnect();
    // The challenge/response login on the current link; progress texts go
    // to the listener.
    bool Login(CConnectionListener* listener);
    // The address of the last successful ConnectAddress; false when none.
    bool GetRememberedAddress(platform::SockAddrV4* addr) const;

    // ---- login data ------------------------------------------------------
    void SetLoginInfo(int kind, const CTQString& systemName, const CTQString& password, const CTQString& userId,
                      const CTQString& accessCode, int autoStart);
    // The text becomes the system name for kinds 5, 6 and 7 and the
    // password for the others.
    void SetClientKind(int kind, const CTQString& text, int loopback);
    void ClearClientKind();
    // The identity sent at login: adapter address (UTF-16), computer name
    // (UTF-16), two platform words (8-bit); each is sent in its own width.
    void SetClientIdentity(const CTQString& adapter, const CTQString& computer, const CTQString& platform1,
                           const CTQString& platform2);
    int GetClientKind() const { return m_clientKind; }
    int GetAutoStart() const { return m_autoStart; }
    int GetLoopback() const { return m_loopback; }
    const CTQString& GetSystemName() const { return m_systemName; }
    const CTQString& GetUserId() const { return m_userId; }
    const CTQString& GetAccessCode() const { return m_accessCode; }

    // ---- connecting by name (tqconnect.cpp) -------------------------------
    // Connects to the stored system name and logs in; true on success. A
    // dotted IPv4 name is connected directly (port 2198, 3000 ms); any other
    // name is sought at the same time through the relay service (on the
    // relay attempt's own connection and thread) and by a local search, and
    // whichever answers first wins. Gives up after 30 s, or 5 s after the
    // relay attempt failed when no local answer came. Progress goes to the
    // listener (on this thread and on the relay attempt's).
    bool ConnectByName(CConnectionListener* listener);
    // Connects through the relay service to the system registered under
    // `name`, on the session's own connection, and logs in.
    bool ConnectRelay(const CTQString& name, CConnectionListener* listener);
    // One reconnect attempt (client kinds 5, 6, 7 and 10); Pump calls it
    // while the link is down. Kind 10 or a loopback start: 127.0.0.1:2198,
    // a 250 ms pause after a failure. Otherwise a local search (the
    // locator is kept across calls) for the stored system name, or without
    // one for a controller that takes any viewer.
    void AutoLocate();
    // Ends a connect in progress on any thread (the relay attempt stops, a
    // login waiting for its answer finds the link down) and refuses every
    // later connect: for shutdown. Any thread.
    void StopConnecting();
    bool IsConnecting() const { return m_connecting.load() > 0; }
    // Why the last ConnectAddress, ConnectByName, ConnectRelay or Login
    // failed: a ConnectFailure (connlistener.h); CONNECT_FAILED_NONE after
    // a success. Meant for the thread that connected, after the call.
    int GetConnectFailure() const { return m_connectFailure.load(); }

    // ---- tests ------------------------------------------------------------
    // The controller port of dotted names and loopback reconnects (2198).
    void SetControllerPort(uint16_t port) { m_controllerPort = port; }
    // ConnectByName's overall deadline (30 s); also the relay attempt's.
    void SetConnectDeadline(int ms) { m_connectDeadlineMs = ms; }

    // Waits of the login: for the challenge (5000 ms) and for the
    // acceptance (10000 ms). Tests shorten them.
    void SetLoginTimeouts(int challengeMs, int loginMs);
    // The read-ahead queue's bound (kSessionReadAheadBytes), and what it
    // holds. Receiving thread.
    void SetReadAheadLimit(size_t bytes) { m_readAhead.SetLimit(bytes); }
    size_t GetReadAheadBytes() const { return m_readAhead.Size(); }

private:
    void Dispatch(CTQMSG* msg);
    void Deliver(CSocketSink* sink, CTQMSG* msg);
    // The first registered listener other than the main window's holding
    // sinkId; null when none.
    CSocketSink* FindListener(uint16_t sinkId);
    bool IsRegistered(CSocketSink* sink);
    // Copies the listener list under the lock so that callbacks run without
    // it; returns how many were copied.
    int SnapshotListeners(CSocketSink* (&out)[kMaxSessionListeners]);
    void NotifyConnectionState(int connected);
    // Receives into the buffer's free space (at most `most` bytes) after a
    // positive wait, from the read-ahead queue while it holds bytes. 1
    // bytes added, 0 nothing, -1 the link went down.
    int ReceiveMore(size_t most = kSessionReceiveBytes);
    // Takes what the link holds into the read-ahead queue without waiting
    // and without reading the peer's close: the bytes taken, -1 when the
    // queue has no room left.
    long ReadAhead();
    // A whole record waits in the pending queue or the receive buffer, or
    // bytes wait in the read-ahead queue (the pump takes them at once).
    bool HasRecordReady() const;
    // Drops the received bytes except those of records being dispatched.
    void EmptyReceiveBuffer();
    // The record at offset cur of the receive buffer (CutTQRecord); a
    // whole one counts as the last record seen.
    TQRecordCut CutRecordAt(size_t cur);
    // Closes the link after a header whose length cannot be a record.
    void RefuseRecord(int64_t dataLength);
    // Removes the bytes [from, to) of the buffer.
    void RemoveBytes(size_t from, size_t to);

    // Sends the held records whose second is over (Pump); the ms until
    // the next falls due, -1 when none is held.
    int FlushPaced();
    struct PacedKey {
        uint32_t sentTick = 0;
        std::vector<uint8_t> sent; // the record that went last
        std::vector<uint8_t> held; // empty: none
    };
    // Sends are made under it, so that a key's records go in order.
    std::mutex m_pacedLock;
    std::map<uint64_t, PacedKey> m_paced;

    // Bits of m_state.
    static constexpr int kStateReportedUp = 1; // the link was last reported up
    int m_state = 0;
    CServerPool* m_pPool = nullptr;
    CKConnection* m_pConnection = nullptr;

    CTQCritical m_listenerLock; // guards m_listeners, m_listenerCount, m_nextSinkId
    CSocketSink* m_listeners[kMaxSessionListeners] = {};
    int m_listenerCount = 0;
    uint16_t m_nextSinkId = 0;
    std::atomic<CSocketSink*> m_pMainSink{nullptr};
    int m_broadcastDepth = 0; // receiving thread only

    // Pending queue: copies of records read while waiting for another
    // listener's reply. Receiving thread only. When full, a record is
    // dropped and reported.
    CTQMsgQueue m_pending{kMaxPendingRecords};

    int m_clientKind = 0;
    int m_autoStart = 0;
    int m_loopback = 0;
    CTQString m_systemName;
    CTQString m_password;
    CTQString m_userId;
    CTQString m_accessCode;
    CTQString m_identity[4];

    // Receive buffer: bytes [0, m_fill) held; [0, m_dispatchOffset) belong
    // to records being dispatched further up the call stack.
    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_fill = 0;
    size_t m_dispatchOffset = 0;
    // Bytes a controller-ordered wait read from the link (WaitLinkEnded):
    // they follow the receive buffer's and come before the transport's.
    // Receiving thread only; freed once drained.
    CTQByteQueue m_readAhead{kSessionReadAheadBytes};

    // Ticks (ms): last complete record received, last bytes received, last
    // record sent (written by any sending thread).
    std::atomic<uint32_t> m_lastRecordTick;
    std::atomic<uint32_t> m_lastBytesTick;
    std::atomic<uint32_t> m_lastSendTick;

    // Set while a burst of records is being dispatched (see
    // WaitBacklogDispatched); woken waiters when cleared.
    void SetBacklog(bool on);
    // Records are waiting: complete ones in the buffer or the pending
    // queue, or bytes in the transport. Takes nothing.
    bool MoreWaiting() const;
    std::mutex m_backlogLock; // guards m_backlog and m_backlogPaused
    std::condition_variable m_backlogDone;
    // Written under the lock by the receiving thread alone, which reads
    // it without.
    bool m_backlog = false;
    std::atomic<std::thread::id> m_pumpingThread; // the thread in Pump, if any
    int m_backlogPaused = 0;

    // Connecting (tqconnect.cpp).
    std::unique_ptr<CSysLocator> m_pLocator; // the reconnect locator; pumping thread only
    std::atomic<bool> m_stopConnecting{false};
    platform::WakeEvent m_stopWake; // signalled once m_stopConnecting is set: ends a connect's waits
    std::atomic<int> m_connecting{0};
    std::atomic<int> m_connectFailure{0};
    uint16_t m_controllerPort = kControllerPort;
    int m_connectDeadlineMs = kConnectByNameMs;
    platform::SockAddrV4 m_address; // zero: none remembered
    int m_challengeTimeoutMs = 5000;
    int m_loginTimeoutMs = 10000;
};

// The program's session; null before it is made and after it is gone.
CTQServer* GetTQServer();

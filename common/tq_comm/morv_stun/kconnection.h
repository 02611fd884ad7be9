// The connection object of the controller session: the transport that
// carries the session's records, and the relay set-up that makes one from
// outside the home.
//
// Transport. A connection holds either a TCP socket (a direct link to the
// controller, a relayed TCP stream through a relay server, a loopback link
// or a socket adopted from a parent process) or a reliable-UDP client
// (CRUDPClient, over a hole punched through the routers). While a client is
// held every transport operation goes to it, otherwise to the socket. The
// session reads and writes through the transport operations and never
// touches either itself.
//
// Relay set-up (ConnectByName). The viewer learns what kind of NAT it sits
// behind by asking two relay servers for its public address
// (GetClientNetworkState), then asks the server responsible for the system
// name to find the controller (Find). The answer picks the path: a direct
// TCP address, a TCP stream through the relay server (ConnectTURN), or the
// controller's public UDP address for hole punching (Hello), after which
// the link runs over reliable UDP. Progress and error lines go to a
// CConnectionListener; every failure ends in one of the results 1-6, whose
// text ConnectByName reports once. Every step has a deadline of its own, the
// whole attempt one more (30 s), and the stop flag is looked at at least
// every 250 ms (relayport.h); a stopped attempt reports nothing more.
//
// Connect thread. StartConnectThread runs ConnectByName on "ConnectThread".
// The attempt's state (a connection of its own that does the work, the name,
// the result) is held jointly by the thread and by this object: whichever
// lets go last frees it, so a starter that gives up (StopConnectThread waits
// a bounded time) or is deleted never pulls anything from under the thread,
// and a thread that outlives its starter closes whatever it made. When the
// thread has finished, GetThreadResult moves the link it made into this
// connection.
//
// Threads:
// - Send may be called from any thread. Over TCP the send lock serialises
//   whole records; the reliable-UDP client has its own send lock.
// - Receive, WaitReadable, CloseIfBroken, CloseConnection, AdoptSocket,
//   TakeTransport, ConnectDirect and the relay set-up are called by the
//   thread that receives (the session's pumping thread, or a connecting
//   thread while no pump runs). Only that thread closes the transport; a
//   send that fails on another thread shuts the socket down (which wakes the
//   receiver) and leaves the close to it.
// - IsConnected, WaitPeerClosed, Abort, RequestStop and the program-wide
//   network state may be called from any thread.
// - StartConnectThread, StopConnectThread and GetThreadResult belong to the
//   thread that started the attempt.
// Locks: the send lock guards the socket value while a send uses it and is
// never held while waiting for received data; the transport lock guards the
// reliable-UDP client pointer (senders hold their own reference while they
// send); the close lock keeps Abort from shutting down a descriptor that is
// being closed; the listener lock keeps the forwarding of progress lines and
// the stop flag in step, so that once RequestStop returns the listener is
// never called again. RequestStop must not be called while holding a lock
// that a listener takes.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/os/socket.h"
#include "platform/os/wake.h"
#include "tq_comm/morv_stun/connlistener.h"
#include "tq_comm/morv_stun/relayport.h"
#include "tq_core/os/tqthread.h"

class CRUDPClient;
class CServerPool;

// Results of the connect operations.
enum KConnResult : int {
    KCONN_OK = 0,
    KCONN_NO_SERVER = 1,              // "Can't resolve server address"
    KCONN_NO_SERVER_RESPONSE = 2,     // "No Response from server"
    KCONN_NO_CONTROLLER_RESPONSE = 3, // "No Response from Controller"
    KCONN_NOT_LOCATED = 4,            // "Could not locate Controller"
    KCONN_INTERNAL_ERROR = 5,         // "Internal network error"
    KCONN_CANT_CONNECT = 6,           // "Can't connect to Controller"
};

// Client network states (what the probe learnt about the NAT).
enum ClientNetworkState : int {
    NETSTATE_UNKNOWN = 0,      // "Initialize": no server address, or no socket
    NETSTATE_SAME_PORT = 4,    // "Asymm NAT Detected": both servers saw one public port
    NETSTATE_PORT_CHANGES = 5, // "Symm NAT Detected": they saw different ports
    NETSTATE_SERVER_ERROR = 6, // "Server Error": fewer than two servers answered
};

// Every direct link starts with this primer, sent before any record (21
// bytes, no terminating zero). Loopback, adopted and relayed links do not.
extern const char kConnectPrimer[];
constexpr int kConnectPrimerBytes = 21;

// Limits of the relay set-up.
constexpr int kRelayConnectMs = 30000;       // the whole ConnectByName
constexpr int kRelayAskMs = 1000;            // address request and FIND: wait after each send
constexpr int kRelayAskTries = 5;            // ... sends
constexpr int kHelloWaitMs = 250;            // hole punching: wait after each hello
constexpr int kHelloTries = 10;              // ... hellos
constexpr int kWakeSliceMs = 250;            // a reliable-UDP link's wait between looks at WakeReader
constexpr int kSessionTurnConnectMs = 3000;  // the session's TCP connect to the relay server's TURN port
constexpr int kRelayDirectConnectMs = 10000; // TCP connect to the address a FIND hands out
constexpr int kFindNackPauseMs = 100;        // after "the controller is not registered"
constexpr int kConnectThreadStopMs = 5000;   // StopConnectThread's wait
constexpr int kMaxRelayNameBytes = 255;      // longest system name a connect thread takes
// The relay list is fetched at most this often in one probe: a server that
// keeps reporting another checksum than the list it hands out would
// otherwise restart the probe for ever.
constexpr int kMaxListReloads = 1;

// The program-wide client network state: written by every relay connect,
// read by the media paths. 0 until the first probe.
int GetProgramNetworkState();
void SetProgramNetworkState(int state);

// The NAT probe (also the launcher's). Asks the pool's servers in order,
// over one UDP socket, for the public address until two have answered:
// 4 when both saw the same public port, 5 when they saw different ones, 6
// when fewer than two answered, 0 when the first server cannot be resolved
// or no socket can be made. A server that reports another list checksum
// hands out its list, which replaces the pool's, and the probe starts over.
int GetClientNetworkState(CServerPool* pool, CConnectionListener* listener);
int GetClientNetworkState(CServerPool* pool, CConnectionListener* listener, const RelayLimits& limits,
                          CDatagramPortFactory& ports, int productId = 0);

class CKConnection : public CConnectionListener {
public:
    // Shares the pool (takes a reference).
    CKConnection(int productId, CServerPool* pool);
    // Makes its own pool from a servers.txt (read, defaulted, checksummed).
    CKConnection(int productId, const std::string& serverListPath);
    // Closes the transport and releases the pool. A connect thread still
    // running is told to stop and left to end on its own.
    ~CKConnection() override;

    CKConnection(const CKConnection&) = delete;
    CKConnection& operator=(const CKConnection&) = delete;

    // ---- transport ------------------------------------------------------
    // A transport is open (and no send has failed on it).
    bool IsConnected() const;
    // Writes all n bytes as one unit. false when there is no transport or
    // the send fails; a failed TCP send shuts the socket down (see Threads).
    bool Send(const void* data, int n);
    // One receive of up to n bytes. 0 when there is no transport, nothing is
    // ready on a reliable-UDP link, or the peer closed (a TCP socket is then
    // closed); a negative result when nothing could be read. A hard error
    // closes the socket as well.
    int Receive(void* buffer, int n);
    // true when data (or a hang-up) is waiting, and at once when there is no
    // transport, so that the next Receive finds the link down. false when
    // the time is up or WakeReader was called (on a reliable-UDP link the
    // wake is seen within kWakeSliceMs).
    bool WaitReadable(int ms);
    // Data (or a hang-up) waits to be received now. Takes nothing, not
    // even a WakeReader. The receiving thread.
    bool IsReadable() const;
    // Bytes of a TCP link received and unread, which Receive takes without
    // taking the peer's close with them (0 on a reliable-UDP link). The
    // receiving thread.
    size_t BytesUnread() const;
    // Waits up to ms for the link to end without reading a byte: true when
    // the peer closed it or reset it, a send failed, or there is no
    // transport (at once); false when the time is up. Received data stay
    // where they are for the next Receive. Over TCP (direct, relayed,
    // loopback or adopted) the socket reports the peer's close however much
    // unread data is ahead of it; a reliable-UDP link knows its end by its
    // own state (the peer's bye, a failure). Any thread: it neither reads
    // nor closes, so the receiving thread may be in Receive meanwhile.
    bool WaitPeerClosed(int ms);
    // Ends the receiving thread's WaitReadable early, or the next one if it
    // is not waiting yet, so that it can see to what another thread left
    // for it. Any thread.
    void WakeReader();
    // Closes a transport that failed (a failed send, a reliable-UDP link
    // that has ended).
    void CloseIfBroken();
    // Closes the transport ("CloseConnection() called" is traced); a
    // reliable-UDP client is closed with draining, then deleted.
    void CloseConnection();
    // Closes the current transport and keeps s. 3 when s is -1, else 0.
    int AdoptSocket(platform::Socket s);
    // Closes the current transport and takes over `from`'s (which is left
    // without one). `from` must be idle: no thread of its own running.
    void TakeTransport(CKConnection& from);
    // Makes the transport fail at once without closing it: the thread that
    // receives finds the link down and closes it. Any thread.
    void Abort();
    bool IsReliableUDP() const;

    // Opens a TCP link to addr (timeoutMs > 0: gives up after that long; 0:
    // a blocking connect) and sends the primer. KCONN_OK, or
    // KCONN_CANT_CONNECT when the connect or the primer fails.
    int ConnectDirect(const platform::SockAddrV4& addr, int timeoutMs);

    // ---- relay set-up -----------------------------------------------------
    // The whole relay connect to the system registered under `name` (8-bit
    // text); true when a transport is up (no login yet).
    bool ConnectByName(CConnectionListener* listener, const char* name);
    // The steps; each returns a KConnResult. Find and Hello use the
    // attempt's limits (set by ConnectByName; none when called alone).
    int Find(int state, const char* name, CConnectionListener* listener);
    int Hello(const platform::SockAddrV4& peer, std::unique_ptr<CDatagramPort> port, CConnectionListener* listener);
    // address: the relay server's socket address record of addrLen bytes
    // and the given family; the TURN port replaces its port. The session
    // id's four bytes are sent as they came.
    int ConnectTURN(const void* address, int addrLen, int family, uint16_t turnPort, const uint8_t sessionId[4],
                    CConnectionListener* listener);

    // Starts "ConnectThread" running ConnectByName for `name`, its progress
    // going to `listener` until the attempt is stopped. Refused (false) for
    // an empty name, one of more than 255 characters, or while a thread
    // still runs.
    bool StartConnectThread(const char* name, CConnectionListener* listener);
    // Stops the attempt and waits up to 5000 ms for the thread. The link it
    // may have made is dropped.
    void StopConnectThread();
    // 0 while the thread runs; then 1 when it made a link (now this
    // connection's), else 2.
    int GetThreadResult();
    // Tells a set-up in progress (ConnectByName on any thread, or the
    // connect thread) to give up; it reports nothing more. The flag stays
    // set: a stopped connection is not used for set-ups again. Any thread.
    void RequestStop();
    bool IsStopRequested() const { return m_stop.load(); }
    // Why the last ConnectDirect or relay set-up (ConnectByName, also on
    // the connect thread) failed: a ConnectFailure; CONNECT_FAILED_NONE
    // after a success.
    int GetConnectFailure() const { return m_failure.load(); }

    // CConnectionListener: forwards a line to the connect thread's listener
    // unless the attempt has been stopped.
    void OnConnectProgress(const char* text, int replace) override;

    // ---- tests --------------------------------------------------------------
    // UDP sockets of the set-up come from here (default: real sockets).
    void SetPortFactory(CDatagramPortFactory* ports);
    // The whole ConnectByName's deadline (kRelayConnectMs).
    void SetConnectDeadline(int ms) { m_connectDeadlineMs = ms; }

    int GetProductId() const { return m_productId; }
    CServerPool* GetServerPool() const { return m_pPool; }

private:
    struct ConnectJob;
    static uint32_t ConnectThreadProc(void* param);

    bool SendTCP(const void* data, int n);
    void CloseSocket();
    // Sends the primer on a direct link just connected and adopts it. On a
    // failed send the socket is closed, false returned and the send's errno
    // left in *sendErrno (when given).
    bool AdoptWithPrimer(platform::Socket s, int* sendErrno = nullptr);
    // Under the send lock: the socket of the link (kNoSocket: none).
    void SetSocket(platform::Socket s);
    std::shared_ptr<CRUDPClient> Reliable() const;
    // Reports a line unless the attempt was stopped.
    void Progress(CConnectionListener* listener, const char* text, int replace = 0);
    int FindWith(int state, const char* name, CConnectionListener* listener, int fallbacks);

    int m_productId;
    CServerPool* m_pPool; // one reference held
    std::atomic<platform::Socket> m_socket{platform::kNoSocket};
    platform::WakeEvent m_readerWake;
    std::atomic<bool> m_broken{false};  // a send failed; the socket is shut down
    CTQCritical m_sendLock;             // guards m_socket while a send uses it
    std::mutex m_closeLock;             // guards closing the socket against Abort
    mutable std::mutex m_transportLock; // guards m_rudp
    std::shared_ptr<CRUDPClient> m_rudp;

    // Relay set-up.
    std::atomic<bool> m_stop{false};
    platform::WakeEvent m_stopWake;             // signalled once m_stop is set: ends the set-up's waits
    platform::LookupCancel m_lookupCancel;      // cancelled once m_stop is set: ends a relay name's look-up
    std::mutex m_listenerLock;                  // guards m_pListener and the forwarding against m_stop
    CConnectionListener* m_pListener = nullptr; // the connect thread's listener (not owned)
    RelayLimits m_limits;                       // the stop flag; the deadline while ConnectByName runs
    CDatagramPortFactory* m_pPorts;
    int m_connectDeadlineMs = kRelayConnectMs;
    std::atomic<int> m_failure{CONNECT_FAILED_NONE};
    int m_sendErrno = 0; // a FIND that could not be sent: the system's reason
    CTQThread m_thread;
    std::shared_ptr<ConnectJob> m_job;
};

// What a connect thread and its starter share. The worker connection does
// the set-up (its stop flag is the attempt's) and holds the link it makes
// until the starter takes it over.
struct CKConnection::ConnectJob {
    ConnectJob(int productId, CServerPool* pool) : worker(productId, pool) {}
    CKConnection worker;
    std::string name;
    std::atomic<bool> done{false};
};

// The connection object of the controller session: the transport that
// carries the session's records.
//
// A connection holds a TCP socket (a direct link to the controller, a
// loopback link, or a socket adopted from a parent process) and the relay
// server list that relay set-ups use. The session reads and writes through
// the transport operations below and never touches the socket itself.
//
// Threads:
// - Send may be called from any thread. The send lock serialises whole
//   records: each record goes out completely before the next one starts.
// - Receive, WaitReadable, CloseIfBroken, CloseConnection, AdoptSocket and
//   ConnectDirect are called by the thread that receives (the session's
//   pumping thread, or a connecting thread while no pump runs). Only that
//   thread closes the socket; a send that fails on another thread shuts the
//   socket down (which wakes the receiver) and leaves the close to it.
// - IsConnected may be called from any thread.
// The send lock guards the socket value against a close while a send uses
// it; it is never held while waiting for received data.
#pragma once

#include <atomic>
#include <string>

#include "platform/os/socket.h"
#include "tq_os/tqthread.h"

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

// Every direct link starts with this primer, sent before any record (21
// bytes, no terminating zero). Loopback and adopted links do not.
extern const char kConnectPrimer[];
constexpr int kConnectPrimerBytes = 21;

class CKConnection {
public:
    // Shares the pool (takes a reference).
    CKConnection(int productId, CServerPool* pool);
    // Makes its own pool from a servers.txt (read, defaulted, checksummed).
    CKConnection(int productId, const std::string& serverListPath);
    // Closes the socket and releases the pool.
    virtual ~CKConnection();

    CKConnection(const CKConnection&) = delete;
    CKConnection& operator=(const CKConnection&) = delete;

    // A transport is open (and no send has failed on it).
    bool IsConnected() const;

    // Writes all n bytes as one unit. false when there is no socket or the
    // send fails; a failed send shuts the socket down (see Threads).
    bool Send(const void* data, int n);

    // One receive of up to n bytes. 0 when there is no socket or the peer
    // closed (the socket is then closed); a negative result when nothing
    // could be read. A hard error closes the socket as well.
    int Receive(void* buffer, int n);

    // true when data (or a hang-up) is waiting, and at once when there is no
    // socket, so that the next Receive finds the link down.
    bool WaitReadable(int ms);

    // Closes the socket after a failed send shut it down.
    void CloseIfBroken();

    // Closes the transport ("CloseConnection() called" is traced).
    void CloseConnection();

    // Closes the current transport and keeps s. 3 when s is -1, else 0.
    int AdoptSocket(platform::Socket s);

    // Opens a TCP link to addr (timeoutMs > 0: gives up after that long; 0:
    // a blocking connect) and sends the primer. KCONN_OK, or
    // KCONN_CANT_CONNECT when the connect or the primer fails.
    int ConnectDirect(const platform::SockAddrV4& addr, int timeoutMs);

    int GetProductId() const { return m_productId; }
    CServerPool* GetServerPool() const { return m_pPool; }

private:
    bool SendTCP(const void* data, int n);

    int m_productId;
    CServerPool* m_pPool; // one reference held
    std::atomic<platform::Socket> m_socket{platform::kNoSocket};
    std::atomic<bool> m_broken{false}; // a send failed; the socket is shut down
    CTQCritical m_sendLock;            // guards m_socket while a send uses it
};

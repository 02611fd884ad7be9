#include "tq_comm/morv_stun/kconnection.h"

#include <cerrno>
#include <cstring>

#include "tq_comm/morv_stun/serverpool.h"
#include "tq_util/tqtrace.h"

const char kConnectPrimer[] = "CONNECTSERVERHOST\r\n\r\n";
static_assert(sizeof(kConnectPrimer) - 1 == kConnectPrimerBytes, "primer length");

CKConnection::CKConnection(int productId, CServerPool* pool) : m_productId(productId), m_pPool(pool)
{
    if (m_pPool != nullptr)
        m_pPool->AddRef();
}

CKConnection::CKConnection(int productId, const std::string& serverListPath)
    : m_productId(productId), m_pPool(new CServerPool(serverListPath, productId))
{
    m_pPool->Load();
}

CKConnection::~CKConnection()
{
    CloseConnection();
    if (m_pPool != nullptr)
        m_pPool->Release();
}

bool CKConnection::IsConnected() const
{
    return m_socket.load() != platform::kNoSocket && !m_broken.load();
}

bool CKConnection::Send(const void* data, int n)
{
    return SendTCP(data, n);
}

bool CKConnection::SendTCP(const void* data, int n)
{
    if (data == nullptr || n < 0)
        return false;
    m_sendLock.Lock();
    platform::Socket s = m_socket.load();
    if (s == platform::kNoSocket || m_broken.load()) {
        m_sendLock.Unlock();
        return false;
    }
    // The socket may take a record in several chunks; the lock keeps other
    // senders from interleaving theirs.
    const char* p = static_cast<const char*>(data);
    int left = n;
    long result = 0;
    while (left > 0) {
        result = platform::Send(s, p, static_cast<size_t>(left));
        if (result <= 0)
            break;
        p += result;
        left -= static_cast<int>(result);
    }
    if (left > 0) {
        int err = errno;
        DebugTraceError("Error sending data result =%ld GLE=%d %s, bytes to send %d\n", result, err, strerror(err), n);
        // Closing here could pull the descriptor from under the receiving
        // thread; shutting it down wakes that thread, which then closes it.
        platform::ShutdownBoth(s);
        m_broken.store(true);
        m_sendLock.Unlock();
        return false;
    }
    m_sendLock.Unlock();
    return true;
}

int CKConnection::Receive(void* buffer, int n)
{
    platform::Socket s = m_socket.load();
    if (s == platform::kNoSocket)
        return 0;
    long r = platform::Recv(s, buffer, static_cast<size_t>(n));
    if (r == 0) {
        CloseConnection();
        return 0;
    }
    if (r < 0) {
        int err = errno;
        if (err != EAGAIN) { // EWOULDBLOCK is the same value on Linux
            // A reset or another hard error: nothing more will come, and a
            // socket left open would report readable on every wait.
            DebugTraceError("receive failed: %s\n", strerror(err));
            CloseConnection();
        }
        return -1;
    }
    return static_cast<int>(r);
}

bool CKConnection::WaitReadable(int ms)
{
    platform::Socket s = m_socket.load();
    if (s == platform::kNoSocket)
        return true;
    return platform::PollReadable(s, ms) == 1;
}

void CKConnection::CloseIfBroken()
{
    if (m_broken.load())
        CloseConnection();
}

void CKConnection::CloseConnection()
{
    platform::Socket s = m_socket.load();
    if (s == platform::kNoSocket)
        return;
    DebugTrace("CloseConnection() called\n");
    // A send blocked on a peer that no longer reads returns once the socket
    // is shut down; only then can the lock be had.
    platform::ShutdownBoth(s);
    m_sendLock.Lock();
    m_socket.store(platform::kNoSocket);
    m_broken.store(false);
    m_sendLock.Unlock();
    platform::Close(s);
}

int CKConnection::AdoptSocket(platform::Socket s)
{
    CloseConnection();
    m_sendLock.Lock();
    m_socket.store(s);
    m_broken.store(false);
    m_sendLock.Unlock();
    return s == platform::kNoSocket ? 3 : 0;
}

int CKConnection::ConnectDirect(const platform::SockAddrV4& addr, int timeoutMs)
{
    platform::Socket s = platform::OpenTcp();
    if (s == platform::kNoSocket) {
        DebugTraceError("ConnectDirect: no socket\n");
        return KCONN_CANT_CONNECT;
    }
    if (!platform::ConnectTimed(s, addr, timeoutMs)) {
        DebugTraceError("ConnectDirect: connect to %u.%u.%u.%u:%u failed\n", addr.addr[0], addr.addr[1], addr.addr[2],
                        addr.addr[3], platform::NetToHost16(addr.port));
        platform::Close(s);
        return KCONN_CANT_CONNECT;
    }
    if (!platform::SendAll(s, kConnectPrimer, kConnectPrimerBytes)) {
        DebugTraceError("ConnectDirect: primer not sent\n");
        platform::Close(s);
        return KCONN_CANT_CONNECT;
    }
    AdoptSocket(s);
    return KCONN_OK;
}

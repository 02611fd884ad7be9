#include "tq_comm/morv_stun/kconnection.h"

#include <cerrno>
#include <cstring>

#include "tq_comm/morv_stun/rudpclient.h"
#include "tq_comm/morv_stun/serverpool.h"
#include "tq_core/util/tqtrace.h"

const char kConnectPrimer[] = "CONNECTSERVERHOST\r\n\r\n";
static_assert(sizeof(kConnectPrimer) - 1 == kConnectPrimerBytes, "primer length");

CKConnection::CKConnection(int productId, CServerPool* pool)
    : m_productId(productId), m_pPool(pool), m_pPorts(&SystemDatagramPorts())
{
    m_limits.stop = &m_stop;
    m_limits.wake = m_stopWake.Fd();
    m_limits.lookup = &m_lookupCancel;
    if (m_pPool != nullptr)
        m_pPool->AddRef();
}

CKConnection::CKConnection(int productId, const std::string& serverListPath)
    : m_productId(productId), m_pPool(new CServerPool(serverListPath, productId)), m_pPorts(&SystemDatagramPorts())
{
    m_limits.stop = &m_stop;
    m_limits.wake = m_stopWake.Fd();
    m_limits.lookup = &m_lookupCancel;
    m_pPool->Load();
}

CKConnection::~CKConnection()
{
    if (m_job != nullptr) {
        // The thread holds the attempt too; it ends at its next look at the
        // stop flag and frees what is left. Nothing here waits for it.
        m_job->worker.RequestStop();
        m_job.reset();
    }
    CloseConnection();
    if (m_pPool != nullptr)
        m_pPool->Release();
}

std::shared_ptr<CRUDPClient> CKConnection::Reliable() const
{
    std::lock_guard<std::mutex> guard(m_transportLock);
    return m_rudp;
}

bool CKConnection::IsReliableUDP() const
{
    return Reliable() != nullptr;
}

bool CKConnection::IsConnected() const
{
    if (std::shared_ptr<CRUDPClient> r = Reliable())
        return r->IsOpen();
    return m_socket.load() != platform::kNoSocket && !m_broken.load();
}

bool CKConnection::Send(const void* data, int n)
{
    if (std::shared_ptr<CRUDPClient> r = Reliable()) {
        if (data == nullptr || n < 0)
            return false;
        return r->SendUDP(data, size_t(n));
    }
    return SendTCP(data, n);
}

bool CKConnection::SendTCP(const void* data, int n)
{
    if (data == nullptr || n < 0)
        return false;
    CTQLock sending(m_sendLock);
    platform::Socket s = m_socket.load();
    if (s == platform::kNoSocket || m_broken.load())
        return false;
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
        return false;
    }
    return true;
}

int CKConnection::Receive(void* buffer, int n)
{
    if (std::shared_ptr<CRUDPClient> r = Reliable())
        return n > 0 ? int(r->Read(buffer, size_t(n))) : 0;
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
    if (std::shared_ptr<CRUDPClient> r = Reliable()) {
        // The reliable-UDP client's wait has no descriptor to poll beside
        // the wake: it is taken in slices, the wake looked at between them.
        int left = ms < 0 ? 0 : ms;
        for (;;) {
            int slice = left < kWakeSliceMs ? left : kWakeSliceMs;
            if (r->WaitData(uint32_t(slice)))
                return true;
            left -= slice;
            if (m_readerWake.Drain() || left <= 0)
                return false;
        }
    }
    platform::Socket s = m_socket.load();
    if (s == platform::kNoSocket)
        return true;
    if (platform::PollEitherReadable(s, m_readerWake.Fd(), ms) == s)
        return true;
    m_readerWake.Drain();
    return false;
}

bool CKConnection::IsReadable() const
{
    if (std::shared_ptr<CRUDPClient> r = Reliable())
        return r->WaitData(0);
    const platform::Socket s = m_socket.load();
    return s != platform::kNoSocket && platform::PollReadable(s, 0) == 1;
}

size_t CKConnection::BytesUnread() const
{
    if (Reliable() != nullptr)
        return 0;
    const platform::Socket s = m_socket.load();
    return s == platform::kNoSocket ? 0 : platform::BytesUnread(s);
}

bool CKConnection::WaitPeerClosed(int ms)
{
    if (std::shared_ptr<CRUDPClient> r = Reliable())
        return r->WaitEnded(uint32_t(ms < 0 ? 0 : ms));
    const platform::Socket s = m_socket.load();
    if (s == platform::kNoSocket || m_broken.load())
        return true;
    // -1: the descriptor went meanwhile (the receiving thread closed the
    // link) or cannot be watched; either way it is no link to wait on.
    return platform::PollPeerClosed(s, ms < 0 ? 0 : ms) != 0;
}

void CKConnection::WakeReader()
{
    m_readerWake.Signal();
}

void CKConnection::CloseIfBroken()
{
    std::shared_ptr<CRUDPClient> r = Reliable();
    if (m_broken.load() || (r != nullptr && !r->IsOpen()))
        CloseConnection();
}

void CKConnection::CloseConnection()
{
    std::shared_ptr<CRUDPClient> r;
    {
        std::lock_guard<std::mutex> guard(m_transportLock);
        r = std::move(m_rudp);
    }
    if (r != nullptr) {
        DebugTrace("CloseConnection() called\n");
        // A sender still inside SendUDP holds its own reference; the client
        // goes when the last one lets go.
        r->Close(true);
        r.reset();
    }
    CloseSocket();
}

void CKConnection::CloseSocket()
{
    platform::Socket s = m_socket.load();
    if (s == platform::kNoSocket)
        return;
    DebugTrace("CloseConnection() called\n");
    // A send blocked on a peer that no longer reads returns once the socket
    // is shut down; only then can the lock be had.
    platform::ShutdownBoth(s);
    std::lock_guard<std::mutex> closing(m_closeLock);
    SetSocket(platform::kNoSocket);
    platform::Close(s);
}

void CKConnection::SetSocket(platform::Socket s)
{
    CTQLock sending(m_sendLock);
    m_socket.store(s);
    m_broken.store(false);
}

int CKConnection::AdoptSocket(platform::Socket s)
{
    CloseConnection();
    SetSocket(s);
    return s == platform::kNoSocket ? 3 : 0;
}

void CKConnection::TakeTransport(CKConnection& from)
{
    if (&from == this)
        return;
    CloseConnection();
    std::shared_ptr<CRUDPClient> r;
    {
        std::lock_guard<std::mutex> guard(from.m_transportLock);
        r = std::move(from.m_rudp);
    }
    platform::Socket s = from.m_socket.exchange(platform::kNoSocket);
    if (from.m_broken.exchange(false) && s != platform::kNoSocket) {
        // A socket whose send failed is no link.
        platform::Close(s);
        s = platform::kNoSocket;
    }
    SetSocket(s);
    std::lock_guard<std::mutex> guard(m_transportLock);
    m_rudp = std::move(r);
}

void CKConnection::Abort()
{
    if (std::shared_ptr<CRUDPClient> r = Reliable())
        r->Disconnect(RUDP_STATE_CLOSED);
    std::lock_guard<std::mutex> closing(m_closeLock);
    platform::Socket s = m_socket.load();
    if (s != platform::kNoSocket) {
        m_broken.store(true);
        platform::ShutdownBoth(s);
    }
}

int CKConnection::ConnectDirect(const platform::SockAddrV4& addr, int timeoutMs)
{
    m_failure = CONNECT_FAILED_NONE;
    platform::Socket s = platform::OpenTcp();
    if (s == platform::kNoSocket) {
        DebugTraceError("ConnectDirect: no socket\n");
        m_failure = CONNECT_FAILED_OTHER;
        return KCONN_CANT_CONNECT;
    }
    if (!platform::ConnectTimed(s, addr, timeoutMs)) {
        m_failure = ConnectFailureFromErrno(errno);
        DebugTraceError("ConnectDirect: connect to %u.%u.%u.%u:%u failed\n", addr.addr[0], addr.addr[1], addr.addr[2],
                        addr.addr[3], platform::NetToHost16(addr.port));
        platform::Close(s);
        return KCONN_CANT_CONNECT;
    }
    int sendErrno = 0;
    if (!AdoptWithPrimer(s, &sendErrno)) {
        m_failure = ConnectFailureFromErrno(sendErrno);
        return KCONN_CANT_CONNECT;
    }
    return KCONN_OK;
}

bool CKConnection::AdoptWithPrimer(platform::Socket s, int* sendErrno)
{
    if (!platform::SendAll(s, kConnectPrimer, kConnectPrimerBytes)) {
        if (sendErrno != nullptr)
            *sendErrno = errno;
        DebugTraceError("ConnectDirect: primer not sent\n");
        platform::Close(s);
        return false;
    }
    AdoptSocket(s);
    return true;
}

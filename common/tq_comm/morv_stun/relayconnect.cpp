// CKConnection: the relay set-up (NAT probe, FIND and its three paths) and
// the connect thread. The transport half is in kconnection.cpp.
#include "tq_comm/morv_stun/kconnection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tq_comm/morv_stun/relaypackets.h"
#include "tq_comm/morv_stun/rudpclient.h"
#include "tq_comm/morv_stun/serverpool.h"
#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"

namespace {

std::atomic<int> g_networkState{NETSTATE_UNKNOWN};

// Stack of "ConnectThread".
constexpr size_t kConnectThreadStack = 256 * 1024;
// Longest progress line: the texts with a system name of 255 characters.
constexpr size_t kProgressLine = 512;
// Most dots behind "Creating Connection".
constexpr int kMaxHelloDots = 32;

void Report(CConnectionListener* listener, const char* text, int replace = 0)
{
    if (listener != nullptr)
        listener->OnConnectProgress(text, replace);
}

// Passes lines on while the attempt has not been stopped: a stopped attempt
// reports nothing more, whoever listens.
class ForwardUnlessStopped : public CConnectionListener {
public:
    ForwardUnlessStopped(const std::atomic<bool>& stop, CConnectionListener* to) : m_stop(stop), m_to(to) {}
    void OnConnectProgress(const char* text, int replace) override
    {
        if (!m_stop.load() && m_to != nullptr)
            m_to->OnConnectProgress(text, replace);
    }

private:
    const std::atomic<bool>& m_stop;
    CConnectionListener* m_to;
};

bool WaitOver(const RelayLimits& limits)
{
    return limits.Stopped() || limits.Expired();
}

// Asks one server of the pool for the public address of the port.
// 0 answered (*out), 1 no such server or the request did not go out,
// 2 no answer, 3 the server reported another list, which was fetched from
// it and replaced the pool's. With mayReload false another checksum is
// taken as an answer.
int QueryPublicAddress(int productId, CDatagramPort& port, CServerPool* pool, int index, platform::SockAddrV4* out,
                       CConnectionListener* listener, const RelayLimits& limits, bool mayReload)
{
    ServerEntry* entry = pool->GetEntry(index);
    if (entry == nullptr)
        return 1;
    platform::SockAddrV4 server;
    if (!ResolveServerEntry(entry, limits.lookup) || !GetServerAddress(*entry, &server)) {
        DebugTraceError("Error Sending packet to server (%s has no address)\n", entry->host);
        return 1;
    }
    uint8_t request[kAddrRequestBytes];
    size_t requestLen = BuildAddrRequest(productId, request);
    uint8_t buffer[kRelayReceiveBytes];
    for (int attempt = 0; attempt < kRelayAskTries && !WaitOver(limits); ++attempt) {
        if (port.SendTo(request, requestLen, server) != long(requestLen)) {
            DebugTraceError("Error Sending packet to server\n");
            Report(listener, "Error Sending packet to server");
            return 1;
        }
        const uint32_t stepDeadline = TQGetTickCount() + kRelayAskMs;
        for (;;) {
            size_t n = 0;
            int r = ReceiveFromUntil(port, server, stepDeadline, limits, buffer, sizeof buffer, &n);
            if (r == RELAY_WAIT_RECV_ERROR) {
                DebugTraceError("Bad read from server\n");
                Report(listener, "Bad read from server");
                return 2;
            }
            if (r != RELAY_WAIT_DATAGRAM)
                break;
            if (buffer[0] != STUN_ADDR_REPLY)
                continue;
            RelayReply reply;
            int check = ParseRelayReply(buffer, n, false, &reply);
            if (check != RELAY_REPLY_OK) {
                DebugTraceError("address reply of %zu bytes refused (check %d)\n", n, check);
                continue;
            }
            if (reply.checksum != pool->GetChecksum() && mayReload) {
                Report(listener, "Loading Server List");
                pool->FetchList(port, server, productId, listener, limits);
                return 3;
            }
            if (reply.checksum != pool->GetChecksum())
                DebugTraceError("server %d still reports list checksum %u (ours %u); its answer is taken\n", index,
                                reply.checksum, pool->GetChecksum());
            *out = reply.address;
            return 0;
        }
    }
    return 2;
}

// What a failed relay set-up tells the user.
int FailureOfResult(int result, int sendErrno, bool stopped)
{
    if (stopped)
        return CONNECT_FAILED_STOPPED;
    switch (result) {
    case KCONN_OK:
        return CONNECT_FAILED_NONE;
    case KCONN_NO_SERVER:
        // The relay server's name could not be looked up: the network is
        // missing only when nothing leads off the machine.
        return platform::HasRouteOffMachine() ? CONNECT_FAILED_RELAY : CONNECT_FAILED_NO_NETWORK;
    case KCONN_NO_SERVER_RESPONSE:
        if (sendErrno == ENETUNREACH || sendErrno == ENETDOWN)
            return CONNECT_FAILED_NO_NETWORK;
        return CONNECT_FAILED_RELAY;
    case KCONN_NOT_LOCATED:
        return CONNECT_FAILED_OFFLINE;
    case KCONN_NO_CONTROLLER_RESPONSE:
    case KCONN_CANT_CONNECT:
        return CONNECT_FAILED_NO_ANSWER;
    default:
        return CONNECT_FAILED_OTHER;
    }
}

} // namespace

int ConnectFailureFromErrno(int err)
{
    switch (err) {
    case ECONNREFUSED:
    case ECONNRESET:
        return CONNECT_FAILED_REFUSED;
    case ENETUNREACH:
    case ENETDOWN:
        return CONNECT_FAILED_NO_NETWORK;
    default:
        // Timed out, host unreachable or down: nothing answered.
        return CONNECT_FAILED_NO_ANSWER;
    }
}

int GetProgramNetworkState()
{
    return g_networkState.load();
}

void SetProgramNetworkState(int state)
{
    g_networkState.store(state);
}

int GetClientNetworkState(CServerPool* pool, CConnectionListener* listener)
{
    return GetClientNetworkState(pool, listener, RelayLimits{}, SystemDatagramPorts());
}

int GetClientNetworkState(CServerPool* pool, CConnectionListener* listener, const RelayLimits& limits,
                          CDatagramPortFactory& ports, int productId)
{
    if (pool == nullptr)
        return NETSTATE_UNKNOWN;
    if (pool->GetCount() > 0 && !ResolveServerEntry(pool->GetEntry(0), limits.lookup))
        return NETSTATE_UNKNOWN;
    std::unique_ptr<CDatagramPort> port = ports.Open();
    if (port == nullptr) {
        DebugTraceError("ERROR: Could not make a socket\n");
        Report(listener, "ERROR: Could not make a socket");
        return NETSTATE_UNKNOWN;
    }
    // Two answers over one socket: the servers see the same local port, so
    // what they report tells whether the NAT keeps it.
    platform::SockAddrV4 answers[2];
    int got = 0;
    int reloads = 0;
    for (int server = 0; got < 2;) {
        if (server >= pool->GetCount() || WaitOver(limits))
            return NETSTATE_SERVER_ERROR;
        platform::SockAddrV4 address;
        int r =
            QueryPublicAddress(productId, *port, pool, server, &address, listener, limits, reloads < kMaxListReloads);
        if (r == 0) {
            answers[got++] = address;
            ++server;
        } else if (r == 3) {
            // A new list: start again from its first server.
            ++reloads;
            got = 0;
            server = 0;
        } else {
            ++server;
        }
    }
    return answers[0].port == answers[1].port ? NETSTATE_SAME_PORT : NETSTATE_PORT_CHANGES;
}

// ---------------------------------------------------------------------------
// CKConnection: the relay connect

void CKConnection::Progress(CConnectionListener* listener, const char* text, int replace)
{
    if (!m_stop.load())
        Report(listener, text, replace);
}

void CKConnection::RequestStop()
{
    std::lock_guard<std::mutex> guard(m_listenerLock);
    m_stop.store(true);
    m_stopWake.Signal();
    m_lookupCancel.Cancel();
}

void CKConnection::OnConnectProgress(const char* text, int replace)
{
    std::lock_guard<std::mutex> guard(m_listenerLock);
    if (!m_stop.load() && m_pListener != nullptr)
        m_pListener->OnConnectProgress(text, replace);
}

void CKConnection::SetPortFactory(CDatagramPortFactory* ports)
{
    m_pPorts = ports != nullptr ? ports : &SystemDatagramPorts();
}

bool CKConnection::ConnectByName(CConnectionListener* caller, const char* name)
{
    ForwardUnlessStopped listener(m_stop, caller);
    CloseConnection();
    if (name == nullptr)
        name = "";

    // The whole attempt's deadline; the steps below see it through m_limits.
    m_limits.hasDeadline = true;
    m_limits.deadline = TQGetTickCount() + uint32_t(m_connectDeadlineMs);

    m_failure = CONNECT_FAILED_NONE;
    m_sendErrno = 0;
    char line[kProgressLine];
    std::snprintf(line, sizeof line, "Starting Connection to '%s'", name);
    Report(&listener, line);
    if (!m_pPool->HasRelayService()) {
        // Nothing to ask: the list holds the built-in placeholder alone.
        Report(&listener, "No relay service is set up in servers.txt");
        m_failure = CONNECT_FAILED_NO_RELAY;
        m_limits.hasDeadline = false;
        return false;
    }
    Report(&listener, "Discovering Network...");

    int state = GetClientNetworkState(m_pPool, &listener, m_limits, *m_pPorts, m_productId);
    std::snprintf(line, sizeof line, "Client Network State = %d", state);
    Report(&listener, line);
    bool ok = false;
    if (!m_stop.load()) {
        SetProgramNetworkState(state);
        Report(&listener, ClientNetworkStateText(state));
        int result = FindWith(state, name, &listener, 0);
        ok = result == KCONN_OK;
        if (!ok)
            Report(&listener, ConnectResultText(result));
        m_failure = FailureOfResult(result, m_sendErrno, m_stop.load());
    } else {
        m_failure = CONNECT_FAILED_STOPPED;
    }
    m_limits.hasDeadline = false;
    return ok;
}

int CKConnection::Find(int state, const char* name, CConnectionListener* caller)
{
    ForwardUnlessStopped listener(m_stop, caller);
    return FindWith(state, name, &listener, 0);
}

int CKConnection::FindWith(int state, const char* name, CConnectionListener* listener, int fallbacks)
{
    m_pPool->ClearResolved();
    ServerEntry* entry = m_pPool->GetServerForSystem(name, m_limits.lookup);
    platform::SockAddrV4 server;
    if (entry == nullptr || !GetServerAddress(*entry, &server)) {
        Report(listener, "Error: Cannot find STUN server for system");
        return KCONN_NO_SERVER;
    }
    // The entry may change under a list reload later on; keep what is used.
    const ServerEntry serverEntry = *entry;
    std::unique_ptr<CDatagramPort> port = m_pPorts->Open();
    if (port == nullptr) {
        Report(listener, "Internal Network Error");
        return KCONN_INTERNAL_ERROR;
    }
    uint8_t packet[kFindRequestBytes];
    size_t packetLen = BuildFindRequest(state == NETSTATE_SAME_PORT ? STUN_FIND : STUN_FIND_RELAYED, name, packet);
    char line[kProgressLine];
    std::snprintf(line, sizeof line, "Using STUN Server: %s", serverEntry.name);
    Report(listener, line);

    uint8_t buffer[kRelayReceiveBytes];
    for (int attempt = 0; attempt < kRelayAskTries && !WaitOver(m_limits); ++attempt) {
        long sent = port->SendTo(packet, packetLen, server);
        if (sent != long(packetLen)) {
            m_sendErrno = errno;
            std::snprintf(line, sizeof line, "ERROR: Trying to send %d bytes to server (result %ld)", int(packetLen),
                          sent);
            Report(listener, line);
            return KCONN_NO_SERVER_RESPONSE;
        }
        const uint32_t stepDeadline = TQGetTickCount() + kRelayAskMs;
        for (;;) {
            size_t n = 0;
            int r = ReceiveFromUntil(*port, server, stepDeadline, m_limits, buffer, sizeof buffer, &n);
            if (r == RELAY_WAIT_STOPPED)
                return KCONN_INTERNAL_ERROR;
            if (r == RELAY_WAIT_RECV_ERROR) {
                DebugTraceError("Bad read from server\n");
                Report(listener, "Bad read from server");
            }
            if (r != RELAY_WAIT_DATAGRAM)
                break;
            RelayReply reply;
            int check = ParseRelayReply(buffer, n, false, &reply);
            if (check != RELAY_REPLY_OK) {
                if (check != RELAY_REPLY_NOT_A_REPLY)
                    DebugTraceError("FIND reply of %zu bytes, kind %u, refused (check %d)\n", n, buffer[0], check);
                continue;
            }
            switch (reply.kind) {
            case STUN_FIND_DIRECT: {
                platform::Socket s = platform::kNoSocket;
                int c = ConnectTcpWithin(reply.address, kRelayDirectConnectMs, m_limits, &s);
                if (c == RELAY_CONNECT_STOPPED)
                    return KCONN_INTERNAL_ERROR;
                if (c != RELAY_CONNECT_OK)
                    return KCONN_CANT_CONNECT;
                return AdoptWithPrimer(s) ? KCONN_OK : KCONN_CANT_CONNECT;
            }
            case STUN_FIND_TURN:
                std::snprintf(line, sizeof line, "TURN: (sid:%d)", int32_t(tqbytes::GetLE32(reply.sessionId)));
                Report(listener, line);
                return ConnectTURN(serverEntry.addr, serverEntry.addrLen, serverEntry.family, reply.turnPort,
                                   reply.sessionId, listener);
            case STUN_FIND_ACK: {
                Report(listener, "Found Target System");
                int result = Hello(reply.address, std::move(port), listener);
                if (result == KCONN_OK || m_stop.load())
                    return result;
                Report(listener, "FAILED: Trying TURN");
                // A controller that did not answer the hole punching may
                // still be reached through the relay: ask again as if the
                // ports changed (kind 12). Once.
                if (state == NETSTATE_SAME_PORT && fallbacks == 0)
                    return FindWith(NETSTATE_PORT_CHANGES, name, listener, fallbacks + 1);
                return result;
            }
            case STUN_FIND_NACK:
                RelayPause(*port, kFindNackPauseMs, m_limits);
                Report(listener, "Controller is not active with STUN server");
                return KCONN_NOT_LOCATED;
            default:
                break; // other kinds are no answer to a FIND
            }
        }
    }
    if (m_stop.load())
        return KCONN_INTERNAL_ERROR;
    Report(listener, "No response from STUN server");
    return KCONN_NO_SERVER_RESPONSE;
}

int CKConnection::ConnectTURN(const void* address, int addrLen, int family, uint16_t turnPort,
                              const uint8_t sessionId[4], CConnectionListener* listener)
{
    if (address == nullptr || addrLen <= 0 || addrLen > 128)
        return KCONN_INTERNAL_ERROR;
    if (family != platform::kFamilyIPv4 || addrLen < int(sizeof(platform::SockAddrV4))) {
        DebugTraceError("TURN: address family %d (%d bytes) is not IPv4\n", family, addrLen);
        return KCONN_INTERNAL_ERROR;
    }
    platform::SockAddrV4 server;
    std::memcpy(&server, address, sizeof server);
    server.port = platform::HostToNet16(turnPort);
    platform::Socket s = platform::kNoSocket;
    int c = ConnectTcpWithin(server, kSessionTurnConnectMs, m_limits, &s);
    if (c == RELAY_CONNECT_STOPPED)
        return KCONN_INTERNAL_ERROR;
    if (c != RELAY_CONNECT_OK) {
        Progress(listener, "Cannot connect to STUN server for TURN session");
        return KCONN_NO_SERVER_RESPONSE;
    }
    // The relay server pairs the stream with the controller's by the
    // session id; no primer follows.
    if (!platform::SendAll(s, sessionId, 4)) {
        platform::Close(s);
        Progress(listener, "Cannot send init packet to STUN server for TURN session");
        return KCONN_NO_SERVER_RESPONSE;
    }
    AdoptSocket(s);
    return KCONN_OK;
}

int CKConnection::Hello(const platform::SockAddrV4& peer, std::unique_ptr<CDatagramPort> port,
                        CConnectionListener* listener)
{
    if (port == nullptr)
        return KCONN_INTERNAL_ERROR;
    const uint8_t hello = STUN_HELLO;
    uint8_t buffer[kRelayReceiveBytes];
    char line[64] = "Creating Connection";
    const size_t base = std::strlen(line);
    int dots = 0;
    for (int attempt = 0; attempt < kHelloTries && !WaitOver(m_limits); ++attempt) {
        if (port->SendTo(&hello, 1, peer) != 1) {
            Progress(listener, "Error Sending packet to target");
            return KCONN_NO_CONTROLLER_RESPONSE;
        }
        const uint32_t stepDeadline = TQGetTickCount() + kHelloWaitMs;
        for (;;) {
            // One dot more per wait, in place after the first.
            int replace = dots > 0 ? 1 : 0;
            if (dots < kMaxHelloDots)
                line[base + dots++] = '.';
            line[base + dots] = 0;
            Progress(listener, line, replace);

            size_t n = 0;
            int r = ReceiveFromUntil(*port, peer, stepDeadline, m_limits, buffer, sizeof buffer, &n);
            if (r == RELAY_WAIT_STOPPED)
                return KCONN_INTERNAL_ERROR;
            if (r == RELAY_WAIT_RECV_ERROR) {
                // The next hello follows; waiting on a failing socket would
                // only spin until the deadline.
                Progress(listener, "Waiting for Response...");
                break;
            }
            if (r != RELAY_WAIT_DATAGRAM)
                break;
            if (buffer[0] != STUN_HELLO_ACK)
                continue;

            // The hole is open: the link runs over this socket from here.
            auto client = std::make_shared<CRUDPClient>(port->Release(), peer, false);
            // Only a peer that took the path's parameters can carry the
            // link; without its acknowledgement the two sides would cut the
            // stream differently.
            if (!client->SyncParams(PunchedPathParams(), &m_stop))
                return m_stop.load() ? KCONN_INTERNAL_ERROR : KCONN_NO_CONTROLLER_RESPONSE;
            if (!client->StartRXThread()) {
                DebugTraceError("Hello: the receive thread did not start\n");
                return KCONN_INTERNAL_ERROR;
            }
            CloseConnection();
            {
                std::lock_guard<std::mutex> guard(m_transportLock);
                m_rudp = std::move(client);
            }
            Progress(listener, "UDP Connect OK");
            return KCONN_OK;
        }
    }
    if (m_stop.load())
        return KCONN_INTERNAL_ERROR;
    Progress(listener, "STUN connection timeout, no response from controller");
    return KCONN_NO_CONTROLLER_RESPONSE;
}

// ---------------------------------------------------------------------------
// The connect thread

uint32_t CKConnection::ConnectThreadProc(void* param)
{
    ThreadStartHook();
    std::shared_ptr<ConnectJob> job;
    {
        auto* handed = static_cast<std::shared_ptr<ConnectJob>*>(param);
        job = std::move(*handed);
        delete handed;
    }
    // The worker reports to itself; it passes the lines on to the starter's
    // listener until stopped.
    job->worker.ConnectByName(&job->worker, job->name.c_str());
    job->done.store(true);
    return 0;
}

bool CKConnection::StartConnectThread(const char* name, CConnectionListener* listener)
{
    if (name == nullptr || name[0] == 0 || std::strlen(name) > size_t(kMaxRelayNameBytes))
        return false;
    if (m_job != nullptr && !m_job->done.load())
        return false;
    if (m_stop.load())
        return false;
    auto job = std::make_shared<ConnectJob>(m_productId, m_pPool);
    job->name = name;
    job->worker.m_pListener = listener;
    job->worker.m_pPorts = m_pPorts;
    job->worker.m_connectDeadlineMs = m_connectDeadlineMs;
    m_job = job;
    auto* share = new std::shared_ptr<ConnectJob>(job);
    m_thread.Start(&CKConnection::ConnectThreadProc, share, kConnectThreadStack, "ConnectThread");
    // A thread that ran sets `done` before it ends, so a thread that is
    // neither running nor done never started and never took its share.
    if (!m_thread.IsRunning() && !job->done.load()) {
        DebugTraceError("ConnectThread did not start\n");
        delete share;
        m_job.reset();
        return false;
    }
    return true;
}

void CKConnection::StopConnectThread()
{
    std::shared_ptr<ConnectJob> job = std::move(m_job);
    if (job == nullptr)
        return;
    job->worker.RequestStop();
    if (!m_thread.WaitForExit(kConnectThreadStopMs))
        DebugTraceError("ConnectThread still runs %d ms after the stop; it ends on its own\n", kConnectThreadStopMs);
    // A link made just before the stop is dropped with the attempt.
}

int CKConnection::GetThreadResult()
{
    if (m_job != nullptr) {
        if (!m_job->done.load())
            return 0;
        TakeTransport(m_job->worker);
        m_failure = m_job->worker.m_failure.load();
        m_job.reset();
    }
    return IsConnected() ? 1 : 2;
}

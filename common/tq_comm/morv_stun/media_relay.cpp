#include "tq_comm/morv_stun/media_relay.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "tq_comm/morv_stun/kconnection.h"
#include "tq_comm/morv_stun/relaypackets.h"
#include "tq_comm/morv_stun/relayport.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"

namespace {

std::mutex g_tableLock; // guards g_table
RelayServerTable g_table{};

std::atomic<int> g_replyWaitMs{1000};
std::atomic<int> g_tries{5};

// The record's address, when it is one this viewer can use.
bool RecordAddress(const RelayServerRecord& r, platform::SockAddrV4* out)
{
    if (r.family != platform::kFamilyIPv4 || r.addrLen != int32_t(sizeof(platform::SockAddrV4)))
        return false;
    std::memcpy(out, r.addr, sizeof(*out));
    return out->family == platform::kFamilyIPv4;
}

bool SameAddress(const platform::SockAddrV4& a, const platform::SockAddrV4& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool IsRelayed(const RelayPathPair& pair)
{
    return !SameAddress(pair.via, pair.target);
}

// Asks one server for the public address of the port: up to `tries`
// requests, each followed by a wait for its reply. Only the server's own
// datagrams are taken.
bool AskPublicAddress(CDatagramPort& port, const platform::SockAddrV4& server, platform::SockAddrV4* out)
{
    uint8_t request[kAddrRequestBytes];
    size_t requestLen = BuildAddrRequest(0, request);
    uint8_t buffer[kRelayReceiveBytes];
    const int tries = g_tries.load();
    for (int i = 0; i < tries; ++i) {
        if (port.SendTo(request, requestLen, server) != long(requestLen))
            return false;
        const uint32_t deadline = TQGetTickCount() + uint32_t(g_replyWaitMs.load());
        for (;;) {
            size_t n = 0;
            int r = ReceiveFromUntil(port, server, deadline, RelayLimits{}, buffer, sizeof buffer, &n);
            if (r == RELAY_WAIT_RECV_ERROR)
                return false;
            if (r != RELAY_WAIT_DATAGRAM)
                break; // silent: the next try
            if (n >= 1 + kRelayAddressBytes && buffer[0] == STUN_ADDR_REPLY && DecodeRelayAddress(buffer + 1, out))
                return true;
        }
    }
    return false;
}

// The NAT probe over the table's servers, in order: 4 when two of them saw
// the same public port, 5 when they saw different ones, 6 when fewer than
// two answered, 0 without a socket.
int ProbeOverTable(const RelayServerTable& table)
{
    CUdpPort port;
    if (!port.IsOpen())
        return NETSTATE_UNKNOWN;
    platform::SockAddrV4 answers[2];
    int got = 0;
    for (int i = 0; i < table.count && got < 2; ++i) {
        platform::SockAddrV4 server;
        if (RecordAddress(table.servers[i], &server) && AskPublicAddress(port, server, &answers[got]))
            ++got;
    }
    if (got < 2)
        return NETSTATE_SERVER_ERROR;
    return answers[0].port == answers[1].port ? NETSTATE_SAME_PORT : NETSTATE_PORT_CHANGES;
}

} // namespace

void SetRelayServerTable(const void* table)
{
    if (table == nullptr)
        return;
    std::lock_guard<std::mutex> guard(g_tableLock);
    std::memcpy(&g_table, table, sizeof g_table);
}

void ClearRelayServerTable()
{
    std::lock_guard<std::mutex> guard(g_tableLock);
    std::memset(&g_table, 0, sizeof g_table);
}

RelayServerTable GetRelayServerTable()
{
    std::lock_guard<std::mutex> guard(g_tableLock);
    return g_table;
}

void SetRelayPathWaits(int replyMs, int tries)
{
    g_replyWaitMs.store(replyMs);
    g_tries.store(tries);
}

int OpenRelayPath(RelayPathPair* pair)
{
    if (pair == nullptr)
        return -1;
    const RelayServerTable table = GetRelayServerTable();
    if (table.count <= 0 || table.count > kRelayTableMaxServers) {
        DebugTraceError("Bad server count\n");
        return -1;
    }
    if (table.active < 0 || table.active >= table.count) {
        DebugTraceError("Bad server index %d\n", table.active);
        return -1;
    }
    if (GetProgramNetworkState() == NETSTATE_UNKNOWN)
        SetProgramNetworkState(ProbeOverTable(table));

    CUdpPort port;
    if (!port.IsOpen())
        return -1;
    platform::SockAddrV4 active;
    const bool activeUsable = RecordAddress(table.servers[table.active], &active);
    platform::SockAddrV4 publicAddress;
    if (GetProgramNetworkState() == NETSTATE_SAME_PORT) {
        // The NAT keeps the port: peers can reach the public address itself,
        // whichever server reported it.
        bool found = activeUsable && AskPublicAddress(port, active, &publicAddress);
        if (!found) {
            DebugTraceError("WARN: Could not get STUN path through default server\n");
            // The active server has had its tries.
            for (int i = 0; i < table.count && !found; ++i) {
                platform::SockAddrV4 server;
                found = i != table.active && RecordAddress(table.servers[i], &server) &&
                        AskPublicAddress(port, server, &publicAddress);
            }
        }
        if (!found)
            return -1;
        pair->via = publicAddress;
        pair->target = publicAddress;
        return port.Release();
    }
    // Otherwise the public port is only good for the server that saw it:
    // everything goes through the active server.
    if (!activeUsable || !AskPublicAddress(port, active, &publicAddress))
        return -1;
    pair->via = active;
    pair->target = publicAddress;
    return port.Release();
}

bool STUN_SendPacket(platform::Socket socket, const void* payload, int length, uint8_t* scratch, size_t scratchSize,
                     const RelayPathPair& own, const RelayPathPair& peer)
{
    if (length <= 0 || payload == nullptr) {
        DebugTraceError("ERROR bad send size in STUN_SendPacket (%d)\n", length);
        return false;
    }
    if (IsRelayed(own) || IsRelayed(peer)) {
        const size_t whole = size_t(length) + kStunRelayOverhead;
        if (scratch == nullptr || scratchSize < whole) {
            DebugTraceError("ERROR scratch of %zu bytes for a relayed send of %d\n", scratchSize, length);
            return false;
        }
        scratch[0] = STUN_RELAY;
        EncodeRelayAddress(peer.target, scratch + 1);
        std::memcpy(scratch + kStunRelayOverhead, payload, size_t(length));
        // The peer's relay server when it has one, else our own.
        const platform::SockAddrV4& to = IsRelayed(peer) ? peer.via : own.via;
        return platform::SendTo(socket, scratch, whole, to) == long(whole);
    }
    return platform::SendTo(socket, payload, size_t(length), peer.via) == long(length);
}

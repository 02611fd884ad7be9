// The relay server list: the servers of the remote-access relay service.
//
// A pool is read from servers.txt in the user's config folder (one server a
// line: display name, host, port), falls back to a built-in default, picks
// the server responsible for a system name and resolves server addresses.
// When a relay server reports a different list checksum, the list it hands
// out replaces the pool's (FetchList) and is written back to the file.
//
// The checksum is a byte sum over the entry records (see UpdateChecksum);
// relay servers compute the same sum over their own list, so the entry
// layout below is part of the protocol and must not change.
//
// Threads: a pool is shared by reference counting between the session, its
// connection object and relay connect attempts; AddRef/Release are safe from
// any thread. Everything else runs on one thread at a time (the thread that
// connects); the entries are not locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/os/name_lookup.h"
#include "platform/os/socket.h"
#include "tq_comm/morv_stun/relayport.h"

class CConnectionListener;
struct RelayReply;

// One relay server. The address cache of the relayed streams copies whole
// records, so the field order and sizes are fixed.
struct ServerEntry {
    char host[128]; // name or dotted IPv4 address, zero-terminated
    int32_t port;
    char name[64];     // display name, zero-terminated
    uint8_t addr[128]; // resolved socket address (zero until resolved)
    int32_t addrLen;   // 0 = not resolved
    int32_t family;    // address family of the resolved address
    char label[40];    // always zero in this viewer
};
static_assert(sizeof(ServerEntry) == 372, "server entry record layout");

// Most servers a list holds; a longer list from a file or a relay server is
// cut to this many.
constexpr int kMaxRelayServers = 32;

// Default list: one entry for the relay service itself.
extern const char kDefaultRelayName[]; // "v!Idirara"
extern const char kDefaultRelayHost[];
constexpr int kDefaultRelayPort = 8500;

class CServerPool {
public:
    // Stores path and product id, starts with the default list (checksum 0
    // until UpdateChecksum). Reference count 1.
    CServerPool(const std::string& path, int productId);

    // The standard start-up sequence: Read, LoadDefaults when the file held
    // no entry, UpdateChecksum.
    void Load();

    // Replaces the entries by the file's; true when at least one was read.
    // A missing file leaves the list as it was.
    bool Read();
    // Writes the file (to a temporary name, renamed into place, mode 0600);
    // false when it cannot be written.
    bool Write() const;
    // Count 1, entry 0 = the default entry.
    void LoadDefaults();
    void UpdateChecksum();
    uint32_t GetChecksum() const { return m_checksum; }

    void AddRef();
    // Drops one reference; deletes the pool at zero.
    void Release();

    int GetCount() const { return m_count; }
    // Null outside 0..count-1.
    ServerEntry* GetEntry(int index);
    const std::string& GetPath() const { return m_path; }
    int GetProductId() const { return m_productId; }

    // Whether any server of the list names a host that can be reached: the
    // built-in entry's placeholder alone (or empty hosts) means no relay
    // service is set up.
    bool HasRelayService() const;

    // Forgets every resolved address so that the next use resolves afresh.
    void ClearResolved();

    // The entry responsible for a system name (8-bit text), resolved; null
    // for an empty list, a null name or an entry that does not resolve
    // (its look-up cancelled by cancel, when given, included).
    ServerEntry* GetServerForSystem(const char* systemName, platform::LookupCancel* cancel = nullptr);

    // Replaces the list by the one the server at `server` hands out, over
    // the caller's UDP port. Only datagrams from that server are taken.
    // true when the whole list arrived (it is then written to the file).
    // A transfer that breaks off after the header leaves the default list.
    bool FetchList(CDatagramPort& port, const platform::SockAddrV4& server, int productId,
                   CConnectionListener* listener, const RelayLimits& limits = RelayLimits{});

    // How long each list request waits for its reply (2000 ms), counted
    // from its send. Tests shorten it.
    void SetReplyWait(int ms);

protected:
    virtual ~CServerPool();

private:
    CServerPool(const CServerPool&) = delete;
    CServerPool& operator=(const CServerPool&) = delete;

    // Sends one list request and waits for its reply: 1 a reply was read
    // into *reply, 0 none came (or the send failed), -1 an entry reply that
    // must not be taken (see ParseRelayReply).
    int Exchange(CDatagramPort& port, const platform::SockAddrV4& server, const uint8_t* request, size_t requestLen,
                 bool listEntry, const RelayLimits& limits, RelayReply* reply);

    int m_productId;
    std::string m_path;
    uint32_t m_checksum = 0;
    ServerEntry m_entries[kMaxRelayServers];
    int m_count = 0;
    std::atomic<int> m_refs{1};
    int m_replyWaitMs = 2000;
};

// Fills the resolved fields of an entry (IPv4 only); true when they are, or
// already were, filled. A host that names no machine (see
// IsUnsetRelayHost) is never looked up. The name is looked up as `kind`
// (the link's unless told: a relay server's); cancel (when given) ends the
// wait for it at once, and the entry stays unresolved.
bool ResolveServerEntry(ServerEntry* entry, platform::LookupCancel* cancel = nullptr,
                        platform::LookupKind kind = platform::LookupKind::kLink);

// An empty host, or a name under the reserved ".invalid" domain (the
// built-in placeholder): no relay server is set up there, and a look-up
// would only leave the machine to be refused.
bool IsUnsetRelayHost(const char* host);

// The resolved address of an entry as an IPv4 record; false when the entry
// holds no resolved IPv4 address.
bool GetServerAddress(const ServerEntry& entry, platform::SockAddrV4* addr);

// Byte-sum checksum of `count` entries, with the resolved fields counted as
// zero (the relay servers sum their lists before any resolution).
uint32_t ServerListChecksum(const ServerEntry* entries, int count);

// The path of servers.txt: the config folder + "/servers.txt".
std::string DefaultServerListPath();

#include "tq_comm/morv_stun/serverpool.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/os/file.h"
#include "tq_core/os/tqfile.h"
#include "platform/os/folders.h"
#include "tq_comm/morv_stun/connlistener.h"
#include "tq_comm/morv_stun/relaypackets.h"
#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"

const char kDefaultRelayName[] = "v!Idirara";
// The relay service's real address is configured in servers.txt (or fetched
// from a relay server). The built-in entry uses a reserved name that never
// resolves, so an unconfigured viewer sends relay traffic nowhere rather than
// to a guessed host on the internet.
const char kDefaultRelayHost[] = "relay.vidirara.invalid";

namespace {

// servers.txt holds at most 32 lines of a name (63), a host (127) and a
// port; 64 KiB leaves room for blank lines and CR LF ends without letting a
// stray large file be read whole.
constexpr size_t kMaxListFileBytes = 64 * 1024;

// Copies at most maxChars characters of text (stopping at a zero byte) into
// a zeroed field of maxChars + 1 bytes or more.
void CopyField(char* field, size_t fieldSize, const char* text, size_t textLen)
{
    memset(field, 0, fieldSize);
    size_t n = textLen < fieldSize - 1 ? textLen : fieldSize - 1;
    size_t i = 0;
    while (i < n && text[i] != 0) {
        field[i] = text[i];
        ++i;
    }
}

// The C library's decimal conversion, clamped to the int range instead of
// overflowing.
int ParseDecimal(const std::string& text)
{
    long v = strtol(text.c_str(), nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// Four decimal numbers of 0-255 joined by three dots, nothing else.
bool IsDottedIPv4(const char* text, uint8_t out[4])
{
    int part = 0;
    int digits = 0;
    int value = 0;
    for (const char* p = text;; ++p) {
        if (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            if (++digits > 3 || value > 255)
                return false;
        } else if (*p == '.' || *p == 0) {
            if (digits == 0 || part > 3)
                return false;
            out[part++] = static_cast<uint8_t>(value);
            digits = 0;
            value = 0;
            if (*p == 0)
                return part == 4;
        } else {
            return false;
        }
    }
}

void Report(CConnectionListener* listener, const char* text)
{
    if (listener != nullptr)
        listener->OnConnectProgress(text, 0);
}

} // namespace

// ---------------------------------------------------------------------------

CServerPool::CServerPool(const std::string& path, int productId) : m_productId(productId), m_path(path)
{
    memset(m_entries, 0, sizeof(m_entries));
    LoadDefaults();
}

CServerPool::~CServerPool() = default;

void CServerPool::Load()
{
    Read();
    if (m_count < 1)
        LoadDefaults();
    UpdateChecksum();
}

void CServerPool::AddRef()
{
    m_refs.fetch_add(1, std::memory_order_relaxed);
}

void CServerPool::Release()
{
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

ServerEntry* CServerPool::GetEntry(int index)
{
    if (index < 0 || index >= m_count)
        return nullptr;
    return &m_entries[index];
}

void CServerPool::LoadDefaults()
{
    ServerEntry& e = m_entries[0];
    memset(&e, 0, sizeof(e));
    CopyField(e.name, sizeof(e.name), kDefaultRelayName, strlen(kDefaultRelayName));
    CopyField(e.host, sizeof(e.host), kDefaultRelayHost, strlen(kDefaultRelayHost));
    e.port = kDefaultRelayPort;
    m_count = 1;
}

void CServerPool::UpdateChecksum()
{
    m_checksum = ServerListChecksum(m_entries, m_count);
}

void CServerPool::ClearResolved()
{
    for (int i = 0; i < m_count; ++i) {
        memset(m_entries[i].addr, 0, sizeof(m_entries[i].addr));
        m_entries[i].addrLen = 0;
        m_entries[i].family = 0;
    }
}

bool CServerPool::HasRelayService() const
{
    for (int i = 0; i < m_count; ++i) {
        char host[sizeof(m_entries[i].host)];
        memcpy(host, m_entries[i].host, sizeof(host));
        host[sizeof(host) - 1] = 0;
        if (!IsUnsetRelayHost(host))
            return true;
    }
    return false;
}

void CServerPool::SetReplyWait(int ms)
{
    m_replyWaitMs = ms;
}

bool CServerPool::Read()
{
    std::string text;
    // One that is no small regular file is kept aside, so that the list
    // fetched later can be written.
    const platform::FileRead result = ReadSettingsOrKeepAside("servers.txt", m_path, &text);
    if (result == platform::FileRead::Missing || result == platform::FileRead::Folder ||
        result == platform::FileRead::NotRegular || result == platform::FileRead::TooLarge)
        return false;
    if (result != platform::FileRead::Ok) {
        DebugTraceError("servers.txt: read failed (%s)\n", m_path.c_str());
        return false;
    }
    if (text.size() > kMaxListFileBytes) {
        DebugTraceError("servers.txt: larger than %zu bytes, the rest is ignored\n", kMaxListFileBytes);
        text.resize(kMaxListFileBytes);
    }

    // CR LF ends read like LF ends.
    std::string clean;
    clean.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        clean.push_back(text[i]);
    }

    m_count = 0;
    size_t start = 0;
    while (start < clean.size()) {
        size_t end = clean.find('\n', start);
        if (end == std::string::npos)
            end = clean.size();
        std::string line = clean.substr(start, end - start);
        start = end + 1;

        size_t c1 = line.find(',');
        if (c1 == std::string::npos)
            continue;
        size_t c2 = line.find(',', c1 + 1);
        if (c2 == std::string::npos)
            continue;
        size_t hostLen = c2 - c1 - 1;
        if (hostLen > sizeof(ServerEntry::host) - 1) {
            // A cut host name would name another machine.
            DebugTraceError("servers.txt: host of %zu characters skipped (at most %zu)\n", hostLen,
                            sizeof(ServerEntry::host) - 1);
            continue;
        }
        if (m_count >= kMaxRelayServers) {
            DebugTraceError("servers.txt: more than %d servers, the rest is ignored\n", kMaxRelayServers);
            break;
        }
        ServerEntry& e = m_entries[m_count];
        memset(&e, 0, sizeof(e));
        // Display names longer than the field are cut.
        CopyField(e.name, sizeof(e.name), line.data(), c1);
        CopyField(e.host, sizeof(e.host), line.data() + c1 + 1, hostLen);
        e.port = ParseDecimal(line.substr(c2 + 1));
        ++m_count;
    }
    return m_count >= 1;
}

bool CServerPool::Write() const
{
    size_t slash = m_path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        platform::MakeFolders(m_path.substr(0, slash));

    std::string text;
    for (int i = 0; i < m_count; ++i) {
        const ServerEntry& e = m_entries[i];
        char line[sizeof(e.name) + sizeof(e.host) + 16];
        int n = snprintf(line, sizeof(line), "%s,%s,%d\n", e.name, e.host, static_cast<int>(e.port));
        if (n > 0)
            text.append(line, static_cast<size_t>(n) < sizeof(line) ? static_cast<size_t>(n) : sizeof(line) - 1);
    }

    std::string tempPath;
    platform::FileHandle h = platform::CreateTempBeside(m_path, true, &tempPath);
    if (h == platform::kNoFile) {
        DebugTraceError("servers.txt: cannot create %s\n", m_path.c_str());
        return false;
    }
    bool ok = platform::WriteFile(h, text.data(), text.size()) == static_cast<int64_t>(text.size());
    ok = platform::CloseFile(h) && ok;
    ok = ok && platform::RenameFile(tempPath, m_path);
    if (!ok) {
        DebugTraceError("servers.txt: cannot write %s\n", m_path.c_str());
        platform::RemoveFile(tempPath);
    }
    return ok;
}

ServerEntry* CServerPool::GetServerForSystem(const char* systemName, platform::LookupCancel* cancel)
{
    if (m_count < 1) {
        DebugTrace("Error: No Servers\n");
        return nullptr;
    }
    if (systemName == nullptr)
        return nullptr;
    // The relay servers spread systems over the list by this sum, with the
    // name's bytes taken as signed values.
    int32_t sum = 0;
    for (const char* p = systemName; *p != 0; ++p)
        sum += static_cast<int8_t>(*p);
    ServerEntry* e = &m_entries[static_cast<uint32_t>(sum) % static_cast<uint32_t>(m_count)];
    if (!ResolveServerEntry(e, cancel)) {
        DebugTrace("Error No address for server %s\n", e->host);
        return nullptr;
    }
    return e;
}

int CServerPool::Exchange(CDatagramPort& port, const platform::SockAddrV4& server, const uint8_t* request,
                          size_t requestLen, bool listEntry, const RelayLimits& limits, RelayReply* reply)
{
    if (port.SendTo(request, requestLen, server) != long(requestLen)) {
        DebugTraceError("Error Sending packet to server\n");
        return 0;
    }
    // One deadline for the whole wait, counted from the send: stray
    // datagrams neither cut it short nor stretch it.
    const uint32_t deadline = TQGetTickCount() + uint32_t(m_replyWaitMs);
    uint8_t buffer[kRelayReceiveBytes];
    for (;;) {
        size_t n = 0;
        int r = ReceiveFromUntil(port, server, deadline, limits, buffer, sizeof buffer, &n);
        if (r == RELAY_WAIT_RECV_ERROR)
            DebugTraceError("Bad read from server\n");
        if (r != RELAY_WAIT_DATAGRAM)
            return 0;
        if (buffer[0] != STUN_LIST_REPLY)
            continue;
        int check = ParseRelayReply(buffer, n, listEntry, reply);
        if (check == RELAY_REPLY_OK)
            return 1;
        DebugTraceError("list reply of %zu bytes refused (check %d)\n", n, check);
        // A broken entry ends the transfer; a short header is waited past.
        if (listEntry)
            return -1;
    }
}

bool CServerPool::FetchList(CDatagramPort& port, const platform::SockAddrV4& server, int productId,
                            CConnectionListener* listener, const RelayLimits& limits)
{
    uint8_t request[kListHeaderRequestBytes];
    RelayReply reply;
    size_t len = BuildListRequest(0, productId, request);
    if (Exchange(port, server, request, len, false, limits, &reply) != 1)
        return false;

    int n = reply.serverCount > uint32_t(kMaxRelayServers) ? kMaxRelayServers : int(reply.serverCount);
    m_count = 0;
    char text[128];
    snprintf(text, sizeof(text), "Found %d Servers", n);
    Report(listener, text);

    for (int i = 1; i <= n; ++i) {
        len = BuildListRequest(i, productId, request);
        if (Exchange(port, server, request, len, true, limits, &reply) != 1) {
            LoadDefaults();
            return false;
        }
        ServerEntry& e = m_entries[i - 1];
        memset(&e, 0, sizeof(e));
        CopyField(e.name, sizeof(e.name), reply.name, sizeof(reply.name));
        CopyField(e.host, sizeof(e.host), reply.host, sizeof(reply.host));
        e.port = reply.port;
        ++m_count;
        snprintf(text, sizeof(text), "Found %s", e.name);
        Report(listener, text);
    }
    UpdateChecksum();
    Write();
    return true;
}

// ---------------------------------------------------------------------------

bool ResolveServerEntry(ServerEntry* entry, platform::LookupCancel* cancel, platform::LookupKind kind)
{
    if (entry == nullptr)
        return false;
    if (entry->addrLen != 0)
        return true;
    platform::SockAddrV4 addr;
    addr.family = platform::kFamilyIPv4;
    addr.port = platform::HostToNet16(static_cast<uint16_t>(entry->port));
    char host[sizeof(entry->host)];
    memcpy(host, entry->host, sizeof(host));
    host[sizeof(host) - 1] = 0;
    if (!IsDottedIPv4(host, addr.addr)) {
        if (IsUnsetRelayHost(host))
            return false;
        if (platform::LookUpIPv4(host, addr.addr, cancel, kind) != platform::LookupResult::kFound)
            return false;
    }
    memset(entry->addr, 0, sizeof(entry->addr));
    memcpy(entry->addr, &addr, sizeof(addr));
    entry->addrLen = sizeof(addr);
    entry->family = platform::kFamilyIPv4;
    return true;
}

bool IsUnsetRelayHost(const char* host)
{
    if (host == nullptr)
        return true;
    size_t n = strlen(host);
    // A fully qualified name may end in a dot.
    if (n > 0 && host[n - 1] == '.')
        --n;
    if (n == 0)
        return true;
    static const char kReserved[] = "invalid";
    const size_t k = sizeof(kReserved) - 1;
    if (n < k || (n > k && host[n - k - 1] != '.'))
        return false;
    for (size_t i = 0; i < k; ++i) {
        char c = host[n - k + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != kReserved[i])
            return false;
    }
    return true;
}

bool GetServerAddress(const ServerEntry& entry, platform::SockAddrV4* addr)
{
    if (addr == nullptr || entry.addrLen != static_cast<int32_t>(sizeof(platform::SockAddrV4)) ||
        entry.family != platform::kFamilyIPv4)
        return false;
    memcpy(addr, entry.addr, sizeof(*addr));
    return true;
}

uint32_t ServerListChecksum(const ServerEntry* entries, int count)
{
    uint32_t sum = 0;
    auto add = [&sum](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i)
            sum += b[i];
    };
    for (int i = 0; i < count && i < kMaxRelayServers; ++i) {
        const ServerEntry& e = entries[i];
        add(e.host, sizeof(e.host));
        uint8_t portBytes[4];
        tqbytes::PutLE32(portBytes, static_cast<uint32_t>(e.port));
        add(portBytes, sizeof(portBytes));
        add(e.name, sizeof(e.name));
        // The resolved fields count as zero; the label's first 36 bytes count.
        add(e.label, 36);
    }
    return sum;
}

std::string DefaultServerListPath()
{
    std::string folder = platform::ConfigFolder();
    if (folder.empty())
        return "servers.txt";
    return folder + "/servers.txt";
}

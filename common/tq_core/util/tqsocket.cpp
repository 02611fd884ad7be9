/*
 * Builds and reads IPv4 socket-address records, turns host text into such a record, and wraps the
 * platform layer's waits, blocking mode and close for plain descriptors. Addresses travel as a u32
 * whose lowest byte is the first number; PackIP and StoreAddress are the two directions of that
 * conversion, and the record and text helpers build on them. ResolveAddress tries the text as a
 * dotted quad, then as a name, then as a name with its own port, and fills the record through
 * InitSockAddr only on success. GetAdapterAddress reads the system's adapters and leaves the
 * choice to SelectAdapterAddress.
 */
#include "tq_core/util/tqsocket.h"

#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqstring.h"
#include "tq_core/util/tqtrace.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The address bytes in network order, the first one lowest.
uint32_t PackIP(const uint8_t b[4])
{
    return tqbytes::GetLE32(b);
}

// The C library's decimal conversion of the text at p, stopping at the first
// character that is not part of the number.
long DecimalAt(const char* p)
{
    return std::strtol(p, nullptr, 10);
}

// "a.b.c.d" or "a.b.c.d:p": three dots, each right after a decimal digit.
bool LooksDottedQuad(const std::string& text)
{
    int dots = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '.')
            continue;
        if (i == 0 || !std::isdigit(static_cast<unsigned char>(text[i - 1])))
            return false;
        ++dots;
    }
    return dots == 3;
}

// Reads the four numbers of a dotted quad, each up to the next '.', ':' or
// the end. A number outside 0-255 fails the parse, so that the text goes to
// the resolver (which refuses it) instead of naming some other host.
bool ParseQuad(const std::string& text, uint8_t out[4])
{
    const char* p = text.c_str();
    for (int k = 0; k < 4; ++k) {
        long v = DecimalAt(p);
        if (v < 0 || v > 255)
            return false;
        out[k] = static_cast<uint8_t>(v);
        if (k == 3)
            break;
        const char* dot = std::strchr(p, '.');
        if (dot == nullptr)
            return false;
        p = dot + 1;
    }
    return true;
}

bool Resolve(const std::string& host, uint16_t port, TQSOCKADDR* record, platform::LookupCancel* cancel,
             platform::LookupKind kind)
{
    uint8_t b[4];
    // A failed or cancelled look-up leaves here before the record is touched.
    if (platform::LookUpIPv4(host.c_str(), b, cancel, kind) != platform::LookupResult::kFound)
        return false;
    InitSockAddr(record, b[0], b[1], b[2], b[3], port);
    return true;
}

} // namespace

void InitSockAddr(TQSOCKADDR* record, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint16_t port)
{
    if (record == nullptr)
        return;
    *record = TQSOCKADDR{};
    record->family = platform::kFamilyIPv4;
    record->port = platform::HostToNet16(port);
    SetSockAddrBytes(b0, b1, b2, b3, record);
}

// Changes the address bytes only, so family and port keep what InitSockAddr put there.
void SetSockAddrBytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, TQSOCKADDR* record)
{
    if (record == nullptr)
        return;
    record->addr[0] = b0;
    record->addr[1] = b1;
    record->addr[2] = b2;
    record->addr[3] = b3;
}

void SetSockAddrIP(uint32_t ip, TQSOCKADDR* record)
{
    if (record != nullptr)
        StoreAddress(record->addr, ip);
}

uint32_t GetSockAddrIP(const TQSOCKADDR& record)
{
    return PackIP(record.addr);
}

uint8_t* StoreAddress(uint8_t out[4], uint32_t ip)
{
    tqbytes::PutLE32(out, ip);
    return out;
}

CTQString FormatIPv4(uint32_t ip)
{
    char text[20];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", int(ip & 255), int((ip >> 8) & 255), int((ip >> 16) & 255),
                  int(ip >> 24));
    CTQString s(text);
    s.MakeWide();
    return s;
}

CTQString FormatSockAddrIP(const TQSOCKADDR& record)
{
    return FormatIPv4(GetSockAddrIP(record));
}

int ResolveAddress(const CTQString& host, uint16_t port, TQSOCKADDR* record, platform::LookupCancel* cancel,
                   platform::LookupKind kind)
{
    if (record == nullptr)
        return 0;
    CTQString copy(host);
    const std::string text = copy.GetAnsi();

    if (LooksDottedQuad(text)) {
        uint8_t b[4];
        uint16_t usePort = port;
        size_t colon = text.rfind(':');
        bool parsed = true;
        if (colon != std::string::npos && colon >= 7) {
            long p = DecimalAt(text.c_str() + colon + 1);
            // An out-of-range port sends the whole text to the resolver; cut to 16 bits, 65537
            // would turn into port 1.
            if (p < 0 || p > 65535)
                parsed = false;
            usePort = static_cast<uint16_t>(p);
        }
        if (parsed && ParseQuad(text, b)) {
            InitSockAddr(record, b[0], b[1], b[2], b[3], usePort);
            return 1;
        }
    }

    if (Resolve(text, port, record, cancel, kind))
        return 1;

    // "name:port": look the name up again with that port.
    size_t colon = text.rfind(':');
    if (colon != std::string::npos && colon >= 6) {
        long p = DecimalAt(text.c_str() + colon + 1);
        if (p > 0 && p <= 65535 && Resolve(text.substr(0, colon), static_cast<uint16_t>(p), record, cancel, kind))
            return 1;
    }
    DebugTrace("tqsocket: cannot resolve \"%s\"\n", text.c_str());
    return 0;
}

bool WaitReadable(int socket, int ms)
{
    return socket >= 0 && platform::PollReadable(socket, ms < 0 ? 0 : ms) == 1;
}

bool WaitWritable(int socket, int ms)
{
    return socket >= 0 && platform::PollWritable(socket, ms < 0 ? 0 : ms) == 1;
}

int WaitForEitherSocket(int a, int b, int ms)
{
    return platform::PollEitherReadable(a, b, ms < 0 ? 0 : ms);
}

bool SetNonBlocking(int socket)
{
    return platform::SetNonBlocking(socket, true);
}

bool SetBlocking(int socket)
{
    return platform::SetNonBlocking(socket, false);
}

void CloseSocket(int socket)
{
    if (socket < 0)
        return;
    platform::ShutdownRead(socket);
    platform::Close(socket);
}

int SelectAdapterAddress(const std::vector<platform::NetInterface>& adapters, int flag, uint32_t* address,
                         uint32_t* mask, uint8_t mac[6])
{
    static const char kPrefix[] = "USBNIC";
    for (const platform::NetInterface& adapter : adapters) {
        // A name shorter than the prefix simply compares unequal.
        bool prefixed = adapter.name.compare(0, sizeof kPrefix - 1, kPrefix) == 0;
        if (prefixed != (flag != 0))
            continue;
        for (const platform::NetInterfaceV4& entry : adapter.ipv4) {
            uint32_t ip = PackIP(entry.addr);
            uint32_t ipMask = PackIP(entry.mask);
            if (mac != nullptr)
                std::memcpy(mac, adapter.hardware, 6);
            // An address in the network that the hardware address spells out
            // (bytes 5, 4, 3, 2, lowest first) does not identify the client.
            uint8_t cmp[4];
            for (int k = 0; k < 4; ++k) {
                uint8_t v = adapter.hardware[5 - k];
                // With hardware bytes 5, 4, 3, 2 equal to 0, 255, 16, 32 the comparison address
                // becomes 1, 2, 16, 32.
                cmp[k] = (v == 0 || v == 255) ? static_cast<uint8_t>(k + 1) : v;
            }
            uint32_t compare = PackIP(cmp);
            if (ip == 0 || (ip & ipMask) == (compare & ipMask))
                continue;
            if (address != nullptr)
                *address = ip;
            if (mask != nullptr)
                *mask = ipMask;
            return 1;
        }
    }
    return 0;
}

int GetAdapterAddress(int flag, uint32_t* address, uint32_t* mask, uint8_t mac[6])
{
    std::vector<platform::NetInterface> adapters;
    // When the list cannot be read, address, mask and mac keep what the caller had in them.
    if (!platform::ListNetInterfaces(&adapters)) {
        DebugTraceError("tqsocket: the adapter list cannot be read\n");
        return 0;
    }
    return SelectAdapterAddress(adapters, flag, address, mask, mac);
}

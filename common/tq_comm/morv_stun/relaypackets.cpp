#include "tq_comm/morv_stun/relaypackets.h"

#include <cstring>

#include "tq_core/util/byteorder.h"

namespace {

// servers.txt separates fields by commas and entries by line ends; a list
// entry holding either would come back from the file as another list.
bool HoldsSeparator(const char* text)
{
    return std::strpbrk(text, ",\r\n") != nullptr;
}

const char* const kStateTexts[] = {
    "Initialize",        "Can't Resolve URL", "UDP RX, OK Network Unknown", "UDP RX FAILED",  "Asymm NAT Detected",
    "Symm NAT Detected", "Server Error",      "Server Error, UDP RX OK",    "Port Forwarded", "UDP Best Route",
    "TCP Best Route",
};

const char* const kResultTexts[] = {
    "OK",
    "Can't resolve server address",
    "No Response from server",
    "No Response from Controller",
    "Could not locate Controller",
    "Internal network error",
    "Can't connect to Controller",
};

} // namespace

void EncodeRelayAddress(const platform::SockAddrV4& address, uint8_t out[kRelayAddressBytes])
{
    std::memset(out, 0, kRelayAddressBytes);
    tqbytes::PutLE16(out, address.family);
    // The port is kept in network order in the record, as in the socket
    // address it comes from.
    std::memcpy(out + 2, &address.port, 2);
    std::memcpy(out + 4, address.addr, 4);
}

bool DecodeRelayAddress(const uint8_t in[kRelayAddressBytes], platform::SockAddrV4* address)
{
    if (tqbytes::GetLE16(in) != platform::kFamilyIPv4)
        return false;
    *address = platform::SockAddrV4();
    address->family = platform::kFamilyIPv4;
    std::memcpy(&address->port, in + 2, 2);
    std::memcpy(address->addr, in + 4, 4);
    return true;
}

size_t BuildAddrRequest(int32_t productId, uint8_t out[kAddrRequestBytes])
{
    out[0] = STUN_ADDR_REQUEST;
    tqbytes::PutLE32(out + 1, uint32_t(productId));
    return kAddrRequestBytes;
}

size_t BuildFindRequest(uint8_t kind, const char* name, uint8_t out[kFindRequestBytes])
{
    std::memset(out, 0, kFindRequestBytes);
    out[0] = kind;
    if (name != nullptr) {
        size_t n = strnlen(name, kFindNameBytes);
        std::memcpy(out + 1, name, n);
    }
    return kFindRequestBytes;
}

size_t BuildStatusQuery(const char* name, uint8_t out[kFindRequestBytes])
{
    return BuildFindRequest(STUN_STATUS_QUERY, name, out);
}

size_t BuildListRequest(int index, int32_t productId, uint8_t out[kListHeaderRequestBytes])
{
    out[0] = STUN_LIST_REQUEST;
    out[1] = uint8_t(index);
    if (index == 0) {
        tqbytes::PutLE32(out + 2, uint32_t(productId));
        return kListHeaderRequestBytes;
    }
    tqbytes::PutLE16(out + 2, uint16_t(productId));
    return kListEntryRequestBytes;
}

int ParseRelayReply(const uint8_t* data, size_t n, bool listEntry, RelayReply* out)
{
    if (data == nullptr || n < 1)
        return RELAY_REPLY_EMPTY;
    RelayReply r;
    r.kind = data[0];
    switch (r.kind) {
    case STUN_FIND_NACK:
    case STUN_HELLO_ACK:
    case STUN_PARAMS_ACK:
        break;
    case STUN_FIND_ACK:
    case STUN_FIND_DIRECT:
    case STUN_ADDR_REPLY: {
        size_t need = r.kind == STUN_ADDR_REPLY ? kAddrReplyBytes : kFindAddressReplyBytes;
        if (n < need)
            return RELAY_REPLY_SHORT;
        if (!DecodeRelayAddress(data + 1, &r.address))
            return RELAY_REPLY_BAD_ADDRESS;
        if (r.kind == STUN_ADDR_REPLY)
            r.checksum = tqbytes::GetLE32(data + 1 + kRelayAddressBytes);
        break;
    }
    case STUN_FIND_TURN:
        if (n < kFindTurnReplyBytes)
            return RELAY_REPLY_SHORT;
        std::memcpy(r.sessionId, data + 1, 4);
        r.turnPort = tqbytes::GetLE16(data + 5);
        break;
    case STUN_LIST_REPLY:
        if (!listEntry) {
            if (n < kListHeaderReplyBytes)
                return RELAY_REPLY_SHORT;
            r.serverCount = tqbytes::GetLE32(data + 5);
            break;
        }
        if (n < kListEntryReplyBytes)
            return RELAY_REPLY_SHORT;
        // Display names are at most 63 characters: a longer one is cut. A
        // host that fills its field has no end, and a cut host would name
        // another machine, so the entry is refused.
        std::memcpy(r.name, data + 1, kListNameField - 1);
        if (std::memchr(data + 1 + kListNameField, 0, kListHostField) == nullptr)
            return RELAY_REPLY_BAD_TEXT;
        std::memcpy(r.host, data + 1 + kListNameField, kListHostField);
        if (HoldsSeparator(r.name) || HoldsSeparator(r.host))
            return RELAY_REPLY_BAD_TEXT;
        r.port = tqbytes::GetLE16(data + 1 + kListNameField + kListHostField);
        break;
    default:
        return RELAY_REPLY_NOT_A_REPLY;
    }
    if (out != nullptr)
        *out = r;
    return RELAY_REPLY_OK;
}

const char* ClientNetworkStateText(int state)
{
    if (state < 0 || state >= int(sizeof kStateTexts / sizeof kStateTexts[0]))
        return "-";
    return kStateTexts[state];
}

const char* ConnectResultText(int result)
{
    if (result < 0 || result >= int(sizeof kResultTexts / sizeof kResultTexts[0]))
        return "-";
    return kResultTexts[result];
}

#include "tq_comm/morv_stun/relaypackets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// 10.1.2.3:40000 as an address record: family 2 little-endian, the port
// and the address in network order, eight zero bytes.
const Bytes kAddressRecord = {2, 0, 0x9C, 0x40, 10, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0};

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes ListEntry(const std::string& name, const std::string& host, uint16_t port)
{
    Bytes d(kListEntryReplyBytes, 0);
    d[0] = STUN_LIST_REPLY;
    std::memcpy(&d[1], name.data(), std::min<size_t>(name.size(), kListNameField));
    std::memcpy(&d[1 + kListNameField], host.data(), std::min<size_t>(host.size(), kListHostField));
    d[193] = uint8_t(port);
    d[194] = uint8_t(port >> 8);
    return d;
}

TEST(RelayRequests, BytesOnTheWire)
{
    uint8_t addr[kAddrRequestBytes];
    ASSERT_EQ(BuildAddrRequest(0x01020304, addr), 5u);
    EXPECT_EQ(Bytes(addr, addr + 5), (Bytes{10, 4, 3, 2, 1}));

    uint8_t find[kFindRequestBytes];
    ASSERT_EQ(BuildFindRequest(STUN_FIND, "home", find), 65u);
    Bytes expected(65, 0);
    expected[0] = 2;
    std::memcpy(&expected[1], "home", 4);
    EXPECT_EQ(Bytes(find, find + 65), expected);
    // A longer name gives its first 64 bytes, without a terminator.
    std::string longName(70, 'n');
    ASSERT_EQ(BuildFindRequest(STUN_FIND_RELAYED, longName.c_str(), find), 65u);
    EXPECT_EQ(find[0], 12);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(find + 1), 64), std::string(64, 'n'));

    uint8_t list[kListHeaderRequestBytes];
    ASSERT_EQ(BuildListRequest(0, 0x01020304, list), 6u);
    EXPECT_EQ(Bytes(list, list + 6), (Bytes{17, 0, 4, 3, 2, 1}));
    ASSERT_EQ(BuildListRequest(7, 0x01020304, list), 4u);
    EXPECT_EQ(Bytes(list, list + 4), (Bytes{17, 7, 4, 3}));
}

TEST(RelayReplies, EveryKindAtItsLengthAndEveryCutShort)
{
    struct Case {
        const char* name;
        Bytes reply;
        bool listEntry;
    };
    const Case cases[] = {
        {"address reply", Join({{11}, kAddressRecord, {0x78, 0x56, 0x34, 0x12}}), false},
        {"find ack", Join({{3}, kAddressRecord}), false},
        {"find direct", Join({{14}, kAddressRecord}), false},
        {"find TURN", {13, 0xEF, 0xBE, 0xAD, 0xDE, 0xBB, 0x05}, false},
        {"find nack", {4}, false},
        {"hello ack", {7}, false},
        {"params ack", {23}, false},
        {"list header", {18, 9, 9, 9, 9, 3, 0, 0, 0}, false},
        {"list entry", ListEntry("North", "relay.example", 8500), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelayReply r;
        ASSERT_EQ(ParseRelayReply(c.reply.data(), c.reply.size(), c.listEntry, &r), RELAY_REPLY_OK);
        EXPECT_EQ(r.kind, c.reply[0]);
        // Trailing bytes are not read.
        Bytes longer = c.reply;
        longer.push_back(0xAA);
        EXPECT_EQ(ParseRelayReply(longer.data(), longer.size(), c.listEntry, nullptr), RELAY_REPLY_OK);
        for (size_t cut = 1; cut < c.reply.size(); ++cut)
            EXPECT_EQ(ParseRelayReply(c.reply.data(), cut, c.listEntry, &r), RELAY_REPLY_SHORT) << cut;
    }
}

TEST(RelayReplies, FieldsAreRead)
{
    RelayReply r;
    Bytes addrReply = Join({{11}, kAddressRecord, {0x78, 0x56, 0x34, 0x12}});
    ASSERT_EQ(ParseRelayReply(addrReply.data(), addrReply.size(), false, &r), RELAY_REPLY_OK);
    EXPECT_EQ(r.address.family, platform::kFamilyIPv4);
    EXPECT_EQ(platform::NetToHost16(r.address.port), 40000);
    EXPECT_EQ(Bytes(r.address.addr, r.address.addr + 4), (Bytes{10, 1, 2, 3}));
    EXPECT_EQ(r.checksum, 0x12345678u);

    Bytes turn = {13, 0xEF, 0xBE, 0xAD, 0xDE, 0xBB, 0x05};
    ASSERT_EQ(ParseRelayReply(turn.data(), turn.size(), false, &r), RELAY_REPLY_OK);
    EXPECT_EQ(Bytes(r.sessionId, r.sessionId + 4), (Bytes{0xEF, 0xBE, 0xAD, 0xDE}));
    EXPECT_EQ(r.turnPort, 1467);

    Bytes header = {18, 9, 9, 9, 9, 40, 0, 0, 0};
    ASSERT_EQ(ParseRelayReply(header.data(), header.size(), false, &r), RELAY_REPLY_OK);
    EXPECT_EQ(r.serverCount, 40u);

    Bytes entry = ListEntry("North", "relay.example", 8500);
    ASSERT_EQ(ParseRelayReply(entry.data(), entry.size(), true, &r), RELAY_REPLY_OK);
    EXPECT_STREQ(r.name, "North");
    EXPECT_STREQ(r.host, "relay.example");
    EXPECT_EQ(r.port, 8500);
    // The same datagram answering a header request is a header.
    ASSERT_EQ(ParseRelayReply(entry.data(), entry.size(), false, &r), RELAY_REPLY_OK);

    // The address round-trips through the record.
    uint8_t record[kRelayAddressBytes];
    EncodeRelayAddress(r.address, record);
    platform::SockAddrV4 back;
    ASSERT_TRUE(DecodeRelayAddress(kAddressRecord.data(), &back));
    EncodeRelayAddress(back, record);
    EXPECT_EQ(Bytes(record, record + 16), kAddressRecord);
}

TEST(RelayReplies, RefusedReplies)
{
    Bytes notIPv4 = kAddressRecord;
    notIPv4[0] = 23; // another family
    Bytes hostFillsField = ListEntry("N", std::string(kListHostField, 'h'), 1);
    struct Case {
        const char* name;
        Bytes reply;
        bool listEntry;
        int expected;
    };
    const Case cases[] = {
        {"empty", {}, false, RELAY_REPLY_EMPTY},
        {"a request kind", {10, 0, 0, 0, 0}, false, RELAY_REPLY_NOT_A_REPLY},
        {"data of the link", {128, 0, 0, 1}, false, RELAY_REPLY_NOT_A_REPLY},
        {"find ack, not IPv4", Join({{3}, notIPv4}), false, RELAY_REPLY_BAD_ADDRESS},
        {"address reply, not IPv4", Join({{11}, notIPv4, {0, 0, 0, 0}}), false, RELAY_REPLY_BAD_ADDRESS},
        {"comma in a host", ListEntry("N", "a,b", 1), true, RELAY_REPLY_BAD_TEXT},
        {"line feed in a name", ListEntry("N\nM", "h", 1), true, RELAY_REPLY_BAD_TEXT},
        {"carriage return in a host", ListEntry("N", "h\r", 1), true, RELAY_REPLY_BAD_TEXT},
        {"host without an end", hostFillsField, true, RELAY_REPLY_BAD_TEXT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseRelayReply(c.reply.data(), c.reply.size(), c.listEntry, nullptr), c.expected);
    }
    // A display name that fills its field is cut to 63 characters.
    RelayReply r;
    Bytes longName = ListEntry(std::string(kListNameField, 'n'), "h", 1);
    ASSERT_EQ(ParseRelayReply(longName.data(), longName.size(), true, &r), RELAY_REPLY_OK);
    EXPECT_EQ(std::string(r.name), std::string(63, 'n'));
}

TEST(RelayTexts, StatesAndResults)
{
    EXPECT_STREQ(ClientNetworkStateText(0), "Initialize");
    EXPECT_STREQ(ClientNetworkStateText(4), "Asymm NAT Detected");
    EXPECT_STREQ(ClientNetworkStateText(5), "Symm NAT Detected");
    EXPECT_STREQ(ClientNetworkStateText(6), "Server Error");
    EXPECT_STREQ(ClientNetworkStateText(10), "TCP Best Route");
    EXPECT_STREQ(ClientNetworkStateText(11), "-");
    EXPECT_STREQ(ClientNetworkStateText(-1), "-");
    EXPECT_STREQ(ConnectResultText(0), "OK");
    EXPECT_STREQ(ConnectResultText(4), "Could not locate Controller");
    EXPECT_STREQ(ConnectResultText(6), "Can't connect to Controller");
    EXPECT_STREQ(ConnectResultText(7), "-");
}

} // namespace

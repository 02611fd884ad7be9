/*
 * Runs a locator against a UDP socket on the loopback network that plays the controller, and
 * checks the reply helpers on replies built by hand. A Find or FindByName call sends a request
 * when one is due and returns false while no fitting reply has come. The fake's Request notes who
 * asked, its Answer sends bytes back there, and a later Find reads them. The broadcast list is
 * checked separately, with the process-wide loopback-only port set for the length of one test.
 */
#include "tq_comm/syslocator.h"

#include "platform/os/clock.h"
#include "platform/os/netif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A controller's locator service on 127.0.0.1 with a free port.
struct FakeLocator {
    platform::Socket s = platform::kNoSocket;
    platform::SockAddrV4 addr;
    platform::SockAddrV4 asker; // where the last request came from

    FakeLocator()
    {
        s = platform::OpenUdp();
        platform::SockAddrV4 any;
        any.family = platform::kFamilyIPv4;
        any.addr[0] = 127;
        any.addr[3] = 1;
        // No port is set, so the system picks one; it has to be read back into addr before a
        // locator can be pointed here.
        EXPECT_TRUE(platform::Bind(s, any));
        EXPECT_TRUE(platform::GetLocalAddress(s, &addr));
    }
    ~FakeLocator() { platform::Close(s); }

    // The next request within ms, or empty.
    Bytes Request(int ms)
    {
        if (platform::PollReadable(s, ms) <= 0)
            return {};
        // Larger than the 8 byte requests, so that a request with extra bytes fails the comparison
        // instead of being cut to fit it.
        Bytes d(64);
        long n = platform::RecvFrom(s, d.data(), d.size(), &asker);
        // A failed receive comes out as empty, the same as a timeout.
        d.resize(n > 0 ? size_t(n) : 0);
        return d;
    }
    // Goes to the sender of the last datagram Request took, so Request must have returned one
    // first.
    void Answer(const Bytes& reply) { platform::SendTo(s, reply.data(), reply.size(), asker); }
};

// Lays out a reply: the type in bytes 0-3, low byte first (18504 gives 48 48 00 00 in hex), the
// address at 4, the port at 8, kind at 10, flags at 11 and the name from 12. The name is cut to
// what is left, 28 bytes of 40 or 168 of 180, and gets no terminator when it fills that; a shorter
// one is followed by the zeros of the fill.
Bytes Reply(size_t size, int32_t type, const std::string& name, uint8_t kind = 7, uint8_t flags = 0)
{
    Bytes r(size, 0);
    for (int i = 0; i < 4; ++i)
        r[i] = uint8_t(uint32_t(type) >> (8 * i));
    if (size >= 12) {
        const uint8_t ip[4] = {192, 168, 1, 20};
        std::memcpy(&r[4], ip, 4);
        r[8] = 0x96; // port 2198, little-endian
        r[9] = 0x08;
        r[10] = kind;
        r[11] = flags;
        std::memcpy(&r[12], name.data(), std::min(name.size(), size - 12));
    }
    return r;
}

const Bytes kFindRequest = {1, 0, 0, 0, 0, 0, 0, 0};
const Bytes kFindByNameRequest = {0x47, 0x48, 0, 0, 0, 0, 0, 0}; // 18503

TEST(SysLocator, BroadcastsAtOnceThenOncePerPeriod)
{
    // Time moves only by AdvanceMs: the first request goes out at 5000, the call at 5299 must send
    // nothing, and the one at 5300 sends again.
    platform::ManualClock clock(5000);
    platform::ScopedClockOverride useClock(&clock);
    FakeLocator fake;
    CSysLocator locator(300, fake.addr);
    uint8_t reply[kLocatorReplySize];

    // How long a caller may wait for replies: to the request after the
    // one the next Find sends.
    EXPECT_EQ(locator.GetMsToNextRequest(), 300u);
    EXPECT_FALSE(locator.Find(reply, 0));
    EXPECT_EQ(fake.Request(1000), kFindRequest);
    EXPECT_EQ(locator.GetMsToNextRequest(), 300u);
    clock.AdvanceMs(299);
    EXPECT_EQ(locator.GetMsToNextRequest(), 1u);
    EXPECT_FALSE(locator.Find(reply, 0));
    EXPECT_TRUE(fake.Request(20).empty());
    clock.AdvanceMs(1);
    // The next request is due now, so the full period is given: the count runs to the one after
    // it, at 5600.
    EXPECT_EQ(locator.GetMsToNextRequest(), 300u);
    EXPECT_FALSE(locator.Find(reply, 0));
    EXPECT_EQ(fake.Request(1000), kFindRequest);

    uint8_t named[kLocatorNamedReplySize];
    clock.AdvanceMs(300);
    EXPECT_FALSE(locator.FindByName(named, 0));
    EXPECT_EQ(fake.Request(1000), kFindByNameRequest);
}

// Sets the loopback-only port for one test, then puts back what was there.
class ScopedLoopbackOnly {
public:
    // The initializer runs before the body, so the old port is read before it is replaced. The
    // destructor restores it even when a failed ASSERT leaves the test early.
    explicit ScopedLoopbackOnly(uint16_t port) : m_saved(GetLocatorLoopbackOnly()) { SetLocatorLoopbackOnly(port); }
    ~ScopedLoopbackOnly() { SetLocatorLoopbackOnly(m_saved); }

private:
    uint16_t m_saved;
};

std::string Text(const platform::SockAddrV4& a)
{
    return std::to_string(a.addr[0]) + "." + std::to_string(a.addr[1]) + "." + std::to_string(a.addr[2]) + "." +
           std::to_string(a.addr[3]) + ":" + std::to_string(platform::NetToHost16(a.port));
}

TEST(SysLocator, BroadcastsReachEveryNetworkAndThisMachine)
{
    // Only the list is made here: nothing is sent.
    ScopedLoopbackOnly broadcasts(0);
    // The order counts, as the lists are compared element by element: the general broadcast, then
    // the interfaces' own as they are listed, then loopback.
    std::vector<std::string> want = {"255.255.255.255:444"};
    std::vector<platform::NetInterface> interfaces;
    ASSERT_TRUE(platform::ListNetInterfaces(&interfaces));
    for (const platform::NetInterface& n : interfaces) {
        for (const platform::NetInterfaceV4& v4 : n.ipv4) {
            platform::SockAddrV4 b;
            b.port = platform::HostToNet16(444);
            for (int i = 0; i < 4; ++i)
                b.addr[i] = uint8_t(v4.addr[i] | ~v4.mask[i]);
            // A last mask byte of 0xFE or 0xFF leaves one host bit or none, so there is no
            // broadcast address apart from the hosts' own.
            const bool pointToPoint = v4.mask[3] >= 0xFE;
            // Two addresses in one subnet share a broadcast address, which is expected once only.
            if (n.up && !pointToPoint && std::find(want.begin(), want.end(), Text(b)) == want.end())
                want.push_back(Text(b));
        }
    }
    want.push_back("127.255.255.255:444");
    std::vector<std::string> got;
    for (const platform::SockAddrV4& d : LocatorDestinations()) {
        EXPECT_EQ(d.family, platform::kFamilyIPv4);
        got.push_back(Text(d));
    }
    EXPECT_EQ(got, want);

    // Another service port (the launcher's discovery) goes to the same
    // places.
    std::vector<std::string> other;
    for (const platform::SockAddrV4& d : LocatorDestinations(1444))
        other.push_back(Text(d));
    for (std::string& w : want)
        w.replace(w.rfind(':'), std::string::npos, ":1444");
    EXPECT_EQ(other, want);
}

TEST(SysLocator, LoopbackOnlyKeepsTheSearchOnThisMachine)
{
    // The fake listens on every address: a socket bound to 127.0.0.1 is
    // not handed broadcasts.
    platform::Socket s = platform::OpenUdp();
    ASSERT_NE(s, platform::kNoSocket);
    platform::SockAddrV4 any;
    any.family = platform::kFamilyIPv4;
    ASSERT_TRUE(platform::Bind(s, any));
    platform::SockAddrV4 bound;
    ASSERT_TRUE(platform::GetLocalAddress(s, &bound));
    const uint16_t port = platform::NetToHost16(bound.port);

    // Must be in place before the list is made and before the locator below sends, since both go
    // by this setting.
    ScopedLoopbackOnly local(port);
    std::vector<platform::SockAddrV4> destinations = LocatorDestinations();
    ASSERT_EQ(destinations.size(), 1u);
    EXPECT_EQ(Text(destinations[0]), "127.255.255.255:" + std::to_string(port));

    // Given no address of its own, the locator sends to the list checked above.
    CSysLocator locator(300);
    uint8_t reply[kLocatorReplySize];
    EXPECT_FALSE(locator.Find(reply, 0));
    ASSERT_EQ(platform::PollReadable(s, 5000), 1);
    Bytes request(64);
    platform::SockAddrV4 asker;
    // A receive error is negative; taken as 0 it leaves the request empty, and the comparison
    // fails rather than the resize.
    request.resize(size_t(std::max(0L, platform::RecvFrom(s, request.data(), request.size(), &asker))));
    EXPECT_EQ(request, kFindRequest);
    EXPECT_EQ(asker.addr[0], 127);
    const Bytes answer = Reply(40, 2, "Local");
    platform::SendTo(s, answer.data(), answer.size(), asker);
    EXPECT_TRUE(locator.Find(reply, 5000));
    EXPECT_EQ(LocatorReplyName(reply, sizeof reply), "Local");
    platform::Close(s);
}

TEST(SysLocator, OnlyRepliesOfTheExactSizeAndTypeCount)
{
    struct Case {
        const char* what;
        bool byName;
        Bytes reply;
        bool found;
    } cases[] = {
        {"find reply", false, Reply(40, 2, "Home"), true},
        {"find reply of another type", false, Reply(40, 3, "Home"), false},
        {"find reply one byte long", false, Reply(41, 2, "Home"), false},
        {"find reply one byte short", false, Reply(39, 2, "Home"), false},
        {"named reply to find", false, Reply(180, 18504, "Home"), false},
        {"named reply", true, Reply(180, 18504, "Home"), true},
        {"find reply to find by name", true, Reply(40, 2, "Home"), false},
        {"named reply of type 2", true, Reply(180, 2, "Home"), false},
        {"named reply too long", true, Reply(181, 18504, "Home"), false},
    };
    for (const Case& k : cases) {
        FakeLocator fake;
        // A new locator for each case has no earlier request to wait out, so its first call sends
        // at once.
        CSysLocator locator(300, fake.addr);
        uint8_t buf[kLocatorNamedReplySize];
        // Filled with a value that is in neither outcome, so that bytes the locator left untouched
        // show up below.
        std::memset(buf, 0xEE, sizeof buf);
        const size_t size = k.byName ? kLocatorNamedReplySize : kLocatorReplySize;
        // The first call broadcasts; the fake answers; the second reads.
        EXPECT_FALSE(k.byName ? locator.FindByName(buf, 0) : locator.Find(buf, 0)) << k.what;
        ASSERT_FALSE(fake.Request(1000).empty()) << k.what;
        fake.Answer(k.reply);
        bool found = k.byName ? locator.FindByName(buf, 5000) : locator.Find(buf, 5000);
        EXPECT_EQ(found, k.found) << k.what;
        // What the buffer holds depends on size alone: a 40 byte reply of type 3 is refused by
        // Find, yet its bytes are there, while one of 39 or 41 bytes leaves zeros. Callers must go
        // by the result, not by the buffer.
        if (k.reply.size() == size)
            EXPECT_EQ(0, std::memcmp(buf, k.reply.data(), size)) << k.what;
        else
            EXPECT_EQ(Bytes(buf, buf + size), Bytes(size, 0)) << k.what;
    }
}

TEST(SysLocator, NamesAreReadWithinTheirField)
{
    const std::string full40(28, 'N'); // fills the field: no terminator
    const std::string full180(168, 'M');
    struct Case {
        Bytes reply;
        std::string name;
    } cases[] = {
        {Reply(40, 2, "Home"), "Home"},        {Reply(40, 2, ""), ""},
        {Reply(40, 2, full40), full40},        {Reply(180, 18504, "Beach House"), "Beach House"},
        {Reply(180, 18504, full180), full180},
    };
    for (const Case& k : cases)
        EXPECT_EQ(std::string(LocatorReplyName(k.reply.data(), k.reply.size())), k.name);
    EXPECT_TRUE(LocatorReplyName(nullptr, 40).empty());
    // The name would start at byte 12, just past the end; any 'x' in the result would mean the
    // header was read as a name.
    Bytes tiny(12, 'x');
    EXPECT_TRUE(LocatorReplyName(tiny.data(), tiny.size()).empty());
}

TEST(SysLocator, ReplyAddressAndPort)
{
    Bytes r = Reply(40, 2, "Home");
    platform::SockAddrV4 a;
    ASSERT_TRUE(LocatorReplyAddress(r.data(), r.size(), &a));
    EXPECT_EQ(a.family, platform::kFamilyIPv4);
    EXPECT_EQ(platform::NetToHost16(a.port), 2198);
    EXPECT_EQ(Bytes(a.addr, a.addr + 4), (Bytes{192, 168, 1, 20}));
    // The address and port end at byte 9, so they would fit in 11 bytes; the reply is refused all
    // the same.
    EXPECT_FALSE(LocatorReplyAddress(r.data(), 11, &a));
    EXPECT_FALSE(LocatorReplyAddress(nullptr, 40, &a));
}

TEST(SysLocator, ReplyFilter)
{
    // Bit 0x10 of the flags rules a reply out: kind 7 matches mode 0 with 0x80 but not with 0x10,
    // and kind 12 matches mode 3 with 0xEF, which is every bit but that one.
    struct Case {
        uint8_t kind, flags;
        int mode;
        bool match;
    } cases[] = {
        {7, 0x80, 0, true},   {2, 0x00, 0, false}, {7, 0x10, 0, false}, {1, 0x10, 2, false}, {1, 0x00, 1, true},
        {6, 0x80, 1, false},  {8, 0x80, 2, true},  {9, 0x00, 2, false}, {11, 0x40, 1, true}, {12, 0x00, 0, true},
        {10, 0x00, 0, false}, {0, 0x00, 0, false}, {5, 0x00, 0, false}, {12, 0xEF, 3, true},
    };
    for (const Case& k : cases) {
        Bytes r = Reply(40, 2, "x", k.kind, k.flags);
        // No size is passed, so the caller must already know that the reply reaches its kind and
        // flags bytes.
        EXPECT_EQ(LocatorReplyMatches(r.data(), k.mode), k.match)
            << "kind " << int(k.kind) << " flags " << int(k.flags) << " mode " << k.mode;
    }
    EXPECT_FALSE(LocatorReplyMatches(nullptr, 0));
}

} // namespace

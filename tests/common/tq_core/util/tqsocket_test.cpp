/*
 * Checks the address helpers, the name look-up, the socket waits, CSockPair and the choice of an
 * adapter address. Numeric hosts, localhost and a held resolver stand in for real names, so the
 * results do not depend on a name server. The waiting tests watch the read socket of a CSockPair
 * and use Signal to make it readable, which lets them set the order of events without a network
 * peer. The adapter tests build their lists with Adapter and IP, in the same byte order that the
 * address records use; the last one reads the machine's own list.
 */
#include "tq_core/util/sockpair.h"
#include "tq_core/util/tqsocket.h"
#include "tq_core/util/tqstring.h"
#include "support/held_resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>

namespace {

// The std::string result copies the characters before the by-value string, which owns them, is
// destroyed at return.
std::string Text(CTQString s)
{
    return s.GetAnsi();
}

// ---- address records -----------------------------------------------------------

TEST(SockAddr, RecordsKeepNetworkOrder)
{
    TQSOCKADDR a;
    InitSockAddr(&a, 10, 0, 0, 5, 2198);
    // The family is stored low byte first (2, 0) but the port high byte first: 2198 is 0x0896, so
    // 08 precedes 96. The four address numbers follow in reading order, then eight zero bytes.
    const uint8_t expected[16] = {2, 0, 0x08, 0x96, 10, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&a, expected, 16), 0);
    EXPECT_EQ(GetSockAddrIP(a), 0x0500000Au);
    EXPECT_EQ(Text(FormatSockAddrIP(a)), "10.0.0.5");

    // From the lowest byte up, 0x0A01A8C0 is C0, A8, 01, 0A, which is 192.168.1.10.
    SetSockAddrIP(0x0A01A8C0, &a);
    EXPECT_EQ(Text(FormatSockAddrIP(a)), "192.168.1.10");
    SetSockAddrBytes(255, 254, 1, 0, &a);
    EXPECT_EQ(GetSockAddrIP(a), 0x0001FEFFu);

    uint8_t bytes[4];
    // StoreAddress returns its destination and writes the lowest byte first, whatever the
    // alignment of the target array.
    EXPECT_EQ(StoreAddress(bytes, 0x04030201), bytes);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);

    CTQString text = FormatIPv4(0xFFFFFFFF);
    EXPECT_EQ(text.GetWidth(), TQSTR_WIDE);
    EXPECT_EQ(Text(text), "255.255.255.255");
}

TEST(ResolveAddress, Table)
{
    // Numeric texts only: the system resolver answers them without any
    // look-up ("1234" is the one-number IPv4 form 0.0.4.210).
    struct Case {
        const char* host;
        uint16_t port;
        int result;
        const char* address;
        uint16_t resolvedPort;
    } cases[] = {
        {"10.0.0.5", 2198, 1, "10.0.0.5", 2198},
        {"10.0.0.5:8000", 2198, 1, "10.0.0.5", 8000},
        {"127.0.0.1", 80, 1, "127.0.0.1", 80},
        // The fourth number is not checked.
        {"10.0.0.x", 7, 1, "10.0.0.0", 7},
        // "name:port": retried without the port part when the ':' stands at
        // index 6 or later and the port is not 0.
        {"123456:8080", 2198, 1, "0.1.226.64", 8080},
        {"12345:8080", 2198, 0, "", 0},
        {"123456:0", 2198, 0, "", 0},
        {"localhost", 2198, 1, "127.0.0.1", 2198},
        {"localhost:4000", 2198, 1, "127.0.0.1", 4000},
        // A number that does not fit a byte is not taken as a dotted quad.
        {"10.0.0.300", 2198, 0, "", 0},
        {"", 2198, 0, "", 0},
    };
    for (const Case& c : cases) {
        TQSOCKADDR a;
        InitSockAddr(&a, 9, 9, 9, 9, 9);
        EXPECT_EQ(ResolveAddress(CTQString(c.host), c.port, &a), c.result) << c.host;
        if (c.result == 1) {
            EXPECT_EQ(Text(FormatSockAddrIP(a)), c.address) << c.host;
            EXPECT_EQ(platform::NetToHost16(a.port), c.resolvedPort) << c.host;
            EXPECT_EQ(a.family, 2) << c.host;
        }
    }
    // The host may be given in either width.
    TQSOCKADDR a;
    EXPECT_EQ(ResolveAddress(CTQString(u"10.1.2.3"), 5, &a), 1);
    EXPECT_EQ(Text(FormatSockAddrIP(a)), "10.1.2.3");
}

// A name is looked up as a camera's unless told: with every thread that
// cameras' names may take held by names that hang, a camera's name waits
// for a thread (until its caller leaves), while the link's is answered.
TEST(ResolveAddress, CamerasNamesUnlessTold)
{
    // The look-up threads that remain for cameras once the link's reserved ones are taken off;
    // holding exactly this many leaves only the reserved ones free.
    constexpr size_t kCameraShare = platform::kLookupThreads - platform::kLinkLookupThreads;
    kestrel_test::HeldResolver& resolver = kestrel_test::HeldResolver::Get();
    resolver.Install();
    {
        // The inner block ends the lifetime of these callers before Uninstall is asked for its
        // result.
        kestrel_test::LookupCallers cameras;
        cameras.Start("camera.hangs.", kCameraShare, platform::LookupKind::kCamera);
        // The camera share must be fully held before the link's name is tried. Otherwise a free
        // camera thread could answer it and the reserved threads would not be tested.
        ASSERT_TRUE(kestrel_test::HeldResolver::WaitForLookupCounts(kCameraShare, 0, kCameraShare));
        TQSOCKADDR a;
        EXPECT_EQ(ResolveAddress(CTQString(u"now.relay"), 5, &a, nullptr, platform::LookupKind::kLink), 1);
        EXPECT_EQ(Text(FormatSockAddrIP(a)), "127.0.0.1");
        EXPECT_EQ(platform::NetToHost16(a.port), 5);

        platform::LookupCancel cancel;
        // Starts at -1, which is neither of the results the tables expect, so the 0 read later
        // must come from ResolveAddress returning.
        std::atomic<int> result{-1};
        std::thread camera([&] {
            TQSOCKADDR b;
            result = ResolveAddress(CTQString(u"now.camera"), 5, &b, &cancel);
        });
        // The middle count going from 0 to 1 shows that the new look-up is waiting for a thread.
        // Cancelling earlier could hit a call that had not queued yet.
        EXPECT_TRUE(kestrel_test::HeldResolver::WaitForLookupCounts(kCameraShare, 1, kCameraShare + 1));
        cancel.Cancel();
        camera.join();
        EXPECT_EQ(result.load(), 0);
        // The name never reached the resolver: the look-up was given up while it was still queued.
        EXPECT_EQ(resolver.Asked("now.camera"), 0);
    }
    EXPECT_TRUE(resolver.Uninstall());
}

// ---- waiting ---------------------------------------------------------------------

TEST(SocketWaits, EitherSocketAndClosing)
{
    CSockPair first, second;
    const int a = first.GetReadSocket(), b = second.GetReadSocket();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);

    // A timeout of 0 polls once. The result is -1 both when nothing is readable and when there is
    // no socket to watch.
    EXPECT_EQ(WaitForEitherSocket(a, b, 0), -1);
    EXPECT_EQ(WaitForEitherSocket(-1, -1, 0), -1);
    EXPECT_FALSE(WaitReadable(-1, 0));
    EXPECT_FALSE(WaitWritable(-1, 0));

    // The waits below do not consume this signal, so b stays readable through all of them without
    // being signalled again.
    second.Signal();
    EXPECT_EQ(WaitForEitherSocket(a, b, 1000), b);
    // With one of them -1 the other is watched alone.
    EXPECT_EQ(WaitForEitherSocket(-1, b, 0), b);
    EXPECT_EQ(WaitForEitherSocket(b, -1, 0), b);
    EXPECT_EQ(WaitForEitherSocket(-1, a, 0), -1);

    first.Signal();
    // Both readable: a wins.
    EXPECT_EQ(WaitForEitherSocket(a, b, 1000), a);
    EXPECT_TRUE(WaitWritable(first.GetWriteSocket(), 0));

    CloseSocket(-1); // nothing happens
}

TEST(SocketWaits, BlockingModeRoundTrip)
{
    CSockPair pair;
    const int s = pair.GetReadSocket();
    ASSERT_TRUE(SetNonBlocking(s));
    char c;
    // The receive must come back at once with an error; on a blocking socket it would hang here,
    // since nothing has been signalled.
    EXPECT_LT(platform::Recv(s, &c, 1), 0) << "non-blocking receive with nothing pending";
    ASSERT_TRUE(SetBlocking(s));
    // The signal has to precede the receive, because the socket blocks again and this thread is
    // the only one that could wake it.
    pair.Signal();
    EXPECT_EQ(platform::Recv(s, &c, 1), 1);
    EXPECT_FALSE(SetBlocking(-1));
}

// ---- socket pair -------------------------------------------------------------------

TEST(CSockPair, SignalWakesAWaitingPoll)
{
    CSockPair pair;
    // Never signalled, so the waiter can return the right socket only by noticing the second one.
    CSockPair other;
    ASSERT_GE(pair.GetReadSocket(), 0);

    std::promise<int> woke;
    std::future<int> result = woke.get_future();
    std::thread waiter(
        [&] { woke.set_value(WaitForEitherSocket(other.GetReadSocket(), pair.GetReadSocket(), 10000)); });
    // It does not matter whether the waiter is already polling: a signal sent earlier stays
    // pending and ends the wait as soon as it begins.
    EXPECT_EQ(pair.Signal(), 1);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    waiter.join();
    EXPECT_EQ(result.get(), pair.GetReadSocket());
    // WaitSignal consumes what it finds, unlike WaitForEitherSocket, so the second call finds
    // nothing.
    EXPECT_TRUE(pair.WaitSignal(0));
    EXPECT_FALSE(pair.WaitSignal(0));
}

// Drain tells whether anything was pending and takes all of it: after three signals one call
// returns true and the next returns false.
TEST(CSockPair, DrainTakesTheBacklog)
{
    CSockPair pair;
    EXPECT_FALSE(pair.Drain());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pair.Signal(), 1);
    EXPECT_TRUE(pair.Drain());
    EXPECT_FALSE(pair.Drain());
    EXPECT_FALSE(pair.WaitSignal(0));
}

TEST(CSockPair, SignalNeverBlocks)
{
    // Far more wake-ups than the socket buffer holds: the extra ones are
    // dropped, the signaller goes on.
    CSockPair pair;
    // Signal returns 1 for dropped wake-ups as well. One pending signal is enough to wake the
    // reader, so its result does not count deliveries.
    for (int i = 0; i < 100000; ++i)
        ASSERT_EQ(pair.Signal(), 1);
    EXPECT_TRUE(pair.WaitSignal(0));
}

// ---- adapters ----------------------------------------------------------------------

platform::NetInterface Adapter(const char* name, std::initializer_list<uint8_t> mac,
                               std::initializer_list<std::pair<uint32_t, uint32_t>> entries)
{
    platform::NetInterface n;
    n.name = name;
    // The copy is not bounded by the target, so mac must hold no more bytes than n.hardware.
    std::copy(mac.begin(), mac.end(), n.hardware);
    for (const auto& e : entries) {
        platform::NetInterfaceV4 v4;
        StoreAddress(v4.addr, e.first);
        StoreAddress(v4.mask, e.second);
        n.ipv4.push_back(v4);
    }
    return n;
}

// Packs the first number into the lowest byte, as GetSockAddrIP does: IP(10, 0, 0, 5) is
// 0x0500000A. The cast comes before the shift because an int shifted by 24 would overflow for a
// last number of 128 or more.
constexpr uint32_t IP(int a, int b, int c, int d)
{
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

TEST(GetAdapterAddress, SelectsTheFirstUsableAddress)
{
    const uint32_t mask16 = IP(255, 255, 0, 0), mask24 = IP(255, 255, 255, 0);
    // The comparison address is the last four MAC bytes in reverse: 55, 44, 33, 22 in hex is
    // 85.68.51.34. The first entry shares its /16 network and is passed over; the second does not
    // and is chosen.
    const auto wifi = Adapter("wlan0", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
                              {{IP(85, 68, 7, 9), mask16}, {IP(192, 168, 1, 10), mask24}});
    const auto usb = Adapter("USBNIC0", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01}, {{IP(10, 0, 0, 2), mask24}});
    // Here the reversed bytes are FF, 00, 00, 00, and each is replaced by its position, giving
    // 1.2.3.4. The third entry is therefore the first usable one.
    const auto wired = Adapter("eth0", {0x02, 0x00, 0x00, 0x00, 0x00, 0xFF},
                               {{0, 0}, {IP(1, 2, 3, 9), mask24}, {IP(172, 16, 0, 4), mask16}});
    const auto unplugged = Adapter("eth1", {0x02, 0x42, 0x00, 0x00, 0x00, 0x07}, {});

    struct Case {
        const char* what;
        std::vector<platform::NetInterface> list;
        int flag;
        int result;
        uint32_t address, mask;
        uint8_t mac0, mac5;
    } cases[] = {
        // 00-11-22-33-44-55 gives the comparison address 85.68.51.34: with
        // mask 255.255.0.0 the address 85.68.7.9 is skipped.
        {"comparison network skipped", {wifi}, 0, 1, IP(192, 168, 1, 10), mask24, 0x00, 0x55},
        {"prefixed adapter skipped by flag 0", {usb, wifi}, 0, 1, IP(192, 168, 1, 10), mask24, 0x00, 0x55},
        {"flag 1 looks at prefixed adapters only", {wifi, usb}, 1, 1, IP(10, 0, 0, 2), mask24, 0xAA, 0x01},
        // 02-00-00-00-00-FF: bytes FF, 00, 00, 00 become 1, 2, 3, 4, so
        // 1.2.3.9/24 is skipped, as is the zero address.
        {"zero and replaced bytes", {wired}, 0, 1, IP(172, 16, 0, 4), mask16, 0x02, 0xFF},
        {"list order decides", {wired, wifi}, 0, 1, IP(172, 16, 0, 4), mask16, 0x02, 0xFF},
        {"an adapter without addresses is passed over",
         {unplugged, wifi},
         0,
         1,
         IP(192, 168, 1, 10),
         mask24,
         0x00,
         0x55},
    };
    for (const Case& c : cases) {
        // The outputs are cleared for each row so that a value left by the row before cannot
        // satisfy this one.
        uint32_t address = 0, mask = 0;
        uint8_t mac[6] = {};
        EXPECT_EQ(SelectAdapterAddress(c.list, c.flag, &address, &mask, mac), c.result) << c.what;
        EXPECT_EQ(address, c.address) << c.what;
        EXPECT_EQ(mask, c.mask) << c.what;
        EXPECT_EQ(mac[0], c.mac0) << c.what;
        EXPECT_EQ(mac[5], c.mac5) << c.what;
    }
}

// The MAC output is written even when the result is 0, so a caller must go by the result and not
// by the MAC. Address and mask keep what the caller had in them.
TEST(GetAdapterAddress, NoUsableAddressLeavesTheLastExaminedMac)
{
    const auto a = Adapter("eth0", {1, 2, 3, 4, 5, 6}, {{0, 0}});
    const auto b = Adapter("eth1", {7, 8, 9, 10, 11, 12}, {{0, 0}});
    const auto c = Adapter("eth2", {13, 14, 15, 16, 17, 18}, {});
    uint32_t address = 0xAAAA, mask = 0xBBBB;
    uint8_t mac[6] = {};
    EXPECT_EQ(SelectAdapterAddress({a, b, c}, 0, &address, &mask, mac), 0);
    EXPECT_EQ(mac[0], 7) << "eth2 has no address entry, so eth1 was the last examined";
    EXPECT_EQ(address, 0xAAAAu);
    EXPECT_EQ(mask, 0xBBBBu);
    EXPECT_EQ(SelectAdapterAddress({}, 0, &address, &mask, mac), 0);
}

TEST(GetAdapterAddress, SystemListCanBeRead)
{
    // Whatever the machine has; only that the call completes and a found
    // address is not zero.
    uint32_t address = 0, mask = 0;
    uint8_t mac[6] = {};
    // A machine with no usable adapter passes too; the address is only meaningful when the result
    // is 1.
    if (GetAdapterAddress(0, &address, &mask, mac) == 1) {
        EXPECT_NE(address, 0u);
    }
}

} // namespace

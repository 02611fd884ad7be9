// The spectrum surf's receiver over loopback UDP: the subscription, levels
// from the record's source reaching the history (from any port of its
// host), the same datagrams from another host changing nothing, the 5 s
// resubscription on a manual clock,
// new sockets for new records, and the thread stopping when the surf is
// hidden or deleted. The bars themselves are in surf_misc_pixels_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "audio_levels_source.h"
#include "surf_misc_parts.h"
#include "surf_page_writer.h"
#include "surf_test_util.h"
#include "tq_surf/surf_audio_fft.h"
#include "tq_surf/surf_factory.h"

namespace {

constexpr int kWaitMs = 10000;

bool WaitFor(const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class SpectrumTest : public SurfFixture {
protected:
    void SetUp() override
    {
        SetSurfSpectrumLoopbackOnly(true);
        RegisterSurfAudioFFTTypes();
    }
    void TearDown() override
    {
        root.DeleteChildren();
        root.ProcessGarbage();
        RegisterSurfType(66, nullptr);
    }

    // Lag 1, depth 1: the bars show the newest packet.
    static void Part(PageWriter& w, uint8_t a0, uint16_t port, uint8_t a3 = 1)
    {
        misc_parts::Spectrum s;
        s.port = port;
        s.firstAddressByte = a0;
        s.lastAddressByte = a3;
        s.lag = 1;
        s.depth = 1;
        misc_parts::SpectrumPart(w, s);
    }
    // A spectrum surf fed from `source` on 127.0.0.1 (or another first
    // address byte), built by a page message.
    CSurfAudioFFT* Make(uint16_t port, uint8_t a0 = 127)
    {
        PageWriter w;
        w.Item(0).Record(6, 66, 0, CTQRect(0, 0, 200, 100));
        Part(w, a0, port);
        auto msg = w.Message(20114);
        EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
        return dynamic_cast<CSurfAudioFFT*>(root.FindSurf(6));
    }
    void Reinit(CSurfAudioFFT* fft, uint16_t port, uint8_t a3 = 1)
    {
        PageWriter w;
        Part(w, 127, port, a3);
        auto msg = w.Message(20117);
        fft->InitFromMessage(msg.get(), 0);
    }
    // Waits for the viewer's subscription on `udp`; its sender is the
    // viewer's socket.
    static platform::SockAddrV4 Subscription(SpectrumSource& udp) { return udp.Subscription(kWaitMs); }
    // Wakes the receive loop with a datagram it must ignore and waits for
    // it to go round once more.
    void Nudge(CSurfAudioFFT* fft, SpectrumSource& stranger, const platform::SockAddrV4& viewer)
    {
        uint32_t passes = fft->GetReceivePasses();
        stranger.Send({1, 2, 3}, viewer);
        EXPECT_TRUE(WaitFor([&] { return fft->GetReceivePasses() > passes; }));
    }
};

TEST_F(SpectrumTest, LevelsFromTheSourceReachTheHistory)
{
    SpectrumSource source;
    CSurfAudioFFT* fft = Make(source.Port());
    ASSERT_NE(fft, nullptr);
    EXPECT_TRUE(fft->IsReceiving());
    EXPECT_EQ(root.CountFrameRateEntries(fft), 1) << "drawn every 30 ms while it receives";
    platform::SockAddrV4 viewer = Subscription(source);

    int before = fft->GetWriteIndex();
    source.Send(SpectrumSource::Levels({100, 5000, 3500, 0}), viewer);
    ASSERT_TRUE(WaitFor([&] { return fft->GetWriteIndex() == before + 1; }));
    EXPECT_EQ(fft->GetBandCount(), 4);
    EXPECT_EQ(fft->GetHistoryLevel(before, 0), 100);
    EXPECT_EQ(fft->GetHistoryLevel(before, 1), 3500) << "levels above 3500 count as 3500";
    EXPECT_EQ(fft->GetHistoryLevel(before, 2), 3500);
    EXPECT_EQ(fft->GetHistoryLevel(before, 3), 0);
}

TEST_F(SpectrumTest, TheSameDatagramsFromAnotherHostChangeNothing)
{
    SpectrumSource source, otherPort;
    SpectrumSource stranger(2);
    CSurfAudioFFT* fft = Make(source.Port());
    platform::SockAddrV4 viewer = Subscription(source);

    stranger.Send(SpectrumSource::Levels({1111, 2222}), viewer);
    stranger.Send(SpectrumSource::Levels({}, 0), viewer);
    // Sent after the strangers' datagrams on the same path, so handled after
    // them: once it shows, they have been handled too.
    source.Send(SpectrumSource::Levels({7, 8, 9}), viewer);
    ASSERT_TRUE(WaitFor([&] { return fft->GetWriteIndex() == 1; }));
    EXPECT_EQ(fft->GetBandCount(), 3);
    EXPECT_EQ(fft->GetHistoryLevel(0, 0), 7);
    EXPECT_EQ(fft->GetHistoryLevel(0, 1), 8);

    // The source's host sending from another port (a separate sender) is
    // the source all the same.
    otherPort.Send(SpectrumSource::Levels({5, 6}), viewer);
    ASSERT_TRUE(WaitFor([&] { return fft->GetWriteIndex() == 2; }));
    EXPECT_EQ(fft->GetBandCount(), 2);
    EXPECT_EQ(fft->GetHistoryLevel(1, 0), 5);
}

TEST_F(SpectrumTest, PacketsAreCheckedAgainstTheirLength)
{
    SpectrumSource source;
    CSurfAudioFFT* fft = Make(source.Port());
    platform::SockAddrV4 viewer = Subscription(source);

    std::vector<uint32_t> tens;
    for (uint32_t i = 0; i < 64; ++i)
        tens.push_back(i * 10);
    std::vector<uint8_t> hundred = SpectrumSource::Levels(tens, 100);
    std::vector<uint8_t> shortOne = SpectrumSource::Levels({1, 2, 3}, 4);

    source.Send({0, 1}, viewer);    // shorter than 3 bytes
    source.Send(shortOne, viewer);  // 4 bands announced, 3 present
    source.Send({0, 0, 0}, viewer); // no bands: the ring moves on
    source.Send(hundred, viewer);   // 100 announced: 64 kept
    ASSERT_TRUE(WaitFor([&] { return fft->GetWriteIndex() == 2; }));
    EXPECT_EQ(fft->GetBandCount(), 64);
    EXPECT_EQ(fft->GetHistoryLevel(1, 63), 630);
    EXPECT_EQ(fft->GetHistoryLevel(0, 0), 0);
}

TEST_F(SpectrumTest, TheSubscriptionIsSentAgainAfterFiveSeconds)
{
    SpectrumSource source;
    SpectrumSource stranger(2);
    CSurfAudioFFT* fft = Make(source.Port());
    platform::SockAddrV4 viewer = Subscription(source);
    // Counted once the send returned, which may be after the datagram came.
    EXPECT_TRUE(WaitFor([&] { return fft->GetSubscriptionCount() == 1; }));

    platform::SockAddrV4 from;
    AdvanceMs(5000);
    Nudge(fft, stranger, viewer);
    Nudge(fft, stranger, viewer);
    EXPECT_TRUE(source.Receive(0, &from).empty()) << "5000 ms is not more than 5 s";
    EXPECT_EQ(fft->GetSubscriptionCount(), 1u);

    AdvanceMs(1);
    Nudge(fft, stranger, viewer);
    platform::SockAddrV4 again = Subscription(source);
    EXPECT_EQ(again.port, viewer.port) << "from the same socket";
    EXPECT_TRUE(WaitFor([&] { return fft->GetSubscriptionCount() == 2; }));
}

TEST_F(SpectrumTest, ANewRecordSubscribesFromANewSocket)
{
    SpectrumSource source;
    SpectrumSource second(2); // another host: the old source must not count
    CSurfAudioFFT* fft = Make(source.Port());
    platform::SockAddrV4 first = Subscription(source);

    Reinit(fft, second.Port(), 2);
    platform::SockAddrV4 viewer = Subscription(second);
    EXPECT_NE(viewer.port, first.port);
    second.Send(SpectrumSource::Levels({42}), viewer);
    ASSERT_TRUE(WaitFor([&] { return fft->GetWriteIndex() == 1; }));
    EXPECT_EQ(fft->GetHistoryLevel(0, 0), 42);
    // The old source is no longer heard, on either socket.
    source.Send(SpectrumSource::Levels({43}), viewer);
    second.Send(SpectrumSource::Levels({44}), viewer);
    ASSERT_TRUE(WaitFor([&] { return fft->GetWriteIndex() == 2; }));
    EXPECT_EQ(fft->GetHistoryLevel(1, 0), 44);
}

TEST_F(SpectrumTest, HidingStopsTheThreadAndShowingSubscribesAgain)
{
    SpectrumSource source;
    CSurfAudioFFT* fft = Make(source.Port());
    Subscription(source);

    fft->SetStyle(SURF_STYLE_HIDDEN_LAYOUT0);
    fft->UpdateVisibility();
    EXPECT_FALSE(fft->IsReceiving()) << "stopped and joined at once";
    EXPECT_EQ(root.CountFrameRateEntries(fft), 0);

    fft->SetStyle(0);
    fft->UpdateVisibility();
    EXPECT_TRUE(fft->IsReceiving());
    platform::SockAddrV4 viewer = Subscription(source);
    source.Send(SpectrumSource::Levels({5}), viewer);
    ASSERT_TRUE(WaitFor([&] { return fft->GetWriteIndex() == 1; }));
}

TEST_F(SpectrumTest, SourcesOffThisMachineAreNotSubscribedInTests)
{
    CSurfAudioFFT* fft = Make(9, 10);
    ASSERT_NE(fft, nullptr);
    // Past the 5 s resubscription too: the loop goes round at least once
    // after the clock moved.
    AdvanceMs(6000);
    EXPECT_TRUE(WaitFor([&] { return fft->GetReceivePasses() >= 2; }));
    EXPECT_EQ(fft->GetSubscriptionCount(), 0u);
}

TEST_F(SpectrumTest, DeletingTheSurfEndsItsThread)
{
    SpectrumSource source;
    for (int i = 0; i < 5; ++i) {
        CSurfAudioFFT* fft = Make(source.Port());
        ASSERT_NE(fft, nullptr);
        platform::SockAddrV4 viewer = Subscription(source);
        source.Send(SpectrumSource::Levels({1, 2}), viewer);
        root.DeleteChildren();
    }
}

} // namespace

// When decoded camera pictures are shown: bursts at their timestamps' pace
// (however late they were read, decoded or drawn), steady streams, late
// pictures and backlogs at once, and no delay built up from drift, late
// pictures, breaks in the timestamps or wraps of either counter.
#include "tq_media/media/camera_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSsrc = 0x12345678;
// One picture interval at 25 pictures a second.
constexpr uint32_t kFrame = 3600;

struct Picture {
    uint32_t timestamp;
    uint32_t released; // ms after the start: when the decoder could hand it out
    uint32_t ssrc = kSsrc;
    uint32_t decodeMs = 0;   // how long the thread is busy before it is decoded
    uint32_t drawWaitMs = 0; // how long, then, it waits for the view to take the one before
    uint32_t overMs = 0;     // how much longer than asked its hold lasts (a busy machine)
};

// Runs the pictures through a pacer as the playback thread does: a picture
// is decoded once it was released and the one before it was handed to the
// view (nothing is decoded while a picture is held), waits for the view to
// take the one before (drawWaitMs), is held as the pacer says (overMs
// more), then handed to the view, and the pacer is told. The ticks start
// at `startTick`; the result is each picture's hand-over time, in ms after
// the start.
std::vector<uint32_t> ShowTimes(const std::vector<Picture>& pictures, uint32_t startTick = 1000)
{
    CCameraPacer pacer;
    std::vector<uint32_t> shown;
    uint32_t free = 0; // when the thread is free to decode the next
    for (const Picture& p : pictures) {
        const uint32_t busySince = std::max(free, p.released);
        const uint32_t decoded = busySince + p.decodeMs + p.drawWaitMs;
        // What the thread spent on it once free counts as lateness.
        const uint32_t ready = p.released + (decoded - busySince);
        const uint32_t hold =
            pacer.HoldMs(p.ssrc, p.timestamp, startTick + p.released, startTick + ready, startTick + decoded);
        free = decoded + hold + (hold > 0 ? p.overMs : 0);
        pacer.Shown(startTick + free);
        shown.push_back(free);
    }
    return shown;
}

// `count` pictures of a 25-a-second stream whose timestamps start at
// `base`, picture n released at released(n).
template <typename Released>
std::vector<Picture> Stream(uint32_t base, int count, Released released)
{
    std::vector<Picture> pictures;
    for (int n = 0; n < count; ++n)
        pictures.push_back({base + uint32_t(n) * kFrame, released(n)});
    return pictures;
}

// Pictures that come three at a time every three intervals: the reference
// picture and the two before it, as a sender hands them out.
uint32_t Bursts(int n)
{
    return uint32_t(n / 3) * 120 + 5;
}

struct PaceCase {
    const char* name;
    std::vector<Picture> pictures;
    std::vector<uint32_t> shown; // ms after the start
};

std::vector<PaceCase> Cases()
{
    std::vector<PaceCase> cases;
    // Steady, and steady with releases 15 ms either way of their place
    // (less than half an interval): each at once.
    cases.push_back({"Steady", Stream(90000, 6, [](int n) { return uint32_t(n) * 40; }), {0, 40, 80, 120, 160, 200}});
    cases.push_back({"SteadyWithJitter",
                     Stream(90000, 6, [](int n) { return uint32_t(n) * 40 + (n % 2 == 1 ? 15u : 0u); }),
                     {0, 55, 80, 135, 160, 215}});
    // Bursts of three: one picture every 40 ms, the first of a burst at once.
    cases.push_back({"BurstsOfThree", Stream(90000, 9, Bursts), {5, 45, 85, 125, 165, 205, 245, 285, 325}});
    // The same across the wrap of the RTP timestamp.
    cases.push_back({"BurstsAcrossTheTimestampWrap",
                     Stream(0xFFFFFFFFu - 4 * kFrame, 9, Bursts),
                     {5, 45, 85, 125, 165, 205, 245, 285, 325}});
    // A burst after a lost picture: held one interval, never two.
    cases.push_back(
        {"ALostPictureHoldsOneInterval", {{0, 0}, {kFrame, 40}, {3 * kFrame, 40}, {4 * kFrame, 40}}, {0, 40, 80, 120}});
    // Pictures that come late: each at once, none made later still.
    cases.push_back({"LateStream", Stream(90000, 4, [](int n) { return uint32_t(n) * 50; }), {0, 50, 100, 150}});
    // A steady stream whose first picture kept the thread busy for 200 ms:
    // the pictures that came meanwhile are shown as they are decoded, and
    // the stream is on time again at once (paced, it would stay 160 ms late).
    {
        PaceCase backlog{"ABacklogIsNotPaced",
                         Stream(90000, 7, [](int n) { return uint32_t(n) * 40; }),
                         {200, 200, 200, 200, 200, 200, 240}};
        backlog.pictures[0].decodeMs = 200;
        cases.push_back(backlog);
    }
    // A picture read 60 ms late, and the next one read on time just after
    // it: both at once, and none after them is held (pacing them from the
    // late one held the next eight up to an interval each, and then showed
    // two at once).
    {
        std::vector<Picture> late = Stream(0, 14, [](int n) { return uint32_t(n) * 40; });
        late[2].released = 100;
        late[3].released = 120;
        cases.push_back({"ALatePictureHoldsNoneAfterIt",
                         late,
                         {0, 40, 100, 120, 160, 200, 240, 280, 320, 360, 400, 440, 480, 520}});
    }
    // The same where the late picture and the next come together: the next
    // is not held past its place on the timestamps.
    {
        std::vector<Picture> late = Stream(0, 6, [](int n) { return uint32_t(n) * 40; });
        late[2].released = late[3].released = 125;
        cases.push_back({"APictureReadWithALateOneIsNotHeld", late, {0, 40, 125, 125, 160, 200}});
    }
    // Pictures read 25 and 30 ms late, each with the next read on time just
    // after it: the stream is still steady, and every picture goes at
    // once.
    {
        std::vector<Picture> late = Stream(0, 8, [](int n) { return uint32_t(n) * 40; });
        late[1].released = 65;
        late[4].released = 190;
        cases.push_back({"AStreamReadLateNowAndThenIsNotHeld", late, {0, 65, 80, 120, 190, 200, 240, 280}});
    }
    // Bursts whose first picture keeps the thread busy for 25 ms, or waits
    // 25 ms for the view to draw the picture before: the rest of each burst
    // goes out an interval apart from it (paced from the releases, they
    // came 15 ms after it, and were then shown at once).
    {
        std::vector<Picture> bursts = Stream(90000, 9, Bursts);
        for (size_t n = 0; n < bursts.size(); n += 3)
            bursts[n].decodeMs = 25;
        cases.push_back({"ABurstDecodedLateKeepsItsPace", bursts, {30, 70, 110, 150, 190, 230, 270, 310, 350}});
        for (size_t n = 0; n < bursts.size(); n += 3)
            bursts[n] = {bursts[n].timestamp, bursts[n].released, kSsrc, 0, 25};
        cases.push_back({"ABurstDrawnLateKeepsItsPace", bursts, {30, 70, 110, 150, 190, 230, 270, 310, 350}});
    }
    // A burst read 30 ms later than those before it: its first picture
    // at once, the rest an interval apart from it, and the next burst, read
    // on time, held to their pace.
    {
        std::vector<Picture> bursts = Stream(90000, 9, Bursts);
        for (size_t n = 3; n < 6; ++n)
            bursts[n].released += 30;
        cases.push_back({"ABurstReadLateKeepsItsPace", bursts, {5, 45, 85, 155, 195, 235, 275, 315, 355}});
        // Later, once the late burst has left the last few, the bursts
        // held to its pace give way to their own: a quarter interval at a
        // time, so that no picture stands for less than three quarters.
        bursts = Stream(90000, 18, Bursts);
        for (size_t n = 3; n < 6; ++n)
            bursts[n].released += 30;
        cases.push_back({"ABurstHeldLateGivesWayByAQuarterInterval",
                         bursts,
                         {5, 45, 85, 155, 195, 235, 275, 315, 355, 395, 435, 465, 495, 525, 565, 605, 645, 685}});
    }
    // A hold that lasts 25 ms longer than asked (a busy machine): the
    // pictures after it are caught up a quarter interval at a time. Paced
    // from it, the rest of the burst stayed late, and the next burst's
    // first picture cut the last one short.
    {
        std::vector<Picture> bursts = Stream(90000, 9, Bursts);
        bursts[1].overMs = 25;
        cases.push_back({"AHoldThatOverrunsIsCaughtUp", bursts, {5, 70, 100, 130, 165, 205, 245, 285, 325}});
    }
    // Bursts whose thread stalled (the view took 100 ms to take a
    // picture): what came meanwhile is caught up a quarter interval at a
    // time. A stall of 300 ms leaves the stream too far behind: pictures
    // more than four intervals behind their place go at once, and the rest
    // is caught up gently.
    {
        std::vector<Picture> bursts = Stream(90000, 12, Bursts);
        bursts[2].drawWaitMs = 100;
        cases.push_back(
            {"ABacklogOfBurstsIsCaughtUpGently", bursts, {5, 45, 145, 175, 205, 235, 265, 295, 325, 365, 405, 445}});
        bursts[2].drawWaitMs = 300;
        cases.push_back(
            {"ABacklogFarBehindGoesAtOnce", bursts, {5, 45, 345, 345, 345, 375, 405, 435, 465, 495, 525, 555}});
    }
    // A picture released on its own while the last of a burst was still
    // held (a reference picture at the end of a group of pictures): held to
    // the bursts' pace, not shown just after the one before.
    cases.push_back({"APictureBetweenBurstsKeepsTheirPace",
                     {{0, 5}, {kFrame, 5}, {2 * kFrame, 5}, {3 * kFrame, 45}, {4 * kFrame, 165}},
                     {5, 45, 85, 125, 165}});
    // Timestamps that go back (a camera that restarted), jump ahead by
    // more than a break (the stream resumed), or come from a new SSRC:
    // shown at once, and the pictures after pace from there.
    cases.push_back({"TimestampsGoBack",
                     {{900000, 0}, {900000 + kFrame, 0}, {3000, 100}, {3000 + kFrame, 100}},
                     {0, 40, 100, 140}});
    cases.push_back({"TimestampsJumpAhead",
                     {{0, 0}, {kFrame, 0}, {kFrame + 200000, 100}, {kFrame + 200000 + kFrame, 100}},
                     {0, 40, 100, 140}});
    cases.push_back({"ANewSsrc",
                     {{0, 0}, {kFrame, 0}, {2 * kFrame, 100, kSsrc + 1}, {3 * kFrame, 100, kSsrc + 1}},
                     {0, 40, 100, 140}});
    // Two pictures with one timestamp: the second at once.
    cases.push_back({"OneTimestampTwice", {{0, 0}, {0, 0}, {kFrame, 0}}, {0, 0, 40}});
    return cases;
}

class PaceTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(PaceTest, PicturesAreShownAtTheirTimestampsPaceOrAtOnce)
{
    const PaceCase& c = GetParam();
    EXPECT_EQ(ShowTimes(c.pictures), c.shown);
    // The same with the tick counter about to wrap.
    EXPECT_EQ(ShowTimes(c.pictures, 0xFFFFFFFFu - 100), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Pacer, PaceTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<PaceCase>& p) { return std::string(p.param.name); });

// Bursts from a busy camera: the arrivals of 51 pictures of a stream with
// two B pictures between reference pictures, read by a loaded viewer from a
// loaded server (bursts 80 to 176 ms apart, two reference pictures sent on
// their own, one of them early). Once the first bursts have shown what the
// stream is, every picture stands three quarters of an interval or more,
// and none is shown more than four intervals after it came. Before, the
// early one made the stream look steady for a while: the first picture of
// the next bursts went out as it came, just after the last one of the
// burst before.
TEST(Pacer, BurstsFromABusyCameraKeepTheirPace)
{
    const std::vector<uint32_t> released = {
        0,    138,  143,  145,  238,  239,  239,  354,  356,  356,  476,  480,  480,  601,  612,  612,  720,
        736,  737,  848,  848,  853,  971,  971,  971,  1008, 1114, 1114, 1115, 1290, 1291, 1291, 1368, 1369,
        1369, 1487, 1493, 1509, 1603, 1603, 1603, 1721, 1722, 1722, 1854, 1855, 1855, 1954, 1954, 1956, 1994};
    std::vector<Picture> pictures;
    for (size_t n = 0; n < released.size(); ++n)
        pictures.push_back({90000 + uint32_t(n) * kFrame, released[n]});
    const std::vector<uint32_t> shown = ShowTimes(pictures);
    for (size_t n = 7; n < shown.size(); ++n) {
        EXPECT_GE(shown[n] - shown[n - 1], 30u) << "picture " << n - 1 << " stood too short";
        EXPECT_LE(shown[n] - released[n], 160u) << "picture " << n << " shown late";
    }
}

// A camera whose clock runs faster or slower than the viewer's (its
// timestamps count 0.5% more, or less, than the time between its
// pictures): minutes of pictures, each shown as it comes. A pacer that set
// its clock once would hold each picture of the faster camera a little
// longer, until it held every one a whole interval.
TEST(Pacer, ClockDriftBuildsNoDelay)
{
    for (const uint32_t gap : {kFrame + 18, kFrame - 18}) {
        std::vector<Picture> pictures;
        for (uint32_t n = 0; n < 10000; ++n)
            pictures.push_back({n * gap, n * 40});
        const std::vector<uint32_t> shown = ShowTimes(pictures);
        for (size_t n = 0; n < shown.size(); ++n)
            ASSERT_EQ(shown[n], pictures[n].released) << "gap " << gap << ", picture " << n;
    }
}

// The interval is the smallest gap of the last few pictures; a break
// forgets it, and a picture without a timestamp starts the pacing afresh.
TEST(Pacer, TheIntervalComesFromTheTimestamps)
{
    CCameraPacer pacer;
    EXPECT_EQ(pacer.IntervalTicks(), 0u);
    uint32_t ts = 0;
    pacer.HoldMs(kSsrc, ts, 0, 0, 0);
    for (uint32_t gap : {3000, 6000, 3000})
        pacer.HoldMs(kSsrc, ts += gap, 1000, 1000, 1000);
    EXPECT_EQ(pacer.IntervalTicks(), 3000u);
    // A camera that went over to 20 pictures a second: the smallest gap
    // rules until it has left the window.
    for (size_t i = 1; i < CCameraPacer::kWindow; ++i)
        pacer.HoldMs(kSsrc, ts += 4500, 1000, 1000, 1000);
    EXPECT_EQ(pacer.IntervalTicks(), 3000u);
    pacer.HoldMs(kSsrc, ts += 4500, 1000, 1000, 1000);
    EXPECT_EQ(pacer.IntervalTicks(), 4500u);
    // Back in time: afresh.
    EXPECT_EQ(pacer.HoldMs(kSsrc, ts - 4500, 1000, 1000, 1000), 0u);
    EXPECT_EQ(pacer.IntervalTicks(), 0u);
    // A burst: held an interval.
    EXPECT_EQ(pacer.HoldMs(kSsrc, ts, 1000, 1000, 1000), 50u);
    EXPECT_EQ(pacer.HoldUntimed(), 0u);
    EXPECT_EQ(pacer.HoldMs(kSsrc, ts + 4500, 1000, 1000, 1000), 0u);
}

} // namespace

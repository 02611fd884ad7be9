// The built viewer against pages whose geometry sits at the ends of the
// 32-bit range (tests/support/geometry_sweep.h): surfs of every type the
// controller can name, each on rectangles near +-2^31, of no size and of
// 2^31 - 1, with each style bit, two plain rectangles inside each (so that
// a container's layout and every parent-child sum meet the extremes), type
// parts, scales and rotations drawn from a fixed seed, and rectangle,
// scale and cursor animations towards other extremes; every type again
// inside a scroll view that draws its children unclipped (where sizes of
// no extent are drawn too), and the types only a parent builds under those
// parents. Each page is drawn and stepped while a sound plays, the
// microphone records for the controller and for the stream server (the
// meters and the scope follow them), and a drag crosses the window.
// Whatever lies outside the window is simply not drawn: a sum that leaves
// the int range ends the sanitizer build (its report names the line), so
// every page must be answered and the viewer must end cleanly with no
// report.
//
// The root is a surf like any other to the controller: every record that
// moves, resizes, scales or turns a surf is sent to it too, towards each
// extreme rectangle, over a page of surfs of every type straight under it
// on extreme rectangles and many plain ones covering 2^31 - 1 square. What
// the window shows stays the window's whatever the root's rectangle says,
// and no sum of what is drawn (areas in particular, of which three such
// pass 64 bits) overflows.
//
// Records that name an address (the camera view, the relayed picture, the
// movie and the spectrum surf) carry type parts that point nowhere but
// this machine.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/socket.h"
#include "support/e2e_codes.h"
#include "support/geometry_sweep.h"
#include "support/loopback.h"
#include "support/poll.h"
#include "support/temp_folder.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"
#include "viewer_harness.h"

namespace {

using namespace kestrel_e2e::codes;
using namespace geometry_sweep;

constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;

// A small window: rectangles that cover it are filled many times a frame.
constexpr int kWindowWidth = 320;
constexpr int kWindowHeight = 200;

constexpr uint16_t kMsgTreeInsert = 20113;
constexpr uint16_t kMsgAnimateWait = 20121;
constexpr uint16_t kMsgSetScaleOverTime = 20184;
constexpr uint16_t kMsgPcmOpen = 20141;
constexpr uint16_t kMsgSetRect0 = 20118;
constexpr uint16_t kMsgSetRect1 = 20119;
constexpr uint16_t kMsgRotate = 20152;
constexpr uint16_t kMsgSetScale = 20168;
constexpr uint16_t kMsgStreamOpenSound = 5511;

// Batch entries (20121, 20122): a move and the highlight cursor.
constexpr uint32_t kEntryMove = 1;
constexpr uint32_t kEntryCursor = 32;
// Batch entries that scale or turn a surf, or scale, zoom or nudge the one
// named by their A word (the root: 0).
constexpr uint32_t kEntryCover = 8;
constexpr uint32_t kEntryRotate = 34;
constexpr uint32_t kEntryZoomAt = 0x1000;
constexpr uint32_t kEntryNudge = 0x2000;
// A batch flags word with its duration in its low half.
constexpr uint32_t kDurationWord = 0x80000000u;
// The moves and scales a page starts, and the batch the page waits on: a
// page is drawn and stepped for as long as its animations run, and the
// meters look at their levels every 125 ms.
constexpr uint32_t kAnimationMs = 150;
// Surfs on one page at least (each page is drawn for a while).
constexpr int kSurfsPerPage = 300;

// The parents of a page's child codes, and the page's clock surf.
constexpr uint32_t kParentId = 0x7F000000;
constexpr uint32_t kClockId = 0x7F00FFFF;

// The root's id, and the ids of the plain surfs that cover 2^31 - 1 square
// under it.
constexpr uint32_t kRootId = 0;
constexpr uint32_t kHugeId = 0x7E000000;
constexpr int kHugeSurfs = 16;

// One batch entry (kind, flags, reserved, id, rectangle, A, B).
RecordWriter& PutEntry(RecordWriter& w, uint32_t kind, uint32_t id, const SweepRect& r, uint32_t a, uint32_t b)
{
    return PutRect(w.U32(kind).U32(0).U32(0).U32(id), r).U32(a).U32(b);
}

// The batch on the root with one entry, played over the animation time.
RecordWriter& PutRootBatch(RecordWriter& w, uint32_t kind, const SweepRect& r, uint32_t a, uint32_t b)
{
    return PutEntry(w.U32(kRootId).U32(kDurationWord | kAnimationMs).U32(1), kind, kRootId, r, a, b);
}

// The scale words of a rectangle (the records carry them as 16 bits).
RecordWriter& PutScale(RecordWriter& w, const SweepRect& r)
{
    return w.U16(uint16_t(r.x)).U16(uint16_t(r.y)).U16(uint16_t(r.dx)).U16(uint16_t(r.dy));
}

// Every record that moves, resizes, scales or turns a surf, as one that
// takes the root towards rectangle `r`: its code and its payload (one
// item).
struct RootRecord {
    const char* name;
    uint16_t code;
    void (*write)(RecordWriter& w, const SweepRect& r);
};
const RootRecord kRootRecords[] = {
    {"layout 0's rectangle", kMsgSetRect0, [](RecordWriter& w, const SweepRect& r) { PutRect(w.U32(kRootId), r); }},
    {"layout 1's rectangle", kMsgSetRect1, [](RecordWriter& w, const SweepRect& r) { PutRect(w.U32(kRootId), r); }},
    {"a move", kMsgAnimateAsync, [](RecordWriter& w, const SweepRect& r) { PutRootBatch(w, kEntryMove, r, 0, 0); }},
    {"a nudge", kMsgAnimateAsync,
     [](RecordWriter& w, const SweepRect& r) { PutRootBatch(w, kEntryNudge, r, kRootId, 0); }},
    {"a zoom at a point", kMsgAnimateAsync,
     [](RecordWriter& w, const SweepRect& r) { PutRootBatch(w, kEntryZoomAt, r, kRootId, 0); }},
    {"a cover of a huge surf", kMsgAnimateAsync,
     [](RecordWriter& w, const SweepRect& r) { PutRootBatch(w, kEntryCover, r, kHugeId, 0); }},
    {"a turn in a batch", kMsgAnimateAsync,
     [](RecordWriter& w, const SweepRect& r) { PutRootBatch(w, kEntryRotate, r, 2, uint32_t(r.x)); }},
    {"a scale", kMsgSetScale, [](RecordWriter& w, const SweepRect& r) { PutScale(w.U32(kRootId), r); }},
    {"a scale over time", kMsgSetScaleOverTime,
     [](RecordWriter& w, const SweepRect& r) { PutScale(w.U32(kRootId), r).U32(kAnimationMs); }},
    {"a turn", kMsgRotate,
     [](RecordWriter& w, const SweepRect& r) { w.U32(kRootId).U32(2).U32(uint32_t(r.dx)).U32(kAnimationMs).U32(0); }},
};

// A code, built under a surf of `parent` (or the root when -1).
struct Entry {
    int code;
    int parent;
};

// Whether an entry's code meets rectangle `rect` with style `style`.
bool Swept(const Entry& entry, int rect, int style)
{
    return (entry.parent != kCodeScroll || Unclipped(rect)) && geometry_sweep::Swept(entry.code, rect, style);
}

int SurfCount(const Entry& entry)
{
    int n = 0;
    for (int r = 0; r < kRectCount; ++r) {
        for (int st = 0; st < kStyleCount; ++st)
            n += Swept(entry, r, st) ? 1 : 0;
    }
    return n;
}

class GeometrySweepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.Start(1280, 1024)) << "no private X server (Xvfb)";
        desk = std::make_unique<kestrel_e2e::Desk>(display.Name());
        controller.SetExpectPrimer(false);
        controller.SetKeepAlive(kestrel_e2e::kKeepAliveMs);
        ASSERT_TRUE(controller.Start());
        // The microphone hears two minutes of a square wave at a third of
        // full scale: the meters have a level to follow.
        {
            std::vector<int16_t> samples(16000 * 120);
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = (i / 40) % 2 ? 11000 : -11000;
            std::ofstream(m_temp.File("mic.raw"), std::ios::binary)
                .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
        }
        ASSERT_TRUE(viewer.Start(m_temp.Path().string(), display.Name(),
                                 {"/LOOPBACK:" + std::to_string(controller.GetPort()),
                                  "/WNDDX:" + std::to_string(kWindowWidth), "/WNDDY:" + std::to_string(kWindowHeight)},
                                 {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + m_temp.File("out.raw"),
                                  "SDL_DISKAUDIOFILEIN=" + m_temp.File("mic.raw")}));
        ASSERT_TRUE(controller.WaitForClient(kestrel_e2e::kStartLimitMs));
        ASSERT_TRUE(controller.WaitForRecord(kMsgHello, kestrel_e2e::kStartLimitMs));
        window = desk->FindWindow("KESTREL", kestrel_e2e::kStartLimitMs);
        ASSERT_NE(window, 0u);
        m_audioPeer = platform::OpenUdp();
        ASSERT_TRUE(platform::Bind(m_audioPeer, kestrel_test::Loopback(0)));
    }
    void TearDown() override
    {
        if (HasFailure()) {
            const std::string log = viewer.Log();
            std::fprintf(stderr, "---- viewer log (tail) ----\n%s\n--------------------\n",
                         log.size() > 20000 ? log.substr(log.size() - 20000).c_str() : log.c_str());
        }
        viewer.Kill();
        platform::Close(m_audioPeer);
        controller.Stop();
        display.Stop();
    }

    // Returns once the viewer has handled everything sent before; a viewer
    // that a sanitizer ended is not waited for.
    ::testing::AssertionResult Sync()
    {
        RecordWriter ping;
        ping.U32(++m_pings).U32(0);
        controller.SendRecord(0, kMsgPing, ping.Data());
        bool ended = false;
        const bool answered = kestrel_test::PollUntil(
            kWaitMs,
            [&] {
                ended = !viewer.IsRunning();
                return controller.WaitForRecord(kMsgPing, 0, nullptr, int(m_pings)) || ended;
            },
            [&] { controller.WaitForRecord(kMsgPing, 100, nullptr, int(m_pings)); });
        if (answered && !ended)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "ping " << m_pings << (ended ? ": the viewer has ended" : " not answered");
    }

    // The stream server records the microphone for a client on loopback;
    // the player records it for the controller (20141) and plays a minute
    // of sound announced with its size (5511, 6004), so that its progress
    // moves.
    void StartSound()
    {
        platform::SockAddrV4 own;
        ASSERT_TRUE(platform::GetLocalAddress(m_audioPeer, &own));
        RecordWriter attach;
        attach.U32(0).U32(6).U32(1).U32(0).U32(0);
        for (int half = 0; half < 2; ++half)
            attach.Bytes(&own, sizeof own);
        attach.U32(2);
        controller.SendRecord(0, kMsgStreamData, attach.Data());

        RecordWriter pcm;
        pcm.U32(1).U16(30001).U16(30002).U16(30003).U32(100);
        controller.SendRecord(0, kMsgPcmOpen, pcm.Data());

        constexpr uint32_t kRate = 8000;
        constexpr size_t kChunkBytes = kRate * 2 * 15;
        constexpr int kChunks = 4;
        RecordWriter format;
        format.U16(1).U16(1).U32(kRate).U32(kRate * 2).U16(2).U16(16).U16(0);
        RecordWriter open;
        open.Bytes(format.Data().data(), 18).U32(uint32_t(kChunkBytes * kChunks));
        controller.SendRecord(0, kMsgStreamOpenSound, open.Data());
        std::vector<uint8_t> tone(kChunkBytes);
        for (size_t i = 0; i < tone.size(); i += 2)
            tone[i + 1] = (i / 20) % 2 ? 0x20 : 0xE0;
        for (int i = 0; i < kChunks; ++i) {
            RecordWriter data;
            data.U32(uint32_t(tone.size())).Bytes(tone.data(), tone.size());
            controller.SendRecord(0, kMsgStreamPcm, data.Data());
        }
        ASSERT_TRUE(Sync());
    }

    // One page: for each of its entries, under a surf of the entry's parent
    // code (or the root), a surf of the entry's code for each rectangle and
    // each style swept there, with two rectangles inside each; then the
    // animations. It is drawn and stepped while a drag crosses the window,
    // then discarded.
    ::testing::AssertionResult SweepPage(const std::vector<Entry>& page, uint32_t seed)
    {
        std::mt19937 rng(seed);
        AddClock();

        RecordWriter moves, scales;
        int entries = 0, items = 0;
        std::string codes;
        for (size_t e = 0; e < page.size(); ++e) {
            const Entry& entry = page[e];
            codes += " " + std::to_string(entry.code) +
                     (entry.parent >= 0 ? " (under " + std::to_string(entry.parent) + ")" : "");
            uint32_t under = 0;
            if (entry.parent >= 0) {
                under = kParentId + uint32_t(e);
                RecordWriter parent;
                WriteSurfRecord(parent.U32(0), under, entry.parent, ParentRect(entry.parent), ParentRect(entry.parent),
                                ParentStyle(entry.parent), 0, rng, true);
                controller.SendRecord(0, kMsgTreeAppend, parent.Data());
            }
            for (int r = 0; r < kRectCount; ++r) {
                for (int st = 0; st < kStyleCount; ++st) {
                    if (!Swept(entry, r, st))
                        continue;
                    const uint32_t id = uint32_t(e) << 16 | SurfId(r, st);
                    RecordWriter surf;
                    WriteSurfRecord(surf.U32(under), id, entry.code, r, (r + 1) % kRectCount, Style(st), int(id), rng);
                    // Every second one goes below the others.
                    controller.SendRecord(0, id % 2 ? kMsgTreeInsert : kMsgTreeAppend, surf.Data());
                    RecordWriter children;
                    WriteChildItems(children, id, r, rng);
                    controller.SendRecord(kestrel_demo::ItemWord(2), kMsgTreeAppend, children.Data());
                    const SweepRect& to = kRects[(r + 5) % kRectCount];
                    PutRect(moves.U32(kEntryMove).U32(0).U32(0).U32(id), to).U32(0).U32(0);
                    ++entries;
                    if (id % 29 == 0) {
                        // Onto the surf, 3 pixels out on each side.
                        moves.U32(kEntryCursor).U32(0).U32(0).U32(id).Rect32(0, 0, 0, 0);
                        moves.U32(0x00030003).U32(0x00030003);
                        ++entries;
                    }
                    static constexpr uint16_t kScale[] = {0, 1000, 0x7FFF, 0x8000, 0xFFFF};
                    scales.U32(id);
                    for (int i = 0; i < 4; ++i)
                        scales.U16(kScale[rng() % 5]);
                    scales.U32(kAnimationMs);
                    ++items;
                }
            }
        }
        RecordWriter batch;
        batch.U32(0).U32(kDurationWord | kAnimationMs).U32(uint32_t(entries)).Append(moves);
        controller.SendRecord(0, kMsgAnimateAsync, batch.Data());
        controller.SendRecord(kestrel_demo::ItemWord(size_t(items)), kMsgSetScaleOverTime, scales.Data());

        // The drag presses, moves and releases whatever lies under it.
        std::thread drag([this] { desk->Drag(window, 10, kWindowWidth - 10, kWindowHeight / 2); });
        ::testing::AssertionResult answered = DrawWhileClockMoves();
        drag.join();
        if (!answered)
            return answered << " on the page of types" << codes;
        RecordWriter discard;
        discard.U32(0);
        controller.SendRecord(0, kMsgDiscardChildren, discard.Data());
        return answered;
    }

    // The clock surf (0, 0, 1, 1) under the root, which DrawWhileClockMoves
    // moves.
    void AddClock()
    {
        RecordWriter clock;
        clock.U32(0).U32(kClockId).U32(kFullAlpha | kWideRects);
        clock.Rect32(0, 0, 1, 1).Rect32(0, 0, 1, 1).U32(0);
        controller.SendRecord(0, kMsgTreeAppend, clock.Data());
    }

    // A batch on the clock surf holds the records behind it until it and
    // the animations running then have played: the page is drawn and its
    // timers run meanwhile. Answered once they have.
    ::testing::AssertionResult DrawWhileClockMoves()
    {
        RecordWriter wait;
        wait.U32(kClockId).U32(kDurationWord | kAnimationMs).U32(1);
        wait.U32(kEntryMove).U32(0).U32(0).U32(kClockId).Rect32(kWindowWidth - 1, kWindowHeight - 1, 1, 1);
        wait.U32(0).U32(0);
        controller.SendRecord(0, kMsgAnimateWait, wait.Data());
        return Sync();
    }

    // The root as the window had it: on the window's rectangle in both
    // layouts, unscaled and unturned, with no children.
    void ResetRoot()
    {
        const SweepRect whole{0, 0, kWindowWidth, kWindowHeight};
        for (uint16_t code : {kMsgSetRect0, kMsgSetRect1}) {
            RecordWriter w;
            PutRect(w.U32(kRootId), whole);
            controller.SendRecord(0, code, w.Data());
        }
        RecordWriter scale;
        PutScale(scale.U32(kRootId), SweepRect{0, 0, 1000, 1000});
        controller.SendRecord(0, kMsgSetScale, scale.Data());
        for (uint32_t axis = 0; axis < 3; ++axis) {
            RecordWriter turn;
            turn.U32(kRootId).U32(axis).U32(0).U32(0).U32(0);
            controller.SendRecord(0, kMsgRotate, turn.Data());
        }
        RecordWriter discard;
        discard.U32(kRootId);
        controller.SendRecord(0, kMsgDiscardChildren, discard.Data());
    }

    // Surfs of every code the root builds, each straight under it on an
    // extreme rectangle, and kHugeSurfs plain ones on 2^31 - 1 square at
    // the root's origin.
    void SendPageUnderRoot(uint32_t seed)
    {
        std::mt19937 rng(seed);
        AddClock();
        int i = 0;
        for (int code : kRootCodes) {
            const int rect = i % kRectCount;
            RecordWriter surf;
            WriteSurfRecord(surf.U32(kRootId), uint32_t(0x7D000000 + i), code, rect, (rect + 1) % kRectCount, 0, i,
                            rng);
            controller.SendRecord(0, kMsgTreeAppend, surf.Data());
            ++i;
        }
        for (int h = 0; h < kHugeSurfs; ++h) {
            RecordWriter surf;
            surf.U32(kRootId).U32(kHugeId + uint32_t(h)).U32(1 | kFullAlpha | kWideRects);
            PutRect(PutRect(surf, kRects[0]), kRects[0]).U32(0);
            surf.U8(0x20).U8(0x40).U8(0x60).U8(0x20).U8(0x40).U8(0x60).U8(0);
            controller.SendRecord(0, kMsgTreeAppend, surf.Data());
        }
    }

    // Ends the viewer as a desktop does; its log has no sanitizer report
    // (the leak check runs at the exit).
    void EndCleanly()
    {
        ASSERT_EQ(::kill(pid_t(viewer.GetPid()), SIGTERM), 0);
        int code = -1;
        ASSERT_TRUE(viewer.WaitExit(kestrel_e2e::kStartLimitMs, &code)) << "the viewer did not end on SIGTERM";
        EXPECT_EQ(code, 0);
        const std::string log = viewer.Log();
        EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
        EXPECT_EQ(log.find("ERROR: AddressSanitizer"), std::string::npos) << log;
        const size_t leaks = log.find("LeakSanitizer");
        if (leaks != std::string::npos) {
            // A leak without a frame of the viewer's own sources is the GL
            // library's (see the hostile controller tests).
            for (const char* ours : {"../../common/", "../../kestrel_ts_opengl/", "../../platform/"})
                EXPECT_EQ(log.find(ours, leaks), std::string::npos) << log.substr(leaks);
        }
    }

    kestrel_test::TempFolder m_temp{"kestrel-geometry-sweep"};
    kestrel_e2e::PrivateDisplay display;
    std::unique_ptr<kestrel_e2e::Desk> desk;
    kestrel_test::CTestController controller;
    kestrel_e2e::ViewerProcess viewer;
    unsigned long window = 0;
    uint32_t m_pings = 0;
    platform::Socket m_audioPeer = platform::kNoSocket;
};

TEST_F(GeometrySweepTest, EveryTypeOnExtremeRectanglesDrawsAndStepsWithoutOverflow)
{
    ASSERT_NO_FATAL_FAILURE(StartSound());
    std::vector<Entry> entries;
    for (int code : kRootCodes)
        entries.push_back({code, -1});
    for (int code : kRootCodes)
        entries.push_back({code, kCodeScroll});
    for (const ChildCode& child : kChildCodes) {
        for (int parent : child.parents) {
            if (parent >= 0)
                entries.push_back({child.code, parent});
        }
    }
    std::vector<Entry> page;
    int surfs = 0;
    uint32_t seed = 1;
    for (size_t i = 0; i < entries.size(); ++i) {
        page.push_back(entries[i]);
        surfs += SurfCount(entries[i]);
        if (surfs < kSurfsPerPage && i + 1 < entries.size())
            continue;
        ASSERT_TRUE(SweepPage(page, seed++));
        page.clear();
        surfs = 0;
    }
    ASSERT_TRUE(Sync());
    EndCleanly();
}

// Each record that moves, resizes, scales or turns a surf takes the root to
// every extreme rectangle in turn, each drawn while it plays, over surfs of
// every type and many huge ones straight under the root.
TEST_F(GeometrySweepTest, ARootMovedToExtremesKeepsEverySumOfWhatItShows)
{
    ASSERT_NO_FATAL_FAILURE(StartSound());
    uint32_t seed = 1;
    for (const RootRecord& record : kRootRecords) {
        SendPageUnderRoot(seed++);
        for (int r = 0; r < kRectCount; ++r) {
            RecordWriter w;
            record.write(w, kRects[r]);
            controller.SendRecord(0, record.code, w.Data());
            ASSERT_TRUE(DrawWhileClockMoves())
                << " with the root taken by " << record.name << " towards rectangle " << r;
        }
        ResetRoot();
        ASSERT_TRUE(Sync()) << " after " << record.name;
    }
    EndCleanly();
}

} // namespace

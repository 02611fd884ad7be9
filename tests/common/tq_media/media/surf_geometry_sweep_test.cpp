// Surfs of every type the controller can name (the framework's and the
// media folders'), on rectangles at the ends of the int range with each
// style bit, as support/geometry_sweep.h writes their records: built on
// the tests' root (every type again inside a scroll view that draws its
// children unclipped, and the types only a parent builds under those
// parents), drawn into a small offscreen target and stepped on a manual
// clock while the meters' levels move and the scopes take blocks. Each
// surf is then handled at the ends of its ranges: presses, moves,
// releases, cancels, cursor kinds, wheels and gestures at its corners and
// beyond, and the controller's properties, custom animations, property
// rectangles, position controls, scrolls, jogs, rotations, scales, moves
// and data with extreme values, then drawn, stepped and handled again.
// Whatever lies outside the target is simply not drawn; a sum of wire
// geometry that leaves the int range ends the test program under the
// sanitizers. The test itself checks that every type was built and that a
// frame leaves the clip stack as it found it.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/tq_surf/audio_levels_source.h"
#include "platform/gfx/gl.h"
#include "platform/os/clock.h"
#include "support/geometry_sweep.h"
#include "support/gl_harness.h"
#include "support/test_root.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/graphstore/graphstore.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_media/media/media_types.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_audio_fft.h"
#include "tq_surf/surf_audio_fx.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_image_store.h"
#include "tq_surf/surf_property.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_types.h"

namespace {

using namespace geometry_sweep;

constexpr uint32_t kParentId = 0x7F000000;
// The style bits each type meets on each rectangle: an eighth, none of
// them those the whole viewer's sweep takes.
constexpr int kEvery = 8;
constexpr int kShare = 2;

constexpr int kWidth = 160;
constexpr int kHeight = 100;

// The meters' levels: a microphone that records and a player that plays,
// their levels and the progress moving through the whole range.
class MovingLevels : public CSurfLevelSource {
public:
    bool HasMicRecorder() override { return true; }
    bool IsPlayerActive() override { return true; }
    bool GetMicLevel(int* percent) override { return Next(percent); }
    bool GetDeviceLevel(int* percent) override { return Next(percent); }
    bool GetPlaybackProgress(int* percent) override { return Next(percent); }

private:
    bool Next(int* percent)
    {
        static constexpr int kLevels[] = {0, 100, 37, 100, 0, 64};
        *percent = kLevels[m_next++ % 6];
        return true;
    }
    unsigned m_next = 0;
};

// Values at the ends of the ranges the wire carries.
constexpr int kExtremes[] = {INT_MIN, INT_MIN + 1, -32768, -1, 0, 1, 1000, 32767, INT_MAX - 1, INT_MAX};
// Properties (20120) the surfs know, geometry among them: scroll
// positions, carousel places, fade heights, zoom, flip angles.
constexpr int kProperties[] = {1,         2,         4,          8,          0x10,      128,       0x400,     0x800,
                               0x2000,    0x10000,   0x20000,    0x80000,    0x100000,  0x200000,  0x300000,  0x400000,
                               0x800000,  0x1000000, 0x2000000,  0x3000000,  0x4000000, 0x5000000, 0xC000000, 0xD000000,
                               0xE000000, 0xF000000, 0x20000000, 0x30000000, 0x40000000};
// Custom animations (20136): the scroll view's ranges and content sizes,
// the button's overlay.
constexpr uint32_t kCustomFlags[] = {0x40000, 0x6000000, 0x7000000, 0x8000000, 0x9000000, 0xA000000, 0xB000000};

std::string TypeName(const ::testing::TestParamInfo<int>& param)
{
    return "Type" + std::to_string(param.param);
}

class SurfGeometrySweepTest : public ::testing::TestWithParam<int> {
protected:
    // One context and one set of programs for all the pages: their start
    // costs more than most pages.
    static void SetUpTestSuite()
    {
        gl = new GLHarness();
        if (gl->Init(kWidth, kHeight))
            CreateShaderPrograms();
    }
    static void TearDownTestSuite()
    {
        GetGLReleaseQueues().FlushDeletes();
        DeleteShaderPrograms();
        gl->Shutdown();
        delete gl;
        gl = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(gl->Width(), 0) << "no GL 2.0 context (run under xvfb-run)";
        ResetSurfStencilCache();
        store.SetHost(&host);
        SetGraphicStore(&store);
        SetSurfSpectrumLoopbackOnly(true);
        RegisterAllSurfTypes();
        RegisterMediaSurfTypes();
        SetSurfLevelSource(&levels);
        SetSurfAudioSource(&feeds);
    }
    void TearDown() override
    {
        root.DeleteChildren();
        root.ProcessGarbage();
        SetSurfAudioSource(nullptr);
        SetSurfLevelSource(nullptr);
        SetGraphicStore(nullptr);
        store.ReleaseAll();
        GetGLReleaseQueues().FlushDeletes();
    }

    // Items of a tree message under the root (20114), as the dispatcher
    // hands them on.
    void AddItems(const RecordWriter& items, int count)
    {
        CTQMSG msg(uint16_t(count - 1), 20114);
        for (uint8_t b : items.Data())
            msg.PutByte(b);
        msg.Rewind();
        AddSurfTrees(&root, &msg, 0);
    }

    void Frame()
    {
        gl->Bind();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        CClipStack clip;
        clip.Init(CTQRect(0, 0, kWidth, kHeight));
        float projection[16];
        gl->PixelProjection(projection);
        CSurfDrawState ds;
        root.Draw(255, &clip, projection, &ds);
        ASSERT_EQ(clip.GetDepth(), 1);
        GetGLReleaseQueues().FlushDeletes();
    }

    // One main-loop pass after `ms`, the scopes fed with a block of
    // full-scale samples first, then a frame.
    void Step(uint32_t ms)
    {
        static const std::vector<int16_t> block = [] {
            std::vector<int16_t> b(1000);
            for (size_t i = 0; i < b.size(); ++i)
                b[i] = i % 2 ? INT16_MAX : INT16_MIN;
            return b;
        }();
        feeds.mic.Deliver(block.data(), int(block.size()), 0, 0);
        feeds.playback.Deliver(block.data(), int(block.size()), 0, 0);
        clock.AdvanceMs(ms);
        root.ProcessGarbage();
        root.RunTimers(clock.PerfCounter());
        root.StepAnimations(clock.PerfCounter());
        Frame();
    }

    // The surfs of one page: under `under` (0: the root), a surf of `code`
    // on rectangle `rect` for each style swept there, two rectangles inside
    // each.
    std::vector<uint32_t> BuildPage(int code, int rect, uint32_t under, std::mt19937& rng)
    {
        std::vector<uint32_t> ids;
        for (int st = 0; st < kStyleCount; ++st) {
            if (!Swept(code, rect, st, kEvery, kShare))
                continue;
            const uint32_t id = SurfId(rect, st);
            RecordWriter surf;
            WriteSurfRecord(surf.U32(under), id, code, rect, (rect + 1) % kRectCount, Style(st), int(id), rng);
            AddItems(surf, 1);
            RecordWriter children;
            WriteChildItems(children, id, rect, rng);
            AddItems(children, 2);
            ids.push_back(id);
        }
        return ids;
    }

    // Input at the corners of the surf's rectangle and at the ends of the
    // range: local points as the tree's routing makes them, saturated.
    void DriveInput(CSurf* s, std::mt19937& rng)
    {
        const CDXYRect r = s->GetRect(0);
        const int points[][2] = {
            {0, 0},
            {ClampInt64ToInt(int64_t(r.dx) / 2), ClampInt64ToInt(int64_t(r.dy) / 2)},
            {ClampInt64ToInt(int64_t(r.dx) - 1), ClampInt64ToInt(int64_t(r.dy) - 1)},
            {INT_MIN, INT_MIN},
            {INT_MAX, INT_MAX},
            {-1, INT_MAX},
        };
        constexpr int n = int(sizeof(points) / sizeof(points[0]));
        for (int i = 0; i < n; ++i) {
            const int* p = points[i];
            const int* q = points[(i + 3) % n];
            const int* e = points[(i + 5) % n];
            CClipStack clip;
            clip.Init(CTQRect(0, 0, kWidth, kHeight));
            s->GetCursorKind(0, p[0], p[1], &clip);
            s->OnPointerDown(0, p[0], p[1], 1, &clip);
            s->OnPointerMove(0, q[0], q[1], 1);
            s->OnPointerMove(0, e[0], e[1], 1);
            clock.AdvanceMs(40);
            if (i % 2)
                s->OnPointerUp(0, e[0], e[1], 1);
            else
                s->OnPointerCancel(0, e[0], e[1]);
            s->OnMouseWheel(0, p[0], p[1], i % 2 ? 120 : -32768);
            s->OnGestureBegin(0, p[0], p[1], q[0], q[1], kExtremes[rng() % 10], &clip);
            s->OnGestureMove(0, q[0], q[1], e[0], e[1], kExtremes[rng() % 10]);
            s->OnPointerUp(0, e[0], e[1], 0);
            ASSERT_EQ(clip.GetDepth(), 1);
        }
    }

    // The controller's messages about the surf, with extreme values.
    void DriveMessages(CSurf* s, std::mt19937& rng)
    {
        auto extreme = [&rng] { return kExtremes[rng() % 10]; };
        auto rect = [&rng] {
            const SweepRect& k = kRects[rng() % kRectCount];
            return CDXYRect(k.x, k.y, k.dx, k.dy);
        };
        constexpr int kPropertyCount = int(sizeof(kProperties) / sizeof(kProperties[0]));
        constexpr int kCustomCount = int(sizeof(kCustomFlags) / sizeof(kCustomFlags[0]));
        // At once: a property animated draws a frame of its own at every
        // step, and the interpolation has its own tests.
        for (int i = 0; i < 8; ++i)
            s->SetProperty(kProperties[rng() % kPropertyCount], extreme(), 0);
        for (int i = 0; i < 3; ++i)
            s->AnimateCustom(kCustomFlags[rng() % kCustomCount], extreme(), extreme(), 0);
        for (int kind : {int(SURF_ANIM_VIEW_RECT), int(SURF_ANIM_LAYOUT_RECT), int(SURF_ANIM_SCALE_RECT), 0})
            s->SetPropertyRect(kind, 0, rect(), rng() % 2 ? 0 : 250);
        for (int mode = -1; mode <= 4; ++mode)
            s->ControlPosition(0, mode, extreme(), rect());
        s->ScrollTo(0, extreme());
        s->Jog(0, int(rng() % 4), extreme(), extreme(), int(rng() % 2001) - 1000, extreme());
        for (int axis = 0; axis < 3; ++axis)
            s->AnimateRotation(axis, extreme(), 250, 0);
        s->SetScaleRect(int16_t(extreme()), int16_t(extreme()), int16_t(extreme()), int16_t(extreme()));
        s->SetZoom(extreme(), extreme(), extreme(), extreme(), extreme(), 0);
        s->SetLayoutRect(0, rect(), 0);
        s->AnimateRect(0, SURF_ANIM_SCALE_RECT, s->GetScaleRect(),
                       CDXYRect(extreme(), extreme(), int16_t(extreme()), int16_t(extreme())), 0, 250, 0,
                       SURF_CURVE_LINEAR, 0);
        // Controller data (20185) and surf data (20125) of random words.
        for (int i = 0; i < 2; ++i) {
            CTQMSG data(0, i == 0 ? 20185 : 20125);
            data.PutU32(rng() % 8);
            for (int w = 0; w < 32; ++w)
                data.PutU32(TypePartWord(rng));
            data.Rewind();
            if (i == 0)
                s->OnDataMessage(&data);
            else
                s->OnControllerData(rng(), &data);
        }
        if (CSurf* child = s->GetFirstChild())
            s->EnsureVisible(child);
        s->SetScrollPosition(0, extreme(), extreme(), extreme(), extreme(), extreme(), extreme());
    }

    // Builds, draws, steps and drives the pages of `code`, one a rectangle,
    // under the root or under a parent of `parentCode` (under the unclipped
    // scroll view, on the rectangles of no size only); true when at least one surf of the
    // code was built.
    bool Sweep(int code, int parentCode, uint32_t seed)
    {
        std::mt19937 rng(seed);
        bool any = false;
        for (int rect = 0; rect < kRectCount; ++rect) {
            if (parentCode == kCodeScroll && !Unclipped(rect))
                continue;
            uint32_t under = 0;
            if (parentCode >= 0) {
                RecordWriter parent;
                WriteSurfRecord(parent.U32(0), kParentId, parentCode, ParentRect(parentCode), ParentRect(parentCode),
                                ParentStyle(parentCode), 0, rng, true);
                AddItems(parent, 1);
                under = kParentId;
            }
            const std::vector<uint32_t> ids = BuildPage(code, rect, under, rng);
            Frame();
            Step(130);
            std::vector<CSurf*> built;
            for (uint32_t id : ids) {
                if (CSurf* s = root.FindSurf(id))
                    built.push_back(s);
            }
            for (CSurf* s : built) {
                DriveInput(s, rng);
                DriveMessages(s, rng);
            }
            // Past the 250 ms of the animations the messages started.
            for (int i = 0; i < 2; ++i)
                Step(130);
            for (CSurf* s : built)
                DriveInput(s, rng);
            Step(130);
            root.DeleteChildren();
            root.ProcessGarbage();
            any = any || !built.empty();
        }
        return any;
    }

    platform::ManualClock clock{5000, 50'000'000};
    platform::ScopedClockOverride clockOverride{&clock};
    static GLHarness* gl;
    CTestRoot root{kWidth, kHeight};
    CSurfGraphicStoreHost host;
    CGraphicStore store;
    MovingLevels levels;
    TestAudioFeeds feeds;
};

GLHarness* SurfGeometrySweepTest::gl = nullptr;

TEST_P(SurfGeometrySweepTest, EveryStyleOnEveryRectangle)
{
    const int code = GetParam();
    EXPECT_TRUE(Sweep(code, -1, uint32_t(code) + 1)) << "no surf of type " << code << " was built";
    EXPECT_TRUE(Sweep(code, kCodeScroll, uint32_t(code) + 1000)) << "no surf of type " << code << " in a scroll view";
}

INSTANTIATE_TEST_SUITE_P(Codes, SurfGeometrySweepTest, ::testing::ValuesIn(kRootCodes), TypeName);

class SurfGeometrySweepChildTest : public SurfGeometrySweepTest {};

TEST_P(SurfGeometrySweepChildTest, EveryStyleOnEveryRectangleUnderEachParent)
{
    for (const ChildCode& child : kChildCodes) {
        if (child.code != GetParam())
            continue;
        for (int parent : child.parents) {
            if (parent >= 0) {
                EXPECT_TRUE(Sweep(child.code, parent, uint32_t(child.code * 100 + parent)))
                    << "no surf of type " << child.code << " was built under type " << parent;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, SurfGeometrySweepChildTest, ::testing::ValuesIn([] {
                             std::vector<int> codes;
                             for (const ChildCode& c : kChildCodes)
                                 codes.push_back(c.code);
                             return codes;
                         }()),
                         TypeName);

// The sweep names every code the factory builds: every class code and the
// plain surf under any parent, every other code under the parents whose
// CreateChild builds it.
TEST(SurfGeometrySweepCodes, TheTablesNameEveryCodeTheFactoryBuilds)
{
    const std::set<int> rootCodes(std::begin(kRootCodes), std::end(kRootCodes));
    std::set<int> childCodes(std::begin(kCodesBuildingNothing), std::end(kCodesBuildingNothing));
    for (const ChildCode& c : kChildCodes)
        childCodes.insert(c.code);
    for (int code = 0; code < kSurfTypeCount; ++code) {
        if (GetSurfTypeRoute(code) == SURF_TYPE_CREATE_CHILD)
            EXPECT_EQ(childCodes.count(code), 1u) << "code " << code << " is a parent's";
        else
            EXPECT_EQ(rootCodes.count(code), 1u) << "code " << code << " is built under any parent";
    }
    EXPECT_EQ(rootCodes.size() + childCodes.size(), size_t(kSurfTypeCount));
}

} // namespace

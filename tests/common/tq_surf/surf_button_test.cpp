// The button surf: its record parts, the 20201 reports of presses,
// releases, repeats and cancels, the press lock, toggles, touch insets,
// slider knobs (and the volume knob), position control and the layer
// weights. Drawing is in surf_button_draw_test.cpp.
#include "tq_surf/surf_button.h"

#include <gtest/gtest.h>

#include <functional>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "surf_page_writer.h"
#include "surf_report_fixture.h"
#include "tq_surf/surf_box.h"
#include "tq_surf/surf_button_bar.h"
#include "tq_surf/surf_button_ext.h"
#include "tq_surf/surf_button_round.h"
#include "tq_surf/surf_flip.h"
#include "tq_surf/surf_gradient.h"
#include "tq_surf/surf_mirror.h"
#include "tq_surf/surf_panel.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_messages.h"

namespace {

constexpr uint32_t kLeft = 1; // the pointer buttons word of a left press
constexpr uint32_t kReportBoth = SURF_BUTTON_REPORT_PRESS | SURF_BUTTON_REPORT_RELEASE;

class ButtonTest : public SurfReportFixture {
protected:
    void SetUp() override
    {
        RegisterSurfButtonTypes();
        clip.Init(CTQRect(0, 0, 1024, 576));
        // The buttons sit in a 400 x 100 panel at (100, 100).
        panel = Add(&root, 50, CTQRect(100, 100, 400, 100));
    }
    void TearDown() override
    {
        root.DeleteChildren();
        for (int code : {4, 26, 27, 48, 53})
            RegisterSurfType(code, nullptr);
    }

    // A button record under the panel: the common part, the ids, then
    // `extra` (the type's own fields), built through the factory.
    CSurfButton* Build(int type, uint32_t flags, const CTQRect& r, uint32_t style, const std::vector<uint32_t>& ids,
                       const std::function<void(PageWriter&)>& extra = nullptr)
    {
        PageWriter page;
        page.Item(50).Record(7, type | int(flags << 28), 0, r, r, style, 255);
        for (uint32_t id : ids)
            page.U32(id);
        if (extra)
            extra(page);
        // A second button after it shows where the first record ended.
        page.Item(50).Record(8, 4 | (0x2 << 28), 0, CTQRect(0, 0, 1, 1), CTQRect(0, 0, 1, 1), 0, 255);
        page.U32(0xA1).U32(0xA2).U32(0xA3);
        auto msg = page.Message();
        EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
        auto* after = static_cast<CSurfButton*>(root.FindSurf(8));
        EXPECT_TRUE(after != nullptr && after->GetImageId(CSurfButton::kOn, 1) == 0xA3) << "record misread";
        return static_cast<CSurfButton*>(root.FindSurf(7));
    }
    CSurfButton* Plain(const CTQRect& r, uint32_t style) { return Build(4, 0x2, r, style, {0, 0, 0}); }

    // Pointer events as the root routes them (root coordinates).
    int Down(int x, int y) { return root.OnPointerDown(0, x, y, kLeft, &clip); }
    int Up(int x, int y) { return root.OnPointerUp(0, x, y, kLeft); }
    int Move(int x, int y) { return root.OnPointerMove(0, x, y, kLeft); }

    CClipStack clip;
    CSurf* panel = nullptr;
};

TEST_F(ButtonTest, RecordParts)
{
    struct Case {
        const char* name;
        uint32_t flags, style;
        std::vector<uint32_t> ids;
        uint32_t want[8]; // normal 0/1, pressed 0/1, on 0/1, fourth 0/1
    } cases[] = {
        {"both layouts", 0, 0, {1, 2, 3, 4, 5, 6}, {1, 4, 2, 5, 3, 6, 0, 0}},
        {"shared ids (0x2)", 0x2, 0, {1, 2, 3}, {1, 1, 2, 2, 3, 3, 0, 0}},
        {"shared ids (0x4)", 0x4, 0, {1, 2, 3}, {1, 1, 2, 2, 3, 3, 0, 0}},
        {"fourth ids", 0, SURF_BUTTON_FOURTH_IDS, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 5, 2, 6, 3, 7, 4, 8}},
        {"layout 1 only, even with the fourth style", 0x8, SURF_BUTTON_FOURTH_IDS, {1, 2, 3}, {0, 1, 0, 2, 0, 3, 0, 0}},
    };
    for (const Case& c : cases) {
        CSurfButton* b = Build(4, c.flags, CTQRect(0, 0, 10, 10), c.style, c.ids);
        ASSERT_NE(b, nullptr) << c.name;
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(b->GetImageId(i / 2, i % 2), c.want[i]) << c.name << " id " << i;
        panel->DeleteChildren();
    }

    CSurfButton* overlay =
        Build(26, 0x2, CTQRect(0, 0, 10, 10), 0, {1, 2, 3}, [](PageWriter& p) { p.U32(77).U8(200); });
    EXPECT_EQ(overlay->GetOverlayId(), 77u);
    EXPECT_EQ(overlay->GetOverlayLevel(), 200);
    panel->DeleteChildren();

    CSurfButton* blend = Build(27, 0x2, CTQRect(0, 0, 10, 10), 0, {1, 2, 3}, [](PageWriter& p) { p.U32(5).U32(99); });
    EXPECT_EQ(blend->GetBlendFlags(), 5u);
    panel->DeleteChildren();

    CSurfButton* volume = Build(48, 0x2, CTQRect(0, 0, 10, 10), 0, {1, 2, 3}, [](PageWriter& p) { p.U32(3).U32(99); });
    EXPECT_EQ(volume->GetVolumeChannel(), 3);
    panel->DeleteChildren();

    CSurfButton* insets =
        Build(53, 0x2, CTQRect(0, 0, 10, 10), 0, {1, 2, 3}, [](PageWriter& p) { p.U16(10).U16(0xFFFE).U16(3).U16(4); });
    EXPECT_EQ(insets->GetHitInset(0), 10);
    EXPECT_EQ(insets->GetHitInset(1), -2) << "sign-extended";
    EXPECT_EQ(insets->GetHitInset(2), 3);
    EXPECT_EQ(insets->GetHitInset(3), 4);
    EXPECT_EQ(insets->GetState() & (SURF_BUTTON_STATE_RELOAD | SURF_BUTTON_STATE_DROP_IMAGES),
              SURF_BUTTON_STATE_RELOAD | SURF_BUTTON_STATE_DROP_IMAGES);
}

TEST_F(ButtonTest, PressAndReleaseReports)
{
    CSurfButton* b = Plain(CTQRect(10, 10, 100, 50), kReportBoth);
    EXPECT_EQ(Down(120, 120), 1);
    EXPECT_EQ(b->GetPressAmount(), kButtonAmountFull);
    EXPECT_TRUE(b->IsPressed());
    EXPECT_EQ(Up(130, 130), 1);
    EXPECT_FALSE(b->IsPressed());
    // Released after the finger slid off: state 2.
    EXPECT_EQ(Down(120, 120), 1);
    EXPECT_EQ(Up(300, 180), 1);
    EXPECT_EQ(Sent(SURF_MSG_BUTTON), (std::vector<std::vector<uint8_t>>{
                                         Fields({50, 7, 1, kLeft}),
                                         Fields({50, 7, 0, kLeft}),
                                         Fields({50, 7, 1, kLeft}),
                                         Fields({50, 7, 2, kLeft}),
                                     }));
    // The press look goes back over 250 ms.
    AdvanceMs(125);
    Pass();
    EXPECT_NEAR(b->GetPressAmount(), 16, 1);
    AdvanceMs(200);
    Pass();
    EXPECT_EQ(b->GetPressAmount(), 0);
}

TEST_F(ButtonTest, APlainButtonShowsItsLookButLetsThePressThrough)
{
    // A reporting surf under the button takes the press and its release.
    CSurf* below = Add(panel, 6, CTQRect(0, 0, 400, 100), SURF_STYLE_POINTER_REPORTS);
    panel->RemoveChild(below);
    panel->PrependChild(below);
    CSurfButton* b = Plain(CTQRect(10, 10, 100, 50), 0);
    EXPECT_EQ(Down(120, 120), 1);
    EXPECT_EQ(b->GetPressAmount(), kButtonAmountFull);
    Up(120, 120);
    EXPECT_TRUE(Sent(SURF_MSG_BUTTON).empty());
    EXPECT_EQ(Sent(SURF_MSG_POINTER).size(), 2u) << "the surf below got the press and the release";
}

TEST_F(ButtonTest, PressLock)
{
    CSurfButton* locking = Plain(CTQRect(0, 0, 50, 50), SURF_BUTTON_REPORT_PRESS | SURF_BUTTON_PRESS_LOCK);
    PageWriter page;
    page.Item(50).Record(9, 4 | (0x2 << 28), 0, CTQRect(200, 0, 50, 50), CTQRect(200, 0, 50, 50),
                         SURF_BUTTON_REPORT_PRESS, 255);
    page.U32(0).U32(0).U32(0);
    auto msg = page.Message();
    ASSERT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
    auto* other = static_cast<CSurfButton*>(root.FindSurf(9));

    // The button that starts the lock still reports its own press.
    EXPECT_EQ(Down(110, 110), 1);
    EXPECT_TRUE(root.IsPressLockActive());
    Up(110, 110);
    EXPECT_EQ(Down(310, 110), 1);
    EXPECT_EQ(other->GetPressAmount(), kButtonAmountFull) << "the look shows";
    Up(310, 110);
    EXPECT_EQ(Sent(SURF_MSG_BUTTON), (std::vector<std::vector<uint8_t>>{Fields({50, 7, 1, kLeft})}));

    // The lock lapses after 5000 ms.
    AdvanceMs(kPressLockMs + 1);
    Down(310, 110);
    Up(310, 110);
    EXPECT_EQ(Sent(SURF_MSG_BUTTON).size(), 2u);
    EXPECT_EQ(Sent(SURF_MSG_BUTTON)[1], Fields({50, 9, 1, kLeft}));
    (void)locking;
}

TEST_F(ButtonTest, RepeatsEvery250MsWhileHeldAndCancel)
{
    CSurfButton* b = Plain(CTQRect(0, 0, 50, 50), SURF_BUTTON_REPEAT);
    EXPECT_EQ(Down(110, 110), 1) << "a repeating button keeps the press";
    Pass(); // the main loop's next pass starts the timer's interval
    for (int i = 0; i < 3; ++i) {
        AdvanceMs(249);
        Pass();
        EXPECT_EQ(Sent(SURF_MSG_BUTTON).size(), size_t(i)) << "not before 250 ms";
        AdvanceMs(1);
        Pass();
        ASSERT_EQ(Sent(SURF_MSG_BUTTON).size(), size_t(i + 1));
        EXPECT_EQ(Sent(SURF_MSG_BUTTON).back(), Fields({50, 7, 1}));
    }
    EXPECT_EQ(Up(110, 110), 1);
    AdvanceMs(1000);
    Pass();
    EXPECT_EQ(Sent(SURF_MSG_BUTTON).size(), 3u) << "the release stops the repeats";

    // A cancelled press reports state 2 and repeats no more.
    Down(110, 110);
    EXPECT_EQ(root.OnPointerCancel(0, 110, 110), 2);
    EXPECT_FALSE(b->IsPressed());
    EXPECT_EQ(Sent(SURF_MSG_BUTTON).back(), Fields({50, 7, 2}));
    AdvanceMs(1000);
    Pass();
    EXPECT_EQ(Sent(SURF_MSG_BUTTON).size(), 4u);
}

TEST_F(ButtonTest, ToggleKeepsItsOnLookAfterAReleaseInside)
{
    CSurfButton* b = Plain(CTQRect(0, 0, 50, 50), SURF_BUTTON_TOGGLE | SURF_BUTTON_REPORT_RELEASE);
    Down(110, 110);
    EXPECT_EQ(b->GetPressAmount(), 0) << "a toggle shows no press look";
    Up(300, 180);
    Pass();
    EXPECT_EQ(b->GetOnAmount(), 0) << "released outside: still off";
    Down(110, 110);
    Up(110, 110);
    AdvanceMs(1);
    Pass();
    EXPECT_EQ(b->GetOnAmount(), kButtonAmountFull);

    // Style 0x2 starts it on; properties 2 and 4 animate the amounts.
    b->SetStyle(SURF_BUTTON_START_ON);
    EXPECT_EQ(b->GetOnAmount(), kButtonAmountFull);
    b->SetProperty(kPropButtonOn, 0, 100);
    b->SetProperty(kPropButtonPress, 1, 100);
    AdvanceMs(50);
    Pass();
    EXPECT_NEAR(b->GetOnAmount(), 16, 1);
    EXPECT_NEAR(b->GetPressAmount(), 16, 1);
    b->SetProperty(SURF_BUTTON_SLIDE_X, 1, 0);
    EXPECT_EQ(b->GetStyle(), SURF_BUTTON_START_ON | SURF_BUTTON_SLIDE_X);
    b->SetProperty(SURF_BUTTON_SLIDE_X, 0, 0);
    EXPECT_EQ(b->GetStyle(), SURF_BUTTON_START_ON);
}

TEST_F(ButtonTest, HitInsetsWidenTheTouchArea)
{
    Build(53, 0x2, CTQRect(100, 40, 20, 20), SURF_BUTTON_REPORT_PRESS, {0, 0, 0},
          [](PageWriter& p) { p.U16(10).U16(10).U16(10).U16(10); });
    // Root x of the button: 200 .. 219; with the insets 190 .. 229.
    struct Case {
        int x, y;
        int result;
    } cases[] = {{190, 150, 1}, {189, 150, 2}, {229, 150, 1}, {230, 150, 2}, {210, 130, 1}, {210, 129, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(Down(c.x, c.y), c.result) << c.x << ", " << c.y;
        Up(c.x, c.y);
    }
}

TEST_F(ButtonTest, HorizontalKnobStopsAtTheEndAndReportsWhenItMoved)
{
    CSurfButton* knob = Plain(CTQRect(100, 0, 40, 100), SURF_BUTTON_SLIDE_X);
    EXPECT_EQ(Down(220, 150), 1);
    EXPECT_EQ(Move(250, 150), 1);
    EXPECT_RECT(knob->GetRect(0), 130, 0, 40, 100);
    EXPECT_EQ(Move(900, 150), 1);
    EXPECT_RECT(knob->GetRect(0), 360, 0, 40, 100) << "parent width 400 - knob width 40";
    EXPECT_EQ(Move(950, 150), 1);
    Up(950, 150);
    EXPECT_EQ(Sent(SURF_MSG_POSITION),
              (std::vector<std::vector<uint8_t>>{Fields({50, 7, 130, 0}, {0}), Fields({50, 7, 360, 0}, {0})}));

    // A vertical knob as high as its parent has no travel.
    panel->DeleteChildren();
    CSurfButton* stuck = Build(4, 0x2, CTQRect(0, 0, 20, 100), SURF_BUTTON_SLIDE_Y, {0, 0, 0});
    Down(105, 150);
    Move(105, 190);
    Up(105, 190);
    EXPECT_RECT(stuck->GetRect(0), 0, 0, 20, 100);
    EXPECT_EQ(Sent(SURF_MSG_POSITION).size(), 2u);
}

TEST_F(ButtonTest, VolumeKnob)
{
    constexpr uint32_t kVolumeKnob = SURF_BUTTON_SLIDE_X | SURF_BUTTON_VOLUME;
    root.SetVolume(0, 25);
    // Placed at the volume: 25 % of the 300-pixel travel.
    CSurfButton* knob =
        Build(48, 0x2, CTQRect(0, 0, 100, 100), kVolumeKnob, {0, 0, 0}, [](PageWriter& p) { p.U32(1).U32(0); });
    EXPECT_EQ(knob->GetRect(0).x, 75);
    Down(180, 150);
    Move(240, 150);
    Up(240, 150);
    EXPECT_EQ(knob->GetRect(0).x, 135);
    EXPECT_EQ(root.GetVolume(), 45) << "135 x 100 / 300";
    panel->DeleteChildren();

    // Channel 8 leaves the knob where the controller put it.
    CSurfButton* kept = Build(48, 0x2, CTQRect(10, 0, 100, 100), kVolumeKnob, {0, 0, 0},
                              [](PageWriter& p) { p.U32(kButtonVolumeKeep).U32(0); });
    EXPECT_EQ(kept->GetRect(0).x, 10);
    panel->DeleteChildren();

    // A knob wider than its parent neither moves nor changes the volume.
    CSurfButton* wide =
        Build(48, 0x2, CTQRect(0, 0, 500, 100), kVolumeKnob, {0, 0, 0}, [](PageWriter& p) { p.U32(1).U32(0); });
    EXPECT_EQ(wide->GetRect(0).x, 0);
    Down(150, 150);
    Move(250, 150);
    Up(250, 150);
    EXPECT_EQ(wide->GetRect(0).x, 0);
    EXPECT_EQ(root.GetVolume(), 45);
}

TEST_F(ButtonTest, PositionControl)
{
    // Halfway along a 200-pixel range: mode 3 with time 1000 takes 500 ms.
    CSurfButton* knob = Plain(CTQRect(100, 0, 200, 100), 0);
    knob->ControlPosition(0, 3, 1000, CTQRect());
    AdvanceMs(250);
    Pass();
    EXPECT_NEAR(knob->GetRect(0).x, 150, 1);
    AdvanceMs(251);
    Pass();
    EXPECT_EQ(knob->GetRect(0).x, 200);

    // Mode 0 without a time: 250 ms to the top.
    knob->SetLayoutRect(0, CTQRect(0, 60, 200, 40), 0);
    knob->ControlPosition(0, 0, 0, CTQRect());
    AdvanceMs(260);
    Pass();
    EXPECT_EQ(knob->GetRect(0).y, 0);

    // A huge time over a long way neither overflows nor runs backwards.
    knob->SetLayoutRect(0, CTQRect(0, 0, 1, 1), 0);
    knob->ControlPosition(0, 3, INT32_MAX, CTQRect());
    CSurfAnimation* a = knob->FindAnimation(SURF_ANIM_LAYOUT_RECT);
    ASSERT_NE(a, nullptr);
    EXPECT_GT(a->GetDuration(), 0u);

    // Mode -1 stops and reports where it is.
    knob->ControlPosition(0, -1, 0, CTQRect());
    EXPECT_EQ(knob->FindAnimation(SURF_ANIM_LAYOUT_RECT), nullptr);
    EXPECT_EQ(Sent(SURF_MSG_POSITION).back(), Fields({50, 7, 0, 0}, {0}));
}

TEST(ButtonWeightsTest, LayerWeightsOutOf32)
{
    struct Case {
        int press, on;
        uint32_t style;
        int normal, onWeight, pressed;
    } cases[] = {
        {0, 0, 0, 32, 0, 0},    {16, 0, 0, 16, 0, 16},
        {0, 8, 0, 24, 8, 0},    {16, 8, 0, 16, 8, 16},
        {16, 32, 0, 0, 32, 16}, {0, 0, SURF_BUTTON_ADDITIVE_LOOK, 0, 0, 0},
        {4, 20, 0, 12, 20, 4},  {16, 0, SURF_BUTTON_ADDITIVE_LOOK, 0, 0, 16},
    };
    for (const Case& c : cases) {
        int n, o, p;
        CSurfButton::GetLayerWeights(c.press, c.on, c.style, &n, &o, &p);
        EXPECT_EQ(n, c.normal) << c.press << "/" << c.on;
        EXPECT_EQ(o, c.onWeight) << c.press << "/" << c.on;
        EXPECT_EQ(p, c.pressed) << c.press << "/" << c.on;
    }
}

} // namespace

namespace {

// The fuzz corpus's widget page (tests/fuzz/make_surf_corpus.py) holds one
// record of every button, box, gradient, mirror, flip and panel type: built
// here, every one of them must come out, so the seed reaches each reader.
TEST(WidgetSeedTest, EveryWidgetTypeOfTheSeedIsBuilt)
{
    const char* data = std::getenv("KESTREL_TEST_DATA");
    const std::filesystem::path tests =
        data ? std::filesystem::path(data) / ".." : std::filesystem::path(__FILE__).parent_path() / "../..";
    std::ifstream in((tests / "fuzz" / "corpus" / "surf" / "seed_buttons").lexically_normal(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The script's first step: op, u16 first word, u16 length, the record.
    ASSERT_GE(bytes.size(), 5u);
    const size_t length = size_t(bytes[3]) | (size_t(bytes[4]) << 8);
    ASSERT_GE(bytes.size(), 5 + length);
    CTQMSG msg(uint16_t(bytes[1] | (bytes[2] << 8)), 20114);
    msg.PutBytes(bytes.data() + 5, int(length));
    msg.Rewind();

    platform::ManualClock clock{5000, 50'000'000};
    platform::ScopedClockOverride clockOverride{&clock};
    CTestRoot root;
    RegisterSurfButtonTypes();
    RegisterSurfRoundButtonTypes();
    RegisterSurfButtonBarTypes();
    RegisterSurfButtonExtTypes();
    RegisterSurfGradientTypes();
    RegisterSurfBoxTypes();
    RegisterSurfMirrorTypes();
    RegisterSurfFlipTypes();
    RegisterSurfPanelTypes();
    RegisterSurfRectTypes();
    EXPECT_EQ(AddSurfTrees(&root, &msg, 0), 1);
    EXPECT_LT(msg.GetRemaining(), 4) << "no more than the padding is left";
    for (uint32_t id = 40; id <= 65; ++id)
        EXPECT_NE(root.FindSurf(id), nullptr) << id;
    std::set<int> types;
    for (CSurf* s = root.FindSurf(40)->GetFirstChild(); s != nullptr; s = s->GetNextSibling())
        types.insert(s->GetTypeCode());
    for (int code : {4, 26, 27, 48, 53, 59, 71, 12, 7, 20, 22, 9, 72, 25, 28, 36})
        EXPECT_EQ(types.count(code), 1u) << code;
    root.DeleteChildren();
    for (int code : {4, 26, 27, 48, 53, 59, 71, 12, 7, 20, 22, 9, 72, 25, 28, 36, 1, 39, 41, 47, 58, 69})
        RegisterSurfType(code, nullptr);
}

} // namespace

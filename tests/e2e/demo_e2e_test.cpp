// The demo that `make run` shows, on the real viewer: the demo controller
// (in this process) serves its pages over a loopback port, xdotool presses
// the page buttons, and each page shows its own pixels; a press on the lamp
// button and a touch on the floor plan get the demo's answers; the camera
// page shows the demo's Motion JPEG stream moving; a resized window gets
// the pages laid out again; a font button makes the viewer fetch the font
// file. Screenshots of every page go to build/screens (demo_<page>.png);
// docs/demo.png, the README's, is the camera page's.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "launcher_pages_e2e.h"
#include "support/e2e_codes.h"
#include "support/temp_folder.h"
#include "tools/demo_app.h"
#include "viewer_harness.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_demo::Box;
using kestrel_demo::Rgb;
using kestrel_e2e::PixelWant;
using kestrel_e2e::Shot;
using kestrel_test::RecordReader;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;

// The page button of the page shown is drawn from the orange image (its
// left end, beside the label: the image's middle row).
constexpr uint32_t kCurrentButton = Rgb(242, 165, 65);
constexpr uint32_t kOtherButton = Rgb(57, 102, 180);
// The colour of the demo's sample texts.
constexpr uint32_t kTextColour = Rgb(235, 238, 245);

Box Centre(const Box& b)
{
    return {b.x + b.w / 2, b.y + b.h / 2, 1, 1};
}

class DemoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.Start(1280, 1024)) << "no private X server (Xvfb)";
        desk = std::make_unique<kestrel_e2e::Desk>(display.Name());
        ASSERT_TRUE(demo.Start(false, "demo"));
        ASSERT_TRUE(viewer.Start(m_temp.Path().string(), display.Name(), {"/LOOPBACK:" + std::to_string(demo.Port())}));
        ASSERT_TRUE(demo.Controller().WaitForRecord(kMsgHello, kestrel_e2e::kStartLimitMs));
        window = desk->FindWindow("KESTREL", kestrel_e2e::kStartLimitMs);
        ASSERT_NE(window, 0u);
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "---- viewer log ----\n%s\n--------------------\n", viewer.Log().c_str());
        viewer.Kill();
        demo.Stop();
        display.Stop();
    }
    // Returns once the viewer has handled everything sent before: it echoes
    // a ping in order with the rest.
    void Sync()
    {
        RecordWriter ping;
        ping.U32(++m_pings).U32(0);
        demo.Controller().SendRecord(0, kMsgPing, ping.Data());
        ASSERT_TRUE(demo.Controller().WaitForRecord(kMsgPing, kWaitMs, nullptr, int(m_pings)));
    }
    ::testing::AssertionResult Shows(const std::vector<PixelWant>& want, Shot* shot, int width = kWidth,
                                     int height = kHeight)
    {
        std::string why;
        if (kestrel_e2e::WaitForPixels(*desk, window, width, height, want, shot, &why))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << why;
    }
    // The page buttons' pixels with `page` shown.
    static std::vector<PixelWant> NavRow(int page, int width = kWidth, int height = kHeight)
    {
        std::vector<PixelWant> want;
        for (int i = 0; i < kestrel_demo::kPageCount; ++i) {
            const Box b = kestrel_demo::NavButtonBox(width, height, i);
            want.push_back({b.x + 8, b.y + b.h / 2, i == page ? kCurrentButton : kOtherButton, 24});
        }
        return want;
    }
    // Presses a page button and waits for its page: the row's colours and
    // the page's own pixels.
    void OpenPage(int page, std::vector<PixelWant> own, Shot* shot)
    {
        const Box b = kestrel_demo::NavButtonBox(kWidth, kHeight, page);
        const int reports = Count(kMsgButton);
        ASSERT_TRUE(desk->Click(window, b.x + b.w / 2, b.y + b.h / 2));
        // The page buttons report their presses alone.
        ASSERT_TRUE(demo.Controller().WaitForRecord(kMsgButton, kWaitMs, nullptr, reports + 1));
        std::vector<PixelWant> want = NavRow(page);
        want.insert(want.end(), own.begin(), own.end());
        ASSERT_TRUE(Shows(want, shot)) << kestrel_demo::PageTitle(page);
        kestrel_e2e::SaveScreen(*shot, std::string("demo_") + std::to_string(page));
    }
    int Count(uint16_t code)
    {
        int n = 0;
        for (const WireRecord& r : demo.Controller().GetRecords())
            n += r.code == code ? 1 : 0;
        return n;
    }
    // Waits for the first widget report of that surf and sub-code.
    bool WaitForEvent(uint32_t id, uint32_t sub, WireRecord* out)
    {
        for (int nth = 1;; ++nth) {
            if (!demo.Controller().WaitForRecord(kMsgSurfEvent, kWaitMs, out, nth))
                return false;
            RecordReader r(out->data);
            if (r.U32() == id && r.U32() == sub)
                return true;
        }
    }
    // Whether two shots differ anywhere in the box.
    static bool Differ(const Shot& a, const Shot& b, const Box& box)
    {
        for (int y = box.y; y < box.y + box.h; ++y)
            for (int x = box.x; x < box.x + box.w; ++x)
                if (!kestrel_e2e::PixelNear(a.Pixel(x, y), b.Pixel(x, y), 24))
                    return true;
        return false;
    }
    // Screenshots until the box looks different from `before`.
    bool WaitForChange(const Shot& before, const Box& box, Shot* after)
    {
        return kestrel_e2e::WaitForShot(
            *desk, window, kWidth, kHeight, [&](const Shot& s) { return Differ(before, s, box); }, after);
    }

    // Whether a row of the box is the text colour all along its left part:
    // an underline (letters leave gaps in every row of their own).
    static bool HasUnderline(const Shot& shot, const Box& box)
    {
        for (int y = box.y; y < box.y + box.h; ++y) {
            bool full = true;
            for (int x = box.x + 1; x < box.x + 100 && full; ++x)
                full = kestrel_e2e::PixelNear(shot.Pixel(x, y), kTextColour, 40);
            if (full)
                return true;
        }
        return false;
    }
    // Screenshots until the box shows an underline (after looking different
    // from `before` when that is given).
    bool WaitForUnderline(const Box& box, Shot* shot, const Shot* before = nullptr)
    {
        return kestrel_e2e::WaitForShot(
            *desk, window, kWidth, kHeight,
            [&](const Shot& s) { return (before == nullptr || Differ(*before, s, box)) && HasUnderline(s, box); },
            shot);
    }

    kestrel_test::TempFolder m_temp{"kestrel-e2e-demo"};
    kestrel_e2e::PrivateDisplay display;
    std::unique_ptr<kestrel_e2e::Desk> desk;
    kestrel_demo::CDemoController demo;
    kestrel_e2e::ViewerProcess viewer;
    unsigned long window = 0;
    uint32_t m_pings = 0;
};

TEST_F(DemoTest, EveryPageShowsAndAnswers)
{
    // The first page: the texts, with the font buttons.
    Shot shot;
    const Box sans = kestrel_demo::FontButtonBox(kWidth, kHeight, 0);
    std::vector<PixelWant> texts = NavRow(kestrel_demo::kPageTexts);
    texts.push_back({sans.x + 8, sans.y + sans.h / 2, kOtherButton, 24});
    ASSERT_TRUE(Shows(texts, &shot));
    kestrel_e2e::SaveScreen(shot, "demo_0");

    // Buttons: the lamp is off; a press on its button turns it on.
    const Box lamp = Centre(kestrel_demo::LampBox(kWidth, kHeight));
    ASSERT_NO_FATAL_FAILURE(OpenPage(kestrel_demo::kPageButtons, {{lamp.x, lamp.y, kestrel_demo::kLampOff, 8}}, &shot));
    const Box lampButton = Centre(kestrel_demo::LampButtonBox(kWidth, kHeight));
    ASSERT_TRUE(desk->Click(window, lampButton.x, lampButton.y));
    EXPECT_TRUE(Shows({{lamp.x, lamp.y, kestrel_demo::kLampOn, 8}}, &shot));

    // The list: its first row, and the content moved by the wheel.
    const Box list = kestrel_demo::ListBox(kWidth, kHeight);
    ASSERT_NO_FATAL_FAILURE(
        OpenPage(kestrel_demo::kPageList, {{list.x + list.w / 2, list.y + 4, Rgb(46, 52, 68), 8}}, &shot));
    ASSERT_TRUE(desk->Wheel(window, list.x + list.w / 2, list.y + list.h / 2, -3));
    Shot scrolled;
    EXPECT_TRUE(WaitForChange(shot, {list.x, list.y, list.w, list.h}, &scrolled)) << "the list never moved";

    // The image: its sky in the top left corner, its hills at the bottom.
    const Box picture = kestrel_demo::PictureBox(kWidth, kHeight);
    ASSERT_NO_FATAL_FAILURE(OpenPage(kestrel_demo::kPagePicture,
                                     {{picture.x + 3, picture.y + 3, Rgb(41, 60, 139), 16},
                                      {picture.x + picture.w / 8, picture.y + picture.h - 3, Rgb(30, 90, 40), 32}},
                                     &shot));

    // The floor plan: the living room's fill; a click on the kitchen gets
    // its answer beside the plan.
    const Box living = Centre(kestrel_demo::RoomBox(kWidth, kHeight, 0));
    const Box kitchen = Centre(kestrel_demo::RoomBox(kWidth, kHeight, 1));
    ASSERT_NO_FATAL_FAILURE(
        OpenPage(kestrel_demo::kPagePlan,
                 {{living.x, living.y, Rgb(70, 130, 180), 16}, {kitchen.x, kitchen.y, Rgb(220, 160, 60), 16}}, &shot));
    ASSERT_TRUE(desk->Click(window, kitchen.x, kitchen.y));
    WireRecord touch;
    ASSERT_TRUE(WaitForEvent(kestrel_demo::kPlanId, 4, &touch));
    {
        RecordReader r(touch.data);
        r.U32();
        r.U32();
        EXPECT_EQ(r.U32(), 1u) << "pressed";
        for (int i = 0; i < 4; ++i)
            r.U32();
        EXPECT_EQ(r.U32(), 1u) << "the kitchen";
    }
    const Box plan = kestrel_demo::PlanBox(kWidth, kHeight);
    const Box info = {plan.x + plan.w + 32, plan.y + 110, kWidth - plan.x - plan.w - 56, 60};
    Shot answered;
    EXPECT_TRUE(WaitForChange(shot, info, &answered)) << "no answer beside the plan";

    // The camera: the stream's colour bars, its clock running.
    const Box camera = kestrel_demo::CameraBox(kWidth, kHeight);
    std::vector<PixelWant> bars;
    const uint32_t colours[] = {Rgb(191, 191, 191), Rgb(191, 191, 0), Rgb(0, 191, 191), Rgb(0, 191, 0),
                                Rgb(191, 0, 191),   Rgb(191, 0, 0),   Rgb(0, 0, 191)};
    for (int i = 0; i < 7; ++i)
        bars.push_back({camera.x + camera.w * (2 * i + 1) / 14, camera.y + 3, colours[i], 48});
    ASSERT_NO_FATAL_FAILURE(OpenPage(kestrel_demo::kPageCamera, bars, &shot));
    WireRecord active;
    ASSERT_TRUE(demo.Controller().WaitForRecord(kMsgRtspState, kWaitMs, &active));
    Shot later;
    EXPECT_TRUE(WaitForChange(shot, {camera.x, camera.y + camera.h * 2 / 3, camera.w, camera.h / 3}, &later))
        << "the picture never moved";
    kestrel_e2e::SaveScreen(later, "demo");

    // Every page was built without a failed check (two widgets of one id).
    ASSERT_NO_FATAL_FAILURE(Sync());
    EXPECT_EQ(Count(kMsgReport), 0) << "the viewer reported a failed check";
}

TEST_F(DemoTest, AResizedWindowAndAFontButton)
{
    Shot shot;
    ASSERT_TRUE(Shows(NavRow(kestrel_demo::kPageTexts), &shot));

    // 800 x 600: the size is reported, and the row of page buttons is laid
    // out again across the new width.
    ASSERT_TRUE(desk->Resize(window, 800, 600));
    WireRecord size;
    ASSERT_TRUE(demo.Controller().WaitForRecord(kMsgWindowSize, kWaitMs, &size));
    ASSERT_TRUE(Shows(NavRow(kestrel_demo::kPageTexts, 800, 600), &shot, 800, 600));
    kestrel_e2e::SaveScreen(shot, "demo_resized");

    // The serif button: the viewer asks for the file, takes it and says so;
    // the button shows the choice.
    const Box serif = kestrel_demo::FontButtonBox(800, 600, 1);
    ASSERT_TRUE(desk->Click(window, serif.x + serif.w / 2, serif.y + serif.h / 2));
    WireRecord request;
    ASSERT_TRUE(demo.Controller().WaitForRecord(kMsgFontRequest, kWaitMs, &request));
    EXPECT_EQ(RecordReader(request.data).Str(), "demo-serif.ttf");
    ASSERT_TRUE(demo.Controller().WaitForRecord(kMsgFontLoaded, kWaitMs));
    EXPECT_TRUE(Shows({{serif.x + 8, serif.y + serif.h / 2, kCurrentButton, 24}}, &shot, 800, 600));
    kestrel_e2e::SaveScreen(shot, "demo_serif");
}

TEST_F(DemoTest, UnderlinedTextStaysUnderlinedInASentFont)
{
    const Box sample = kestrel_demo::UnderlinedTextBox(kWidth, kHeight);
    Shot startUp;
    ASSERT_TRUE(Shows(NavRow(kestrel_demo::kPageTexts), &startUp));
    ASSERT_TRUE(WaitForUnderline(sample, &startUp)) << "the start-up font draws the underline";

    // The serif file: the sample is drawn again in it, underlined still.
    const Box serif = kestrel_demo::FontButtonBox(kWidth, kHeight, 1);
    ASSERT_TRUE(desk->Click(window, serif.x + serif.w / 2, serif.y + serif.h / 2));
    ASSERT_TRUE(demo.Controller().WaitForRecord(kMsgFontLoaded, kWaitMs));
    Shot sent;
    ASSERT_TRUE(WaitForChange(startUp, sample, &sent)) << "the sample never changed its font";
    const bool underlined = WaitForUnderline(sample, &sent, &startUp);
    kestrel_e2e::SaveScreen(sent, "demo_underline_serif");
    EXPECT_TRUE(underlined) << "the sent font lost the underline";
}

// The list scrolled and the plan zoomed stay inside their views: the page
// title and the row of page buttons above them keep their pixels (a plan
// zoomed about its middle would pass every edge alike). One wheel notch toward the user over the
// plan zooms it out one step.
TEST_F(DemoTest, ScrolledListAndZoomedPlanStayInTheirViews)
{
    Shot shot;
    ASSERT_TRUE(Shows(NavRow(kestrel_demo::kPageTexts), &shot));
    const Box list = kestrel_demo::ListBox(kWidth, kHeight);
    ASSERT_NO_FATAL_FAILURE(
        OpenPage(kestrel_demo::kPageList, {{list.x + list.w / 2, list.y + 4, Rgb(46, 52, 68), 8}}, &shot));
    // The whole page drawn before it moves.
    Sync();
    ASSERT_TRUE(desk->Screenshot(window, kWidth, kHeight, &shot));
    ASSERT_TRUE(desk->Wheel(window, list.x + list.w / 2, list.y + list.h / 2, -4));
    Shot scrolled;
    ASSERT_TRUE(WaitForChange(shot, {list.x, list.y, list.w, list.h}, &scrolled)) << "the list never moved";
    Sync();
    ASSERT_TRUE(desk->Screenshot(window, kWidth, kHeight, &scrolled));
    kestrel_e2e::SaveScreen(scrolled, "demo_list_scrolled");
    EXPECT_FALSE(Differ(shot, scrolled, {0, 0, kWidth, list.y})) << "the list was drawn over the page's head";

    const Box plan = kestrel_demo::PlanBox(kWidth, kHeight);
    const Box living = Centre(kestrel_demo::RoomBox(kWidth, kHeight, 0));
    ASSERT_NO_FATAL_FAILURE(OpenPage(kestrel_demo::kPagePlan, {{living.x, living.y, Rgb(70, 130, 180), 16}}, &shot));
    Sync();
    ASSERT_TRUE(desk->Screenshot(window, kWidth, kHeight, &shot));
    // One notch toward the user: one step out (1000 / 1.1), reported once.
    ASSERT_TRUE(desk->Wheel(window, plan.x + plan.w / 2, plan.y + plan.h / 2, -1));
    WireRecord zoom;
    ASSERT_TRUE(WaitForEvent(kestrel_demo::kPlanId, 2, &zoom));
    {
        RecordReader r(zoom.data);
        for (int i = 0; i < 7; ++i)
            r.U32();
        EXPECT_EQ(r.U32(), 909u) << "zoom after one notch toward the user";
    }
    // Five notches away: the plan grows past its view, which cuts it.
    ASSERT_TRUE(desk->Wheel(window, plan.x + plan.w / 2, plan.y + plan.h / 2, 5));
    Shot zoomed;
    ASSERT_TRUE(WaitForChange(shot, plan, &zoomed)) << "the plan never zoomed";
    Sync();
    ASSERT_TRUE(desk->Screenshot(window, kWidth, kHeight, &zoomed));
    kestrel_e2e::SaveScreen(zoomed, "demo_plan_zoomed");
    EXPECT_FALSE(Differ(shot, zoomed, {0, 0, kWidth, plan.y})) << "the plan was drawn over the page's head";
}

} // namespace

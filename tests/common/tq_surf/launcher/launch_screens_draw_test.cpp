// The pass-code, add/edit and network-scan screens and the launcher's
// message and confirm boxes drawn as the main window draws the launcher, at
// the reference size and at another window size: chosen pixels worked out
// by hand (the rings and dots, the form's field outline, the scan page's
// blue separator, the boxes' frame and lines), and a screenshot of each in
// the screens folder for people to look at.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/os/clock.h"
#include "support/build_paths.h"
#include "support/ft_reference.h"
#include "support/gl_harness.h"
#include "support/local_search_responder.h"
#include "support/png_writer.h"
#include "support/temp_folder.h"
#include "support/test_root.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/graphstore/graphstore.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_graphics/win32/windows_fontserver.h"
#include "tq_surf/launcher/app_store/controllerlist.h"
#include "tq_surf/launcher/app_store/passcode.h"
#include "tq_surf/launcher/launch_addctlr.h"
#include "tq_surf/launcher/launch_list.h"
#include "tq_surf/launcher/launch_netscan.h"
#include "tq_surf/launcher/launch_passcode.h"
#include "tq_surf/launcher/launch_start.h"
#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_image_store.h"

namespace {

using kestrel_test::LocatorReply;

constexpr int kWaitMs = 20000;
const CTQRect kUnplaced(0, 0, 1, 1);

struct Size {
    int w;
    int h;
};

class ScreensDrawTest : public ::testing::TestWithParam<Size> {
protected:
    ScreensDrawTest() : w(GetParam().w), h(GetParam().h), root(w, h) {}

    void SetUp() override
    {
        ASSERT_TRUE(responder.IsValid());
        ASSERT_TRUE(gl.Init(w, h)) << "no GL 2.0 context (run under xvfb-run)";
        previousClock = platform::SetClockOverride(&clock);
        clock.Set(1000, 1000 * (platform::kPerfCounterFrequency / 1000));
        CreateShaderPrograms();
        ResetSurfStencilCache();
        store.SetHost(&host);
        SetGraphicStore(&store);
        // The program's own images the screens use: background, chevron,
        // scan, delete, check mark.
        const std::pair<int, int> builtins[] = {{9, 108}, {13, 114}, {16, 118}, {17, 119}, {5, 116}};
        for (auto [index, resource] : builtins)
            ASSERT_TRUE(store.LoadBuiltin(index, resource, 0, 0)) << index;
        delete SetFontServer(new CWindowsFontServer(kestrel_test::ArialFile()));
        root.SetAppDataFolder(CTQString(folder.Path().u16string().c_str()));
    }
    void TearDown() override
    {
        if (GetLauncherAnimationMs() >= 0)
            EndLauncherAnimation();
        root.DeleteChildren();
        root.ProcessGarbage();
        SetGraphicStore(nullptr);
        store.ReleaseAll();
        GetGLReleaseQueues().FlushDeletes();
        DeleteShaderPrograms();
        delete SetFontServer(nullptr);
        gl.Shutdown();
        platform::SetClockOverride(previousClock);
    }

    CUserLaunchPage* MakePage()
    {
        page = new CUserLaunchPage(&root, CTQRect(0, 0, w, h), CTQRect(0, 0, w, h), 1, nullptr);
        root.AppendChild(page);
        Settle();
        return page;
    }
    CUserLaunchContentStart* Start() { return dynamic_cast<CUserLaunchContentStart*>(page->GetContentAt(0)); }
    template <class T>
    T* Push(T* content)
    {
        page->PushContent(content);
        Settle();
        return content;
    }
    // Frames (each lays out what is pending, as the main loop's do) while
    // the animations run to their end; timers in between.
    void Settle()
    {
        for (int i = 0; i < 10; ++i) {
            Frame();
            root.RunTimers(platform::PerfCounter());
            clock.AdvanceMs(100);
            root.StepAnimations(platform::PerfCounter());
        }
        root.PurgeChildren();
        Frame();
    }
    void Frame()
    {
        gl.Bind();
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        CClipStack clip;
        clip.Init(CTQRect(0, 0, w, h));
        float projection[16];
        root.GetProjection(projection, w, h);
        CSurfDrawState ds;
        root.Draw(255, &clip, projection, &ds);
    }
    // Keeps the last frame as <name>_<w>x<h>.png in the screens folder.
    void Save(const std::string& name)
    {
        const std::vector<uint32_t> px = gl.ReadPixels();
        std::vector<uint32_t> opaque(px.size());
        for (size_t i = 0; i < px.size(); ++i)
            opaque[i] = px[i] | 0xFF000000u;
        const auto png = kestrel_test::EncodeRGBAPng(w, h, opaque);
        std::filesystem::create_directories(kestrel_build::ScreensDir());
        std::ofstream out(std::filesystem::path(kestrel_build::ScreensDir()) /
                              (name + "_" + std::to_string(w) + "x" + std::to_string(h) + ".png"),
                          std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        EXPECT_TRUE(out.good());
    }
    ::testing::AssertionResult Near(int x, int y, uint32_t want, int tolerance = 6)
    {
        const uint32_t p = gl.Pixel(x, y);
        for (int s = 0; s < 24; s += 8)
            if (std::abs(int((p >> s) & 0xFF) - int((want >> s) & 0xFF)) > tolerance)
                return ::testing::AssertionFailure()
                       << "(" << x << ", " << y << ") is " << PixelText(p) << ", not " << std::hex << want;
        return ::testing::AssertionSuccess();
    }
    // The brightest channel of a pixel.
    int Brightness(int x, int y)
    {
        const uint32_t p = gl.Pixel(x, y);
        return std::max({int(p & 0xFF), int((p >> 8) & 0xFF), int((p >> 16) & 0xFF)});
    }
    static void Press(CSurfButton* b)
    {
        ASSERT_NE(b, nullptr);
        CClipStack clip;
        clip.Init(CTQRect(0, 0, 4096, 4096));
        const CDXYRect r = b->GetRect(0);
        ASSERT_NE(b->OnPointerDown(0, r.dx / 2, r.dy / 2, 1, &clip), 2);
        b->OnPointerUp(0, r.dx / 2, r.dy / 2, 1);
    }

    const int w;
    const int h;
    kestrel_test::LocalSearchResponder responder; // discovery stays on this machine
    kestrel_test::TempFolder folder{"kestrel-launch-screens-draw"};
    platform::ManualClock clock;
    platform::Clock* previousClock = nullptr;
    GLHarness gl;
    CSurfGraphicStoreHost host;
    CGraphicStore store;
    CTestRoot root;
    CUserLaunchPage* page = nullptr;
};

TEST_P(ScreensDrawTest, PassCodeRingsAndDots)
{
    ASSERT_EQ(WritePasscode(root.GetAppDataFolder(), CTQString(u"1234")), 1);
    MakePage();
    auto* lock = dynamic_cast<CPasscodePage*>(page->GetTopContent());
    ASSERT_NE(lock, nullptr);
    Save("passcode_locked");
    Press(lock->GetDigitButton(4));
    Press(lock->GetDigitButton(5));
    Settle();
    Save("passcode_two_digits");
    // The keypad (226 x 304) is centred below the bar; the band above it,
    // inset by 8, centres the 184 x 40 row of rings (ring k at 48 k).
    const int padTop = 60 + (h - 60 - 304) / 2;
    const int bandH = padTop - 60 - 16;
    const int rowX = 8 + (w - 16 - 184) / 2, rowY = 68 + (bandH - 40) / 2;
    // Dots 0 and 1 (30 x 30, centred in their rings) are white; ring 2
    // shows its edge and no dot.
    EXPECT_TRUE(Near(rowX + 20, rowY + 20, 0xFFFFFF));
    EXPECT_TRUE(Near(rowX + 48 + 20, rowY + 20, 0xFFFFFF));
    EXPECT_LT(Brightness(rowX + 96 + 20, rowY + 20), 200);
    EXPECT_GT(Brightness(rowX + 96 + 20, rowY), 120) << "the ring's top edge";

    auto* settings = Push(new CPasscodePage(page, kUnplaced, kUnplaced, PASSCODE_SETTINGS));
    EXPECT_EQ(settings->GetMode(), PASSCODE_ENABLED);
    Save("passcode_settings");
}

TEST_P(ScreensDrawTest, AddEditFormsAndTheirBoxes)
{
    MakePage();
    Save("start");
    CControllerListCtrl* list = Start()->GetList();
    Push(new CUserLaunchAddCtlr(page, kUnplaced, kUnplaced, Start(), list, nullptr, 0));
    Save("add_system");
    // The form (400 x 200) is centred; the name field (40 high) starts 24
    // below its top; its white outline runs down its left edge.
    const int formX = (w - 400) / 2, formY = (h - 200) / 2;
    EXPECT_GT(Brightness(formX, formY + 24 + 20), 100);
    EXPECT_LT(Brightness(formX + 200, formY + 24 + 20), 150) << "inside the field";
    page->PopContent();
    Settle();

    for (const char16_t* name : {u"Home", u"Office"})
        ASSERT_EQ(list->AddSystem(new CSavedSystemDef(CTQString(name), CTQString(u"pw"), 1)), 1);
    auto* edit =
        Push(new CUserLaunchAddCtlr(page, kUnplaced, kUnplaced, Start(), list, list->GetSystems()->GetAt(1), 0));
    Save("edit_system");
    Press(edit->GetDeleteButton());
    Settle();
    Save("delete_question");
    // The box's frame, the strip's top line and the line between the
    // buttons (white at 32 over the frame).
    const int boxX = (w - 400) / 2, boxY = (h - 150) / 2;
    EXPECT_TRUE(Near(boxX + 33, boxY + 17, 0x1E1E1E));
    EXPECT_TRUE(Near(boxX + 88, boxY + 88, 0x3A3A3A, 8));
    EXPECT_TRUE(Near(boxX + 199, boxY + 139, 0x3A3A3A, 8));
    // Outside the box the page is dimmed: no brighter than half.
    EXPECT_LT(Brightness(4, h - 4), 128);
}

TEST_P(ScreensDrawTest, ScanPageWithItsRows)
{
    responder.Answer({LocatorReply("Living Room", 2198), LocatorReply("Garage", 2199)});
    MakePage();
    CControllerListCtrl* list = Start()->GetList();
    auto* add = Push(new CUserLaunchAddCtlr(page, kUnplaced, kUnplaced, Start(), list, nullptr, 0));
    auto* scan = Push(new CUserLaunchNetScan(page, kUnplaced, kUnplaced, list->GetSystems(), add));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (scan->GetRowCount() < 2 && std::chrono::steady_clock::now() < deadline) {
        clock.AdvanceMs(100);
        root.RunTimers(platform::PerfCounter());
        std::this_thread::yield();
    }
    ASSERT_EQ(scan->GetRowCount(), 2);
    Settle();
    Save("network_scan");
    // The separator: the bottom 2 pixels of the top 40 percent, 400 wide,
    // in the launcher's blue.
    const int sepY = h * 40 / 100 - 2;
    EXPECT_TRUE(Near(w / 2, sepY, 0xEFAE00, 12));
    EXPECT_TRUE(Near(w / 2, sepY + 1, 0xEFAE00, 12));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScreensDrawTest, ::testing::Values(Size{1024, 576}, Size{800, 600}),
                         [](const ::testing::TestParamInfo<Size>& param) {
                             return std::to_string(param.param.w) + "x" + std::to_string(param.param.h);
                         });

} // namespace

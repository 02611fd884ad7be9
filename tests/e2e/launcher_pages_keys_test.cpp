// The launcher driven by the keyboard alone, in the built viewer at
// 1024 x 576 on a fresh config folder: Tab and Shift+Tab move a blue ring
// (checked by its pixels) through the start page's bar, its welcome panel,
// a saved system's row, the add page's fields and a dialog's buttons; Space
// and Enter press the marked button, Enter the default "Done" from a field;
// Escape leaves management mode, the add page and the delete question; the
// digits of the top row and the number pad type on the pass-code keypad.
// What the keys did is read back from the files the launcher writes. F11
// asks the desktop for full screen and back (a small window manager of
// the test's own answers), checked with xprop and the window's size, on
// the launcher; on a controller's page it is the page's key.
// Screenshots go to the screens folder as launcher-keys-<what>.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fake_window_manager.h"
#include "support/poll.h"
#include "support/e2e_codes.h"
#include "launcher_pages_e2e.h"
#include "tools/demo_page.h"
#include "viewer_harness.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::PixelWant;
using kestrel_e2e::Shot;
using Bytes = std::vector<uint8_t>;

constexpr int kW = 1024;
constexpr int kH = 576;
// The focus ring, in the launcher's blue, strongest 2 pixels outside its
// widget.
constexpr uint32_t kRing = 0xEFAE00;

struct Box {
    int x, y, w, h;
};
// Places at 1024 x 576 (the screens' layouts, worked out by hand). The
// start page's bar: 44-pixel squares 8 apart from the right end.
constexpr Box kToggle{972, 8, 44, 44};
constexpr Box kAddButton{920, 8, 44, 44};
constexpr Box kPasscodeButton{868, 8, 44, 44};
// The welcome panel's two buttons; a saved system's first row below the
// "Systems" heading.
constexpr Box kConfigure{312, 450, 400, 50};
// The add page's form: the name and password fields (400 x 40).
constexpr Box kNameField{312, 212, 400, 40};
constexpr Box kPasswordField{312, 292, 400, 40};
// The edit page's delete button: the bottom right square.
constexpr Box kDelete{972, 524, 44, 44};
// A dialog's box (400 x 150, centred) and its "Cancel" half of the strip.
constexpr Box kDialog{312, 213, 400, 150};

std::vector<PixelWant> RingAround(const Box& b)
{
    return {{b.x - 2, b.y + b.h / 2, kRing, 32}, {b.x + b.w / 2, b.y - 2, kRing, 32}};
}

// mysystems.dat with two systems saved with their passwords.
Bytes TwoSystems()
{
    kestrel_e2e::SystemsFileWriter f;
    f.U32(6).U32(0).U32(2);
    for (const char* name : {"Alpha", "Beta"})
        f.Text(name).Text("tulip").U32(1).U32(0).Text("").U32(0);
    return f.bytes;
}

bool Holds(const Bytes& file, const std::string& text)
{
    return std::search(file.begin(), file.end(), text.begin(), text.end()) != file.end();
}

class LauncherKeysTest : public kestrel_e2e::LauncherDeskTest {
protected:
    LauncherKeysTest() : LauncherDeskTest("kestrel-launcher-keys-e2e") {}
    void SetUp() override { StartDesk("Relay1,127.0.0.1,9\n"); }

    // Waits for the pixels; the shot is kept as launcher-keys-<screen>.png
    // when a name is given.
    void Expect(const std::vector<PixelWant>& want, const char* what, const char* screen = nullptr)
    {
        Shot shot;
        std::string why;
        const bool shown = kestrel_e2e::WaitForPixels(*desk, window, kW, kH, want, &shot, &why);
        if (!shown)
            kestrel_e2e::SaveScreen(shot, std::string("launcher-keys-failed-") + (screen != nullptr ? screen : "shot"));
        ASSERT_TRUE(shown) << what << ":" << why;
        if (screen != nullptr) {
            EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, std::string("launcher-keys-") + screen));
        }
    }
    void Keys(const std::vector<std::string>& keys) { ASSERT_TRUE(desk->Key(window, keys)); }
    // Waits until the file satisfies `ok`.
    bool WaitForFile(const char* name, const std::function<bool(const Bytes&)>& ok)
    {
        return kestrel_test::PollUntil(
            kEventLimitMs, [&] { return ok(kestrel_e2e::ReadFileBytes(AppFile(name))); }, kestrel_test::PollPause(100));
    }
    // The bar's pass-code button shows (management mode): its lock, white.
    static std::vector<PixelWant> Management() { return {{kW - 140, 36, 0xFEFEFE, 24}, {kW - 128, 36, 0xFEFEFE, 24}}; }
    // The add page: the name field's outline at its left edge.
    static std::vector<PixelWant> AddPage() { return {{kNameField.x, kNameField.y + 20, 0x968B87, 40}}; }
};

TEST_F(LauncherKeysTest, StartPageBarAndWelcomePanel)
{
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    // The welcome panel's buttons' outlines.
    const std::vector<PixelWant> welcome = {{312, 417, 0x938986, 24}, {312, 475, 0x938986, 24}};
    Shot before;
    ASSERT_TRUE(kestrel_e2e::WaitForPixels(*desk, window, kW, kH, welcome, &before));
    const PixelWant lockPlace = {kW - 140, 36, before.Pixel(kW - 140, 36), 8};

    // Tab: the management toggle, the first in reading order.
    ASSERT_NO_FATAL_FAILURE(Keys({"Tab"}));
    ASSERT_NO_FATAL_FAILURE(Expect(RingAround(kToggle), "the ring on the toggle", "start-toggle"));
    // Space presses it; Escape leaves management mode again.
    ASSERT_NO_FATAL_FAILURE(Keys({"space"}));
    ASSERT_NO_FATAL_FAILURE(Expect(Management(), "management mode"));
    ASSERT_NO_FATAL_FAILURE(Keys({"Escape"}));
    ASSERT_NO_FATAL_FAILURE(Expect({lockPlace}, "management mode left"));
    // Shift+Tab from the toggle goes round to the last: "Configure my
    // System Now"; Enter presses it.
    ASSERT_NO_FATAL_FAILURE(Keys({"shift+Tab"}));
    ASSERT_NO_FATAL_FAILURE(Expect(RingAround(kConfigure), "the ring on \"Configure\"", "start-configure"));
    ASSERT_NO_FATAL_FAILURE(Keys({"Return"}));
    ASSERT_NO_FATAL_FAILURE(Expect(AddPage(), "the add page"));
    // Escape goes back, where the mark still stands on "Configure".
    ASSERT_NO_FATAL_FAILURE(Keys({"Escape"}));
    std::vector<PixelWant> back = RingAround(kConfigure);
    back.push_back(welcome[0]);
    ASSERT_NO_FATAL_FAILURE(Expect(back, "the start page again"));
}

TEST_F(LauncherKeysTest, AddPageTypesTabsAndSavesWithEnter)
{
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_NO_FATAL_FAILURE(Expect({{312, 475, 0x938986, 24}}, "the welcome panel"));
    // Management mode, then back from the toggle to the add button.
    ASSERT_NO_FATAL_FAILURE(Keys({"Tab", "space"}));
    ASSERT_NO_FATAL_FAILURE(Expect(Management(), "management mode"));
    ASSERT_NO_FATAL_FAILURE(Keys({"shift+Tab"}));
    ASSERT_NO_FATAL_FAILURE(Expect(RingAround(kAddButton), "the ring on the add button"));
    ASSERT_NO_FATAL_FAILURE(Keys({"Return"}));
    // The name field has the keyboard once the page stands.
    ASSERT_NO_FATAL_FAILURE(Expect(AddPage(), "the add page"));
    ASSERT_TRUE(desk->Type(window, "Lake House"));
    // Tab: the password field, marked, takes the keyboard.
    ASSERT_NO_FATAL_FAILURE(Keys({"Tab"}));
    ASSERT_NO_FATAL_FAILURE(Expect(RingAround(kPasswordField), "the ring on the password field", "add-password"));
    ASSERT_TRUE(desk->Type(window, "tulip"));
    // Enter from a field presses "Done": the system is saved and the start
    // page lists it.
    ASSERT_NO_FATAL_FAILURE(Keys({"Return"}));
    EXPECT_TRUE(
        WaitForFile("mysystems.dat", [](const Bytes& f) { return Holds(f, "Lake House") && Holds(f, "tulip"); }));
}

TEST_F(LauncherKeysTest, DeleteQuestionAnswersEscapeAndEnter)
{
    const Bytes two = TwoSystems();
    ASSERT_TRUE(kestrel_test::WriteTextFile(AppFile("mysystems.dat"), std::string(two.begin(), two.end())));
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_NO_FATAL_FAILURE(Keys({"Tab", "space"}));
    ASSERT_NO_FATAL_FAILURE(Expect(Management(), "management mode"));
    // From the toggle: the privacy link, then the first row; in management
    // mode its press opens the edit page.
    ASSERT_NO_FATAL_FAILURE(Keys({"Tab", "Tab", "Return"}));
    ASSERT_NO_FATAL_FAILURE(Expect(AddPage(), "the edit page"));
    // Name (it has the keyboard), password, "Save Password", delete.
    ASSERT_NO_FATAL_FAILURE(Keys({"Tab", "Tab", "Tab"}));
    ASSERT_NO_FATAL_FAILURE(Expect(RingAround(kDelete), "the ring on the delete button"));
    ASSERT_NO_FATAL_FAILURE(Keys({"Return"}));
    // The question: the page dimmed around its box.
    const std::vector<PixelWant> question = {{100, 300, 0x000000, 40}, {kDialog.x + 200, kDialog.y + 88, 0x3A3A3A, 12}};
    ASSERT_NO_FATAL_FAILURE(Expect(question, "the delete question", "delete-question"));
    // Escape cancels: nothing is deleted, and the page stands again.
    ASSERT_NO_FATAL_FAILURE(Keys({"Escape"}));
    ASSERT_NO_FATAL_FAILURE(Expect(RingAround(kDelete), "the question gone"));
    EXPECT_EQ(kestrel_e2e::ReadFileBytes(AppFile("mysystems.dat")), two);
    // The mark stayed on delete: Enter asks again, and Enter answers "Ok".
    ASSERT_NO_FATAL_FAILURE(Keys({"Return"}));
    ASSERT_NO_FATAL_FAILURE(Expect(question, "the delete question again"));
    ASSERT_NO_FATAL_FAILURE(Keys({"Return"}));
    EXPECT_TRUE(WaitForFile("mysystems.dat", [](const Bytes& f) { return !f.empty() && !Holds(f, "Alpha"); }));
}

// Eight saved systems: the start page's list (346 to 576) shows four rows of
// 55 whole and scrolls. Tab walks on through the rows out of view, and the
// list scrolls each into view: the last at the list's bottom, the first back
// at its top. Rows leave room for the bar: 376 wide, the ring's right side
// strongest at 689 (its left side lies outside the list and is clipped).
TEST_F(LauncherKeysTest, TabScrollsTheFocusedRowIntoView)
{
    kestrel_e2e::SystemsFileWriter f;
    f.U32(6).U32(0).U32(8);
    for (int i = 1; i <= 8; ++i)
        f.Text("System " + std::to_string(i)).Text("tulip").U32(1).U32(0).Text("").U32(0);
    ASSERT_TRUE(kestrel_test::WriteTextFile(AppFile("mysystems.dat"), std::string(f.bytes.begin(), f.bytes.end())));
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    constexpr int kListTop = 346;
    constexpr int kRowH = 55;
    constexpr int kRingRight = 689;
    auto ringOnRowAt = [](int top) {
        return std::vector<PixelWant>{{kRingRight, top + kRowH / 2, kRing, 32}, {500, top - 2, kRing, 32}};
    };
    // The toggle, the privacy link, then the first row.
    ASSERT_NO_FATAL_FAILURE(Keys({"Tab", "Tab", "Tab"}));
    ASSERT_NO_FATAL_FAILURE(Expect({{kRingRight, kListTop + kRowH / 2, kRing, 32}}, "the ring on the first row"));
    // Seven more: the last row, scrolled up to end at the list's bottom.
    ASSERT_NO_FATAL_FAILURE(Keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab"}));
    ASSERT_NO_FATAL_FAILURE(Expect(ringOnRowAt(kH - kRowH), "the last row scrolled into view", "list-last-row"));
    // Shift+Tab to the row above: it shows already, nothing moves.
    ASSERT_NO_FATAL_FAILURE(Keys({"shift+Tab"}));
    ASSERT_NO_FATAL_FAILURE(Expect(ringOnRowAt(kH - 2 * kRowH), "the row above, the list unmoved"));
    // Back to the first: the list scrolls back to its top.
    ASSERT_NO_FATAL_FAILURE(Keys({"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab"}));
    ASSERT_NO_FATAL_FAILURE(
        Expect({{kRingRight, kListTop + kRowH / 2, kRing, 32}}, "the first row scrolled back", "list-first-row"));
}

TEST_F(LauncherKeysTest, PassCodeKeypadTakesTheDigits)
{
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_NO_FATAL_FAILURE(Expect({{312, 475, 0x938986, 24}}, "the welcome panel"));
    ASSERT_NO_FATAL_FAILURE(Keys({"Tab", "space"}));
    ASSERT_NO_FATAL_FAILURE(Expect(Management(), "management mode"));
    ASSERT_NO_FATAL_FAILURE(Keys({"shift+Tab", "shift+Tab"}));
    ASSERT_NO_FATAL_FAILURE(Expect(RingAround(kPasscodeButton), "the ring on the pass-code button"));
    ASSERT_NO_FATAL_FAILURE(Keys({"Return"}));
    // The keypad: key 1's outline at its left.
    ASSERT_NO_FATAL_FAILURE(Expect({{399, 201, 0x978C88, 24}}, "the keypad", "passcode"));
    // A new code, typed on the top row and again on the number pad.
    ASSERT_NO_FATAL_FAILURE(Keys({"1", "2", "3", "4", "KP_1", "KP_2", "KP_3", "KP_4"}));
    const Bytes code1234 = {1, 0, 0, 0, 4, 0, 0, 0, '1', '2', '3', '4'};
    EXPECT_TRUE(WaitForFile("passcode.dat", [&](const Bytes& f) { return f == code1234; }));
    // Escape goes back to the start page.
    ASSERT_NO_FATAL_FAILURE(Keys({"Escape"}));
    ASSERT_NO_FATAL_FAILURE(Expect({{312, 475, 0x938986, 24}}, "the start page"));
}

// The window's full-screen state and size, as the desktop sees them.
struct WindowState {
    bool fullScreen = false;
    int width = 0;
    int height = 0;
};

bool ReadWindowState(const std::string& display, unsigned long window, WindowState* now)
{
    std::string state, geometry;
    if (!kestrel_e2e::RunTool({"xprop", "-id", std::to_string(window), "_NET_WM_STATE"}, {"DISPLAY=" + display},
                              kEventLimitMs, &state) ||
        !kestrel_e2e::RunTool({"xwininfo", "-id", std::to_string(window)}, {"DISPLAY=" + display}, kEventLimitMs,
                              &geometry))
        return false;
    now->fullScreen = state.find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
    const size_t w = geometry.find("Width: "), h = geometry.find("Height: ");
    if (w == std::string::npos || h == std::string::npos)
        return false;
    now->width = std::atoi(geometry.c_str() + w + 7);
    now->height = std::atoi(geometry.c_str() + h + 8);
    return true;
}

// Waits until the desktop sees the window so.
void ExpectWindowState(const std::string& display, unsigned long window, bool fullScreen, int width, int height)
{
    WindowState now;
    const bool seen = kestrel_test::PollUntil(
        kEventLimitMs,
        [&] {
            return ReadWindowState(display, window, &now) && now.fullScreen == fullScreen && now.width == width &&
                   now.height == height;
        },
        kestrel_test::PollPause(100));
    if (!seen)
        FAIL() << "full screen " << now.fullScreen << ", " << now.width << " x " << now.height << "; wanted "
               << fullScreen << ", " << width << " x " << height;
}

TEST_F(LauncherKeysTest, F11TogglesFullScreen)
{
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_NO_FATAL_FAILURE(Expect({{312, 417, 0x938986, 24}}, "the welcome panel"));
    kestrel_e2e::FakeWindowManager manager;
    ASSERT_TRUE(manager.Start(display.Name()));
    ASSERT_NO_FATAL_FAILURE(Keys({"F11"}));
    ASSERT_NO_FATAL_FAILURE(ExpectWindowState(display.Name(), window, true, 1280, 1024));
    // The launcher lays itself out on the whole screen: the welcome panel's
    // first button centred below the head (55 percent of 1024).
    Shot shot;
    std::string why;
    const int welcomeY = 563 + (1024 - 563 - 108) / 2;
    ASSERT_TRUE(
        kestrel_e2e::WaitForPixels(*desk, window, 1280, 1024, {{440, welcomeY + 25, 0x938986, 24}}, &shot, &why))
        << why;
    EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, "launcher-keys-full-screen"));
    ASSERT_NO_FATAL_FAILURE(Keys({"F11"}));
    ASSERT_NO_FATAL_FAILURE(ExpectWindowState(display.Name(), window, false, kW, kH));
    ASSERT_NO_FATAL_FAILURE(Expect({{312, 417, 0x938986, 24}}, "the welcome panel back in the window"));
    manager.Stop();
}

// On the controller's pages F11 is a key like F10: a focused field reports
// it, and the window stays as it is (no full screen, and so no size report
// nobody asked for). Those pages take any size the user gives the window,
// below the launcher's minimum too (the window manager honours minimum
// sizes), and the size is reported.
class ControllerPageKeysTest : public kestrel_e2e::ViewerTest {
protected:
    ControllerPageKeysTest() : ViewerTest("kestrel-controller-keys-e2e") {}

    // The field's reports with this sub-code: their key words.
    std::vector<uint32_t> FieldReports(uint32_t id, uint32_t subCode)
    {
        std::vector<uint32_t> words;
        for (const kestrel_test::WireRecord& r : controller.GetRecords()) {
            kestrel_test::RecordReader rd(r.data);
            if (r.code == kMsgSurfEvent && rd.U32() == id && rd.U32() == subCode) {
                const uint32_t key = rd.U32();
                if (!rd.Failed())
                    words.push_back(key);
            }
        }
        return words;
    }
};

TEST_F(ControllerPageKeysTest, F11IsTheControllersKeyAndThePagesTakeAnySize)
{
    constexpr uint32_t kPage = 0x3060A0;
    constexpr uint32_t kField = 201;
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    controller.SendRecord(0, kMsgTreeAppend, kestrel_demo::PageItems(0, {{1, 0, 0, 1024, 576, kPage, 0}}));
    // One type-63 field: mode 0, empty, white, size 20, flags 0x11, wrap 3.
    kestrel_test::RecordWriter field;
    field.U32(0).U32(kField).U32(uint32_t(kSurfEditText) | (255u << 20));
    for (int i = 0; i < 2; ++i)
        field.U16(100).U16(100).U16(400).U16(40);
    field.U32(0).U32(0).U32(0x80000000u);
    field.U8(0xFF).U8(0xFF).U8(0xFF).U32(20).U8(0x11).U8(3).U8(0);
    controller.SendRecord(kestrel_demo::ItemWord(1), kMsgTreeAppend, field.Data());
    Sync();
    Shot shot;
    ASSERT_TRUE(kestrel_e2e::WaitForPixels(*desk, window, kW, kH, {{700, 300, kPage}}, &shot));
    kestrel_e2e::FakeWindowManager manager;
    ASSERT_TRUE(manager.Start(display.Name()));

    ASSERT_TRUE(desk->Click(window, 120, 120));
    ASSERT_TRUE(controller.WaitForRecordWhere(kMsgSurfEvent, kEventLimitMs, [](const kestrel_test::WireRecord& r) {
        kestrel_test::RecordReader rd(r.data);
        return rd.U32() == kField && rd.U32() == 22;
    })) << "the field never took the focus";
    ASSERT_TRUE(desk->Key(window, {"F11", "F10"}));
    ASSERT_TRUE(kestrel_test::PollUntil(
        kEventLimitMs, [&] { return FieldReports(kField, 24).size() >= 2; }, kestrel_test::PollPause(50)));
    const std::vector<uint32_t> keys = FieldReports(kField, 24);
    EXPECT_EQ(keys[0], 0x7Au) << "F11";
    EXPECT_EQ(keys[1], 0x79u) << "F10";
    ASSERT_NO_FATAL_FAILURE(ExpectWindowState(display.Name(), window, false, kW, kH));

    // Smaller than the launcher's 640 x 576: the first size report is this
    // one (a full screen that F11 made would have come first).
    ASSERT_TRUE(desk->Resize(window, 600, 400));
    kestrel_test::WireRecord size;
    ASSERT_TRUE(controller.WaitForRecord(kMsgWindowSize, kEventLimitMs, &size));
    kestrel_test::RecordReader rd(size.data);
    const uint32_t layout = rd.U32(), width = rd.U32(), height = rd.U32();
    EXPECT_EQ(layout, 0u);
    EXPECT_EQ(width, 600u);
    EXPECT_EQ(height, 400u);
    ASSERT_NO_FATAL_FAILURE(ExpectWindowState(display.Name(), window, false, 600, 400));
    manager.Stop();
}

} // namespace

// The on-screen text entry in the built viewer: 21203 opens it over a text
// on the page; real typing and Enter reply 20208 (id, 1, text) byte for
// byte, and the entry going reports voice input off (20263); a click on the
// close button replies (id, 0, empty); a target the controller deletes
// while the entry is open is still reported by its id.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/e2e_codes.h"
#include "support/temp_folder.h"
#include "tools/demo_page.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::RunTool;
using kestrel_test::RecordReader;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;
constexpr uint32_t kTargetId = 301;

void WriteString(RecordWriter& w, const std::u16string& text)
{
    w.U32(uint32_t(text.size() * 2) | 0x80000000u);
    for (char16_t c : text)
        w.U16(uint16_t(c));
    for (size_t n = text.size() * 2; n % 4 != 0; ++n)
        w.U8(0);
}

class TextEntryTest : public kestrel_e2e::ViewerTest {
protected:
    TextEntryTest() : ViewerTest("kestrel-textentry-e2e") {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartViewer());

        controller.SendRecord(0, kMsgTreeAppend, kestrel_demo::PageItems(0, {{1, 0, 0, 1024, 576, 0x00202020, 0}}));
        // A white type-6 text "old" at (100, 300, 300, 40).
        RecordWriter w;
        w.U32(0).U32(kTargetId).U32(uint32_t(kSurfText) | (255u << 20));
        for (int i = 0; i < 2; ++i)
            w.U16(100).U16(300).U16(300).U16(40);
        w.U32(0);
        WriteString(w, u"old");
        w.U8(0xFF).U8(0xFF).U8(0xFF).U8(20).U8(0x10).U8(0).U8(0);
        controller.SendRecord(kestrel_demo::ItemWord(1), kMsgTreeAppend, w.Data());
        Sync();
    }
    // 21203 for the target: the request's nine words (all 0) and a title.
    // A click on the empty page first gives the window the keyboard.
    void OpenEntry()
    {
        ASSERT_TRUE(desk->Click(window, 700, 500));
        RecordWriter w;
        w.U32(kTargetId);
        for (int i = 0; i < 9; ++i)
            w.U32(0);
        WriteString(w, u"Name");
        controller.SendRecord(0, kMsgTextEntryForSurf, w.Data());
        Sync();
        // Up when its bar (0x3C3C3C at alpha 200 over the page's 0x202020)
        // has faded in.
        ASSERT_TRUE(WaitForPixel(500, 25, 0x363636)) << "no entry on the screen";
    }
    bool WaitForPixel(int x, int y, uint32_t want)
    {
        kestrel_e2e::Shot shot;
        return kestrel_e2e::WaitForShot(
            *desk, window, 1024, 576,
            [&](const kestrel_e2e::Shot& s) { return kestrel_e2e::PixelNear(s.Pixel(x, y), want, 3); }, &shot);
    }
    bool Xdotool(std::vector<std::string> args)
    {
        args.insert(args.begin(), "xdotool");
        return RunTool(args, {"DISPLAY=" + display.Name()}, 20000);
    }
    bool Type(const std::string& text)
    {
        return Xdotool({"windowfocus", std::to_string(window), "type", "--delay", "30", text});
    }
    bool Key(const std::string& key)
    {
        return Xdotool({"windowfocus", std::to_string(window), "key", "--delay", "30", key});
    }
    std::vector<WireRecord> Entered()
    {
        std::vector<WireRecord> out;
        for (const WireRecord& r : controller.GetRecords())
            if (r.code == kMsgTextEntered)
                out.push_back(r);
        return out;
    }
    bool WaitForEntered() { return controller.WaitForRecord(kMsgTextEntered, kWaitMs); }
};

TEST_F(TextEntryTest, TypingAndEnterReplyTheText)
{
    OpenEntry();
    // The field takes the target's text, all of it selected: typing
    // replaces it.
    ASSERT_TRUE(Type("ab"));
    ASSERT_TRUE(Key("Return"));
    ASSERT_TRUE(WaitForEntered());
    RecordWriter want;
    want.U32(kTargetId).U32(1);
    WriteString(want, u"ab");
    ASSERT_EQ(Entered().size(), 1u);
    EXPECT_EQ(Entered()[0].data, want.Data()) << "id, 1, the text, byte for byte";

    // As it goes, the entry (which had no voice controls: id 0x7FFF)
    // reports voice input off.
    WireRecord voice;
    ASSERT_TRUE(controller.WaitForRecord(kMsgTextEntryVoice, kWaitMs, &voice)) << "no voice-off report";
    RecordWriter off;
    off.U32(0).U32(0x7FFF);
    EXPECT_EQ(voice.data, off.Data());

    // The entry has gone: typing reaches nothing and sends nothing more.
    ASSERT_TRUE(Type("c"));
    ASSERT_TRUE(Key("Return"));
    Sync();
    EXPECT_EQ(Entered().size(), 1u);
}

TEST_F(TextEntryTest, TheCloseButtonRepliesCancelled)
{
    OpenEntry();
    ASSERT_TRUE(Type("xyz"));
    // The close button: the bar's right square (50 high) at the window's
    // top right. Its fade-in (250 ms) is over long before the click lands.
    ASSERT_TRUE(desk->Click(window, 1024 - 25, 25));
    ASSERT_TRUE(WaitForEntered());
    const std::vector<WireRecord> entered = Entered();
    ASSERT_EQ(entered.size(), 1u);
    RecordReader rd(entered[0].data);
    EXPECT_EQ(rd.U32(), kTargetId);
    EXPECT_EQ(rd.U32(), 0u) << "cancelled";
    EXPECT_EQ(rd.U32() & 0x7FFFFFFFu, 0u) << "an empty text";
    EXPECT_FALSE(rd.Failed());
}

// The controller deletes the target while the entry is open: Enter still
// reports the text for the target's id, and the viewer lives on.
TEST_F(TextEntryTest, ATargetDeletedWhileOpenIsStillReported)
{
    OpenEntry();
    controller.SendRecord(kestrel_demo::ItemWord(1), kMsgSurfRemove, kestrel_demo::RemoveItems(0, {kTargetId}));
    Sync();
    ASSERT_TRUE(Type("ab"));
    ASSERT_TRUE(Key("Return"));
    ASSERT_TRUE(WaitForEntered());
    RecordWriter want;
    want.U32(kTargetId).U32(1);
    WriteString(want, u"ab");
    ASSERT_EQ(Entered().size(), 1u);
    EXPECT_EQ(Entered()[0].data, want.Data()) << "id, 1, the text, byte for byte";
    Sync();
    EXPECT_TRUE(viewer.IsRunning());
}

} // namespace

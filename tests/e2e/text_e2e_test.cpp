// Edit fields in the built viewer: a real click gives a field the focus,
// real typing (xdotool on a private X server) reaches it through text input
// and is reported byte for byte, Tab without a next field is reported, the
// left-Ctrl shortcuts use the X clipboard (read and set with xclip), a
// read-only field ignores typing, a wrapped text is cut where its box ends
// (and reports its size), and an outlined, underlined text keeps its
// underline in a font the controller sends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/e2e_codes.h"
#include "support/ft_reference.h"
#include "support/poll.h"
#include "support/served_font.h"
#include "support/temp_folder.h"
#include "tools/demo_page.h"
#include "viewer_harness.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_demo::Rect;
using kestrel_e2e::Desk;
using kestrel_e2e::PrivateDisplay;
using kestrel_e2e::RunTool;
using kestrel_e2e::ViewerProcess;
using kestrel_test::RecordReader;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;

// A text surf with an outline, and the style bit that underlines a text.
constexpr int kSurfOutlinedText = 24;
constexpr uint32_t kStyleUnderline = 0x200000;

struct Field {
    uint32_t id;
    int x, y, w, h;
    uint32_t style;
    std::u16string text;
};

// A UTF-16 string as records carry it: byte count with the wide bit, the
// units, zeros to a multiple of four bytes from the string's own start.
void WriteString(RecordWriter& w, const std::u16string& text)
{
    w.U32(uint32_t(text.size() * 2) | 0x80000000u);
    for (char16_t c : text)
        w.U16(uint16_t(c));
    for (size_t n = text.size() * 2; n % 4 != 0; ++n)
        w.U8(0);
}

// One type-63 record under the root: common part, then mode 0, the text,
// white, size 20, flags 0x11, wrap 3, lines 0.
void WriteField(RecordWriter& w, const Field& f)
{
    w.U32(0).U32(f.id).U32(uint32_t(kSurfEditText) | (255u << 20));
    for (int i = 0; i < 2; ++i)
        w.U16(uint16_t(f.x)).U16(uint16_t(f.y)).U16(uint16_t(f.w)).U16(uint16_t(f.h));
    w.U32(f.style);
    w.U32(0);
    WriteString(w, f.text);
    w.U8(0xFF).U8(0xFF).U8(0xFF).U32(20).U8(0x11).U8(3).U8(0);
}

class TextFieldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.Start(1280, 1024)) << "no private X server (Xvfb)";
        desk = std::make_unique<Desk>(display.Name());
        controller.SetExpectPrimer(false);
        controller.SetKeepAlive(kestrel_e2e::kKeepAliveMs);
        ASSERT_TRUE(controller.Start());
        ASSERT_TRUE(
            viewer.Start(m_folder.string(), display.Name(), {"/LOOPBACK:" + std::to_string(controller.GetPort())}));
        ASSERT_TRUE(controller.WaitForClient(kestrel_e2e::kStartLimitMs));
        ASSERT_TRUE(controller.WaitForRecord(kMsgHello, kestrel_e2e::kStartLimitMs));
        window = desk->FindWindow("KESTREL", kestrel_e2e::kStartLimitMs);
        ASSERT_NE(window, 0u);

        controller.SendRecord(0, kMsgTreeAppend,
                              kestrel_demo::PageItems(0, {{1, 0, 0, kWidth, kHeight, 0x00202020, 0}}));
        RecordWriter w;
        for (const Field& f : fields)
            WriteField(w, f);
        controller.SendRecord(kestrel_demo::ItemWord(std::size(fields)), kMsgTreeAppend, w.Data());
        Sync();
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "---- viewer log ----\n%s\n--------------------\n", viewer.Log().c_str());
        viewer.Kill();
        controller.Stop();
        display.Stop();
    }
    void Sync()
    {
        RecordWriter ping;
        ping.U32(++m_pings).U32(0);
        controller.SendRecord(0, kMsgPing, ping.Data());
        ASSERT_TRUE(controller.WaitForRecord(kMsgPing, kWaitMs, nullptr, int(m_pings)));
    }
    bool Xdotool(std::vector<std::string> args)
    {
        args.insert(args.begin(), "xdotool");
        return RunTool(args, {"DISPLAY=" + display.Name()}, 20000);
    }
    bool Xclip(const std::vector<std::string>& args, std::string* out = nullptr)
    {
        std::vector<std::string> argv = {"xclip", "-selection", "clipboard"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunTool(argv, {"DISPLAY=" + display.Name()}, 10000, out);
    }
    // Clicks into a field and waits for its focus report.
    void Focus(uint32_t id, int x, int y)
    {
        ASSERT_TRUE(desk->Click(window, x, y));
        ASSERT_TRUE(WaitForEvent(id, 22));
    }
    // Types on the real keyboard into the focused window.
    bool Type(const std::string& text)
    {
        return Xdotool({"windowfocus", std::to_string(window), "type", "--delay", "30", text});
    }
    bool Key(const std::vector<std::string>& keys)
    {
        std::vector<std::string> args = {"windowfocus", std::to_string(window), "key", "--delay", "30"};
        args.insert(args.end(), keys.begin(), keys.end());
        return Xdotool(args);
    }
    // The widget reports of a field with a sub-code, in order.
    std::vector<WireRecord> Events(uint32_t id, uint32_t subCode)
    {
        std::vector<WireRecord> out;
        for (const WireRecord& r : controller.GetRecords()) {
            if (r.code != kMsgSurfEvent)
                continue;
            RecordReader rd(r.data);
            if (rd.U32() == id && rd.U32() == subCode && !rd.Failed())
                out.push_back(r);
        }
        return out;
    }
    bool WaitForEvent(uint32_t id, uint32_t subCode, size_t count = 1)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (Events(id, subCode).size() < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            controller.WaitForRecord(kMsgSurfEvent, 100, nullptr, int(1000000));
        }
        return true;
    }
    // Waits until the field reports exactly this text (UTF-16 bytes).
    bool WaitForText(uint32_t id, const std::u16string& text)
    {
        RecordWriter want;
        want.U32(id).U32(21);
        WriteString(want, text);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        do {
            for (const WireRecord& r : Events(id, 21))
                if (r.data == want.Data())
                    return true;
            controller.WaitForRecord(kMsgSurfEvent, 100, nullptr, int(1000000));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    Field fields[3] = {
        {201, 100, 100, 400, 40, 0, u""},
        {202, 100, 200, 400, 40, 0x80000, u"fixed"},
        {203, 100, 300, 400, 40, 0, u""},
    };
    kestrel_test::TempFolder m_temp{"kestrel-text-e2e"};
    const std::filesystem::path m_folder = m_temp.Path();
    PrivateDisplay display;
    std::unique_ptr<Desk> desk;
    kestrel_test::CTestController controller;
    ViewerProcess viewer;
    unsigned long window = 0;
    uint32_t m_pings = 0;
};

TEST_F(TextFieldTest, ClickTypeTabAndTheClipboard)
{
    Focus(201, 120, 120);
    // The focus report: id and sub-code alone.
    RecordWriter focus;
    focus.U32(201).U32(22);
    EXPECT_EQ(Events(201, 22)[0].data, focus.Data());

    ASSERT_TRUE(Type("a"));
    ASSERT_TRUE(WaitForText(201, u"a")) << "the text report, byte for byte";

    ASSERT_TRUE(Key({"Tab"}));
    // Every key the field does not use is reported with its key word (the
    // set-1 scan code in bits 16-23): the A key's, then Tab's; the Tab
    // character, with no next field to go to, with its modifier flags.
    RecordWriter keyA, keyTab, charTab;
    keyA.U32(201).U32(24).U32('A').U32(0x1E0001);
    keyTab.U32(201).U32(24).U32(9).U32(0x0F0001);
    charTab.U32(201).U32(24).U32(9).U32(0);
    ASSERT_TRUE(WaitForEvent(201, 24, 3));
    std::vector<WireRecord> keys = Events(201, 24);
    EXPECT_EQ(keys[0].data, keyA.Data());
    EXPECT_EQ(keys[1].data, keyTab.Data());
    EXPECT_EQ(keys[2].data, charTab.Data());

    // Ctrl+A, Ctrl+C: the text on the X clipboard.
    ASSERT_TRUE(Type("bc"));
    ASSERT_TRUE(WaitForText(201, u"abc"));
    ASSERT_TRUE(Key({"ctrl+a", "ctrl+c"}));
    std::string copied;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!(Xclip({"-o"}, &copied) && copied == "abc") && std::chrono::steady_clock::now() < deadline)
        controller.WaitForRecord(kMsgSurfEvent, 100, nullptr, int(1000000));
    EXPECT_EQ(copied, "abc");

    // Text another program put there is pasted over the selection.
    const std::filesystem::path file = m_folder / "clip.txt";
    std::ofstream(file) << "p\xC3\xA4st";
    ASSERT_TRUE(Xclip({"-i", file.string()}));
    ASSERT_TRUE(Key({"ctrl+a", "ctrl+v"}));
    EXPECT_TRUE(WaitForText(201, u"p\u00e4st"));
}

TEST_F(TextFieldTest, ReadOnlyIgnoresTypingAndUtf8ArrivesAsUtf16)
{
    Focus(202, 120, 220);
    ASSERT_TRUE(Type("zz"));
    ASSERT_TRUE(Key({"BackSpace", "Delete"}));
    Sync();
    EXPECT_TRUE(Events(202, 21).empty()) << "a read-only field takes no typing";

    // A layout with é and € on keys of their own (AltGr levels): xdotool
    // then presses real keys instead of rebinding a spare key code for
    // each character, which the viewer could read only after the binding
    // was undone.
    ASSERT_TRUE(RunTool({"setxkbmap", "-layout", "us", "-variant", "intl"}, {"DISPLAY=" + display.Name()}, 10000));
    Focus(203, 120, 320);
    EXPECT_FALSE(Events(202, 23).empty()) << "the first field lost the focus";
    ASSERT_TRUE(Type("h\xC3\xA9llo \xE2\x82\xAC"));
    if (!WaitForText(203, u"h\u00e9llo \u20ac")) {
        ADD_FAILURE() << "the text arrived otherwise";
        for (const WireRecord& r : Events(203, 21)) {
            std::string hex;
            for (uint8_t b : r.data)
                hex += std::to_string(b) + " ";
            std::fprintf(stderr, "21: %s\n", hex.c_str());
        }
    }
}

// A wrapped text in the start-up font is cut at the last character that
// fits its box, inside a word or not: "Front door is unlocked" at size 20
// in 120 pixels ends its first line inside "unlocked", so the first line's
// ink reaches almost to the box's right edge, and the size the text
// reports (style 0x40000000) is that line's width, 116 with Liberation Sans
// (101 if it broke after "is").
TEST_F(TextFieldTest, AWrappedTextIsCutAtTheLastCharacterThatFitsWithTheStartUpFont)
{
    const Rect box{250, 600, 100, 120, 60, 0};
    constexpr uint32_t kStyleSizeReports = 0x40000000;
    RecordWriter w;
    w.U32(0).U32(box.id).U32(uint32_t(kSurfText) | (255u << 20));
    for (int i = 0; i < 2; ++i)
        w.U16(uint16_t(box.x)).U16(uint16_t(box.y)).U16(uint16_t(box.w)).U16(uint16_t(box.h));
    w.U32(kStyleSizeReports);
    WriteString(w, u"Front door is unlocked");
    // White, size 20, no alignment flags, wrapped into at most 3 lines.
    w.U8(0xFF).U8(0xFF).U8(0xFF).U8(20).U8(0).U8(1).U8(3);
    controller.SendRecord(kestrel_demo::ItemWord(1), kMsgTreeAppend, w.Data());
    Sync();

    ASSERT_TRUE(WaitForEvent(box.id, 2)) << "no size report";
    const WireRecord sizeReport = Events(box.id, 2).front();
    RecordReader report(sizeReport.data);
    report.U32();
    report.U32();
    EXPECT_EQ(report.U32(), 0u) << "layout";
    EXPECT_EQ(report.U32(), 116u) << "width";
    EXPECT_EQ(report.U32(), 40u) << "height: two lines";
    ASSERT_FALSE(report.Failed());

    const auto ink = [](uint32_t p) { return p != 0xFFFFFFFFu && (p & 0xFF) > 0x80; };
    int top = -1, firstLineRight = -1, laterRight = -1;
    kestrel_e2e::Shot shot;
    const auto wrapped = [&] {
        top = firstLineRight = laterRight = -1;
        if (!desk->Screenshot(window, kWidth, kHeight, &shot))
            return false;
        for (int y = box.y; y < box.y + box.h; ++y) {
            for (int x = box.x; x < box.x + box.w; ++x) {
                if (!ink(shot.Pixel(x, y)))
                    continue;
                if (top < 0)
                    top = y;
                // Ink of the first line lies within its 20 rows; the
                // second line's letters start below its first 20.
                if (y < top + 14)
                    firstLineRight = std::max(firstLineRight, x);
                else if (y >= top + 20)
                    laterRight = std::max(laterRight, x);
            }
        }
        return top >= 0 && laterRight >= 0;
    };
    kestrel_test::PollUntil(kWaitMs, wrapped, kestrel_test::PollPause(100));
    ASSERT_GE(top, 0) << "the text never showed";
    EXPECT_GT(firstLineRight, box.x + 106)
        << "the first line ends at a space: ink to " << firstLineRight - box.x << " from row " << top - box.y;
    EXPECT_GT(laterRight, box.x + 20) << "the rest of the word is not on the next line";
    EXPECT_LT(laterRight, box.x + 80) << "the next line holds more than \"locked\"";
}

// An outlined, underlined text: the start-up font draws it underlined (and
// strokes no border); once the controller has sent a TrueType font, the
// text shows its border, and the underline stays in the text colour.
TEST_F(TextFieldTest, AnOutlinedTextStaysUnderlinedInASentFont)
{
    const Rect box{260, 100, 420, 600, 60, 0};
    const uint32_t white = 0xFFFFFF, border = 0x2828C8;
    RecordWriter w;
    w.U32(0).U32(box.id).U32(uint32_t(kSurfOutlinedText) | (255u << 20));
    for (int i = 0; i < 2; ++i)
        w.U16(uint16_t(box.x)).U16(uint16_t(box.y)).U16(uint16_t(box.w)).U16(uint16_t(box.h));
    w.U32(kStyleUnderline);
    WriteString(w, u"underlined and outlined");
    // White, size 24, one line; then the outline: opaque, a byte that is
    // not used, 3 pixels wide, red.
    w.U8(0xFF).U8(0xFF).U8(0xFF).U8(24).U8(0).U8(0).U8(0);
    w.U8(255).U8(0).U8(3).U8(0xC8).U8(0x28).U8(0x28);
    controller.SendRecord(kestrel_demo::ItemWord(1), kMsgTreeAppend, w.Data());
    Sync();

    // A row in the text colour along the text's left part: letters leave
    // gaps in every row of their own.
    const auto underlined = [&](const kestrel_e2e::Shot& s) {
        for (int y = box.y - 4; y < box.y + box.h; ++y) {
            bool full = true;
            for (int x = box.x + 1; x < box.x + 160 && full; ++x)
                full = kestrel_e2e::PixelNear(s.Pixel(x, y), white, 40);
            if (full)
                return true;
        }
        return false;
    };
    const auto bordered = [&](const kestrel_e2e::Shot& s) {
        for (int y = box.y - 4; y < box.y + box.h; ++y)
            for (int x = box.x - 4; x < box.x + box.w; ++x)
                if (kestrel_e2e::PixelNear(s.Pixel(x, y), border, 40))
                    return true;
        return false;
    };
    kestrel_e2e::Shot shot;
    ASSERT_TRUE(kestrel_e2e::WaitForShot(*desk, window, kWidth, kHeight, underlined, &shot))
        << "the start-up font draws the underline";

    // The controller serves the installed face when the viewer asks for it.
    const kestrel_test::ServedFont font = kestrel_test::ReadServedFont(kestrel_test::ArialFile());
    ASSERT_FALSE(font.bytes.empty());
    kestrel_test::ServeFontOnRequest(controller, font.bytes);
    RecordWriter choice;
    choice.U32(50).U32(50).Str8("KESTREL").U32(0).Str8("face.ttf").U32(font.sum);
    controller.SendRecord(0, kMsgFont, choice.Data());
    ASSERT_TRUE(controller.WaitForRecord(kMsgFontLoaded, kWaitMs));

    const bool shown = kestrel_e2e::WaitForShot(
        *desk, window, kWidth, kHeight, [&](const kestrel_e2e::Shot& s) { return bordered(s) && underlined(s); },
        &shot);
    EXPECT_TRUE(shown) << (bordered(shot) ? "the sent font lost the underline" : "the border never showed");
}

} // namespace

// The real viewer, which draws and shows only what changed since the last
// frame it showed, against the same viewer drawing every frame whole
// (KESTREL_WHOLE_FRAMES=1), each on a display of its own and sent the same
// records: a big page of translucent window-sized layers, a clipped
// container, a text and a small rectangle taken through small changes (a
// move, a move under the clip, hiding, a new text, a layer of another
// colour), an expose of the window (unmapped and mapped again) and a new
// window size. After each step both windows must show the same pixels,
// every one of them.
//
// Each step ends by showing the next of a row of squares; once both
// windows show it, both have drawn everything sent before (records are
// applied in order), and the viewer that draws parts must come to show
// exactly what the whole frame shows.
//
// And a page that changes by itself: a camera view playing numbered
// pictures from GStreamer's RTSP server beside a surf that asks for a
// frame at its own rate and draws nothing: an audio scope (transparent, in
// a transparent parent, outside the window), then in its place a wait
// animation hidden in the layout, then a transparent movie. The pictures
// keep changing in both windows (read by their numbers), and after time
// has passed the windows match everywhere but inside the view, where each
// shows the picture of its own moment.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/e2e_codes.h"
#include "support/gst_rtsp_server.h"
#include "support/media_files.h"
#include "support/picture_numbers.h"
#include "support/poll.h"
#include "support/temp_folder.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::Desk;
using kestrel_e2e::PixelNear;
using kestrel_e2e::Shot;
using kestrel_test::RecordWriter;

constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;
constexpr int kLayers = 120;
constexpr int kSquares = 12;
constexpr uint32_t kLayerId = 100;
constexpr uint32_t kSquareId = 400;
constexpr uint32_t kClipId = 500;
constexpr uint32_t kClippedId = 501;
constexpr uint32_t kTextId = 600;
constexpr uint32_t kMoverId = 700;
constexpr uint32_t kSquareColour = 0xF0F0F0;
constexpr uint32_t kMoverColour = 0x0000E0;
constexpr uint32_t kPropAlpha = 1;
constexpr uint16_t kMsgSetRect = 20118; // layout 0's rectangle
constexpr uint32_t kCameraId = 800;
constexpr uint32_t kScopeId = 810;
constexpr uint32_t kScopeHolderId = 811;
constexpr uint32_t kWaitId = 820;
constexpr uint32_t kMovieId = 830;
constexpr int kSurfScope = 21;
constexpr int kSurfWaitDots = 52;
// The camera view's place (its pictures are 320 x 240).
constexpr int kViewLeft = 600;
constexpr int kViewTop = 300;

// A surf record with 32-bit rectangles (the same in both layouts).
RecordWriter& Surf(RecordWriter& w, uint32_t id, int type, int children, int alpha, int x, int y, int width, int height,
                   uint32_t style = 0)
{
    w.U32(id).U32(uint32_t(type) | uint32_t(children) << 8 | uint32_t(alpha) << 20 | 0x10000000u);
    for (int layout = 0; layout < 2; ++layout)
        w.U32(uint32_t(x)).U32(uint32_t(y)).U32(uint32_t(width)).U32(uint32_t(height));
    return w.U32(style);
}

RecordWriter& RectPart(RecordWriter& w, uint32_t colour)
{
    return kestrel_e2e::ColorBytes(kestrel_e2e::ColorBytes(w, colour), colour).U8(0);
}

// A text's own part: the string, white, size 20, one line.
RecordWriter& TextPart(RecordWriter& w, const std::u16string& text)
{
    w.U32(uint32_t(text.size() * 2) | 0x80000000u);
    for (char16_t c : text)
        w.U16(uint16_t(c));
    for (size_t n = text.size() * 2; n % 4 != 0; ++n)
        w.U8(0);
    return w.U8(0xFF).U8(0xFF).U8(0xFF).U8(20).U8(0).U8(1).U8(1);
}

// A part of the window (x, y, width, height).
struct Area {
    int x = 0, y = 0, dx = 0, dy = 0;
};

int SquareX(int i)
{
    return 20 + i * 60;
}
constexpr int kSquareY = 20;

// One viewer, its display and its controller.
struct Side {
    explicit Side(const char* temp) : folder(temp) {}

    void Start(const std::vector<std::string>& env)
    {
        ASSERT_TRUE(display.Start(1280, 1024)) << "no private X server (Xvfb)";
        desk = std::make_unique<Desk>(display.Name());
        controller.SetExpectPrimer(false);
        controller.SetKeepAlive(kestrel_e2e::kKeepAliveMs);
        ASSERT_TRUE(controller.Start());
        ASSERT_TRUE(viewer.Start(folder.Path().string(), display.Name(),
                                 {"/LOOPBACK:" + std::to_string(controller.GetPort())}, env));
        ASSERT_TRUE(controller.WaitForClient(kestrel_e2e::kStartLimitMs));
        ASSERT_TRUE(controller.WaitForRecord(kMsgHello, kestrel_e2e::kStartLimitMs, nullptr));
        window = desk->FindWindow("KESTREL", kestrel_e2e::kStartLimitMs);
        ASSERT_NE(window, 0u);
    }
    void Stop()
    {
        viewer.Kill();
        controller.Stop();
        display.Stop();
    }

    kestrel_test::TempFolder folder;
    kestrel_e2e::PrivateDisplay display;
    std::unique_ptr<Desk> desk;
    kestrel_test::CTestController controller;
    kestrel_e2e::ViewerProcess viewer;
    unsigned long window = 0;
};

class DamageFramesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(parts.Start({"KESTREL_WHOLE_FRAMES"}));
        ASSERT_NO_FATAL_FAILURE(whole.Start({"KESTREL_WHOLE_FRAMES=1"}));
    }
    void TearDown() override
    {
        if (HasFailure()) {
            std::fprintf(stderr, "---- viewer log (parts) ----\n%s\n", parts.viewer.Log().c_str());
            std::fprintf(stderr, "---- viewer log (whole) ----\n%s\n", whole.viewer.Log().c_str());
        }
        parts.Stop();
        whole.Stop();
    }

    // The same record to both viewers.
    void Send(uint16_t code, const std::vector<uint8_t>& data, int items = 1)
    {
        for (Side* s : {&parts, &whole})
            s->controller.SendRecord(kestrel_demo::ItemWord(size_t(items)), code, data);
    }
    void Property(uint32_t id, uint32_t property, uint32_t value)
    {
        RecordWriter w;
        w.U32(id).U32(property).U32(value).U32(0);
        Send(kMsgSurfProperty, w.Data());
    }
    // Takes a child of the root out of the tree.
    void Remove(uint32_t id)
    {
        RecordWriter w;
        w.U32(0).U32(id);
        Send(kMsgSurfRemove, w.Data());
    }
    void Move(uint32_t id, int x, int y, int width, int height)
    {
        RecordWriter w;
        w.U32(id).U32(uint32_t(x)).U32(uint32_t(y)).U32(uint32_t(width)).U32(uint32_t(height));
        Send(kMsgSetRect, w.Data());
    }

    void SendPage()
    {
        RecordWriter w;
        for (int i = 0; i < kLayers; ++i) {
            Surf(w.U32(0), kLayerId + uint32_t(i), kSurfRect, 0, 20, 0, 0, kWidth, kHeight);
            RectPart(w, 0x203040u + uint32_t(i % 8) * 0x080402u);
        }
        // A clipped container whose child reaches beyond it.
        Surf(w.U32(0), kClipId, 0, 1, 255, 300, 200, 300, 200, 0x2000);
        Surf(w, kClippedId, kSurfRect, 0, 200, 150, 100, 300, 200);
        RectPart(w, 0x40C040);
        Surf(w.U32(0), kTextId, kSurfText, 0, 255, 640, 120, 300, 40);
        TextPart(w, u"Living room 21:04");
        Surf(w.U32(0), kMoverId, kSurfRect, 0, 255, 100, 300, 80, 50);
        RectPart(w, kMoverColour);
        for (int i = 0; i < kSquares; ++i) {
            Surf(w.U32(0), kSquareId + uint32_t(i), kSurfRect, 0, 0, SquareX(i), kSquareY, 30, 30);
            RectPart(w, kSquareColour);
        }
        Send(kMsgTreeAppend, w.Data(), kLayers + 4 + kSquares);
    }

    // Shows the next square; returns once both windows show it, and both
    // windows show the same pixels (but inside `mask`, where they may
    // differ).
    void Step(const std::string& what, int width = kWidth, int height = kHeight, const Area& mask = {})
    {
        const int square = m_step++;
        ASSERT_LT(square, kSquares);
        Property(kSquareId + uint32_t(square), kPropAlpha, 255);
        const auto lit = [&](const Shot& s) {
            return PixelNear(s.Pixel(SquareX(square) + 15, kSquareY + 15), kSquareColour, 3);
        };
        Shot reference, shot;
        ASSERT_TRUE(kestrel_e2e::WaitForShot(*whole.desk, whole.window, width, height, lit, &reference))
            << what << ": the whole frames never showed square " << square;
        const auto masked = [&](int x, int y) {
            return x >= mask.x && x < mask.x + mask.dx && y >= mask.y && y < mask.y + mask.dy;
        };
        const auto sameAs = [&](const Shot& s) {
            if (mask.dx <= 0)
                return s.rgb == reference.rgb;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if (!masked(x, y) && s.Pixel(x, y) != reference.Pixel(x, y))
                        return false;
            return true;
        };
        const bool same = kestrel_e2e::WaitForShot(
            *parts.desk, parts.window, width, height, [&](const Shot& s) { return lit(s) && sameAs(s); }, &shot);
        if (same)
            return;
        std::string first = "none";
        for (int y = 0; y < height && first == "none"; ++y)
            for (int x = 0; x < width; ++x)
                if (!masked(x, y) && shot.Pixel(x, y) != reference.Pixel(x, y)) {
                    char text[96];
                    std::snprintf(text, sizeof text, "(%d, %d): 0x%06X against 0x%06X", x, y, shot.Pixel(x, y),
                                  reference.Pixel(x, y));
                    first = text;
                    break;
                }
        FAIL() << what << ": the window differs from the whole frame's, first at " << first;
    }

    // A dark page, the row of squares, a camera view of `server` and the
    // scope (drawing nothing: alpha 0) inside a holder.
    void SendClockPage(const kestrel_test::GstRtspServer& server)
    {
        RecordWriter w;
        Surf(w.U32(0), kLayerId, kSurfRect, 0, 255, 0, 0, kWidth, kHeight);
        RectPart(w, 0x202020);
        for (int i = 0; i < kSquares; ++i) {
            Surf(w.U32(0), kSquareId + uint32_t(i), kSurfRect, 0, 0, SquareX(i), kSquareY, 30, 30);
            RectPart(w, kSquareColour);
        }
        Surf(w.U32(0), kScopeHolderId, kSurfRect, 1, 255, 100, 300, 300, 200, 0x2000);
        RectPart(w, 0x304050);
        Surf(w, kScopeId, kSurfScope, 0, 0, 20, 20, 260, 160);
        // Green, two values, 256 points, a word.
        w.U8(0x40).U8(0xFF).U8(0x40).U32(0).U32(0).U32(256).U32(0);
        Surf(w.U32(0), kCameraId, kSurfCamera, 0, 255, kViewLeft, kViewTop, 320, 240);
        // RTSP over TCP, H.264 (payload type 96), no login.
        w.U32(0).U8(1).Text(server.Url()).Text(server.SetupUrl()).Text("").Text("").Text("");
        w.U32(2).U32(1).U32(96);
        for (int i = 0; i < 6; ++i)
            w.U32(0);
        Send(kMsgTreeAppend, w.Data(), 1 + kSquares + 2 + 1);
    }

    // Waits until the side's view has shown `count` numbered pictures.
    ::testing::AssertionResult PicturesChange(Side& side, int count)
    {
        kestrel_test::PictureNumberReader reader(side.display.Name());
        if (!reader.Connected())
            return ::testing::AssertionFailure() << "no connection to the display";
        int last = -1, changes = 0;
        kestrel_test::PollUntil(
            kWaitMs,
            [&] {
                const int n = reader.Read(uint32_t(side.window), kViewLeft, kViewTop);
                if (n >= 0 && n != last) {
                    last = n;
                    ++changes;
                }
                return changes >= count;
            },
            kestrel_test::PollPause(5));
        if (changes >= count)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << changes << " of " << count << " pictures shown";
    }

    Side parts{"kestrel-e2e-damage-parts"};
    Side whole{"kestrel-e2e-damage-whole"};
    int m_step = 0;
};

TEST_F(DamageFramesTest, SmallChangesExposesAndResizesShowWhatWholeFramesShow)
{
    SendPage();
    ASSERT_NO_FATAL_FAILURE(Step("the page"));
    // A move: the old place shows what lies under it again.
    Move(kMoverId, 700, 400, 80, 50);
    ASSERT_NO_FATAL_FAILURE(Step("a move"));
    // Into the clipped container, partly outside it.
    Move(kMoverId, 560, 180, 80, 50);
    ASSERT_NO_FATAL_FAILURE(Step("a move into the clip"));
    // The clipped child moves: only what the clip shows of it is drawn.
    Move(kClippedId, -50, 120, 300, 200);
    ASSERT_NO_FATAL_FAILURE(Step("a clipped move"));
    Property(kMoverId, kPropAlpha, 0);
    ASSERT_NO_FATAL_FAILURE(Step("hidden"));
    {
        RecordWriter w;
        TextPart(w.U32(kTextId), u"Kitchen 21:05");
        Send(kMsgSurfReinit, w.Data());
    }
    ASSERT_NO_FATAL_FAILURE(Step("a new text"));
    Send(kMsgSurfReinit, kestrel_demo::RecolorItem(kLayerId + kLayers / 2, 0x0080FF));
    ASSERT_NO_FATAL_FAILURE(Step("a layer of another colour"));
    Property(kMoverId, kPropAlpha, 128);
    ASSERT_NO_FATAL_FAILURE(Step("shown translucent"));

    // The window loses what it showed: it is drawn whole again.
    const std::string id = std::to_string(parts.window);
    const std::vector<std::string> env = {"DISPLAY=" + parts.display.Name()};
    ASSERT_TRUE(kestrel_e2e::RunTool({"xdotool", "windowunmap", "--sync", id}, env, kWaitMs));
    ASSERT_TRUE(kestrel_e2e::RunTool({"xdotool", "windowmap", "--sync", id}, env, kWaitMs));
    ASSERT_NO_FATAL_FAILURE(Step("an expose"));
    Move(kMoverId, 100, 300, 80, 50);
    ASSERT_NO_FATAL_FAILURE(Step("a move after the expose"));

    // A new window size: once both viewers have reported it, the next
    // frames are of that size.
    constexpr int kNewWidth = 900, kNewHeight = 700;
    for (Side* s : {&parts, &whole}) {
        ASSERT_TRUE(s->desk->Resize(s->window, kNewWidth, kNewHeight));
        ASSERT_TRUE(s->controller.WaitForRecordWhere(kMsgWindowSize, kWaitMs, [&](const kestrel_test::WireRecord& r) {
            kestrel_test::RecordReader reader(r.data);
            // Layout, width, height.
            return reader.U32() == 0u && reader.U32() == uint32_t(kNewWidth) && reader.U32() == uint32_t(kNewHeight);
        })) << "no report of the new size";
    }
    ASSERT_NO_FATAL_FAILURE(Step("a new size", kNewWidth, kNewHeight));
    Move(kMoverId, 820, 620, 80, 50);
    ASSERT_NO_FATAL_FAILURE(Step("a move after the new size", kNewWidth, kNewHeight));
}

TEST_F(DamageFramesTest, PicturesBesideASurfDrawnOnItsOwnClockShowWhatWholeFramesShow)
{
    kestrel_test::GstRtspServer server("h264_bframes", "none");
    ASSERT_TRUE(server.Started());
    SendClockPage(server);
    const Area view{kViewLeft, kViewTop, 320, 240};
    ASSERT_NO_FATAL_FAILURE(Step("the page", kWidth, kHeight, view));
    // Each state in which the scope draws nothing: the pictures keep
    // changing, and after they did the windows match outside the view.
    const struct {
        const char* what;
        std::function<void()> apply;
    } states[] = {
        {"a transparent scope", [] {}},
        {"a scope in a transparent parent",
         [&] {
             Property(kScopeId, kPropAlpha, 255);
             Property(kScopeHolderId, kPropAlpha, 0);
         }},
        {"a scope outside the window",
         [&] {
             Property(kScopeHolderId, kPropAlpha, 255);
             Move(kScopeHolderId, kWidth + 100, 300, 300, 200);
         }},
        {"a wait animation hidden in the layout",
         [&] {
             // Jumping dots, hidden in layout 0 (the window's), in place
             // of the scope.
             Remove(kScopeHolderId);
             RecordWriter w;
             Surf(w.U32(0), kWaitId, kSurfWaitDots, 0, 255, 100, 100, 200, 80, 0x20);
             kestrel_e2e::ColorBytes(kestrel_e2e::ColorBytes(w, 0x808080), 0xFF8080);
             w.U32(1000).U32(1000).U32(3).U32(20).U32(200);
             Send(kMsgTreeAppend, w.Data());
         }},
        {"a transparent movie",
         [&] {
             // Ten seconds of pictures without sound, from a file both
             // viewers read, started at once.
             const std::string movie = parts.folder.File("movie.mp4");
             ASSERT_TRUE(
                 kestrel_test::RunTool("ffmpeg -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25:duration=10 "
                                       "-c:v libx264 -pix_fmt yuv420p -g 25 '" +
                                           movie + "'",
                                       parts.folder.File("ffmpeg.log")));
             Remove(kWaitId);
             RecordWriter w;
             Surf(w.U32(0), kMovieId, kSurfMediaPlayback, 0, 0, 100, 100, 320, 240);
             w.U32(0).Str8(movie).U32(0).U32(0);
             Send(kMsgTreeAppend, w.Data());
             RecordWriter play;
             play.U32(kMovieId).U32(14).U32(3);
             Send(kMsgSurfEvent, play.Data());
         }},
    };
    const bool haveFfmpeg = kestrel_test::HaveTool("ffmpeg");
    for (const auto& state : states) {
        if (std::string(state.what) == "a transparent movie" && !haveFfmpeg)
            continue;
        ASSERT_NO_FATAL_FAILURE(state.apply());
        ASSERT_NO_FATAL_FAILURE(Step(state.what, kWidth, kHeight, view));
        for (Side* s : {&parts, &whole})
            ASSERT_TRUE(PicturesChange(*s, 10)) << state.what << (s == &parts ? " (parts)" : " (whole frames)");
        ASSERT_NO_FATAL_FAILURE(Step(std::string(state.what) + ", after the pictures", kWidth, kHeight, view));
    }
}

} // namespace

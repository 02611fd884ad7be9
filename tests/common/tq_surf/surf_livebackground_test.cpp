// Live backgrounds and wait animations drawn into an offscreen framebuffer
// on a manual clock, checked against frames worked out by hand; their
// records, start and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "support/gl_harness.h"
#include "support/png_writer.h"
#include "support/test_root.h"
#include "surf_page_writer.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_glsl2model.h"
#include "tq_surf/surf_livebackground.h"
#include "tq_surf/surf_livebackground_effect.h"
#include "tq_surf/surf_livebackground_particles.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_waitgraphic.h"

namespace {

// The page is larger than the 100 x 100 surfs most tests build, so pixel 100 in x or y is the
// first one outside the surf and still lies in the framebuffer, where a test can check that
// nothing spilled over.
constexpr int kSide = 128;
// The clock starts away from zero, and test times are offsets from here. Animations that take
// their phase from the absolute tick need this offset removed, as the ring and dot tests do with
// kStart % period.
constexpr uint32_t kStart = 100000;

// Red = effect time / 40 s, opaque: a frame's time can be read off a pixel.
const char kTimeShader[] = "#version 100\n"
                           "precision mediump float;\n"
                           "uniform float time;\n"
                           "varying vec2 TexCoordOut;\n"
                           "void main() { gl_FragColor = vec4(clamp(time / 40.0, 0.0, 1.0), 0.0, 0.0, 1.0); }\n";

// A text of a record: u32 length, the bytes, padding to 4.
PageWriter& Text(PageWriter& w, const std::string& text)
{
    // The length counts the bytes without the padding. "Model" is written as 5, its five bytes and
    // three zeros; "GLSL" needs no padding, and an empty text is just the length 0.
    w.U32(uint32_t(text.size()));
    for (char c : text)
        w.U8(uint8_t(c));
    for (size_t i = text.size(); i % 4 != 0; ++i)
        w.U8(0);
    return w;
}

PageWriter& Pairs(PageWriter& w, const std::vector<std::pair<std::string, std::string>>& pairs)
{
    // A vector rather than a map, because order and repeated keys matter to the reader:
    // RecordPairsTakeEffectInOrder sends "Color2" twice, before and after "Model".
    w.U32(uint32_t(pairs.size()));
    for (const auto& [key, value] : pairs)
        Text(Text(w, key), value);
    return w;
}

// Program key and shader text of a GLSL effect.
PageWriter& Program(PageWriter& w, const char* text, uint8_t keyByte)
{
    // The key is 16 bytes of the same value. Being a multiple of 4 long, it leaves the text behind
    // it as aligned as it was itself.
    for (int i = 0; i < 16; ++i)
        w.U8(keyByte);
    return Text(w, text);
}

// Fixture for the tests that draw. A test writes a record with PageWriter, Build turns it into a
// child of root, At moves the manual clock, Frame draws root into the framebuffer, and PixelIs or
// CountLit read the result back. Time moves only through At, so a frame depends on the chosen tick
// and not on how fast the test runs.
class LiveBackgroundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The shader programs need a current context, so this comes first. A failed ASSERT here
        // leaves SetUp, and googletest then skips the test body.
        ASSERT_TRUE(gl.Init(kSide, kSide)) << "no GL 2.0 context (run under xvfb-run)";
        CreateShaderPrograms();
        RegisterSurfLiveBackgroundTypes();
        RegisterSurfWaitGraphicTypes();
    }
    void TearDown() override
    {
        // Surfs go while the programs and the context still exist, since their models can own GL
        // objects such as a render target; the context is shut down last. root itself is a member
        // and outlives this function.
        root.DeleteChildren();
        // Registration goes through a free function rather than the fixture, so the six type codes
        // these tests build are reset to null by hand.
        for (int code : {15, 18, 45, 49, 52, 65})
            RegisterSurfType(code, nullptr);
        DeleteShaderPrograms();
        gl.Shutdown();
    }

    void Frame(int layout = 0)
    {
        // Each frame starts from opaque black. That is what lets a test read colour 0 as "nothing
        // drawn here", and what keeps an earlier frame from showing through where the surf draws
        // nothing.
        gl.Bind();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        CClipStack clip;
        clip.Init(CTQRect(0, 0, kSide, kSide));
        float projection[16];
        gl.PixelProjection(projection);
        CSurfDrawState ds;
        // The layout decides which hidden-in-layout style applies: a surf with
        // SURF_STYLE_HIDDEN_LAYOUT0 is skipped by Frame() but not by Frame(1).
        ds.layout = layout;
        root.Draw(255, &clip, projection, &ds);
    }
    // The tick count ms after kStart.
    void At(uint32_t ms) { clock.Set(kStart + ms, int64_t(kStart + ms) * 10000); }

    CSurf* Build(const PageWriter& page)
    {
        // Beyond building the surf, this checks that the parser took exactly the bytes written:
        // one tree added and nothing left over. A model that reads too little of its data
        // therefore fails here, before any pixel is compared. The returned surf belongs to root
        // and is gone after root.DeleteChildren().
        auto msg = page.Message();
        EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
        EXPECT_EQ(msg->GetRemaining(), 0);
        return root.GetLastChild();
    }

    ::testing::AssertionResult PixelIs(int x, int y, uint32_t expected, int tolerance = 2)
    {
        // Colours are compared channel by channel with red in the low byte, so 0xFF0000 is blue.
        // The top byte, alpha, is ignored. The tolerance applies to each channel separately and
        // absorbs rounding in blending and in the 8-bit framebuffer.
        uint32_t p = gl.Pixel(x, y);
        for (int shift = 0; shift <= 16; shift += 8) {
            int got = int((p >> shift) & 0xFF);
            int want = int((expected >> shift) & 0xFF);
            if (std::abs(got - want) > tolerance) {
                char text[96];
                std::snprintf(text, sizeof(text), "(%d, %d): got %s, expected 0x%06X", x, y, PixelText(p).c_str(),
                              expected);
                return ::testing::AssertionFailure() << text;
            }
        }
        return ::testing::AssertionSuccess();
    }
    int CountLit(int x0, int y0, int x1, int y1)
    {
        // The rectangle is half open: x1 and y1 are not counted. There is no tolerance, so a pixel
        // one step off black in a single channel is lit, which makes a count of 0 a strict check.
        int lit = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                lit += (gl.Pixel(x, y) & 0xFFFFFF) != 0;
        return lit;
    }

    // A type-49 (or 65) GLSL background of 100 x 100 at (0, 0).
    CSurfLiveBackground* TimeBackground(std::vector<std::pair<std::string, std::string>> pairs, int type = 49,
                                        int radius = 0, uint32_t style = 0)
    {
        // The program is written straight after the pairs, so the pairs have to name a model that
        // reads just that, such as "GLSL". An overlay model expects image data in between, and its
        // tests write their own records.
        PageWriter w;
        w.Item(0).Record(1, type, 0, CTQRect(0, 0, 100, 100), style);
        // Type 65 carries two more u32 ahead of the pairs, the first being the corner radius.
        if (type == 65)
            w.U32(uint32_t(radius)).U32(0);
        Pairs(w, pairs);
        Program(w, kTimeShader, 7);
        return dynamic_cast<CSurfLiveBackground*>(Build(w));
    }

    GLHarness gl;
    platform::ManualClock clock{kStart, int64_t(kStart) * 10000};
    // Members are built in this order and destroyed in reverse. The override takes the address of
    // clock, so it must follow it, and it stands before root so that root lives entirely under the
    // manual clock.
    platform::ScopedClockOverride clockOverride{&clock};
    CTestRoot root{kSide, kSide};
};

// Expands to a plain EXPECT_TRUE, so a test can stream a note after it, and the variable arguments
// let a call pass its own tolerance.
#define EXPECT_PIXEL(...) EXPECT_TRUE(PixelIs(__VA_ARGS__))

uint32_t Red(double seconds)
{
    // The low-byte value kTimeShader leaves for an effect time. 20 s gives 0.5 * 255 + 0.5 = 128,
    // 1 s gives 6; from 40 s on it stays at 255.
    return uint32_t(std::min(1.0, seconds / 40.0) * 255.0 + 0.5);
}

TEST_F(LiveBackgroundTest, RingSpinnerTurnsTenTimesRealTime)
{
    PageWriter w;
    // Type 15 has no data after the common record, which Build confirms by finding nothing left to
    // read.
    w.Item(0).Record(1, 15, 0, CTQRect(0, 0, 100, 100));
    auto* ring = dynamic_cast<CSurfWaitGraphic2*>(Build(w));
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->GetFrameDwell(), 20);
    EXPECT_TRUE(ring->IsRunning()) << "its record's alpha starts it";

    // (50, 5) lies on the ring straight above the centre, (5, 50) left of
    // it. At time 0 the bright arcs are left and right (|cos| < 0.7 about
    // the horizontal), the top is dim: 0.1 of white.
    Frame();
    // The ring's radius is about 45 around (50, 50), so both probes sit on it. A tenth of white is
    // 25.5, hence 0x1A, with one step more tolerance than usual.
    EXPECT_PIXEL(50, 5, 0x1A1A1A, 3);
    EXPECT_PIXEL(5, 50, 0xFFFFFF);
    EXPECT_PIXEL(50, 50, 0x000000) << "inside the ring";
    EXPECT_PIXEL(99, 99, 0x000000) << "outside the ring";

    // 157 ms at ten times real time turn it by 1.57 radians: a quarter.
    At(157);
    Frame();
    // The quarter turn swaps the two probes: what was dim is bright and the other way round. A
    // spinner running at real time would have turned by only 0.157 radians and still show the
    // first picture.
    EXPECT_PIXEL(50, 5, 0xFFFFFF);
    EXPECT_PIXEL(5, 50, 0x1A1A1A, 3);
}

TEST_F(LiveBackgroundTest, GlslEffectRunsThirtySecondsThenCrossFadesIntoItsRestart)
{
    CSurfLiveBackground* bg = TimeBackground({{"Model", "GLSL"}});
    ASSERT_NE(bg, nullptr);
    ASSERT_NE(bg->GetModel(), nullptr);

    struct Step {
        uint32_t ms;
        uint32_t red;
    };
    // Halfway through the fade (30.5 s) the restarted effect at 0.5 s is
    // drawn at alpha 127 over the old one at 30.5 s.
    const uint32_t halfway = uint32_t(Red(0.5) * 127 / 255.0 + Red(30.5) * (1 - 127 / 255.0) + 0.5);
    // halfway comes to 3 * 127 / 255 + 194 * 128 / 255, or 99. After the one-second fade, the
    // frame at 31.5 s is expected to show 1 s, not 1.5 s: the restarted effect carries on from the
    // end of the fade at the first frame drawn after it, and a second later shows 2 s. 1.5 s would
    // give red 10 against 6, outside the tolerance.
    const Step steps[] = {
        {0, Red(0)}, {20000, Red(20)}, {30500, halfway}, {31500, Red(1)}, {32500, Red(2)},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.ms);
        At(s.ms);
        Frame();
        EXPECT_PIXEL(50, 50, s.red);
        EXPECT_PIXEL(99, 0, s.red);
        EXPECT_PIXEL(100, 50, 0) << "outside the surf";
    }
}

// Style 8 without children: the effect is drawn into the surf's own texture
// and that texture onto the page.
TEST_F(LiveBackgroundTest, ChildlessBackgroundRenderedToATextureShowsItsEffect)
{
    CSurfLiveBackground* bg = TimeBackground({{"Model", "GLSL"}}, 49, 0, SURF_STYLE_RENDER_TO_TEXTURE);
    ASSERT_NE(bg, nullptr);
    ASSERT_EQ(bg->GetFirstChild(), nullptr);
    At(20000);
    Frame();
    EXPECT_PIXEL(50, 50, Red(20));
    // Two opposite corners besides the middle show that the texture fills the whole surf and is
    // not shifted or shrunk on its way to the page.
    EXPECT_PIXEL(0, 99, Red(20));
    EXPECT_PIXEL(99, 0, Red(20));
    EXPECT_PIXEL(100, 50, 0) << "outside the surf";
}

TEST_F(LiveBackgroundTest, ScaledEffectRendersIntoASmallerTargetAtMostEveryMinFrameUpdate)
{
    CSurfLiveBackground* bg = TimeBackground({{"Model", "GLSL"}, {"Scale", "4"}, {"MinFrameUpdate", "500"}});
    At(20000);
    Frame();
    // The target is looked at after a frame has been drawn. Scale 4 divides both sides of the
    // surf, 100 / 4 = 25, and the corner pixels below show the small picture stretched back to 100
    // x 100.
    const CModelTarget& target = bg->GetModel()->GetTarget();
    EXPECT_EQ(target.GetWidth(), 25);
    EXPECT_EQ(target.GetHeight(), 25);
    EXPECT_PIXEL(0, 0, Red(20));
    EXPECT_PIXEL(99, 99, Red(20));
    EXPECT_PIXEL(100, 100, 0);

    // Within MinFrameUpdate the target keeps its picture.
    At(20400);
    Frame();
    EXPECT_PIXEL(50, 50, Red(20));
    At(20600);
    Frame();
    // 600 ms after the first picture the 500 ms limit has passed. Red(20.6) is 131, so a picture
    // still held from 20 s, at 128, would miss it by more than the tolerance of 2.
    EXPECT_PIXEL(50, 50, Red(20.6));
}

TEST_F(LiveBackgroundTest, CornerRadiusDrawsTheEffectRounded)
{
    TimeBackground({{"Model", "GLSL"}}, 65, 30);
    At(20000);
    Frame();
    EXPECT_PIXEL(50, 50, Red(20));
    // This point lies on the straight part of the top edge, between x = 30 and x = 70, so the
    // radius must not touch it. (1, 1) is about 41 pixels from the corner arc's centre at (30,
    // 30), well beyond the radius of 30.
    EXPECT_PIXEL(50, 1, Red(20));
    EXPECT_PIXEL(1, 1, 0) << "cut off by the corner";
    EXPECT_PIXEL(98, 98, 0) << "cut off by the corner";
}

TEST_F(LiveBackgroundTest, OverlayImageIsZoomedOrStretchedOverTheEffect)
{
    // A 40 x 20 image: opaque green bands 10 wide at the left and right,
    // transparent between them.
    std::vector<uint32_t> pixels(40 * 20);
    // The image is twice as wide as high, so fitting it into a square surf has to either distort
    // it or crop it, and the bands at its sides tell which was done.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            pixels[size_t(y * 40 + x)] = x < 10 || x >= 30 ? 0xFF00FF00u : 0;
    const std::vector<uint8_t> png = kestrel_test::EncodeRGBAPng(40, 20, pixels);
    for (const char* mode : {"Zoom", "Stretch"}) {
        SCOPED_TRACE(mode);
        PageWriter w;
        w.Item(0).Record(1, 49, 0, CTQRect(0, 0, 100, 100));
        Pairs(w, {{"Model", "GLSL-Overlay"}, {"ImageScaleMode", mode}});
        // The overlay model reads its image between the pairs and the program: a u32 byte count,
        // the PNG and zeros up to a multiple of 4, which the count leaves out.
        w.U32(uint32_t(png.size()));
        for (uint8_t b : png)
            w.U8(b);
        while (w.Size() % 4 != 0)
            w.U8(0);
        Program(w, kTimeShader, 7);
        At(0);
        // The effect's time counts from when the surf is built, not from its first draw. The first
        // pass leaves the clock at 20 s, so it is set back to 0 before this; otherwise the second
        // surf would be drawn at time 0 with no red at all.
        Build(w);
        At(20000);
        Frame();
        // Stretched, the bands cover x 0..24 and 75..99; zoomed, the square
        // shows the image's middle 20 x 20, which has no band.
        const bool stretch = mode[0] == 'S';
        // Stretching scales x by 2.5, so the 10-pixel band reaches x = 24 and covers this probe.
        // Zooming scales both ways by 5, to 200 x 100, and cuts 50 pixels off each side, which are
        // exactly the bands.
        EXPECT_PIXEL(10, 50, stretch ? 0x00FF00 : Red(20));
        EXPECT_PIXEL(90, 50, stretch ? 0x00FF00 : Red(20));
        EXPECT_PIXEL(50, 50, Red(20));
        // The surf of this mode has to go before the next is built, or the two would be drawn on
        // top of each other.
        root.DeleteChildren();
    }
}

TEST_F(LiveBackgroundTest, RecordPairsTakeEffectInOrder)
{
    // "FrameDwell" before "Model" still counts; later pairs reach the model.
    CSurfLiveBackground* bg = TimeBackground({{"FrameDwell", "50"},
                                              {"Color2", "1,2,3"},
                                              {"Model", "GLSL"},
                                              {"Color1", "10,20,30"},
                                              {"Color2", "40,50,60"},
                                              {"Speed", "200"},
                                              {"ImageScaleMode", "Stretch"}});
    EXPECT_EQ(bg->GetFrameDwell(), 50);
    auto* model = dynamic_cast<CEffectModel*>(bg->GetModel());
    ASSERT_NE(model, nullptr);
    // The text lists red first and red is packed lowest: 10, 20, 30 are 0x0A, 0x14, 0x1E, giving
    // 0x1E140A. The background likewise shows 40, 50, 60 from the second "Color2", not the 1, 2, 3
    // sent before there was a model.
    EXPECT_EQ(model->GetForeground(0), 0x1E140Au);
    EXPECT_EQ(model->GetBackground(3), 0x3C3228u);
    EXPECT_EQ(model->GetSpeed(), 200);
    EXPECT_TRUE(model->IsStretch());
    EXPECT_EQ(model->GetShaderText(), kTimeShader);

    // A dwell below 10 ms is held there; an unknown model reads no data
    // and draws nothing.
    root.DeleteChildren();
    PageWriter w;
    w.Item(0).Record(1, 49, 0, CTQRect(0, 0, 100, 100));
    // No program follows these pairs. Build's check that nothing remains passes because a
    // background without a model stops reading after them.
    Pairs(w, {{"Model", "Nothing"}, {"FrameDwell", "1"}});
    bg = dynamic_cast<CSurfLiveBackground*>(Build(w));
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(bg->GetModel(), nullptr);
    EXPECT_EQ(bg->GetFrameDwell(), 10);
    Frame();
    EXPECT_EQ(CountLit(0, 0, kSide, kSide), 0);
}

TEST_F(LiveBackgroundTest, AnimationFollowsVisibilityAndAlphaAfterTheFirstRecord)
{
    CSurfLiveBackground* bg = TimeBackground({{"Model", "GLSL"}});
    EXPECT_FALSE(bg->IsRunning()) << "started by the first draw that finds it visible";
    Frame();
    EXPECT_TRUE(bg->IsRunning());
    EXPECT_EQ(root.CountFrameRateEntries(bg), 1);

    // Alpha 0 stops the animation and takes the surf off the root's frame-rate table, and a
    // visible alpha puts it back. The same holds for the three ways alpha is set here:
    // SetAlphaAndRedraw, SetAlpha and property 1.
    bg->SetAlphaAndRedraw(0, 0);
    EXPECT_EQ(root.CountFrameRateEntries(bg), 0);
    bg->SetAlphaAndRedraw(255, 0);
    EXPECT_EQ(root.CountFrameRateEntries(bg), 1);
    bg->SetAlpha(0);
    EXPECT_FALSE(bg->IsRunning());
    bg->SetProperty(1, 200, 0);
    EXPECT_TRUE(bg->IsRunning());

    // Another record replaces the model and checks visibility again; the
    // old model goes at the next draw.
    bg->SetStyle(bg->GetStyle() | SURF_STYLE_HIDDEN_LAYOUT0);
    // InitFromMessage on a living surf reads just the type's own data, so this message has the
    // pairs and the program but no item or record header.
    PageWriter again;
    Pairs(again, {{"Model", "GLSL"}});
    Program(again, kTimeShader, 7);
    auto msg = again.Message();
    bg->InitFromMessage(msg.get(), 0);
    EXPECT_EQ(msg->GetRemaining(), 0);
    Frame();
    EXPECT_TRUE(bg->IsRunning()) << "a hidden surf is not drawn";
    Frame(1);
    EXPECT_TRUE(bg->IsRunning());

    // Deleting the surf takes it off the frame-rate table.
    root.DeleteChildren();
    EXPECT_EQ(root.CountFrameRateEntries(bg), 0);
}

TEST_F(LiveBackgroundTest, RingSpinnerEnabledPropertyStopsAndRestartsIt)
{
    PageWriter w;
    // The four bytes after the colour all differ, so a variant of 1 shows that it came from the
    // first of them.
    w.Item(0).Record(1, 18, 0, CTQRect(0, 0, 100, 100)).Color(0x123456).U8(1).U8(2).U8(3).U8(4);
    auto* ring = dynamic_cast<CSurfWaitGraphic2*>(Build(w));
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->GetVariant(), 1);
    EXPECT_TRUE(ring->IsRunning());
    // Property 0x10000 switches the animation off without touching alpha. The spinner runs when it
    // is enabled and its alpha is not 0; the steps below change one condition at a time, and
    // neither overrides the other.
    ring->SetProperty(0x10000, 0, 0);
    EXPECT_FALSE(ring->IsRunning());
    EXPECT_EQ(ring->GetAlpha(), 255);
    ring->SetAlphaAndRedraw(200, 0);
    EXPECT_FALSE(ring->IsRunning()) << "not while disabled";
    ring->SetProperty(0x10000, 1, 0);
    EXPECT_TRUE(ring->IsRunning());
    ring->SetAlphaAndRedraw(0, 0);
    EXPECT_FALSE(ring->IsRunning());
    ring->SetAlpha(10);
    EXPECT_TRUE(ring->IsRunning());
}

TEST_F(LiveBackgroundTest, ImageCountsBeyondTheRecordAllocateNothing)
{
    PageWriter w;
    w.Item(0).Record(1, 49, 0, CTQRect(0, 0, 100, 100));
    Pairs(w, {{"Model", "GLSL-Overlay-Filter"}});
    // The first count claims nearly 2 GiB of image while only four bytes follow it. The model has
    // to come out with neither an image nor a shader text.
    w.U32(0x7FFFFFF0u).U32(0);
    auto msg = w.Message();
    // Build is not used here, as it expects one tree added and the whole message read, which a
    // broken record need not give.
    AddSurfTrees(&root, msg.get(), 0);
    auto* bg = dynamic_cast<CSurfLiveBackground*>(root.GetLastChild());
    // Both outcomes are accepted: no background at all, or one whose model holds nothing.
    if (bg) {
        auto* model = dynamic_cast<CEffectModel*>(bg->GetModel());
        ASSERT_NE(model, nullptr);
        EXPECT_FALSE(model->HasPendingImage());
        EXPECT_FALSE(model->HasShaderText());
    }
}

TEST_F(LiveBackgroundTest, RecordsCutAtEveryOffsetBuildNothingBroken)
{
    PageWriter w;
    w.Item(0).Record(1, 65, 0, CTQRect(0, 0, 100, 100)).U32(5).U32(0);
    Pairs(w, {{"FrameDwell", "30"}, {"Model", "GLSL-Overlay"}});
    // An image of 3 bytes that are no PNG, with one byte of padding, so the cuts also fall inside
    // image data and the complete record still carries an image that cannot be decoded.
    w.U32(3).U8(1).U8(2).U8(3).U8(0);
    Program(w, kTimeShader, 9);
    // The upper bound is included, so the last round parses the uncut record. There is nothing to
    // compare: the test passes if parsing, drawing and deleting get through each length. Root is
    // emptied between rounds so that a frame shows just what its own cut produced.
    for (size_t n = 0; n <= w.Size(); ++n) {
        auto msg = w.Message(20113, n);
        AddSurfTrees(&root, msg.get(), 0);
        Frame();
        root.DeleteChildren();
        root.ProcessGarbage();
    }
}

// ---- The controller's own particle program ------------------------------------------------

// Red: the horizontal texture coordinate; green: entity 0's colour times
// its alpha; blue: half its first value.
const char kGlsl2Program[] = "[VERTEX_SHADER]\n"
                             "attribute vec4 a_Position;\n"
                             "attribute vec2 a_TexCoordIn;\n"
                             "attribute vec4 a_BaseColor;\n"
                             "uniform mat4 u_MVPMatrix;\n"
                             "uniform vec2 u_OutSize;\n"
                             "varying vec2 v_Tex;\n"
                             "varying vec4 v_Color;\n"
                             "void main() {\n"
                             "  v_Tex = a_TexCoordIn;\n"
                             "  v_Color = a_BaseColor;\n"
                             "  gl_Position = u_MVPMatrix * vec4(a_Position.x * u_OutSize.x,\n"
                             "                                   (1.0 - a_Position.y) * u_OutSize.y, 0.0, 1.0);\n"
                             "}\n"
                             "[/VERTEX_SHADER]\n"
                             "[FRAGMENT_SHADER]\n"
                             "precision mediump float;\n"
                             "uniform vec4 u_Color0;\n"
                             "uniform vec4 u_Val0;\n"
                             "varying vec2 v_Tex;\n"
                             "varying vec4 v_Color;\n"
                             "void main() {\n"
                             "  gl_FragColor = vec4(v_Tex.x, u_Color0.g * u_Color0.a, u_Val0.x / 2.0, 1.0)\n"
                             "                 + v_Color * 0.0;\n"
                             "}\n"
                             "[/FRAGMENT_SHADER]\n";

// Adds a builder for the GLSL2 model, whose program brings its own vertex and fragment sections
// and gets the state of numbered entities through uniforms.
class Glsl2Test : public LiveBackgroundTest {
protected:
    CSurfLiveBackground* Glsl2(const std::string& program, const CTQRect& r = CTQRect(0, 0, 100, 100),
                               std::vector<std::pair<std::string, std::string>> extra = {})
    {
        // One entity whose ranges have equal ends, so nothing about it is random. The handle name
        // and the entity's index form the uniform u_Val0, and v1 is its x. The 9 given to v5 must
        // not reach x, where it would drive blue to full.
        std::vector<std::pair<std::string, std::string>> pairs = {{"Model", "GLSL2"},
                                                                  {"EntityCount", "1"},
                                                                  {"EntityColor1", "0,255,0,255"},
                                                                  {"EntityColor2", "0,255,0,255"},
                                                                  {"Entity.HandleName", "u_Val"},
                                                                  {"Entity.v1.Spawn.Range", "0.5,0.5"},
                                                                  {"Entity.v1.Vel.Range", "1,1"},
                                                                  {"Entity.v5.Spawn.Range", "9,9"}};
        // Extra pairs go last, so they are read after "Model" and after the defaults above.
        pairs.insert(pairs.end(), extra.begin(), extra.end());
        PageWriter w;
        w.Item(0).Record(1, 49, 0, r, SURF_LIVEBG_OWN_SIZE, 255);
        Pairs(w, pairs);
        Program(w, program.c_str(), 3);
        return dynamic_cast<CSurfLiveBackground*>(Build(w));
    }
};

TEST_F(Glsl2Test, EntitiesFadeInAndOutAndTheirValuesMove)
{
    CSurfLiveBackground* bg = Glsl2(kGlsl2Program);
    ASSERT_NE(dynamic_cast<CGLSL2Model*>(bg->GetModel()), nullptr);
    struct Step {
        uint32_t ms;
        // Green is the entity's alpha, as its colour has green 1; blue is half its first value. At
        // 900 ms, 100 of the 250 ms of fading out are left, so alpha is 0.4, and the value is 0.5
        // + 0.9 = 1.4, which gives 0.7. At 1000 ms the entity starts over.
        double green, blue; // 0..1
    };
    // Lifespan 1000 ms, 250 ms fades: full alpha from 250 to 750 ms. The
    // first value starts at 0.5 and moves by 1 a second.
    const Step steps[] = {
        {0, 0, 0.25}, {125, 0.5, 0.3125}, {500, 1, 0.5}, {900, 0.4, 0.7}, {1000, 0, 0.25}}; // respawned
    for (const Step& s : steps) {
        SCOPED_TRACE(s.ms);
        At(s.ms);
        Frame();
        // Red: the texture coordinate at the pixel's centre, 50.5 / 100.
        const uint32_t want = 129 | (uint32_t(s.green * 255 + 0.5) << 8) | (uint32_t(s.blue * 255 + 0.5) << 16);
        EXPECT_PIXEL(50, 50, want);
        EXPECT_PIXEL(100, 50, 0);
    }
    EXPECT_EQ(root.Sent(SURF_MSG_GLSL_ERROR).size(), 0u);
}

TEST_F(Glsl2Test, PortraitSurfacesUseTheirOwnTextureRange)
{
    // Minimum and maximum are equal in both ranges, so the texture coordinate, which the program
    // writes to red, is constant over the surf: 1 with the PT pair and 0 with the other. Red alone
    // then tells which range was used.
    const std::vector<std::pair<std::string, std::string>> ranges = {
        {"TextureXMin", "0"}, {"TextureXMax", "0"}, {"TextureXMinPT", "1"}, {"TextureXMaxPT", "1"}};
    Glsl2(kGlsl2Program, CTQRect(0, 0, 57, 102), ranges);
    Frame();
    EXPECT_PIXEL(20, 50, 0xFF0000 | 0xFF, 255) << "any green or blue";
    EXPECT_EQ(gl.Pixel(20, 50) & 0xFF, 0xFFu) << "portrait: x range 1..1";
    root.DeleteChildren();
    Glsl2(kGlsl2Program, CTQRect(0, 0, 102, 57), ranges);
    Frame();
    EXPECT_EQ(gl.Pixel(50, 20) & 0xFF, 0u) << "landscape: x range 0..0";
}

TEST_F(Glsl2Test, AProgramThatFailsIsReportedOnceWithItsLog)
{
    std::string bad = kGlsl2Program;
    // Both spellings of the replaced expression are plain GLSL syntax, so the sections are still
    // found and the failure comes from compiling an undeclared name, which the compiler's log then
    // quotes.
    bad.replace(bad.find("u_Val0.x / 2.0"), 14, "undefinedThing");
    Glsl2(bad);
    EXPECT_EQ(root.Sent(SURF_MSG_GLSL_ERROR).size(), 0u) << "only when it is drawn";
    Frame();
    // A second draw of the same broken program must not send a second report.
    Frame();
    const auto sent = root.Sent(SURF_MSG_GLSL_ERROR);
    ASSERT_EQ(sent.size(), 1u);
    // The log starts after the first 4 bytes of the message.
    const std::string text(sent[0].begin() + 4, sent[0].end());
    EXPECT_NE(text.find("undefinedThing"), std::string::npos) << text;
    EXPECT_EQ(CountLit(0, 0, kSide, kSide), 0);

    // An unclosed section builds nothing and reports nothing.
    root.DeleteChildren();
    std::string unclosed = kGlsl2Program;
    unclosed.erase(unclosed.find("[/VERTEX_SHADER]"), 16);
    Glsl2(unclosed);
    Frame();
    // The root keeps what was sent earlier, so the count stays at 1 from the program above; a
    // report for the unclosed one would make it 2.
    EXPECT_EQ(root.Sent(SURF_MSG_GLSL_ERROR).size(), 1u);
    EXPECT_EQ(CountLit(0, 0, kSide, kSide), 0);
}

// FindSection is static and works on text alone, so this test needs neither the fixture nor a GL
// context.
TEST(Glsl2Sections, FindSectionTakesTheTextBetweenTheTags)
{
    std::string out;
    EXPECT_TRUE(CGLSL2Model::FindSection("x[A]one[/A][B]two[/B]", "B", &out));
    EXPECT_EQ(out, "two");
    // An empty section counts as found. The return value, not the text, separates it from a
    // missing one; a section without its closing tag, or with the tags in reverse order, is not
    // found.
    EXPECT_TRUE(CGLSL2Model::FindSection("[A][/A]", "A", &out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(CGLSL2Model::FindSection("[A]open", "A", &out));
    EXPECT_FALSE(CGLSL2Model::FindSection("[/A]x[A]", "A", &out));
    EXPECT_FALSE(CGLSL2Model::FindSection("", "A", &out));
}

// ---- Particle models ---------------------------------------------------------------------

class ParticleTest : public LiveBackgroundTest {
protected:
    // A 100 x 100 background sized to itself; the model's generator is
    // seeded before the first draw makes the particles.
    CSurfLiveBackground* Particles(std::vector<std::pair<std::string, std::string>> pairs,
                                   const std::vector<uint8_t>& data = {}, uint32_t seed = 42)
    {
        PageWriter w;
        w.Item(0).Record(1, 49, 0, CTQRect(0, 0, 100, 100), SURF_LIVEBG_OWN_SIZE, 255);
        Pairs(w, pairs);
        // Models that draw an image read it after the pairs; the bubbles read nothing there, and
        // the default is empty to match. A mismatch would show in Build's check of the remaining
        // bytes.
        for (uint8_t b : data)
            w.U8(b);
        auto* bg = dynamic_cast<CSurfLiveBackground*>(Build(w));
        if (bg && bg->GetModel())
            bg->GetModel()->SeedRandom(seed);
        return bg;
    }
    // u32 n, n bytes of a PNG, padding.
    static std::vector<uint8_t> PngData(int w, int h, uint32_t pixel)
    {
        const std::vector<uint8_t> png = kestrel_test::EncodeRGBAPng(w, h, std::vector<uint32_t>(size_t(w * h), pixel));
        // The byte count is little-endian with its top byte fixed at 0, enough for any PNG below
        // 16 MiB. As the count takes 4 bytes itself, padding the whole vector pads the PNG by the
        // same amount.
        std::vector<uint8_t> out = {uint8_t(png.size()), uint8_t(png.size() >> 8), uint8_t(png.size() >> 16), 0};
        out.insert(out.end(), png.begin(), png.end());
        while (out.size() % 4 != 0)
            out.push_back(0);
        return out;
    }
};

TEST_F(ParticleTest, OneBubbleFadesInWhereItWasSpawned)
{
    // One red particle 10 % of 100 wide, spawned at the centre without
    // spread or movement, fading in over the first 20 % of its second.
    Particles({{"Model", "Bubbles"},
               {"SpriteCount", "1"},
               {"Size1", "10"},
               {"Size2", "10"},
               {"Origin1", "50,50"},
               {"Origin2", "50,50"},
               {"TTL1", "1000"},
               {"TTL2", "1000"},
               {"Color1", "255,0,0"},
               {"Color2", "255,0,0"},
               {"AlphaRampT1", "20"}});
    struct Step {
        uint32_t ms;
        uint32_t red;
    };
    // The ramp of 20 % lasts 200 ms of the 1000 ms life, so 100 ms gives half alpha, 128. It is
    // mirrored at the end: at 900 ms, 100 ms remain and the value is 128 again.
    for (const Step& s : {Step{0, 0}, Step{100, 128}, Step{500, 255}, Step{900, 128}}) {
        SCOPED_TRACE(s.ms);
        At(s.ms);
        Frame();
        EXPECT_PIXEL(55, 55, s.red, 3);
        // The origin is the bubble's top left corner, so it covers 10 pixels right and down from
        // (50, 50), with its middle at the probe. The three rectangles take in the page's 100 x
        // 100 area except the strip below y = 50 between x = 50 and x = 60.
        EXPECT_EQ(CountLit(0, 0, 50, 100) + CountLit(61, 0, 100, 100) + CountLit(50, 0, 61, 50), 0);
    }
}

TEST_F(ParticleTest, SpritesFlyFromTheirOrigin)
{
    // One opaque blue 10 x 10 sprite at the centre, scale 1 throughout.
    Particles({{"Model", "MoveForward"},
               {"SpriteCount", "1"},
               {"Origin1", "50,50"},
               {"Move1", "1000"},
               {"Move2", "1000"},
               {"TTL1", "1000"},
               {"TTL2", "1000"}},
              PngData(10, 10, 0xFFFF0000u));
    Frame();
    // A sprite is centred on its origin, unlike a bubble: 10 pixels around 50 reach from 45 to 54,
    // so 46 is covered while 43 and 56 are not. The clock has not moved since the spawn, so its
    // speed has no effect yet.
    EXPECT_PIXEL(50, 50, 0xFF0000);
    EXPECT_PIXEL(46, 46, 0xFF0000);
    EXPECT_PIXEL(43, 50, 0);
    EXPECT_PIXEL(56, 50, 0);

    // Without an image nothing is drawn.
    root.DeleteChildren();
    // The four zero bytes are an image length of 0.
    Particles({{"Model", "MoveForward"}, {"SpriteCount", "5"}}, {0, 0, 0, 0});
    Frame();
    EXPECT_EQ(CountLit(0, 0, kSide, kSide), 0);
}

TEST_F(ParticleTest, AFixedSeedDrawsTheSameFramesTwice)
{
    using Pairs_ = std::vector<std::pair<std::string, std::string>>;
    // Unlike the other particle tests, these ranges are wide open, so position, size, lifetime,
    // speed and colour all draw on the seeded generator and a draw taken out of order would change
    // the picture.
    const Pairs_ common = {{"SpriteCount", "40"},
                           {"Size1", "5"},
                           {"Size2", "15"},
                           {"Origin1", "20,20"},
                           {"Origin2", "80,80"},
                           {"OriginSpread1", "30,30"},
                           {"TTL1", "300"},
                           {"TTL2", "2000"},
                           {"Move1", "10"},
                           {"Move2", "50"},
                           {"Color1", "255,0,0"},
                           {"Color2", "0,128,255"},
                           {"WindX", "5"},
                           {"AlphaRampT1", "10"},
                           {"EdgeSoftness", "50"},
                           {"RotationMin", "10"},
                           {"RotationMax", "90"},
                           {"PerspectiveBox1", "10,10,40,40"},
                           {"PerspectiveBox2", "60,60,90,90"}};
    struct Case {
        const char* what;
        Pairs_ extra;
        bool image;
    };
    const Case cases[] = {
        {"bubbles", {{"Model", "Bubbles"}}, false},
        {"hexagons in orbit",
         {{"Model", "Bubbles"}, {"Shape", "Hex"}, {"MoveModel", "Cyclone"}, {"CycloneVelocity", "20"}},
         false},
        {"random walk", {{"Model", "Bubbles"}, {"SpawnModel", "Perspective"}, {"MoveModel", "Random"}}, false},
        {"lens flares", {{"Model", "LensFlare1"}, {"SpawnModel", "Perspective"}, {"MoveModel", "Random"}}, false},
        {"sprites", {{"Model", "MoveForward"}, {"OriginSpread1", "40,40"}, {"Move1", "200"}, {"Move2", "900"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<uint32_t>> frames[2];
        for (auto& run : frames) {
            // The model first, then the common pairs, then the case's own.
            Pairs_ pairs = {c.extra.front()};
            // A model has to exist before pairs can reach it, so "Model" leads. The case's own
            // pairs come last and win over the common ones: the sprites move at 200 to 900 rather
            // than 10 to 50.
            pairs.insert(pairs.end(), common.begin(), common.end());
            pairs.insert(pairs.end(), c.extra.begin() + 1, c.extra.end());
            At(0);
            Particles(pairs, c.image ? PngData(8, 8, 0xC000FF00u) : std::vector<uint8_t>{});
            for (uint32_t ms : {0u, 700u, 2500u}) {
                At(ms);
                Frame();
                run.push_back(gl.ReadPixels());
            }
            root.DeleteChildren();
        }
        // Looks at the frame at 700 ms of the first run. Without it, two runs that drew nothing
        // would compare equal and the test would prove nothing.
        EXPECT_GT(
            std::count_if(frames[0][1].begin(), frames[0][1].end(), [](uint32_t p) { return (p & 0xFFFFFF) != 0; }),
            20);
        for (size_t i = 0; i < frames[0].size(); ++i)
            EXPECT_TRUE(frames[0][i] == frames[1][i]) << "frame " << i;
    }
}

TEST_F(ParticleTest, NoSpritesDrawNothing)
{
    Particles({{"Model", "Bubbles"}, {"SpriteCount", "0"}, {"Size1", "50"}, {"Size2", "50"}, {"TTL1", "1000"}});
    Frame();
    EXPECT_EQ(CountLit(0, 0, kSide, kSide), 0);
    root.DeleteChildren();
    // The count is limited when the pairs are read, so no frame is needed to see it.
    auto* bg = Particles({{"Model", "Bubbles"}, {"SpriteCount", "100000"}});
    EXPECT_EQ(bg->GetModel()->GetSpriteCount(), CBackgroundModel::kMaxSprites);
}

// ---- Expanding rings and bouncing dots --------------------------------------------------

TEST_F(LiveBackgroundTest, ExpandingRingAtChosenTimes)
{
    PageWriter w;
    // One white ring of diameter 80, period 1500, growing over 1000 ms.
    w.Item(0).Record(1, 45, 0, CTQRect(0, 0, 100, 100)).Color(0xFFFFFF).U32(1).U32(1500).U32(1000).U32(80).U32(2);
    auto* rings = dynamic_cast<CSurfWaitGraphic3*>(Build(w));
    ASSERT_NE(rings, nullptr);
    EXPECT_TRUE(rings->IsRunning());
    EXPECT_EQ(CSurfWaitGraphic3::PointCount(8), 16);
    EXPECT_EQ(CSurfWaitGraphic3::PointCount(500), 128);

    // 500 ms into the period: full alpha, scale 0.625, radius 25.
    At(1500 * 10 - kStart % 1500 + 500);
    // The phase is the absolute tick modulo the period, not the time since the start. kStart %
    // 1500 is 1000, so the offset is 15000 - 1000 + 500 and the tick 114500, which is 76 whole
    // periods and 500 ms.
    Frame();
    // Small boxes are searched instead of single pixels, so the test does not depend on exactly
    // which pixels the thin line covers.
    EXPECT_GT(CountLit(73, 48, 77, 53), 0) << "right of the centre at radius 25";
    EXPECT_GT(CountLit(48, 23, 53, 27), 0) << "above the centre at radius 25";
    EXPECT_EQ(CountLit(40, 40, 60, 60), 0);
    EXPECT_EQ(CountLit(85, 40, 100, 60), 0) << "nothing at the full radius yet";

    // 1200 ms in: past the growth, nothing is drawn.
    At(1500 * 10 - kStart % 1500 + 1200);
    Frame();
    EXPECT_EQ(CountLit(0, 0, kSide, kSide), 0);

    // The alpha rises over the first quarter and falls over the second half.
    int alpha = 0;
    float scale = 0;
    // Within the 1000 ms of growth the alpha rises until 250 ms, so 125 ms is half way, and falls
    // from 500 ms on, so 750 ms is half way again. The scale runs from 0.25 to 1: 0.25 + 0.75 *
    // 0.75 = 0.8125.
    ASSERT_TRUE(rings->RingAt(125, &alpha, &scale));
    EXPECT_EQ(alpha, 127);
    ASSERT_TRUE(rings->RingAt(750, &alpha, &scale));
    EXPECT_EQ(alpha, 127);
    EXPECT_FLOAT_EQ(scale, 0.8125f);
    EXPECT_FALSE(rings->RingAt(1001, &alpha, &scale));
}

TEST_F(LiveBackgroundTest, BouncingDotsAtAChosenTime)
{
    PageWriter w;
    // Three dots of 20 pixels in 100 x 60, jumping 1000 ms, pausing 1000 ms,
    // 200 ms apart.
    w.Item(0).Record(1, 52, 0, CTQRect(0, 0, 100, 60)).Color(0x808080).Color(0xFF8080);
    // Jump and pause add up to a period of 2000 ms, and the phase again comes from the absolute
    // tick.
    w.U32(1000).U32(1000).U32(3).U32(20).U32(200);
    auto* dots = dynamic_cast<CSurfWaitGraphic4*>(Build(w));
    ASSERT_NE(dots, nullptr);

    // Dot 0 at the top of its jump (sin 1: lifted by 40), dot 1 300 ms into
    // its jump (sin 0.3 pi = 0.809: lifted by 32.4), dot 2 100 ms in
    // (0.309: lifted by 12.4); blue runs from 128 towards 255 with the lift.
    At(2000 * 10 - kStart % 2000 + 500);
    Frame();
    EXPECT_PIXEL(10, 10, 0xFF8080);
    EXPECT_PIXEL(10, 50, 0x000000);
    // A resting dot has its centre at y = 50, and the lift is taken off that: 50 - 32.4 is about
    // 18, and 50 - 12.4 about 38 for the last dot. Blue is 128 + 127 * 0.809 = 230, or 0xE6, and
    // 0xA7 for the last.
    EXPECT_PIXEL(50, 18, 0xE68080);
    EXPECT_PIXEL(90, 38, 0xA78080);
    EXPECT_PIXEL(90, 50, 0x000000);

    // 1000 ms later all three rest on the bottom edge.
    At(2000 * 10 - kStart % 2000 + 1500);
    Frame();
    // The last dot starts 400 ms after the first and lands at 1400 ms, so at 1500 ms into the
    // period all are down and back in the first colour.
    for (int x : {10, 50, 90})
        EXPECT_PIXEL(x, 50, 0x808080);
    EXPECT_PIXEL(10, 10, 0x000000);
}

TEST_F(LiveBackgroundTest, WaitAnimationsStartAndStopWithAlpha)
{
    PageWriter w;
    w.Item(0).Record(1, 52, 0, CTQRect(0, 0, 100, 60), 0, 0).Color(0).Color(0);
    // Extreme values on purpose: jump and pause of 0 make the period 0, a single dot has no
    // neighbour to be spaced from, and a diameter of 5000 is held at kMaxDiameter.
    w.U32(0).U32(0).U32(1).U32(5000).U32(0);
    auto* dots = dynamic_cast<CSurfWaitGraphic4*>(Build(w));
    ASSERT_NE(dots, nullptr);
    EXPECT_FALSE(dots->IsRunning()) << "alpha 0";
    EXPECT_EQ(dots->GetDiameter(), CSurfWaitAnimation::kMaxDiameter);
    // Enabling alone does not start it while alpha is 0; raising alpha through property 1 does.
    dots->SetProperty(0x10000, 1, 0);
    EXPECT_FALSE(dots->IsRunning());
    dots->SetProperty(1, 255, 0);
    EXPECT_TRUE(dots->IsRunning());
    EXPECT_EQ(root.CountFrameRateEntries(dots), 1);
    dots->SetProperty(1, 255, 0);
    EXPECT_EQ(root.CountFrameRateEntries(dots), 1) << "registered once";
    // A period of 0 and a single dot still draw: the dot rests in the middle.
    Frame();
    dots->SetAlphaAndRedraw(0, 0);
    EXPECT_FALSE(dots->IsRunning());
    EXPECT_EQ(root.CountFrameRateEntries(dots), 0);
}

} // namespace

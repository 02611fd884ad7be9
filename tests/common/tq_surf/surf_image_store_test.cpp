// The image surf: its record, the size variant and rectangles it asks for,
// and what it draws (premultiplied pixels, aspect and crop rules,
// saturation, corner colours, two-colour mapping, images going from the
// store).
#include "tq_surf/surf_image_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/os/clock.h"
#include "support/gl_harness.h"
#include "support/png_writer.h"
#include "support/test_root.h"
#include "surf_page_writer.h"
#include "tq_graphics/dibdc32.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_messages.h"

namespace {

// Checks image surfs built from hand-written page records under a test root, with images fed to a
// graphic store as PNG messages. ImageSurfTest owns the manual clock, root, host and store, and
// its tests read state, colours and rectangles from the surf without drawing. ImageSurfDrawTest
// adds a GL context and shader programs around that setup. A drawing test runs AddPng, then Build,
// then Frame, and then compares pixels read back. Each frame starts from black, so an expected
// black pixel means that nothing was drawn there.
constexpr int kSide = 128;

// Adds a PNG to the store under an id.
void AddPng(CGraphicStore& store, uint32_t id, int width, int height, const std::vector<uint32_t>& pixels)
{
    // Pixels carry red in the lowest byte and alpha in the highest, so 0xFF0000FF is opaque red.
    const auto png = kestrel_test::EncodeRGBAPng(width, height, pixels);
    // The order is fixed: id, two words left at zero, the byte length, then the PNG bytes it
    // measures.
    CTQMSG msg(0, CGraphicStore::kAddImage, 0, 1);
    msg.PutU32(id);
    msg.PutU32(0);
    msg.PutU32(0);
    msg.PutU32(uint32_t(png.size()));
    msg.PutBytes(png.data(), int(png.size()));
    store.OnMessage(msg);
}

class ImageSurfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The types must be registered before Build runs, because AddSurfTrees makes the surf from
        // the record's type code.
        RegisterSurfImageStoreTypes();
        store.SetHost(&host);
        SetGraphicStore(&store);
    }
    void TearDown() override
    {
        // The surfs go while the store they took images from still exists; the shared store
        // pointer is then cleared so that it does not outlast the fixture's member.
        root.DeleteChildren();
        SetGraphicStore(nullptr);
        for (int code : {2, 42, 68})
            RegisterSurfType(code, nullptr);
    }

    // One image surf record under the root; flags go to the record's flag
    // nibble.
    CSurfImageStore* Build(int type, uint32_t flags, const CTQRect& r0, const CTQRect& r1, uint32_t style,
                           const std::vector<uint32_t>& ids, const std::vector<uint32_t>& colours = {})
    {
        PageWriter page;
        // The flags take the top four bits of the type word: type 2 with flag 0x2 becomes
        // 0x20000002. The ids and then the colours must follow in just the number that the type
        // and flags call for.
        page.Item(0).Record(1, type | int(flags << 28), 0, r0, r1, style, 255);
        for (uint32_t id : ids)
            page.U32(id);
        for (uint32_t c : colours)
            page.Color(c);
        auto msg = page.Message();
        EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
        // The record's id is fixed at 1 and FindSurf gives the first match, so a test must delete
        // the children before it calls Build again, or it gets the older surf. The cast is
        // unchecked: pass image types only.
        return static_cast<CSurfImageStore*>(root.FindSurf(1));
    }

    // Members are destroyed in reverse order, so the clock outlives its override and the root, and
    // the host outlives the store that points to it. Time moves only through AdvanceMs.
    platform::ManualClock clock{5000, 50'000'000};
    platform::ScopedClockOverride clockOverride{&clock};
    CTestRoot root{kSide, kSide};
    CSurfGraphicStoreHost host;
    CGraphicStore store;
};

TEST_F(ImageSurfTest, RecordParts)
{
    const CTQRect r(0, 0, 10, 10);
    CSurfImageStore* one = Build(2, 0x2, r, r, 0, {0x55});
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->GetImageId(0), 0x55u);
    EXPECT_EQ(one->GetImageId(1), 0x55u) << "flag 0x2: one id for both layouts";
    EXPECT_EQ(one->GetState() & SURF_IMAGE_STATE_RELOAD, SURF_IMAGE_STATE_RELOAD);
    EXPECT_EQ(one->GetState() & SURF_IMAGE_STATE_IDS_CHANGED, SURF_IMAGE_STATE_IDS_CHANGED);
    root.DeleteChildren();

    // Without flag 0x2 the record holds an id for each layout, so two are written here.
    CSurfImageStore* two = Build(2, 0, r, r, 0, {0x55, 0x66});
    EXPECT_EQ(two->GetImageId(1), 0x66u);
    root.DeleteChildren();

    // Type 42 puts four colours after the ids, read into slots 0 to 3; the pair of type 68 below
    // lands in slots 4 and 5.
    CSurfImageStore* corners = Build(42, 0, r, r, 0, {1, 2}, {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF});
    EXPECT_EQ(corners->GetColour(0), 0x0000FFu);
    EXPECT_EQ(corners->GetColour(3), 0xFFFFFFu);
    root.DeleteChildren();

    CSurfImageStore* pair = Build(68, 0x2, r, r, 0, {1}, {0x112233, 0x445566});
    EXPECT_EQ(pair->GetColour(4), 0x112233u);
    EXPECT_EQ(pair->GetColour(5), 0x445566u);
    // The record ended where the page said.
    EXPECT_EQ(pair->GetTypeCode(), 68);
}

TEST_F(ImageSurfTest, VariantSizeAndDrawRectangles)
{
    // The widths differ so that the result tells the layouts apart: layout 1's 120 rounds up to
    // 128, while layout 0's 100 would give 112.
    CSurfImageStore* s = Build(2, 0x2, CTQRect(0, 0, 100, 30), CTQRect(0, 0, 120, 40), 0, {1});
    EXPECT_EQ(s->GetVariantSize(), 0);
    s->SetStyle(SURF_IMAGE_SCALED_VARIANT);
    EXPECT_EQ(s->GetVariantSize(), 128) << "120 rounded up to 16";
    // 20000 is already a multiple of 16, so 8192 comes from the cap and not from the rounding.
    s->SetLayoutRect(1, CTQRect(0, 0, 20000, 5), 1);
    EXPECT_EQ(s->GetVariantSize(), 8192) << "never beyond the image cap";

    // Rectangles are x, y, width, height. With aspect kept, 200 x 100 in a 100 x 100 client
    // shrinks to 100 x 50, and half of the 50 spare rows gives y = 25. With the crop as well, the
    // ratio is that of the opaque part: 10 x 5 becomes 40 x 20 at y = 10, although the whole image
    // is square. The last case expects the source cut back to the 20 x 10 image.
    struct Case {
        const char* name;
        uint32_t style;
        int imageWidth, imageHeight;
        CTQRect opaque, client;
        CTQRect source, target;
    } cases[] = {
        {"as sent", 0, 200, 100, {}, {0, 0, 100, 100}, {0, 0, 200, 100}, {0, 0, 100, 100}},
        {"aspect: centred vertically",
         SURF_IMAGE_KEEP_ASPECT,
         200,
         100,
         {},
         {0, 0, 100, 100},
         {0, 0, 200, 100},
         {0, 25, 100, 50}},
        {"opaque part", SURF_IMAGE_OPAQUE_CROP, 20, 20, {4, 5, 10, 8}, {0, 0, 40, 40}, {4, 5, 10, 8}, {0, 0, 40, 40}},
        {"opaque part, aspect",
         SURF_IMAGE_OPAQUE_CROP | SURF_IMAGE_KEEP_ASPECT,
         20,
         20,
         {4, 5, 10, 5},
         {0, 0, 40, 40},
         {4, 5, 10, 5},
         {0, 10, 40, 20}},
        // A fully transparent image's bounds reach one past each edge.
        {"transparent image",
         SURF_IMAGE_OPAQUE_CROP,
         20,
         10,
         {0, 0, 21, 11},
         {0, 0, 40, 40},
         {0, 0, 20, 10},
         {0, 0, 40, 40}},
    };
    for (const Case& c : cases) {
        s->SetStyle(c.style);
        CTQRect source, target;
        // The image size and opaque bounds are passed in, so one surf serves all cases and no
        // image needs to be loaded.
        s->GetDrawRects(c.imageWidth, c.imageHeight, c.opaque, c.client, &source, &target);
        EXPECT_TRUE(source.IsEqual(c.source))
            << c.name << ": source " << source.x << "," << source.y << " " << source.dx << "x" << source.dy;
        EXPECT_TRUE(target.IsEqual(c.target))
            << c.name << ": target " << target.x << "," << target.y << " " << target.dx << "x" << target.dy;
    }
}

TEST_F(ImageSurfTest, SaturationDataAndImageIds)
{
    CSurfImageStore* s = Build(42, 0x2, CTQRect(0, 0, 10, 10), CTQRect(0, 0, 10, 10), 0, {1}, {1, 2, 3, 4});
    // Fades to 0 over 500 ms: after 250 ms about half of 255 is left, and at 550 ms the animation
    // is past its end and must give exactly 0.
    s->SetProperty(kPropSaturation, 0, 500);
    ASSERT_NE(s->FindAnimation(kAnimSaturation), nullptr);
    clock.AdvanceMs(250);
    root.StepAnimations(clock.PerfCounter());
    EXPECT_NEAR(s->GetSaturation(), 128, 2);
    clock.AdvanceMs(300);
    root.StepAnimations(clock.PerfCounter());
    EXPECT_EQ(s->GetSaturation(), 0);

    // Data kind 10 brings four corner colours; another kind only redraws.
    CTQMSG colours(0, 20185, 0, 1);
    colours.PutU32(kImageDataCornerColours);
    // Three bytes make a colour, the first one lowest: 10 20 30 reads as 0x302010. Colour 3 comes
    // from the last three bytes, so checking it shows that all twelve were read.
    for (uint8_t b : {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0})
        colours.PutByte(b);
    colours.Rewind();
    s->OnDataMessage(&colours);
    EXPECT_EQ(s->GetColour(0), 0x302010u);
    EXPECT_EQ(s->GetColour(3), 0xC0B0A0u);
    CTQMSG other(0, 20185, 0, 1);
    // A kind other than the corner colours, with no data after it; the colours set above must
    // stay.
    other.PutU32(3);
    other.Rewind();
    s->OnDataMessage(&other);
    EXPECT_EQ(s->GetColour(0), 0x302010u);

    // One call replaces the id of both layouts.
    s->SetImageId(9);
    EXPECT_EQ(s->GetImageId(0), 9u);
    EXPECT_EQ(s->GetImageId(1), 9u);
}

// ---- drawing -----------------------------------------------------------------------

class ImageSurfDrawTest : public ImageSurfTest {
protected:
    void SetUp() override
    {
        // The context comes first, since the shader programs can only be made while one is
        // current.
        ASSERT_TRUE(gl.Init(kSide, kSide)) << "no GL 2.0 context (run under xvfb-run)";
        CreateShaderPrograms();
        ImageSurfTest::SetUp();
    }
    void TearDown() override
    {
        // The surfs hold references to their images, so they go before the store lets go of its
        // own; programs and context follow in the reverse order of SetUp.
        ImageSurfTest::TearDown();
        // The images' textures go while the context is current.
        store.ReleaseAll();
        DeleteShaderPrograms();
        gl.Shutdown();
    }
    void Frame()
    {
        gl.Bind();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        CClipStack clip;
        clip.Init(CTQRect(0, 0, kSide, kSide));
        float projection[16];
        gl.PixelProjection(projection);
        // A new draw state and clip stack for each frame, so nothing remembered from an earlier
        // frame affects this one.
        CSurfDrawState ds;
        root.Draw(255, &clip, projection, &ds);
    }
    ::testing::AssertionResult PixelIs(int x, int y, uint32_t expected, int tolerance = 1)
    {
        const uint32_t p = gl.Pixel(x, y);
        // Shifts 0, 8 and 16 cover red, green and blue; alpha is not compared. The channels become
        // int before the subtraction, so a difference below zero does not wrap.
        for (int shift = 0; shift <= 16; shift += 8) {
            if (std::abs(int((p >> shift) & 0xFF) - int((expected >> shift) & 0xFF)) > tolerance)
                return ::testing::AssertionFailure()
                       << "(" << x << ", " << y << "): got " << PixelText(p) << ", expected 0x" << std::hex << expected;
        }
        return ::testing::AssertionSuccess();
    }

    GLHarness gl;
};

// Variadic so that a tolerance can be passed, and a macro so that a failure names the calling
// line.
#define EXPECT_PIXEL(...) EXPECT_TRUE(PixelIs(__VA_ARGS__))

std::vector<uint32_t> Solid(int n, uint32_t pixel)
{
    return std::vector<uint32_t>(size_t(n), pixel);
}

TEST_F(ImageSurfDrawTest, PremultipliedOverBlack)
{
    // The stored colour is not premultiplied: 200 * 128 / 255 is 100, and 100 and 50 become 50 and
    // 25. Applying alpha twice would leave red near 50.
    AddPng(store, 7, 16, 16, Solid(256, 0x803264C8u)); // (200, 100, 50, 128)
    Build(2, 0x2, CTQRect(10, 10, 16, 16), CTQRect(10, 10, 16, 16), 0, {7});
    Frame();
    EXPECT_PIXEL(12, 12, 0x193264); // (100, 50, 25)
    // The surf covers 10 to 25 on both axes, so this is its last pixel.
    EXPECT_PIXEL(25, 25, 0x193264);
    EXPECT_PIXEL(8, 8, 0x000000);
}

TEST_F(ImageSurfDrawTest, AspectAndOpaqueCrop)
{
    // 32 x 16, opaque white: drawn 64 x 32 in the middle of a 64 x 64 surf.
    AddPng(store, 1, 32, 16, Solid(512, 0xFFFFFFFFu));
    Build(2, 0x2, CTQRect(0, 0, 64, 64), CTQRect(0, 0, 64, 64), SURF_IMAGE_KEEP_ASPECT, {1});
    Frame();
    // The image fills rows 16 to 47; the probes lie on both sides of each edge.
    EXPECT_PIXEL(32, 10, 0x000000);
    EXPECT_PIXEL(32, 20, 0xFFFFFF);
    EXPECT_PIXEL(32, 45, 0xFFFFFF);
    EXPECT_PIXEL(32, 52, 0x000000);
    root.DeleteChildren();

    // A red square with a transparent margin fills the surf by itself (its
    // edge pixels mix with the margin, as linear sampling does).
    std::vector<uint32_t> margin(16 * 16, 0);
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x)
            margin[size_t(y * 16 + x)] = 0xFF0000FFu;
    AddPng(store, 2, 16, 16, margin);
    Build(2, 0x2, CTQRect(0, 0, 64, 64), CTQRect(0, 0, 64, 64), SURF_IMAGE_OPAQUE_CROP, {2});
    Frame();
    // The crop enlarges the 8 x 8 red part eight times to fill the surf. Without it the whole
    // image would be enlarged four times, red would cover only 16 to 47, and both corner probes
    // would be black.
    EXPECT_PIXEL(10, 10, 0x0000FF);
    EXPECT_PIXEL(53, 53, 0x0000FF);
    // Row 4 lies in the outermost enlarged source pixel, where the margin may mix in, hence the
    // wide tolerance.
    EXPECT_PIXEL(32, 4, 0x0000FF, 100);
}

TEST_F(ImageSurfDrawTest, SaturationCornerColoursAndTwoColours)
{
    AddPng(store, 1, 8, 8, Solid(64, 0xFF0000FFu)); // opaque red
    AddPng(store, 2, 8, 8, Solid(64, 0xFFFFFFFFu)); // opaque white
    AddPng(store, 3, 8, 8, Solid(64, 0xFF000000u)); // opaque black

    // The plain mean of 255, 0, 0 is 85 (0x55). A grey weighted by brightness would be about 76
    // for red and fail the check.
    CSurfImageStore* grey = Build(2, 0x2, CTQRect(0, 0, 16, 16), CTQRect(0, 0, 16, 16), 0, {1});
    grey->SetProperty(kPropSaturation, 0, 0);
    clock.AdvanceMs(20);
    root.StepAnimations(clock.PerfCounter());
    Frame();
    EXPECT_PIXEL(8, 8, 0x555555); // the average of (255, 0, 0)
    root.DeleteChildren();

    // A white image lets the tint show unchanged, and four equal corners make the result
    // independent of how they are blended across the surf.
    Build(42, 0x2, CTQRect(0, 0, 16, 16), CTQRect(0, 0, 16, 16), SURF_IMAGE_CORNER_COLOURS, {2},
          {0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00});
    Frame();
    EXPECT_PIXEL(8, 8, 0x00FF00);
    root.DeleteChildren();

    // The image's red picks between the pair: 1 gives the first colour.
    Build(68, 0x2, CTQRect(0, 0, 16, 16), CTQRect(0, 0, 16, 16), 0, {2}, {0xFF0000, 0x00FF00});
    // Build always uses id 1 and its result is still needed on screen, so the second surf is
    // written by hand with id 2 and a black image: red 0 gives the second colour.
    PageWriter page;
    page.Item(0).Record(2, 68 | (0x2 << 28), 0, CTQRect(32, 0, 16, 16), CTQRect(32, 0, 16, 16), 0, 255);
    page.U32(3).Color(0xFF0000).Color(0x00FF00);
    auto msg = page.Message();
    ASSERT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
    Frame();
    EXPECT_PIXEL(8, 8, 0xFF0000);
    EXPECT_PIXEL(40, 8, 0x00FF00);
}

TEST_F(ImageSurfDrawTest, ImagesThatGoLeaveTheScreen)
{
    AddPng(store, 1, 8, 8, Solid(64, 0xFFFFFFFFu));
    AddPng(store, 2, 8, 8, Solid(64, 0xFFFFFFFFu));
    CSurfImageStore* a = Build(2, 0x2, CTQRect(0, 0, 16, 16), CTQRect(0, 0, 16, 16), 0, {1});
    PageWriter page;
    page.Item(0).Record(2, 2 | (0x2 << 28), 0, CTQRect(32, 0, 16, 16), CTQRect(32, 0, 16, 16), 0, 255).U32(2);
    auto msg = page.Message();
    ASSERT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
    Frame();
    EXPECT_PIXEL(8, 8, 0xFFFFFF);
    EXPECT_PIXEL(40, 8, 0xFFFFFF);
    ASSERT_NE(a->GetHeldImage(), nullptr);
    EXPECT_EQ(a->GetHeldImage()->GetRefCount(), 2) << "the store's and the surf's";

    CTQMSG del(0, CGraphicStore::kDeleteImage, 0, 1);
    del.PutU32(1);
    store.OnMessage(del);
    // The surf drops its reference while the delete message is handled, before any frame is drawn.
    // The surf itself stays in the tree, so the pointer a is still valid.
    EXPECT_EQ(a->GetHeldImage(), nullptr);
    Frame();
    EXPECT_PIXEL(8, 8, 0x000000);
    EXPECT_PIXEL(40, 8, 0xFFFFFF);

    // An image replaced under its id shows at the next frame.
    AddPng(store, 2, 8, 8, Solid(64, 0xFF0000FFu));
    Frame();
    EXPECT_PIXEL(40, 8, 0x0000FF);

    CTQMSG clear(0, CGraphicStore::kClearImages, 0, 1);
    store.OnMessage(clear);
    Frame();
    EXPECT_PIXEL(8, 8, 0x000000);
    EXPECT_PIXEL(40, 8, 0x000000);
}

TEST_F(ImageSurfDrawTest, ScaledVariantFromTheStore)
{
    AddPng(store, 1, 256, 256, Solid(256 * 256, 0xFFFFFFFFu));
    Build(2, 0x2, CTQRect(0, 0, 100, 30), CTQRect(0, 0, 120, 40), SURF_IMAGE_SCALED_VARIANT, {1});
    Frame();
    // The 256-pixel original stays at index 0 and the 128-pixel variant (120 rounded up) is added
    // at 1. The count is asserted because the next line reads index 1.
    ASSERT_EQ(store.GetImageCount(), 2);
    EXPECT_EQ(store.GetImageAt(1)->GetWidth(), 128);
    EXPECT_PIXEL(50, 15, 0xFFFFFF);
}

} // namespace

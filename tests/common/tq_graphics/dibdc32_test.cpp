/*
 * Checks the reference-counted stored image and the primitives that are rendered into such images.
 * The first half builds images from pixel functions and follows them through scaling, bounds and
 * hit masks, up to the first draw, which swaps the pixels for a texture. The second half packs
 * primitive data by hand, loads it, feeds shading parameters through a message and inspects the
 * rendered pixels. Tests that need a GL context use the GLTest fixture. Images are given back with
 * Release, while DIBs returned by Render are deleted by the test.
 */
#include "tq_graphics/dibdc32.h"

#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/shadedib.h"

#include "support/gl_harness.h"

#include "ecf_builder.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// An image of width x height whose pixels come from a function of (x, y).
template <class F>
CDIBDC32* MakeImage(int width, int height, F pixel)
{
    // The stored image takes over this DIB, so callers release the image and never delete the DIB.
    // The image starts with one reference, which belongs to the caller.
    CAlphaDIB* dib = new CAlphaDIB(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            *dib->GetPixelPtr(x, y) = pixel(x, y);
    return new CDIBDC32(dib);
}

// Uses EXPECT throughout, so one wrong rectangle reports all of its differing fields, each
// labelled with the case name.
void ExpectRect(const CTQRect& r, int x, int y, int dx, int dy, const char* what)
{
    EXPECT_EQ(r.x, x) << what;
    EXPECT_EQ(r.y, y) << what;
    EXPECT_EQ(r.dx, dx) << what;
    EXPECT_EQ(r.dy, dy) << what;
}

TEST(StoredImage, ConstructionTakesTheDIBsSize)
{
    // A new image has one reference, bounds covering the whole DIB, no spans, size variant 0 and
    // an all-zero key. Later tests rely on this state, for example where bounds must stay
    // unchanged.
    CDIBDC32* image = new CDIBDC32(new CTQDibDC(100, 50));
    EXPECT_EQ(image->GetWidth(), 100);
    EXPECT_EQ(image->GetHeight(), 50);
    ExpectRect(image->GetOpaqueBounds(), 0, 0, 100, 50, "initial bounds");
    EXPECT_EQ(image->GetRefCount(), 1);
    EXPECT_EQ(image->GetSpanCount(), 0);
    EXPECT_TRUE(image->IsSizeVariant(0));
    for (int i = 0; i < CDIBDC32::kKeyBytes; ++i)
        EXPECT_EQ(image->GetKey()[i], 0);
    EXPECT_EQ(image->Release(), 0);
}

// The sanitizer's leak check sees an image that the last release failed to
// delete; a use after an early delete shows as well.
TEST(StoredImage, LastReleaseDeletes)
{
    // The size is read between the two releases to show that the image still lives while one
    // reference is left.
    CDIBDC32* image = new CDIBDC32(new CTQDibDC(4, 4));
    EXPECT_EQ(image->AddRef(), 2);
    EXPECT_EQ(image->Release(), 1);
    EXPECT_EQ(image->GetWidth(), 4);
    EXPECT_EQ(image->Release(), 0);
}

TEST(StoredImage, SizeVariants)
{
    // The longer side is brought down to the requested size and the shorter one follows, rounded
    // down: 65 x 20 at 64 gives 20 x 64 / 65 = 19. For 1000 x 3 the short side would be 3 x 64 /
    // 1000 = 0, so it is held at 1. An image whose longer side does not exceed the size yields
    // null, as 40 x 30 and 64 x 64 show.
    struct Case {
        int width, height, size;
        bool made;
        int newWidth, newHeight;
    } cases[] = {
        {256, 128, 64, true, 64, 32},
        {128, 256, 64, true, 32, 64},
        {100, 100, 50, true, 50, 50},
        {40, 30, 64, false, 0, 0},
        {64, 64, 64, false, 0, 0},
        {65, 20, 64, true, 64, 19},
        // The short side would round to nothing; one pixel of it stays.
        {1000, 3, 64, true, 64, 1},
    };
    for (const Case& c : cases) {
        CDIBDC32* image = MakeImage(c.width, c.height, [](int, int) { return 0xFF00FF00u; });
        image->SetId(77);
        image->SetFlags(5);
        image->SetPosition(3, 4);
        CDIBDC32* variant = image->CreateScaled(c.size);
        EXPECT_EQ(variant != nullptr, c.made) << c.width << "x" << c.height;
        if (variant != nullptr) {
            EXPECT_EQ(variant->GetWidth(), c.newWidth);
            EXPECT_EQ(variant->GetHeight(), c.newHeight);
            EXPECT_EQ(variant->GetId(), 77u);
            EXPECT_TRUE(variant->IsSizeVariant(c.size));
            EXPECT_FALSE(variant->IsSizeVariant(0));
            // The id carries over to the variant, but flags and position do not: the source had
            // flags 5 and x 3.
            EXPECT_EQ(variant->GetFlags(), 0u);
            EXPECT_EQ(variant->GetX(), 0);
            ASSERT_NE(variant->GetDIB(), nullptr);
            // An alpha image stays one, so its alpha survives the scaling.
            EXPECT_NE(variant->GetDIB()->GetAlphaDIB(), nullptr);
            // The source is one solid colour, so this holds whichever source pixels the scaling
            // picks or mixes.
            EXPECT_EQ(*variant->GetDIB()->GetPixelPtr(0, 0), 0xFF00FF00u);
            // The variant has a reference of its own and is released separately from its source.
            variant->Release();
        }
        image->Release();
    }
}

TEST(StoredImage, OpaqueBoundsCountAlphaFromSixteen)
{
    // Bounds are given as a corner and a size, both end pixels included: pixels at (2, 9) and (17,
    // 1) give columns 2 to 17 and rows 1 to 9, so 16 x 9. When no pixel reaches alpha 16, the
    // expected result is (0, 0, 21, 11) for this 20 x 10 image, one more than its size each way.
    struct Case {
        const char* name;
        std::map<std::pair<int, int>, uint32_t> pixels;
        int x, y, dx, dy;
    } cases[] = {
        {"fully transparent", {}, 0, 0, 21, 11},
        {"one pixel at alpha 16", {{{5, 7}, 0x10000000u}}, 5, 7, 1, 1},
        {"alpha 15 does not count", {{{5, 7}, 0x0FFFFFFFu}}, 0, 0, 21, 11},
        {"two pixels", {{{2, 9}, 0xFF000000u}, {{17, 1}, 0x80000000u}}, 2, 1, 16, 9},
        {"corners", {{{0, 0}, 0xFF000000u}, {{19, 9}, 0xFF000000u}}, 0, 0, 20, 10},
    };
    for (const Case& c : cases) {
        // Pixels missing from the map get alpha 15, just under the threshold, so the background
        // itself tests the limit.
        CDIBDC32* image = MakeImage(20, 10, [&](int x, int y) {
            auto it = c.pixels.find({x, y});
            return it == c.pixels.end() ? 0x0F0000FFu : it->second;
        });
        image->ComputeOpaqueBounds();
        ExpectRect(image->GetOpaqueBounds(), c.x, c.y, c.dx, c.dy, c.name);
        image->Release();
    }
}

TEST(StoredImage, HitMaskSpansPerRow)
{
    // Row 0: columns 3-9 opaque (alpha 1 counts); row 1 empty; row 2 one
    // pixel at column 0; row 3 a gap inside its span.
    CDIBDC32* image = MakeImage(12, 4, [](int x, int y) -> uint32_t {
        // The colour bits of the transparent pixels in row 0 are set on purpose: only the alpha
        // byte may decide a hit.
        switch (y) {
        case 0:
            return x >= 3 && x <= 9 ? 0x01000000u : 0x00FFFFFFu;
        case 2:
            return x == 0 ? 0xFF000000u : 0;
        case 3:
            return x == 2 || x == 11 ? 0xFF000000u : 0;
        default:
            return 0;
        }
    });
    EXPECT_TRUE(image->HitTest(-5, 99)) << "no mask: everything hits";
    image->BuildHitMask();
    // One span per image row, holding the first and last column with a nonzero alpha. An empty row
    // stores the width, 12, in both, which lies past every column of the image.
    ASSERT_EQ(image->GetSpanCount(), 4);
    const CDIBDC32::Span* spans = image->GetSpans();
    EXPECT_EQ(spans[0].first, 3u);
    EXPECT_EQ(spans[0].last, 9u);
    EXPECT_EQ(spans[1].first, 12u);
    EXPECT_EQ(spans[1].last, 12u);
    EXPECT_EQ(spans[2].first, 0u);
    EXPECT_EQ(spans[2].last, 0u);

    // A span keeps only its two ends, so column 5 of row 3 hits although that pixel is
    // transparent. Rows outside 0 to 3 and negative columns miss once a mask exists.
    struct Hit {
        int x, row;
        bool hit;
    } hits[] = {
        {3, 0, true},  {9, 0, true},   {2, 0, false}, {10, 0, false}, {6, 1, false}, {0, 2, true},
        {1, 2, false}, {-1, 2, false}, {5, 3, true},  {11, 3, true},  {3, 4, false}, {3, -1, false},
    };
    for (const Hit& h : hits)
        EXPECT_EQ(image->HitTest(h.x, h.row), h.hit) << h.x << ", " << h.row;

    // A second build replaces the spans.
    image->BuildHitMask();
    EXPECT_EQ(image->GetSpanCount(), 4);
    image->Release();
}

using StoredImageGL = GLTest;

// The first draw makes the texture and frees the pixels; afterwards the
// image can no longer make variants, bounds or masks, and the last release
// deletes the texture.
TEST_F(StoredImageGL, FirstDrawTurnsThePixelsIntoATexture)
{
    // The ten transparent columns on the left matter below: had the bounds been computed after the
    // upload, they would start at x = 10.
    CDIBDC32* image = MakeImage(100, 50, [](int x, int) { return x < 10 ? 0u : 0xFF0000FFu; });
    CGLDIB* texture = image->GetGLDIB();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(image->GetDIB(), nullptr);
    // A second call returns the same texture object instead of uploading again.
    EXPECT_EQ(image->GetGLDIB(), texture);
    EXPECT_EQ(texture->m_textureWidth, 128);
    EXPECT_TRUE(glIsTexture(texture->m_texture));
    EXPECT_EQ(image->GetWidth(), 100) << "the size outlives the pixels";
    EXPECT_EQ(image->GetHeight(), 50);

    // With the pixels gone, these calls must do nothing: no variant is made, the bounds keep their
    // initial value and no spans appear.
    EXPECT_EQ(image->CreateScaled(64), nullptr);
    image->ComputeOpaqueBounds();
    ExpectRect(image->GetOpaqueBounds(), 0, 0, 100, 50, "bounds after the upload");
    image->BuildHitMask();
    EXPECT_EQ(image->GetSpanCount(), 0);

    // The GL name is copied first, because the texture object may not be touched after the
    // release.
    const GLuint name = texture->m_texture;
    image->Release();
    EXPECT_FALSE(glIsTexture(name));

    // An image without a DIB is allowed: it has width 0 and no texture.
    CDIBDC32* empty = new CDIBDC32(nullptr);
    EXPECT_EQ(empty->GetGLDIB(), nullptr);
    EXPECT_EQ(empty->GetWidth(), 0);
    empty->Release();
}

// --- primitives ---

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    // Writes the lowest byte first, whatever the byte order of the machine.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Builds primitive data: a 16-byte header with the length of shape A, the length of shape B, the
// default width and the default height, followed by the bytes of A and then B. An empty vector
// stands for an absent shape.
std::vector<uint8_t> PrimitiveData(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t width,
                                   uint32_t height)
{
    std::vector<uint8_t> out;
    PutU32(out, static_cast<uint32_t>(a.size()));
    PutU32(out, static_cast<uint32_t>(b.size()));
    PutU32(out, width);
    PutU32(out, height);
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Fully covered, unlit mask pixels: shading writes the base colour.
const uint32_t kCovered = 0x00000010u;

TEST(Primitive, LoadChecksEveryPartAgainstTheData)
{
    const auto shape = SolidECF(4, 4, kCovered);
    // Overwrites the two length words in data that really holds only shape A, so the header can
    // claim more than is there.
    auto withLengths = [&](uint32_t a, uint32_t b) {
        std::vector<uint8_t> d = PrimitiveData(shape, {}, 8, 8);
        d[0] = static_cast<uint8_t>(a);
        d[1] = static_cast<uint8_t>(a >> 8);
        d[2] = static_cast<uint8_t>(a >> 16);
        d[3] = static_cast<uint8_t>(a >> 24);
        d[4] = static_cast<uint8_t>(b);
        d[5] = static_cast<uint8_t>(b >> 8);
        d[6] = static_cast<uint8_t>(b >> 16);
        d[7] = static_cast<uint8_t>(b >> 24);
        return d;
    };
    auto bad = shape;
    bad.back() = 0x00; // the end code becomes another run of index 0 past the image
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        bool ok;
    } cases[] = {
        {"no shapes", PrimitiveData({}, {}, 8, 8), true},
        {"shape A", PrimitiveData(shape, {}, 8, 8), true},
        {"both shapes", PrimitiveData(shape, shape, 8, 8), true},
        {"default height 0", PrimitiveData({}, {}, 8, 0), true},
        {"shorter than the header", std::vector<uint8_t>(15, 0), false},
        {"shape A longer than the data", withLengths(static_cast<uint32_t>(shape.size()) + 1, 0), false},
        {"shape B past the data", withLengths(static_cast<uint32_t>(shape.size()), 1), false},
        {"lengths that wrap in 32 bits", withLengths(0xFFFFFFFFu, 2), false},
        {"shape A does not decode", PrimitiveData(bad, {}, 8, 8), false},
        {"shape B does not decode", PrimitiveData(shape, bad, 8, 8), false},
        {"width 0", PrimitiveData({}, {}, 0, 8), false},
        {"width above the image cap", PrimitiveData({}, {}, 8193, 8), false},
        {"height above the image cap", PrimitiveData({}, {}, 8, 8193), false},
    };
    // In the wrapping case 0xFFFFFFFF + 2 is 1 in 32-bit arithmetic, so a check on the plain sum
    // of the lengths would accept it. The caps are probed one past the limit, at 8193.
    for (const Case& c : cases) {
        CDIBPrimitive primitive;
        EXPECT_EQ(primitive.Load(c.data.data(), c.data.size()), c.ok) << c.name;
    }
}

// Every cut of valid data with both shapes fails without reading past it
// (the sanitizers watch the reads).
TEST(Primitive, EveryCutOfValidDataFails)
{
    // The two shapes differ in size, and both are present, so the cuts fall in the header, in
    // shape A and in shape B.
    const auto data = PrimitiveData(SolidECF(3, 2, kCovered), SolidECF(2, 2, 0xFF800000u), 6, 4);
    CDIBPrimitive whole;
    // Proves that the uncut data loads; otherwise every failure below would mean nothing.
    ASSERT_TRUE(whole.Load(data.data(), data.size()));
    for (size_t n = 0; n < data.size(); ++n) {
        // Each cut gets its own buffer of exactly n bytes, so that a read past the end leaves the
        // allocation and the sanitizer sees it.
        std::vector<uint8_t> cut(data.begin(), data.begin() + static_cast<long>(n));
        CDIBPrimitive primitive;
        EXPECT_FALSE(primitive.Load(cut.data(), cut.size())) << "cut at " << n;
    }
}

TEST(Primitive, EmptyPrimitiveRendersAClearedImage)
{
    const auto data = PrimitiveData({}, {}, 30, 12);
    CDIBPrimitive primitive;
    ASSERT_TRUE(primitive.Load(data.data(), data.size()));
    // A height of zero or less selects the default height stored in the data, here 12; a positive
    // one replaces it.
    struct Case {
        int height, expected;
    } cases[] = {{0, 12}, {-3, 12}, {20, 20}};
    for (const Case& c : cases) {
        CAlphaDIB* dib = primitive.Render(0xFFFFFF, 0xFFFFFF, 255, c.height);
        ASSERT_NE(dib, nullptr);
        EXPECT_EQ(dib->GetWidth(), 30);
        EXPECT_EQ(dib->GetDY(), c.expected);
        // Runs to the stride, so the padding columns must be cleared as well.
        for (int y = 0; y < dib->GetDY(); ++y)
            for (int x = 0; x < dib->GetStride(); ++x)
                ASSERT_EQ(*dib->GetPixelPtr(x, y), 0u);
        delete dib;
    }
    // Render applies the height cap again, because the requested height never passed through Load.
    EXPECT_EQ(primitive.Render(0, 0, 255, 8193), nullptr);

    const auto noHeight = PrimitiveData({}, {}, 30, 0);
    CDIBPrimitive flat;
    ASSERT_TRUE(flat.Load(noHeight.data(), noHeight.size()));
    // A default height of 0 loads, but gives no image unless the caller asks for a height.
    EXPECT_EQ(flat.Render(0, 0, 255, 0), nullptr);
}

TEST(Primitive, ReadShadingTakesTheMessageFields)
{
    // Fields in reading order: origin x and y, the spare value, the 32-bit flags, four gloss
    // values, and one word that is dropped. The origin is signed, so 0xFFFE reads as -2. The final
    // word is a marker that shows exactly how much ReadShading consumed.
    CTQMSG msg(0, 20173);
    msg.PutU16(0xFFFE); // origin x -2
    msg.PutU16(7);
    msg.PutU16(0x1234);
    msg.PutU32(0x10);
    msg.PutU16(10);
    msg.PutU16(20);
    msg.PutU16(30);
    msg.PutU16(4);
    msg.PutU16(0x5555); // read and dropped
    msg.PutU32(0xCAFEF00D);
    // Returns to the start, so that ReadShading reads what was just written.
    msg.Rewind();

    CDIBPrimitive primitive;
    primitive.ReadShading(msg);
    EXPECT_EQ(primitive.GetOriginX(), -2);
    EXPECT_EQ(primitive.GetOriginY(), 7);
    EXPECT_EQ(primitive.GetSpareValue(), 0x1234);
    EXPECT_EQ(primitive.GetShadingFlags(), 0x10u);
    EXPECT_EQ(primitive.GetGloss()[0], 10);
    EXPECT_EQ(primitive.GetGloss()[3], 4);
    EXPECT_EQ(msg.GetU32(), 0xCAFEF00Du) << "the message continues after the parameters";
    EXPECT_EQ(msg.GetError(), 0);
}

// Shading parameters as ReadShading takes them: origin, flags, no gloss.
void SetShading(CDIBPrimitive& primitive, int originX, int originY, uint32_t flags)
{
    CTQMSG msg(0, 20173);
    msg.PutU16(static_cast<uint16_t>(originX));
    msg.PutU16(static_cast<uint16_t>(originY));
    msg.PutU16(0);
    msg.PutU32(flags);
    // Five zero words: the four gloss values and the dropped one.
    for (int i = 0; i < 5; ++i)
        msg.PutU16(0);
    msg.Rewind();
    primitive.ReadShading(msg);
}

TEST(Primitive, RenderShadesShapeAWithRampOrFlatColour)
{
    // With the origin at (1, 1) the 2 x 2 shape covers (1, 1) to (2, 2) of the 4 x 4 image,
    // leaving (0, 0) and (3, 3) clear. The ramp case works out to 128 x 192 >> 8 = 0x60, 64 x 192
    // >> 8 = 0x30 and 255 x 192 >> 8 = 0xBF, so the pixel is 0xFF6030BF. Flag 0x10 turns the ramp
    // off and gives opaque black.
    const auto data = PrimitiveData(SolidECF(2, 2, kCovered), {}, 4, 4);
    struct Case {
        const char* name;
        uint32_t flags;
        uint32_t topLeft;
    } cases[] = {
        // Destination row 1 of 4 on a ramp to black: weight 1 x 255 / 4 = 63,
        // each channel x (255 - 63) >> 8.
        {"ramp", 0, 0xFF000000u | (0x80 * 192 >> 8) << 16 | (0x40 * 192 >> 8) << 8 | 0xFF * 192 >> 8},
        {"flat colour 0", 0x10, 0xFF000000u},
    };
    for (const Case& c : cases) {
        CDIBPrimitive primitive;
        ASSERT_TRUE(primitive.Load(data.data(), data.size()));
        SetShading(primitive, 1, 1, c.flags);
        CAlphaDIB* dib = primitive.Render(0x8040FF, 0x000000, 255, 0);
        ASSERT_NE(dib, nullptr) << c.name;
        EXPECT_EQ(*dib->GetPixelPtr(0, 0), 0u) << c.name << ": outside the origin";
        EXPECT_EQ(*dib->GetPixelPtr(3, 3), 0u) << c.name << ": outside the shape";
        EXPECT_EQ(*dib->GetPixelPtr(1, 1), c.topLeft) << c.name;
        delete dib;
    }
}

TEST(Primitive, ShapeBAloneIsCopiedAtItsOwnSize)
{
    // Grey level 0x60 in bits 16-23, alpha 0xC0.
    const auto data = PrimitiveData({}, SolidECF(3, 2, 0xC0600000u), 6, 4);
    CDIBPrimitive primitive;
    ASSERT_TRUE(primitive.Load(data.data(), data.size()));
    // Origin (2, 1) puts the 3 x 2 shape on columns 2 to 4 and rows 1 to 2. Its grey level is
    // repeated in all three colour channels and its alpha is kept, giving 0xC0606060, although
    // both colours passed to Render are 0.
    SetShading(primitive, 2, 1, 0);
    CAlphaDIB* dib = primitive.Render(0, 0, 255, 0);
    ASSERT_NE(dib, nullptr);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(*dib->GetPixelPtr(x, y), inside ? 0xC0606060u : 0u) << x << ", " << y;
        }
    delete dib;
}

// A lookup table over a plain list. It does not own the primitives, so they have to outlive it.
class Table : public CPrimitiveTable {
public:
    CDIBPrimitive* FindPrimitive(uint32_t id) override
    {
        // Searches in list order, so among entries with equal ids the earliest wins; an unknown id
        // gives null.
        for (CDIBPrimitive* p : entries)
            if (p->GetId() == id)
                return p;
        return nullptr;
    }
    std::vector<CDIBPrimitive*> entries;
};

// Packs a render request of five 32-bit words, 20 bytes: primitive id, start colour, end colour,
// alpha and height.
std::vector<uint8_t> ECF2(uint32_t id, uint32_t start, uint32_t end, uint32_t alpha, int32_t height)
{
    std::vector<uint8_t> out;
    PutU32(out, id);
    PutU32(out, start);
    PutU32(out, end);
    PutU32(out, alpha);
    PutU32(out, static_cast<uint32_t>(height));
    return out;
}

TEST(Primitive, LoadECF2RendersTheNamedPrimitive)
{
    const auto data = PrimitiveData(SolidECF(2, 2, kCovered), {}, 5, 3);
    // Both primitives carry id 9 and the same shape, and only the second has its origin moved to x
    // = 3. The drawn columns therefore tell which one was chosen: columns 0 and 1 for the first, 3
    // and 4 for the second.
    CDIBPrimitive first, second;
    ASSERT_TRUE(first.Load(data.data(), data.size()));
    ASSERT_TRUE(second.Load(data.data(), data.size()));
    first.SetId(9);
    second.SetId(9);
    SetShading(second, 3, 0, 0);
    Table table;
    table.entries = {&first, &second};

    const auto request = ECF2(9, 0xFFFFFF, 0xFFFFFF, 255, 6);
    CDIBDC32* image = LoadECF2(request.data(), request.size(), table);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 5);
    // The height of 6 comes from the request and replaces the default 3; the width stays the
    // primitive's 5.
    EXPECT_EQ(image->GetHeight(), 6);
    ASSERT_NE(image->GetDIB()->GetAlphaDIB(), nullptr);
    EXPECT_TRUE(image->GetDIB()->GetAlphaDIB()->IsPremultiplied());
    // The first primitive with the id draws at origin (0, 0).
    EXPECT_NE(*image->GetDIB()->GetPixelPtr(0, 0), 0u);
    EXPECT_EQ(*image->GetDIB()->GetPixelPtr(3, 0), 0u);
    image->Release();

    // The short request is one byte under the full 20. An unknown id and a height that Render
    // refuses also end in null, not in an empty image.
    struct Bad {
        const char* name;
        std::vector<uint8_t> data;
    } bad[] = {
        {"unknown id", ECF2(10, 0, 0, 255, 0)},
        {"height beyond the image cap", ECF2(9, 0, 0, 255, 9000)},
        {"data shorter than five words", std::vector<uint8_t>(request.begin(), request.end() - 1)},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(LoadECF2(b.data.data(), b.data.size(), table), nullptr) << b.name;
}

} // namespace

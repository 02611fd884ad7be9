// GIF reader: LZW code streams, the parser's handling of blocks, palettes,
// transparency and padding, damaged data, and the pixel buffer.
#include "tq_core/util/tqreport.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gifdecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

// LSB-first bit packing of GIF codes.
class BitWriter {
public:
    void Put(int code, int width)
    {
        for (int i = 0; i < width; i++) {
            if (m_bit == 0) {
                m_bytes.push_back(0);
            }
            if (code & (1 << i)) {
                m_bytes.back() |= uint8_t(1 << m_bit);
            }
            m_bit = (m_bit + 1) & 7;
        }
    }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    int m_bit = 0;
};

struct Code {
    int value;
    int width;
};

std::vector<uint8_t> Pack(std::initializer_list<Code> codes)
{
    BitWriter w;
    for (const Code& c : codes) {
        w.Put(c.value, c.width);
    }
    return w.Bytes();
}

// A valid stream of literal codes only, following the decoder's table
// growth (each code after the first adds an entry; the width grows with
// it; a full table stays full without a clear code).
std::vector<uint8_t> EncodeLiterals(const std::vector<uint8_t>& pixels, int minCodeSize)
{
    BitWriter w;
    int width = minCodeSize + 1;
    int next = (1 << minCodeSize) + 2;
    w.Put(1 << minCodeSize, width);
    bool first = true;
    for (uint8_t p : pixels) {
        w.Put(p, width);
        if (!first && next < kGifMaxCodes) {
            next++;
            if (next == (1 << width) && width < 12) {
                width++;
            }
        }
        first = false;
    }
    w.Put((1 << minCodeSize) + 1, width);
    return w.Bytes();
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& codes, int minCodeSize, int width, int height, int stride,
                            bool interlaced = false, int* result = nullptr)
{
    std::vector<uint8_t> out(size_t(stride) * height, 0xEE);
    int r = DecodeGIFLZW(codes.data(), codes.size(), out.data(), minCodeSize, stride, width, height, interlaced);
    if (result != nullptr) {
        *result = r;
    }
    return out;
}

TEST(GifLzw, CodeStreams)
{
    // Minimum code size 2: clear 4, end 5, first free code 6, codes of 3
    // bits until the table reaches 8 entries.
    // The width grows once the table holds 8 entries.
    struct Case {
        const char* what;
        std::vector<uint8_t> codes;
        std::vector<uint8_t> pixels; // 6 pixels, 0xEE = not written
        int minCodeSize = 2;
    } cases[] = {
        {"literals", Pack({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {1, 4}, {2, 4}, {5, 4}}), {1, 2, 3, 0, 1, 2}},
        // 6 and 7 are each used in the step that defines them; after 7 the
        // table holds 8 entries and the end code takes 4 bits.
        {"codes not yet in the table", Pack({{4, 3}, {0, 3}, {6, 3}, {7, 3}, {5, 4}}), {0, 0, 0, 0, 0, 0}},
        {"table entries", Pack({{4, 3}, {1, 3}, {2, 3}, {6, 3}, {7, 4}, {5, 4}}), {1, 2, 1, 2, 2, 1}},
        // Without a leading clear code the first code adds nothing either:
        // 6 is (1, 2), not (0, 1).
        {"no leading clear", Pack({{1, 3}, {2, 3}, {6, 3}, {3, 4}, {5, 4}}), {1, 2, 1, 2, 3, 0xEE}},
        // After the clear code 6 is free again: here it is "1 1", not "3 3".
        {"clear code in the middle",
         Pack({{4, 3}, {3, 3}, {3, 3}, {4, 3}, {1, 3}, {6, 3}, {5, 3}}),
         {3, 3, 1, 1, 1, 0xEE}},
        // 7 is not in the table yet and is not the next code: the rest of the
        // stream cannot be trusted, what came before stays.
        {"damaged code", Pack({{4, 3}, {1, 3}, {7, 3}, {2, 3}, {5, 3}}), {1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        // Two whole bytes of 4-bit codes and no end code.
        {"no end code", Pack({{8, 4}, {2, 4}, {2, 4}, {3, 4}}), {2, 2, 3, 0xEE, 0xEE, 0xEE}, 3},
    };
    for (const Case& c : cases) {
        int result = 0;
        std::vector<uint8_t> out = Decode(c.codes, c.minCodeSize, 6, 1, 8, false, &result);
        EXPECT_GT(result, 0) << c.what;
        out.resize(6);
        EXPECT_EQ(out, c.pixels) << c.what;
    }
}

TEST(GifLzw, RefusedStreams)
{
    std::vector<uint8_t> valid = Pack({{4, 3}, {1, 3}, {5, 3}});
    int result = -1;
    Decode({}, 2, 4, 1, 4, false, &result);
    EXPECT_EQ(result, 0) << "no data";
    for (int minCodeSize : {0, 1, 9, 12}) {
        Decode(valid, minCodeSize, 4, 1, 4, false, &result);
        EXPECT_EQ(result, 0) << "minimum code size " << minCodeSize;
    }
}

// Encoders may keep sending 12-bit codes against a full table instead of a
// clear code; the decode goes on with the table as it is.
TEST(GifLzw, FullTableWithoutClearCode)
{
    std::vector<uint8_t> pixels(6000);
    uint32_t seed = 12345;
    for (uint8_t& p : pixels) {
        seed = seed * 1103515245 + 12345;
        p = uint8_t(seed >> 16);
    }
    int result = 0;
    std::vector<uint8_t> out = Decode(EncodeLiterals(pixels, 8), 8, 100, 60, 100, false, &result);
    EXPECT_GT(result, 0);
    EXPECT_EQ(out, pixels);
}

TEST(GifLzw, RowsAndPasses)
{
    // Ten pixels 0..9 into a 1 x 10 interlaced image land on the rows of the
    // four passes: 0, 8 | 4 | 2, 6 | 1, 3, 5, 7, 9.
    std::vector<uint8_t> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<uint8_t> out = Decode(EncodeLiterals(ten, 4), 4, 1, 10, 4, true);
    const int rows[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(out[size_t(rows[i]) * 4], i) << "pixel " << i;
    }

    // More pixels than the image holds: rows of 3 at a stride of 4, the
    // padding byte and everything past the last row untouched.
    std::vector<uint8_t> many(10, 7);
    out = Decode(EncodeLiterals(many, 3), 3, 3, 2, 4);
    EXPECT_EQ(out, (std::vector<uint8_t>{7, 7, 7, 0xEE, 7, 7, 7, 0xEE}));
}

// ---- GIF files ----

struct GifImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint32_t> local; // local colour table (0x00BBGGRR) when not empty
    int control = -1;            // graphic control block: packed byte, or -1 for none
    int transparent = 0;
    bool interlaced = false;
    int minCodeSize = 2;
    std::vector<uint8_t> codes; // the code stream when not made from the pixels
};

int BitsFor(size_t entries)
{
    int bits = 1;
    while ((size_t(1) << bits) < entries) {
        bits++;
    }
    return bits;
}

void PutPalette(std::vector<uint8_t>& out, const std::vector<uint32_t>& palette)
{
    for (uint32_t c : palette) {
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
        out.push_back(uint8_t(c >> 16));
    }
}

void PutU16(std::vector<uint8_t>& out, int v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// globalBits is used when there is no global table.
std::vector<uint8_t> BuildGif(const std::vector<uint32_t>& global, const std::vector<GifImage>& images,
                              int globalBits = 2)
{
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    PutU16(out, 10);
    PutU16(out, 10);
    out.push_back(global.empty() ? uint8_t(globalBits - 1) : uint8_t(0x80 | (BitsFor(global.size()) - 1)));
    out.push_back(0);
    out.push_back(0);
    PutPalette(out, global);
    out.insert(out.end(), {'!', 0xFE, 3, 'a', 'b', 'c', 0}); // a comment
    for (const GifImage& image : images) {
        if (image.control >= 0) {
            out.insert(out.end(), {'!', 0xF9, 4, uint8_t(image.control), 0, 0, uint8_t(image.transparent), 0});
        }
        out.push_back(',');
        PutU16(out, 0);
        PutU16(out, 0);
        PutU16(out, image.width);
        PutU16(out, image.height);
        uint8_t packed = image.interlaced ? 0x40 : 0;
        if (!image.local.empty()) {
            packed |= uint8_t(0x80 | (BitsFor(image.local.size()) - 1));
        }
        out.push_back(packed);
        PutPalette(out, image.local);
        out.push_back(uint8_t(image.minCodeSize));
        std::vector<uint8_t> codes =
            image.codes.empty() ? EncodeLiterals(image.pixels, image.minCodeSize) : image.codes;
        for (size_t i = 0; i < codes.size(); i += 255) {
            size_t n = std::min<size_t>(255, codes.size() - i);
            out.push_back(uint8_t(n));
            out.insert(out.end(), codes.begin() + ptrdiff_t(i), codes.begin() + ptrdiff_t(i + n));
        }
        out.push_back(0);
    }
    out.push_back(';');
    return out;
}

const std::vector<uint32_t> kFour = {0x0000FF, 0x00FF00, 0xFF0000, 0x808080};

std::unique_ptr<CTQDibDC> ToDib(const std::vector<uint8_t>& gif, int alpha)
{
    return std::unique_ptr<CTQDibDC>(GIFToDIB(gif.data(), gif.size(), alpha));
}

std::vector<uint32_t> Row(const CTQDibDC& dib, int y)
{
    const uint32_t* p = dib.GetBits() + ptrdiff_t(y) * dib.GetStride();
    return std::vector<uint32_t>(p, p + dib.GetWidth());
}

TEST(GifFile, TransparencyAndPadding)
{
    // A 5-pixel row is padded to 8 pixels.
    GifImage image;
    image.width = 5;
    image.height = 1;
    image.pixels = {0, 1, 2, 3, 1};
    const uint32_t red = 0xFF0000FF, green = 0xFF00FF00, blue = 0xFFFF0000, grey = 0xFF808080;
    struct Case {
        const char* what;
        int control;
        int transparent;
        int alpha;
        std::vector<uint32_t> row;
    } cases[] = {
        {"no control block", -1, 0, 1, {red, green, blue, grey, green, red, red, red}},
        {"transparency flag clear", 0, 1, 1, {red, green, blue, grey, green, red, red, red}},
        {"index 1 transparent", 1, 1, 1, {red, 0, blue, grey, 0, 0, 0, 0}},
        // Index 0 pads with 0 as well, which is the transparent index.
        {"index 0 transparent", 1, 0, 1, {0, green, blue, grey, green, 0, 0, 0}},
        // An index past the palette still makes its pixels transparent.
        {"index 200 transparent", 1, 200, 1, {red, green, blue, grey, green, 0, 0, 0}},
        // Without alpha the palette shows as it stands, top byte 0, and the
        // padding is colour 0.
        {"no alpha",
         1,
         1,
         0,
         {red & 0xFFFFFF, green & 0xFFFFFF, blue & 0xFFFFFF, grey & 0xFFFFFF, green & 0xFFFFFF, red & 0xFFFFFF,
          red & 0xFFFFFF, red & 0xFFFFFF}},
    };
    for (const Case& c : cases) {
        image.control = c.control;
        image.transparent = c.transparent;
        std::unique_ptr<CTQDibDC> dib = ToDib(BuildGif(kFour, {image}), c.alpha);
        ASSERT_NE(dib, nullptr) << c.what;
        EXPECT_EQ(dib->GetWidth(), 8) << c.what;
        EXPECT_EQ(Row(*dib, 0), c.row) << c.what;
    }
}

TEST(GifFile, Palettes)
{
    // No global colour table: a grey ramp, here for 8-bit indices.
    GifImage grey;
    grey.width = 4;
    grey.height = 1;
    grey.minCodeSize = 8;
    grey.pixels = {0, 77, 200, 255};
    std::unique_ptr<CTQDibDC> dib = ToDib(BuildGif({}, {grey}, 8), 1);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(Row(*dib, 0), (std::vector<uint32_t>{0xFF000000, 0xFF4D4D4D, 0xFFC8C8C8, 0xFFFFFFFF}));

    // A local table replaces the global one; indices past a 2-entry table
    // read colour 0 (black).
    GifImage local;
    local.width = 4;
    local.height = 1;
    local.local = {0x123456, 0xABCDEF};
    local.pixels = {1, 0, 3, 2};
    dib = ToDib(BuildGif(kFour, {local}), 1);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(Row(*dib, 0), (std::vector<uint32_t>{0xFFABCDEF, 0xFF123456, 0xFF000000, 0xFF000000}));
}

// The result is the last image; a transparent index of an earlier image does
// not change the colours of a later one.
TEST(GifFile, LastImageWins)
{
    GifImage first;
    first.width = 2;
    first.height = 2;
    first.pixels = {0, 1, 2, 3};
    first.control = 1;
    first.transparent = 2;
    GifImage last;
    last.width = 3;
    last.height = 1;
    last.pixels = {2, 2, 3};
    std::unique_ptr<CTQDibDC> dib = ToDib(BuildGif(kFour, {first, last}), 1);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib->GetHeight(), 1);
    EXPECT_EQ(Row(*dib, 0), (std::vector<uint32_t>{0xFFFF0000, 0xFFFF0000, 0xFF808080, 0xFF0000FF}));

    // A last image that cannot be decoded leaves no result.
    last.minCodeSize = 1;
    EXPECT_EQ(ToDib(BuildGif(kFour, {first, last}), 1), nullptr);
}

TEST(GifFile, Sizes)
{
    struct Case {
        int width;
        int height;
        bool decodes;
        bool reported;
    } cases[] = {
        {1, 1, true, false},          {0, 4, false, true},
        {4, 0, false, true},          {2000, 1, true, true}, // reported but decoded
        {1, kMaxDibSide, true, true}, {kMaxDibSide + 1, 1, false, true},
        {65535, 65535, false, true},
    };
    for (const Case& c : cases) {
        GifImage image;
        image.width = c.width;
        image.height = c.height;
        image.pixels = {1, 2, 3};
        unsigned long before = GetReportCount();
        std::unique_ptr<CTQDibDC> dib = ToDib(BuildGif(kFour, {image}), 1);
        EXPECT_EQ(dib != nullptr, c.decodes) << c.width << " x " << c.height;
        EXPECT_EQ(GetReportCount() != before, c.reported) << c.width << " x " << c.height;
        if (dib) {
            EXPECT_EQ(dib->GetHeight(), c.height);
            EXPECT_EQ(*dib->GetPixelPtr(0, 0), 0xFF00FF00u);
        }
    }
}

TEST(GifFile, DamagedData)
{
    GifImage image;
    image.width = 8;
    image.height = 8;
    image.interlaced = true;
    image.control = 1;
    image.transparent = 3;
    for (int i = 0; i < 64; i++) {
        image.pixels.push_back(uint8_t(i % 4));
    }
    std::vector<uint8_t> gif = BuildGif(kFour, {image});
    ASSERT_NE(ToDib(gif, 1), nullptr);

    std::vector<uint8_t> wrong = gif;
    wrong[1] = 'X';
    EXPECT_EQ(ToDib(wrong, 1), nullptr) << "signature";
    EXPECT_EQ(GIFToDIB(nullptr, 0, 1), nullptr);

    // Every cut: the header, the colour table and the image descriptor must
    // be whole; a cut inside the code stream keeps the pixels before it.
    const size_t descriptorEnd = 13 + 12 + 7 + 8 + 10;
    for (size_t n = 0; n < gif.size(); n++) {
        std::unique_ptr<CTQDibDC> dib = ToDib(std::vector<uint8_t>(gif.begin(), gif.begin() + ptrdiff_t(n)), 1);
        // Then the code size, the block size and at least one byte of codes.
        if (n < descriptorEnd + 3) {
            EXPECT_EQ(dib, nullptr) << "cut at " << n;
            continue;
        }
        ASSERT_NE(dib, nullptr) << "cut at " << n;
        // The second byte completes the second pixel (3 + 3 + 3 bits).
        if (n > descriptorEnd + 3) {
            EXPECT_EQ(*dib->GetPixelPtr(1, 0), 0xFF00FF00u) << "cut at " << n;
        }
    }
}

TEST(RGBBuf, LayoutAndLimits)
{
    struct Case {
        int width;
        int height;
        int bytes;
        int stride; // 0: no pixels
    } cases[] = {
        {10, 3, 3, 12}, {12, 1, 4, 12}, {1, 1, 1, 4}, {13, 2, 1, 16},
        {0, 5, 3, 0},   {5, 0, 3, 0},   {5, 5, 2, 0}, {kMaxDibSide + 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        CRGBBuf buf(c.width, c.height, c.bytes);
        if (c.stride == 0) {
            EXPECT_EQ(buf.GetPixels(), nullptr);
            EXPECT_EQ(buf.GetPixelPtr(0, 0), nullptr);
            continue;
        }
        ASSERT_NE(buf.GetPixels(), nullptr);
        EXPECT_EQ(buf.GetStride(), c.stride);
        EXPECT_EQ(buf.GetPixelPtr(2 % c.width, c.height - 1),
                  buf.GetPixels() + (2 % c.width + (c.height - 1) * c.stride) * c.bytes);
        // The last pixel's bytes are inside the buffer.
        std::memset(buf.GetPixelPtr(c.stride - 1, c.height - 1), 0xAB, size_t(c.bytes));
    }
}

} // namespace

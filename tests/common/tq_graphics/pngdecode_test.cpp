// PNG decoding: pixel forms per colour type, size limits and damaged data.
// Images are made here with libpng's writer.
#include "tq_graphics/dibdc.h"
#include "tq_graphics/pngdecode.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Describes one PNG to be made; a default object is a single opaque RGB pixel of 8 bits per
// channel once its row is filled in. The row holds bytes as PNG stores them: samples below 8 bits
// are packed from the high bit down, and 16-bit samples are two bytes with the high byte first.
struct PngImage {
    int width = 1;
    int height = 1;
    int colourType = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool interlaced = false;
    std::vector<uint8_t> row;      // the bytes of one row, repeated for every row
    std::vector<uint32_t> palette; // 0x00BBGGRR
    std::vector<uint8_t> paletteAlpha;
    // -1 means no transparency chunk, because 0 is itself a valid grey value.
    int greyKey = -1; // transparent grey value (tRNS of a grey image)
};

// libpng calls this for each piece of output. The io pointer is the vector handed to
// png_set_write_fn, so the vector must outlive the write struct.
void WriteToVector(png_structp png, png_bytep data, size_t n)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// Memory needs no flushing, but the function must exist: given a null flush callback, libpng falls
// back to its own, which treats the io pointer as a FILE.
void Flush(png_structp)
{}

std::vector<uint8_t> EncodePng(const PngImage& image)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so any failing call below ends in this branch.
    // The empty vector it returns comes with a recorded test failure, so a refused encode cannot
    // pass as a refused decode.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng refused to write the test image";
        return {};
    }
    png_set_write_fn(png, &out, WriteToVector, Flush);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), image.depth, image.colourType,
                 image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    for (uint32_t c : image.palette) {
        // Red is the low byte: 0x563412 becomes red 0x12, green 0x34, blue 0x56.
        colours.push_back(png_color{png_byte(c), png_byte(c >> 8), png_byte(c >> 16)});
    }
    if (!colours.empty()) {
        png_set_PLTE(png, info, colours.data(), int(colours.size()));
    }
    if (!image.paletteAlpha.empty()) {
        // The list may be shorter than the palette; PNG treats the entries without an alpha as
        // opaque.
        png_set_tRNS(png, info, image.paletteAlpha.data(), int(image.paletteAlpha.size()), nullptr);
    }
    png_color_16 key{};
    if (image.greyKey >= 0) {
        key.gray = png_uint_16(image.greyKey);
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    // Gives 7 passes for an Adam7 image and 1 otherwise. It must follow png_write_info, which
    // tells the write struct whether the image is interlaced. Each pass is then given all the
    // rows, and libpng picks the pixels that belong to it.
    int passes = png_set_interlace_handling(png);
    std::vector<uint8_t> row = image.row;
    for (int pass = 0; pass < passes; pass++) {
        for (int y = 0; y < image.height; y++) {
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Takes ownership of the decoded image; null means the data was refused. Options of 0 ask for
// colours premultiplied by alpha.
std::unique_ptr<CAlphaDIB> Decode(const std::vector<uint8_t>& data, int options = 0)
{
    return std::unique_ptr<CAlphaDIB>(PNGToDIB(data.data(), data.size(), options));
}

// Each case is encoded once and decoded twice, premultiplied and straight. Pixels are 0xAABBGGRR
// with red lowest: for RGBA 200, 100, 50, 128 red gives 200 x 128 / 256 = 100 = 0x64, green 0x32
// and blue 0x19, hence 0x80193264.
TEST(PngDecode, PixelForms)
{
    struct Case {
        const char* what;
        PngImage image;
        uint32_t premultiplied; // default decode
        uint32_t straight;      // with kPngStraightAlpha
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, int type, int depth, std::vector<uint8_t> row, uint32_t pre, uint32_t straight) {
        Case c{what, PngImage{}, pre, straight};
        c.image.colourType = type;
        c.image.depth = depth;
        c.image.row = std::move(row);
        cases.push_back(c);
        // The pointer leads into the vector, and the next add may move the elements, so a caller
        // finishes changing its case before adding another.
        return &cases.back();
    };
    // Colour x alpha / 256 per channel.
    add("RGBA", PNG_COLOR_TYPE_RGBA, 8, {200, 100, 50, 128}, 0x80193264, 0x803264C8);
    // The high bytes are those of the 8-bit case above and the low bytes 1 to 4 drop out, so the
    // expected values are the same.
    add("RGBA 16", PNG_COLOR_TYPE_RGBA, 16, {200, 1, 100, 2, 50, 3, 128, 4}, 0x80193264, 0x803264C8);
    add("grey", PNG_COLOR_TYPE_GRAY, 8, {77}, 0xFF4D4D4D, 0xFF4D4D4D);
    // The top two bits of 0x80 are 2, out of a maximum of 3: 2 x 85 = 170 = 0xAA.
    add("grey 2-bit", PNG_COLOR_TYPE_GRAY, 2, {0x80}, 0xFFAAAAAA, 0xFFAAAAAA);
    // 77 x 128 / 256 is 38.5 and rounds down to 38 = 0x26.
    add("grey with alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {77, 128}, 0x80262626, 0x804D4D4D);
    // 16-bit samples keep their high byte.
    add("RGB 16", PNG_COLOR_TYPE_RGB, 16, {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x01}, 0xFFFFAB12, 0xFFFFAB12);
    add("grey 16", PNG_COLOR_TYPE_GRAY, 16, {0x9A, 0xFF}, 0xFF9A9A9A, 0xFF9A9A9A);
    // A palette without transparency expands to three channels and is opaque.
    Case* c = add("palette", PNG_COLOR_TYPE_PALETTE, 8, {2}, 0xFF563412, 0xFF563412);
    c->image.palette = {0x000000, 0xFFFFFF, 0x563412};
    // The high four bits of 0x20 select entry 2, whose alpha is 64. Blue 0x56 x 64 / 256 = 21 =
    // 0x15, green 0x34 gives 0x0D and red 0x12 gives 0x04.
    c = add("palette with transparency", PNG_COLOR_TYPE_PALETTE, 4, {0x20}, 0x40150D04, 0x40563412);
    c->image.palette = {0x000000, 0xFFFFFF, 0x563412};
    c->image.paletteAlpha = {255, 0, 64};
    // The transparency chunk of a grey or RGB image is not used.
    c = add("grey with a transparent value", PNG_COLOR_TYPE_GRAY, 4, {0x50}, 0xFF555555, 0xFF555555);
    // The key equals the image's only pixel value, so honouring it would make the pixel
    // transparent; 5 x 17 = 0x55 must stay opaque instead.
    c->image.greyKey = 5;
    c = add("interlaced RGB", PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0xFF030201, 0xFF030201);
    c->image.width = 3;
    c->image.height = 11;
    c->image.interlaced = true;

    for (const Case& k : cases) {
        std::vector<uint8_t> png = EncodePng(k.image);
        std::unique_ptr<CAlphaDIB> dib = Decode(png);
        ASSERT_NE(dib, nullptr) << k.what;
        EXPECT_EQ(dib->GetWidth(), k.image.width) << k.what;
        EXPECT_EQ(dib->GetHeight(), k.image.height) << k.what;
        EXPECT_EQ(*dib->GetPixelPtr(0, k.image.height - 1), k.premultiplied) << k.what;
        // An opaque image is not reported as premultiplied even by the default decode, as its
        // colours are the same either way.
        EXPECT_EQ(dib->IsPremultiplied(), (k.straight >> 24) != 0xFF) << k.what;
        std::unique_ptr<CAlphaDIB> straight = Decode(png, kPngStraightAlpha);
        ASSERT_NE(straight, nullptr) << k.what;
        EXPECT_EQ(*straight->GetPixelPtr(0, k.image.height - 1), k.straight) << k.what;
        EXPECT_FALSE(straight->IsPremultiplied()) << k.what;
    }
}

// The limit applies to each side by itself and includes kPngMaxSide. One bit per pixel keeps the
// long images small.
TEST(PngDecode, Sizes)
{
    struct Case {
        int width;
        int height;
        bool decodes;
    } cases[] = {
        {kPngMaxSide, 2, true},
        {2, kPngMaxSide, true},
        {kPngMaxSide + 1, 10, false},
        {10, kPngMaxSide + 1, false},
    };
    for (const Case& c : cases) {
        PngImage image;
        image.width = c.width;
        image.height = c.height;
        image.colourType = PNG_COLOR_TYPE_GRAY;
        image.depth = 1;
        // Rounds up to whole bytes, so a width of 9 needs 2. All bits set makes every pixel white.
        image.row.assign(size_t(c.width + 7) / 8, 0xFF);
        std::unique_ptr<CAlphaDIB> dib = Decode(EncodePng(image));
        EXPECT_EQ(dib != nullptr, c.decodes) << c.width << " x " << c.height;
        if (dib) {
            // The far corner shows that the last row was decoded to its last column.
            EXPECT_EQ(*dib->GetPixelPtr(c.width - 1, c.height - 1), 0xFFFFFFFFu);
        }
    }
}

TEST(PngDecode, DamagedData)
{
    PngImage image;
    image.width = 9;
    image.height = 7;
    image.colourType = PNG_COLOR_TYPE_RGBA;
    image.interlaced = true;
    for (int i = 0; i < 9 * 4; i++) {
        image.row.push_back(uint8_t(i * 7));
    }
    std::vector<uint8_t> png = EncodePng(image);
    // The intact image has to decode, or the refusals below would prove nothing.
    ASSERT_NE(Decode(png), nullptr);

    EXPECT_EQ(PNGToDIB(nullptr, 0, 0), nullptr);
    std::vector<uint8_t> notPng = png;
    // Byte 1 is the P of the PNG signature.
    notPng[1] = 'Q';
    EXPECT_EQ(Decode(notPng), nullptr) << "signature";

    // A damaged byte fails the chunk's check sum.
    size_t idat = 0;
    // The search starts after the 8-byte signature and stops at the type field of the first IDAT
    // chunk. The chunk's length lies in the 4 bytes before that, its data 4 bytes after.
    for (size_t i = 8; i + 8 <= png.size(); i++) {
        if (std::memcmp(&png[i], "IDAT", 4) == 0) {
            idat = i;
            break;
        }
    }
    ASSERT_GT(idat, 0u);
    std::vector<uint8_t> flipped = png;
    // Six bytes into the compressed data, past the 4-byte chunk type.
    flipped[idat + 10] ^= 0x10;
    EXPECT_EQ(Decode(flipped), nullptr) << "check sum";

    // Every cut before the image data is complete fails; none reads past
    // the data (the sanitizer would say so).
    uint32_t idatLength =
        uint32_t(png[idat - 4]) << 24 | uint32_t(png[idat - 3]) << 16 | uint32_t(png[idat - 2]) << 8 | png[idat - 1];
    // Type, data and check sum, 4 + length + 4 bytes. The image is small enough for libpng to
    // write a single IDAT chunk, so this is the end of all image data.
    size_t idatEnd = idat + 4 + idatLength + 4;
    for (size_t n = 0; n < png.size(); n++) {
        std::vector<uint8_t> cut(png.begin(), png.begin() + ptrdiff_t(n));
        std::unique_ptr<CAlphaDIB> dib = Decode(cut);
        // From here on only the closing chunk is cut. Either result is accepted then, and the
        // decode is run just to exercise its reads.
        if (n < idatEnd) {
            EXPECT_EQ(dib, nullptr) << "cut at " << n;
        }
    }
}

} // namespace

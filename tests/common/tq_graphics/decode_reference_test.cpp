// Every committed image decoded by our decoders and compared pixel by pixel
// with the output of another decoder (see tests/data/images/make_fixtures.py).
#include "image_files.h"

#include "tq_graphics/dibdc.h"
#include "tq_graphics/dibdc32.h"
#include "tq_graphics/gifdecode.h"
#include "tq_graphics/jpegdecode.h"
#include "tq_graphics/pngdecode.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using imagefiles::ImageCase;

// Takes a pixel index, not a byte index: pixel i sits in bytes 4i to 4i + 3, byte 0 in the low
// bits and byte 3 (alpha) on top. Each byte is widened to uint32_t first, because a byte of 128 or
// more shifted by 24 as a plain int would reach the sign bit.
uint32_t Pixel(const std::vector<uint8_t>& ref, size_t i)
{
    return uint32_t(ref[i * 4]) | uint32_t(ref[i * 4 + 1]) << 8 | uint32_t(ref[i * 4 + 2]) << 16 |
           uint32_t(ref[i * 4 + 3]) << 24;
}

// Colour x alpha / 256 per channel, as the viewer stores images with alpha.
uint32_t Premultiply(uint32_t v)
{
    // The division is by 256 with the fraction dropped, so even alpha 255 changes a colour: 255 x
    // 255 >> 8 = 254. With alpha 128 a channel of 255 becomes 127. An opaque image therefore has
    // to be compared with Same, not with this.
    uint32_t a = v >> 24;
    uint32_t r = ((v & 0xFF) * a) >> 8;
    uint32_t g = (((v >> 8) & 0xFF) * a) >> 8;
    uint32_t b = (((v >> 16) & 0xFF) * a) >> 8;
    return a << 24 | b << 16 | g << 8 | r;
}

// Compares the image area; stops at the first few differences.
void ExpectPixels(const CTQDibDC& dib, const ImageCase& c, const std::vector<uint8_t>& ref,
                  uint32_t (*transform)(uint32_t))
{
    // Both loop conditions test this counter, so a wholly wrong image reports five pixels instead
    // of thousands.
    int differences = 0;
    for (int y = 0; y < c.height && differences < 5; y++) {
        // The image steps by its stride, which can exceed c.width, while the reference is packed
        // at exactly c.width pixels per row. The two must not share one index.
        const uint32_t* row = dib.GetBits() + ptrdiff_t(y) * dib.GetStride();
        for (int x = 0; x < c.width && differences < 5; x++) {
            uint32_t want = transform(Pixel(ref, size_t(y) * c.width + x));
            if (row[x] != want) {
                ADD_FAILURE() << c.file << " pixel (" << x << ", " << y << "): got " << std::hex << row[x] << ", want "
                              << want;
                differences++;
            }
        }
    }
}

// Identity transform, for images whose stored pixels must equal the reference in all four bytes.
uint32_t Same(uint32_t v)
{
    return v;
}
// Drops the top byte, for comparing with pixels that were decoded without alpha.
uint32_t Colour(uint32_t v)
{
    return v & 0xFFFFFF;
}

class DecodeReference : public ::testing::TestWithParam<ImageCase> {};

TEST_P(DecodeReference, MatchesReferenceDecoder)
{
    const ImageCase& c = GetParam();
    std::vector<uint8_t> data = imagefiles::ReadFile(imagefiles::ImageDir() + "/" + c.file);
    std::vector<uint8_t> ref = imagefiles::ReadReference(c);
    // An unreadable image or reference stops the case here, before its bytes are decoded or
    // indexed.
    ASSERT_FALSE(data.empty()) << c.file;
    ASSERT_FALSE(ref.empty()) << c.file;

    if (c.kind == "png") {
        std::unique_ptr<CAlphaDIB> dib(PNGToDIB(data.data(), data.size(), 0));
        ASSERT_NE(dib, nullptr) << c.file;
        EXPECT_EQ(dib->GetWidth(), c.width);
        EXPECT_EQ(dib->GetHeight(), c.height);
        // Only images with alpha are premultiplied; opaque ones are stored
        // as decoded.
        EXPECT_EQ(dib->IsPremultiplied(), c.alpha);
        ExpectPixels(*dib, c, ref, c.alpha ? Premultiply : Same);

        // The same bytes decoded again with the straight-alpha flag: now the pixels must equal the
        // reference unscaled, even for images with alpha.
        std::unique_ptr<CAlphaDIB> straight(PNGToDIB(data.data(), data.size(), kPngStraightAlpha));
        ASSERT_NE(straight, nullptr);
        EXPECT_FALSE(straight->IsPremultiplied());
        ExpectPixels(*straight, c, ref, Same);
    } else if (c.kind == "gif") {
        // The last argument selects alpha: 1 gives an image with an alpha DIB, while the 0 used
        // further down gives a plain one.
        std::unique_ptr<CTQDibDC> dib(GIFToDIB(data.data(), data.size(), 1));
        ASSERT_NE(dib, nullptr) << c.file;
        ASSERT_NE(dib->GetAlphaDIB(), nullptr);
        EXPECT_EQ(dib->GetAlphaDIB()->GetAlphaFlags(), 1u);
        // The image is as wide as its rows of indices: a multiple of 4.
        EXPECT_EQ(dib->GetWidth(), (c.width + 3) / 4 * 4);
        EXPECT_EQ(dib->GetHeight(), c.height);
        // Only the first c.width columns are compared. For a width of 33 the image is 36 wide, and
        // columns 33 to 35 have no reference pixel.
        ExpectPixels(*dib, c, ref, Same);

        // Without alpha every pixel is the palette colour, top byte 0; the
        // reference holds it for every pixel that is not transparent.
        std::unique_ptr<CTQDibDC> plain(GIFToDIB(data.data(), data.size(), 0));
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(plain->GetAlphaDIB(), nullptr);
        for (int y = 0; y < c.height; y++) {
            for (int x = 0; x < c.width; x++) {
                uint32_t want = Pixel(ref, size_t(y) * c.width + x);
                uint32_t got = *plain->GetPixelPtr(x, y);
                EXPECT_EQ(got >> 24, 0u);
                // A reference value of 0 marks a transparent pixel, whose palette colour the
                // reference does not hold. Such a pixel is checked for its zero top byte only.
                if (want != 0) {
                    ASSERT_EQ(got, Colour(want)) << c.file << " (" << x << ", " << y << ")";
                }
            }
        }
    } else {
        ASSERT_EQ(c.kind, "jpeg");
        std::unique_ptr<CTQDibDC> dib(JPEGToDIB(data.data(), data.size()));
        ASSERT_NE(dib, nullptr) << c.file;
        EXPECT_EQ(dib->GetAlphaDIB(), nullptr);
        EXPECT_EQ(dib->GetWidth(), c.width);
        EXPECT_EQ(dib->GetHeight(), c.height);
        ExpectPixels(*dib, c, ref, Same);
        // The padding columns of every row are opaque too.
        for (int y = 0; y < c.height; y++) {
            // Starts where ExpectPixels stopped, at the first column past the image, and runs to
            // the end of the row in the buffer.
            for (int x = c.width; x < dib->GetStride(); x++) {
                ASSERT_EQ(*dib->GetPixelPtr(x, y), 0xFFFFFFFFu) << "(" << x << ", " << y << ")";
            }
        }
    }
}

std::string CaseName(const ::testing::TestParamInfo<ImageCase>& info)
{
    // GoogleTest accepts only letters, digits and underscores in parameter names, so "rgba8.png"
    // becomes "rgba8_png". Names must also be unique, so two files may not differ in punctuation
    // alone. The cast matters because isalnum is undefined for negative char values.
    std::string name = info.param.file;
    for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Images, DecodeReference, ::testing::ValuesIn(imagefiles::ReadManifest()), CaseName);

TEST(DecodeReferenceFiles, ManifestCoversEveryKind)
{
    // Guards the parameterised test above: a manifest that lost its entries of one kind would
    // leave that decoder untested without a failure.
    int png = 0, gif = 0, jpeg = 0;
    for (const ImageCase& c : imagefiles::ReadManifest()) {
        png += c.kind == "png";
        gif += c.kind == "gif";
        jpeg += c.kind == "jpeg";
    }
    EXPECT_GE(png, 10);
    EXPECT_GE(gif, 5);
    EXPECT_GE(jpeg, 5);
}

// The loaders of the image store wrap the decoded image as it is.
TEST(StoredImageLoaders, WrapTheDecodedImage)
{
    struct Case {
        const char* file;
        CDIBDC32* (*load)(const uint8_t*, size_t);
        int width;
        int height;
        uint32_t alphaFlags; // of the DIB; ~0u: not an alpha DIB
    } cases[] = {
        {"rgba8.png", LoadPNG, 71, 46, kAlphaPremultiplied},
        {"transparent_width33.gif", LoadGIF, 36, 20, 1},
        {"baseline_420.jpg", LoadJPEG, 75, 49, ~0u},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data = imagefiles::ReadFile(imagefiles::ImageDir() + "/" + c.file);
        CDIBDC32* image = c.load(data.data(), data.size());
        ASSERT_NE(image, nullptr) << c.file;
        EXPECT_EQ(image->GetWidth(), c.width) << c.file;
        EXPECT_EQ(image->GetHeight(), c.height) << c.file;
        EXPECT_EQ(image->GetId(), 0u) << c.file;
        EXPECT_EQ(image->GetRefCount(), 1) << c.file;
        ASSERT_NE(image->GetDIB(), nullptr) << c.file;
        CAlphaDIB* alpha = image->GetDIB()->GetAlphaDIB();
        EXPECT_EQ(alpha != nullptr ? alpha->GetAlphaFlags() : ~0u, c.alphaFlags) << c.file;
        // Drops the one reference the loader returned; alpha points into the image, so it is read
        // before this.
        image->Release();

        // Inverting the first byte breaks the file's signature, and the loader must then return
        // null rather than an empty image.
        data[0] ^= 0xFF;
        EXPECT_EQ(c.load(data.data(), data.size()), nullptr) << c.file << " damaged";
    }
}

} // namespace

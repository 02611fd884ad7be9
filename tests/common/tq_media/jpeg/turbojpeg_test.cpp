// JPEG pictures against djpeg (and ffmpeg for the chroma planes), PNG
// pictures against ImageMagick; the inputs are made at test time by cjpeg
// and ImageMagick.
#include "tq_media/jpeg/jpegscanner.h"
#include "tq_media/jpeg/png_picture.h"
#include "tq_media/jpeg/turbojpeg.h"

#include "support/media_files.h"
#include "support/temp_folder.h"
#include "tq_core/util/tqreport.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gifdecode.h"
#include "tq_graphics/opengl/render_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using kestrel_test::HaveTool;
using kestrel_test::Pnm;
using kestrel_test::ReadPnm;
using kestrel_test::ReadText;
using kestrel_test::ReadWholeFile;
using kestrel_test::RunTool;

class PictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"ffmpeg", "cjpeg", "djpeg", "convert"}) {
            if (!HaveTool(tool))
                GTEST_SKIP() << tool << " not installed";
        }
    }

    // Runs a command line of ours; fails the test with its output.
    void Run(const std::string& command)
    {
        const std::string log = m_folder.File("tool.log");
        ASSERT_TRUE(RunTool(command, log)) << command << "\n" << ReadText(log);
    }

    // A test picture of the size as a JPEG made by cjpeg with the options.
    std::vector<uint8_t> MakeJpeg(const std::string& name, const std::string& size, const std::string& options)
    {
        const std::string ppm = m_folder.File(name + ".ppm");
        const std::string jpg = m_folder.File(name + ".jpg");
        // testsrc2 makes even sizes; the scaler gives the odd ones.
        std::string scale = size;
        scale[scale.find('x')] = ':';
        Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size + " -vf scale=" + scale + " -frames:v 1 '" +
            ppm + "'");
        Run("cjpeg -quality 90 " + options + " -outfile '" + jpg + "' '" + ppm + "'");
        return ReadWholeFile(jpg);
    }

    std::string File(const std::string& name) const { return m_folder.File(name); }

    kestrel_test::TempFolder m_folder{"kestrel-jpeg"};
};

// Samples further apart than tolerance.
int CountDifferent(const uint8_t* got, int gotStride, const uint8_t* want, int wantStride, int width, int height,
                   int tolerance)
{
    int bad = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (std::abs(got[y * gotStride + x] - want[y * wantStride + x]) > tolerance)
                ++bad;
    return bad;
}

struct RGBCase {
    const char* name;
    const char* size;
    const char* cjpeg;
    int targetWidth;
    int targetHeight;
    int scale; // the one djpeg is given, and the one DecodePacket must choose
};

// DecodePacket shows what djpeg shows (same fast integer transform):
// baseline, progressive, 4:2:2, 4:4:4, grey, a width that is not a whole
// number of blocks, and the 1/2 and 1/4 reductions towards a small target.
TEST_F(PictureTest, RGBDecodeMatchesDjpeg)
{
    const RGBCase cases[] = {
        {"baseline", "320x240", "-sample 2x2", 0, 0, 1},
        {"progressive", "320x240", "-progressive", 0, 0, 1},
        {"s422", "320x240", "-sample 2x1", 0, 0, 1},
        {"s444", "320x240", "-sample 1x1", 0, 0, 1},
        {"grey", "320x240", "-grayscale", 0, 0, 1},
        {"odd", "203x97", "-sample 2x2", 0, 0, 1},
        {"half", "640x480", "-sample 2x2", 300, 300, 2},
        {"quarter", "640x480", "-sample 2x2", 150, 150, 4},
        {"big target", "640x480", "-sample 2x2", 2000, 2000, 1},
    };
    CTurboJPEGDecoder decoder(0);
    EXPECT_EQ(decoder.GetMode(), kDecoderModeRGB);
    for (const RGBCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> jpeg = MakeJpeg("rgb", c.size, c.cjpeg);
        Run("djpeg -dct fast -scale 1/" + std::to_string(c.scale) + " -outfile '" + File("ref.pnm") + "' '" +
            File("rgb.jpg") + "'");
        const Pnm ref = ReadPnm(File("ref.pnm"));
        ASSERT_GT(ref.width, 0);
        std::unique_ptr<CRGBBuf> got(decoder.DecodePacket(jpeg.data(), jpeg.size(), c.targetWidth, c.targetHeight));
        ASSERT_NE(got, nullptr);
        ASSERT_EQ(got->GetWidth(), ref.width);
        ASSERT_EQ(got->GetHeight(), ref.height);
        ASSERT_EQ(got->GetBytesPerPixel(), ref.channels);
        EXPECT_EQ(CountDifferent(got->GetPixels(), got->GetStride() * ref.channels, ref.pixels.data(),
                                 ref.width * ref.channels, ref.width * ref.channels, ref.height, 2),
                  0);
    }
}

// The reduction is chosen from the width fitted into the target: below a
// quarter of the picture's 1/4, below half 1/2, else none.
TEST(TurboJPEGScale, ChosenFromTheFittedWidth)
{
    struct {
        int width, height, targetWidth, targetHeight, scale;
    } const cases[] = {
        {4000, 3000, 640, 480, 4}, {4000, 3000, 1999, 1500, 2}, {4000, 3000, 2000, 1500, 1}, {4000, 3000, 999, 3000, 4},
        {1920, 1080, 0, 0, 1},     {1920, 1080, 640, 0, 1},     {1920, 1080, 959, 2000, 2},  {100, 100, 5000, 5000, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CTurboJPEGDecoder::ChooseScale(c.width, c.height, c.targetWidth, c.targetHeight), c.scale)
            << c.width << "x" << c.height << " into " << c.targetWidth << "x" << c.targetHeight;
}

// A render-object owner that counts what the decoder asks of it, over a
// render object that keeps a copy of the last frame.
class FrameKeeper : public CRenderObject {
public:
    void SetFrame(const YUVFrame* frame) override
    {
        last = *frame;
        ++frames;
    }
    YUVFrame last{};
    int frames = 0;
};

class TestOwner : public CRenderObjectOwner {
public:
    ~TestOwner() override
    {
        for (FrameKeeper* object : released)
            object->Release();
        if (current != nullptr)
            current->Release();
    }
    CRenderObject* GetRenderObject() override { return current; }
    void ReleaseRenderObject(CRenderObject* object) override
    {
        if (object == current)
            current = nullptr;
        released.push_back(static_cast<FrameKeeper*>(object));
    }
    void SetRenderObject(CRenderObject* object) override { current = static_cast<FrameKeeper*>(object); }
    CRenderObject* AllocRenderObjectYUV() override
    {
        if (current != nullptr)
            ReleaseRenderObject(current);
        current = new FrameKeeper;
        ++made;
        return current;
    }
    int GetOwnerKind() override { return 2; }

    FrameKeeper* current = nullptr;
    std::vector<FrameKeeper*> released;
    int made = 0;
};

struct YUVCase {
    const char* name;
    const char* size;
    const char* cjpeg;
    const char* pixelFormat; // ffmpeg's name of the picture's own layout
    int chromaShiftX;
    int chromaShiftY;
};

// Decode gives 4:2:0 planes: Y as djpeg's grey output of the picture, the
// chroma planes as the picture's own (the 2 x 2 mean where its chroma is
// finer; neutral for grey), within the difference of ffmpeg's transform.
// The height is padded to a multiple of 16 and the padding is the bottom
// crop; the frame goes into the owner's render object.
TEST_F(PictureTest, YUVDecodeGivesThePicturesPlanes)
{
    const YUVCase cases[] = {
        {"raw 4:2:0", "320x240", "-sample 2x2", "yuvj420p", 1, 1},
        {"raw, padded rows", "640x360", "-sample 2x2", "yuvj420p", 1, 1},
        {"progressive", "320x240", "-sample 2x2 -progressive", "yuvj420p", 1, 1},
        {"odd width", "203x97", "-sample 2x2", "yuvj420p", 1, 1},
        {"width of 8-pixel blocks", "328x240", "-sample 2x2", "yuvj420p", 1, 1},
        {"4:2:2", "320x240", "-sample 2x1", "yuvj422p", 1, 0},
        {"4:4:4", "161x91", "-sample 1x1", "yuvj444p", 0, 0},
        {"grey", "320x240", "-grayscale", "gray", 0, 0},
    };
    CTurboJPEGDecoder decoder(1);
    EXPECT_EQ(decoder.GetMode(), kDecoderModeYUV);
    for (const YUVCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> jpeg = MakeJpeg("yuv", c.size, c.cjpeg);
        Run("djpeg -dct fast -grayscale -outfile '" + File("y.pgm") + "' '" + File("yuv.jpg") + "'");
        Run("ffmpeg -nostdin -v error -y -i '" + File("yuv.jpg") + "' -f rawvideo -pix_fmt " + c.pixelFormat + " '" +
            File("planes.raw") + "'");
        const Pnm luma = ReadPnm(File("y.pgm"));
        const std::vector<uint8_t> planes = ReadWholeFile(File("planes.raw"));
        ASSERT_EQ(luma.channels, 1);
        const int w = luma.width;
        const int h = luma.height;

        TestOwner owner;
        YUVFrame frame{};
        ASSERT_EQ(decoder.Decode(jpeg.data(), jpeg.size(), &frame, 1, &owner, 0), kDecodeWritten);
        ASSERT_NE(owner.current, nullptr);
        EXPECT_EQ(owner.made, 1);
        ASSERT_EQ(owner.current->frames, 1);
        const YUVFrame& got = owner.current->last;
        EXPECT_EQ(got.width, w);
        EXPECT_EQ(got.height, (h + 15) / 16 * 16);
        EXPECT_EQ(got.cropBottom, got.height - h);
        EXPECT_EQ(got.cropLeft + got.cropRight + got.cropTop, 0);
        EXPECT_EQ(frame.y, got.y);
        EXPECT_EQ(CountDifferent(got.y, got.yStride, luma.pixels.data(), w, w, h, 2), 0);

        const int cw = (w + (1 << c.chromaShiftX) - 1) >> c.chromaShiftX;
        const int ch = (h + (1 << c.chromaShiftY) - 1) >> c.chromaShiftY;
        const bool grey = std::string(c.pixelFormat) == "gray";
        ASSERT_EQ(planes.size(), static_cast<size_t>(w) * h + (grey ? 0 : 2 * static_cast<size_t>(cw) * ch));
        const int outCw = YUVChromaWidth(w);
        const int outCh = YUVChromaHeight(h);
        for (int plane = 0; plane < 2; ++plane) {
            const uint8_t* src = planes.data() + static_cast<size_t>(w) * h + static_cast<size_t>(plane) * cw * ch;
            std::vector<uint8_t> want(static_cast<size_t>(outCw) * outCh, 128);
            for (int y = 0; y < outCh && !grey; ++y) {
                for (int x = 0; x < outCw; ++x) {
                    // The picture's chroma sample under each of the 2 x 2
                    // pixels (the last row and column stand in).
                    int sum = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx) {
                            const int px = std::min(2 * x + dx, w - 1) >> c.chromaShiftX;
                            const int py = std::min(2 * y + dy, h - 1) >> c.chromaShiftY;
                            sum += src[py * cw + px];
                        }
                    want[static_cast<size_t>(y) * outCw + x] = static_cast<uint8_t>((sum + 2) / 4);
                }
            }
            const uint8_t* gotPlane = plane == 0 ? got.u : got.v;
            const int gotStride = plane == 0 ? got.uStride : got.vStride;
            EXPECT_EQ(CountDifferent(gotPlane, gotStride, want.data(), outCw, outCw, outCh, 3), 0)
                << (plane == 0 ? "U" : "V");
        }
    }
}

// A second picture of the same size goes into the same render object; a
// corrupt one leaves the owner's object as it was; without an owner the
// record still describes the decoder's own planes.
TEST_F(PictureTest, YUVDecodeKeepsTheRenderObject)
{
    const std::vector<uint8_t> jpeg = MakeJpeg("keep", "320x240", "-sample 2x2");
    CTurboJPEGDecoder decoder(1);
    TestOwner owner;
    YUVFrame frame{};
    ASSERT_EQ(decoder.Decode(jpeg.data(), jpeg.size(), &frame, 1, &owner, 0), kDecodeWritten);
    ASSERT_EQ(decoder.Decode(jpeg.data(), jpeg.size(), &frame, 1, &owner, 0), kDecodeWritten);
    EXPECT_EQ(owner.made, 1);
    EXPECT_EQ(owner.current->frames, 2);

    std::vector<uint8_t> corrupt = jpeg;
    corrupt.resize(corrupt.size() / 2);
    frame = YUVFrame{};
    EXPECT_EQ(decoder.Decode(corrupt.data(), corrupt.size(), &frame, 1, &owner, 0), kDecodeNone);
    EXPECT_EQ(owner.made, 1);
    EXPECT_EQ(owner.current->frames, 2);
    EXPECT_TRUE(owner.released.empty());

    frame = YUVFrame{};
    EXPECT_EQ(decoder.Decode(jpeg.data(), jpeg.size(), &frame, 1, nullptr, 0), kDecodeWritten);
    EXPECT_EQ(frame.width, 320);
    EXPECT_EQ(frame.height, 240);
    EXPECT_NE(frame.y, nullptr);
}

// A picture cut at every offset decodes to nothing, in both modes, and the
// decoder goes on to decode the whole picture afterwards; the size scanner
// answers the true size or false.
TEST_F(PictureTest, CutPicturesDecodeToNothing)
{
    const std::vector<uint8_t> jpeg = MakeJpeg("cut", "48x32", "-sample 2x2");
    CTurboJPEGDecoder rgb(0);
    CTurboJPEGDecoder yuv(1);
    for (size_t cut = 0; cut < jpeg.size(); ++cut) {
        std::unique_ptr<CRGBBuf> picture(rgb.DecodePacket(jpeg.data(), cut, 0, 0));
        EXPECT_EQ(picture, nullptr) << "cut at " << cut;
        YUVFrame frame{};
        EXPECT_EQ(yuv.Decode(jpeg.data(), cut, &frame, 1, nullptr, 0), kDecodeNone) << "cut at " << cut;
        int w = 0;
        int h = 0;
        if (ReadJPEGSize(jpeg.data(), cut, &w, &h)) {
            EXPECT_EQ(w, 48);
            EXPECT_EQ(h, 32);
        }
    }
    std::unique_ptr<CRGBBuf> picture(rgb.DecodePacket(jpeg.data(), jpeg.size(), 0, 0));
    EXPECT_NE(picture, nullptr);
    YUVFrame frame{};
    EXPECT_EQ(yuv.Decode(jpeg.data(), jpeg.size(), &frame, 1, nullptr, 0), kDecodeWritten);
}

// The size comes from a baseline or extended-sequential frame header only;
// a second picture behind the first is reported and the size still given.
TEST_F(PictureTest, ReadJPEGSizeFindsTheFrameHeader)
{
    const std::vector<uint8_t> baseline = MakeJpeg("b", "203x97", "");
    const std::vector<uint8_t> progressive = MakeJpeg("p", "203x97", "-progressive");
    std::vector<uint8_t> twice = baseline;
    twice.insert(twice.end(), baseline.begin(), baseline.end());
    // A frame header of width 0: FF C0, length 11, precision 8, height 16.
    const std::vector<uint8_t> zeroWidth = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x00, 0x01};
    const std::vector<uint8_t> tooWide = {0xFF, 0xD8, 0xFF, 0xC1, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x20, 0x01, 0x01};
    const std::vector<uint8_t> extended = {0xFF, 0xD8, 0xFF, 0xC1, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x20, 0x00, 0x01};
    struct {
        const char* name;
        const std::vector<uint8_t>& data;
        bool found;
        int width, height;
        bool reported;
    } const cases[] = {
        {"baseline", baseline, true, 203, 97, false}, {"progressive", progressive, false, 0, 0, false},
        {"two pictures", twice, true, 203, 97, true}, {"width 0", zeroWidth, false, 0, 0, false},
        {"width 8193", tooWide, false, 0, 0, false},  {"extended, width 8192", extended, true, 8192, 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned long reports = GetReportCount();
        int w = 0;
        int h = 0;
        EXPECT_EQ(ReadJPEGSize(c.data.data(), c.data.size(), &w, &h), c.found);
        if (c.found) {
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(h, c.height);
        }
        EXPECT_EQ(GetReportCount() - reports, c.reported ? 1u : 0u);
    }
}

// An RGB render object that keeps the bitmap handed to it.
class DibKeeper : public CRGBDIB {
public:
    void SetDIB(CTQDibDC* dib) override { kept.reset(dib); }
    std::unique_ptr<CTQDibDC> kept;
};

struct PngCase {
    const char* name;
    const char* convert; // ImageMagick arguments before the output name
    int colourType;      // what the file must hold
    int depth;
    bool keepsAlpha;
};

// DecodePNG shows ImageMagick's pixels: opaque colour types at alpha 255,
// alpha types premultiplied, a palette with transparency opaque in its
// palette colours, 16-bit samples at their high byte, 1-bit grey as black
// and white.
TEST_F(PictureTest, PNGDecodeMatchesImageMagick)
{
    const PngCase cases[] = {
        {"rgb", "-size 40x30 gradient:red-blue PNG24:", 2, 8, false},
        {"rgba", "-size 40x30 'gradient:#ff000020-#00ff00ff' PNG32:", 6, 8, true},
        {"rgba 16-bit", "-size 40x30 'gradient:#ff000020-#00ff00ff' -depth 16 PNG64:", 6, 16, true},
        {"grey 1-bit", "-size 40x30 pattern:checkerboard -type bilevel -depth 1 PNG:", 0, 1, false},
        {"grey alpha", "-size 40x30 'gradient:#00000010-#ffffffff' -type GrayscaleAlpha -depth 8 PNG:", 4, 8, true},
        {"palette with transparency",
         "-size 40x30 xc:red -fill '#0000ff' -draw 'rectangle 0,0 19,29' -alpha set -region 10x10+0+0 "
         "-alpha transparent +region PNG8:",
         3, 8, false},
    };
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string png = File("p.png");
        Run(std::string("convert ") + c.convert + "'" + png + "'");
        Run("convert '" + png + "' -depth 8 'rgba:" + File("p.rgba") + "'");
        const std::vector<uint8_t> data = ReadWholeFile(png);
        const std::vector<uint8_t> ref = ReadWholeFile(File("p.rgba"));
        ASSERT_GT(data.size(), 26u);
        ASSERT_EQ(data[25], c.colourType);
        ASSERT_EQ(data[24], c.depth);
        ASSERT_EQ(ref.size(), 40u * 30u * 4u);

        auto* target = new DibKeeper;
        ASSERT_EQ(DecodePNG(data.data(), data.size(), target), target);
        ASSERT_NE(target->kept, nullptr);
        const CTQDibDC& dib = *target->kept;
        ASSERT_EQ(dib.GetWidth(), 40);
        ASSERT_EQ(dib.GetHeight(), 30);
        int bad = 0;
        for (int i = 0; i < 40 * 30; ++i) {
            const uint32_t pixel = dib.GetBits()[(i / 40) * dib.GetStride() + i % 40];
            const int alpha = c.keepsAlpha ? ref[4 * i + 3] : 255;
            for (int k = 0; k < 3; ++k) {
                const int want = ref[4 * i + k] * alpha / 255;
                if (std::abs(static_cast<int>((pixel >> (8 * k)) & 0xFF) - want) > 2)
                    ++bad;
            }
            // ImageMagick rounds 16-bit samples to 8 bits, the high byte is
            // kept here.
            if (std::abs(static_cast<int>(pixel >> 24) - alpha) > 1)
                ++bad;
        }
        EXPECT_EQ(bad, 0);
        target->Release();
    }
}

// A bad signature or a broken file gives nothing and leaves the given
// render object untouched; without one a new object holds the picture.
TEST_F(PictureTest, PNGFailuresLeaveTheTargetAlone)
{
    Run("convert -size 8x8 xc:green PNG24:'" + File("ok.png") + "'");
    const std::vector<uint8_t> ok = ReadWholeFile(File("ok.png"));
    std::vector<uint8_t> badSignature = ok;
    badSignature[1] = 'Q';
    std::vector<uint8_t> cut(ok.begin(), ok.begin() + static_cast<ptrdiff_t>(ok.size() / 2));
    auto* target = new DibKeeper;
    for (const std::vector<uint8_t>* input : {&badSignature, &cut}) {
        EXPECT_EQ(DecodePNG(input->data(), input->size(), target), nullptr);
        EXPECT_EQ(target->kept, nullptr);
    }
    EXPECT_EQ(DecodePNG(nullptr, 0, target), nullptr);
    target->Release();

    CRGBDIB* made = DecodePNG(ok.data(), ok.size(), nullptr);
    ASSERT_NE(made, nullptr);
    int w = 0;
    int h = 0;
    made->GetSize(&w, &h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
    made->Release();
}

} // namespace

// Decoded pictures in every layout brought to the YUV object's 8-bit 4:2:0:
// hand-filled pictures of one colour each, with the values their
// conversion must give and the colour description it must keep.
#include "tq_media/media/picture_layout.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>

namespace {

// One value per component, written into every sample of the picture
// (components of more than 8 bits as little-endian words).
AVFrame* Solid(AVPixelFormat format, int width, int height, const int values[3], AVColorRange range)
{
    AVFrame* f = av_frame_alloc();
    f->format = format;
    f->width = width;
    f->height = height;
    f->color_range = range;
    // Format and size must be set before this call, which derives the planes from them. Alignment
    // 0 lets libavutil choose, so linesize can exceed the row's width. The caller gets null on
    // failure and otherwise owns the frame.
    if (av_frame_get_buffer(f, 0) < 0) {
        av_frame_free(&f);
        return nullptr;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    // Reads values[c] for each component, so it suits formats of at most three components.
    for (int c = 0; c < desc->nb_components; ++c) {
        const AVComponentDescriptor& comp = desc->comp[c];
        // Components 1 and 2 are chroma only in YUV formats. In RGB they are green and blue at
        // full size, which is why the sizes below also test the RGB flag.
        const bool chroma = c == 1 || c == 2;
        const int w =
            chroma && !(desc->flags & AV_PIX_FMT_FLAG_RGB) ? AV_CEIL_RSHIFT(width, desc->log2_chroma_w) : width;
        const int h =
            chroma && !(desc->flags & AV_PIX_FMT_FLAG_RGB) ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
        for (int y = 0; y < h; ++y) {
            // Plane, offset and step come from the descriptor, so one loop fills planar and
            // interleaved layouts alike. In NV12 both chroma components lie in plane 1 with step
            // 2, Cb at offset 0 and Cr at offset 1. In GBRP, red is component 0 but lies in plane
            // 2.
            uint8_t* row = f->data[comp.plane] + y * f->linesize[comp.plane] + comp.offset;
            for (int x = 0; x < w; ++x) {
                uint8_t* p = row + x * comp.step;
                // Low byte first: 940 is 0x3AC and is stored as AC 03. The step is then 2 bytes,
                // so neighbouring samples don't overlap.
                if (comp.depth > 8) {
                    p[0] = uint8_t(values[c]);
                    p[1] = uint8_t(values[c] >> 8);
                } else {
                    p[0] = uint8_t(values[c]);
                }
            }
        }
    }
    return f;
}

// Each case fills a 64x48 picture with one colour, describes it and checks size, range, plane
// contents and whether a conversion was counted. The 8-bit planar YUV cases must not count one,
// even when halved or 4:4:4; deeper, semi-planar and RGB pictures must. With a flat colour, the
// expected value doesn't depend on which samples are picked or averaged.
TEST(PictureConverter, EveryLayoutBecomes8Bit420WithItsColourDescription)
{
    struct Case {
        const char* name;
        AVPixelFormat format;
        int values[3]; // Y, Cb, Cr (R, G, B for RGB, as libavutil orders components)
        AVColorRange range;
        // Divides both dimensions: 2 turns 64x48 into 32x24, with chroma planes of 16x12.
        int factor;
        // For deeper formats this is the input shifted down to 8 bits: 3760 >> 4 = 235, 2048 >> 4
        // = 128, 1020 >> 2 = 255.
        uint8_t want[3];
        int wantRange;
        bool converted;
    } cases[] = {
        {"4:2:0 in place",
         AV_PIX_FMT_YUV420P,
         {81, 90, 240},
         AVCOL_RANGE_MPEG,
         1,
         {81, 90, 240},
         kYUVRangeLimited,
         false},
        {"4:4:4 point sampled",
         AV_PIX_FMT_YUV444P,
         {81, 90, 240},
         AVCOL_RANGE_UNSPECIFIED,
         1,
         {81, 90, 240},
         kYUVRangeUnknown,
         false},
        {"4:2:0 halved",
         AV_PIX_FMT_YUV420P,
         {81, 90, 240},
         AVCOL_RANGE_UNSPECIFIED,
         2,
         {81, 90, 240},
         kYUVRangeUnknown,
         false},
        // White of 10 and 12 bits: 940 << 2 is 235 << 4.
        {"4:2:0 10-bit",
         AV_PIX_FMT_YUV420P10LE,
         {940, 512, 512},
         AVCOL_RANGE_MPEG,
         1,
         {235, 128, 128},
         kYUVRangeLimited,
         true},
        {"4:4:4 12-bit",
         AV_PIX_FMT_YUV444P12LE,
         {3760, 2048, 2048},
         AVCOL_RANGE_UNSPECIFIED,
         1,
         {235, 128, 128},
         kYUVRangeUnknown,
         true},
        {"4:2:2 10-bit halved",
         AV_PIX_FMT_YUV422P10LE,
         {940, 512, 512},
         AVCOL_RANGE_MPEG,
         2,
         {235, 128, 128},
         kYUVRangeLimited,
         true},
        // Full range stays full: no squeeze to 16-235 on the way.
        {"full-range 4:4:4 10-bit",
         AV_PIX_FMT_YUV444P10LE,
         {1020, 512, 512},
         AVCOL_RANGE_JPEG,
         1,
         {255, 128, 128},
         kYUVRangeFull,
         true},
        {"semi-planar", AV_PIX_FMT_NV12, {81, 90, 240}, AVCOL_RANGE_MPEG, 1, {81, 90, 240}, kYUVRangeLimited, true},
        // RGB red becomes BT.601 limited: Y 81, Cb 90, Cr 240.
        {"planar RGB", AV_PIX_FMT_GBRP, {255, 0, 0}, AVCOL_RANGE_UNSPECIFIED, 1, {81, 90, 240}, kYUVRangeLimited, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AVFrame* picture = Solid(c.format, 64, 48, c.values, c.range);
        ASSERT_NE(picture, nullptr);
        // A new converter for each case, so GetConverted can be compared with 0 or 1 and isn't a
        // running total.
        CPictureConverter converter;
        YUVFrame frame{};
        ASSERT_TRUE(converter.Describe(picture, c.factor, &frame));
        EXPECT_EQ(frame.width, 64 / c.factor);
        EXPECT_EQ(frame.height, 48 / c.factor);
        EXPECT_EQ(frame.range, c.wantRange);
        EXPECT_EQ(converter.GetConverted(), c.converted ? 1 : 0);
        // The matrix is checked only here: RGB input has none of its own, so the frame must name
        // the one used for the conversion.
        if (c.format == AV_PIX_FMT_GBRP) {
            EXPECT_EQ(frame.matrix, kYUVMatrixBT601);
        }
        const uint8_t* planes[3] = {frame.y, frame.u, frame.v};
        const int strides[3] = {frame.yStride, frame.uStride, frame.vStride};
        const int widths[3] = {frame.width, YUVChromaWidth(frame.width), YUVChromaWidth(frame.width)};
        const int heights[3] = {frame.height, YUVChromaHeight(frame.height), YUVChromaHeight(frame.height)};
        for (int p = 0; p < 3; ++p) {
            ASSERT_NE(planes[p], nullptr);
            // A stride below the width would make rows overlap and the loop below read the wrong
            // samples.
            ASSERT_GE(strides[p], widths[p]);
            // Counts the samples more than 1 away from the wanted value, which leaves room for
            // rounding in the conversion. One count for the plane keeps a failure to a single
            // message, with the first sample as a hint.
            int off = 0;
            for (int y = 0; y < heights[p]; ++y)
                for (int x = 0; x < widths[p]; ++x)
                    off += std::abs(planes[p][y * strides[p] + x] - c.want[p]) > 1;
            EXPECT_EQ(off, 0) << "plane " << p << " first sample " << int(planes[p][0]);
        }
        // Freed only after the planes have been read, since a picture used in place has its
        // samples in this frame's buffers.
        av_frame_free(&picture);
    }
}

// Matrices as the decoder reports them; the "J" formats are full range.
TEST(PictureConverter, ColourDescriptionFollowsTheDecoder)
{
    // The third case leaves the range unspecified, so full range can come only from its pixel
    // format. The last gives neither matrix nor range, and both must be reported as unknown, not
    // replaced by a default.
    struct Case {
        AVColorSpace space;
        AVColorRange range;
        AVPixelFormat format;
        int matrix, wantRange;
    } cases[] = {
        {AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, kYUVMatrixBT709, kYUVRangeLimited},
        {AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV420P, kYUVMatrixBT601, kYUVRangeFull},
        {AVCOL_SPC_BT470BG, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUVJ420P, kYUVMatrixBT601, kYUVRangeFull},
        {AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, kYUVMatrixBT2020, kYUVRangeLimited},
        {AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P, kYUVMatrixUnknown, kYUVRangeUnknown},
    };
    for (const Case& c : cases) {
        // Only the colour fields and the format are set. No sample buffers are allocated, so the
        // description has to come from these fields alone.
        AVFrame* f = av_frame_alloc();
        f->colorspace = c.space;
        f->color_range = c.range;
        f->format = c.format;
        YUVFrame frame{};
        DescribePictureColour(f, &frame);
        // The table has no names, so the colour space number is printed to tell which case failed.
        EXPECT_EQ(frame.matrix, c.matrix) << c.space;
        EXPECT_EQ(frame.range, c.wantRange) << c.space;
        av_frame_free(&f);
    }
}

} // namespace

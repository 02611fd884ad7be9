// The H.264 / H.265 decoder against ffmpeg's own decode of streams that
// ffmpeg's libx264 and libx265 make at test time.
#include "tq_media/h264/h264_decoder.h"

#include "support/media_files.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using kestrel_test::IsSlice;
using kestrel_test::NalType;
using kestrel_test::ReadText;
using kestrel_test::ReadWholeFile;
using kestrel_test::RunTool;
using kestrel_test::SplitAccessUnits;
using kestrel_test::SplitNalUnits;
using Units = std::vector<std::vector<uint8_t>>;

// How a stream is handed to the decoder: NAL unit by NAL unit, access
// units to a decoder that may take parts of pictures (the image surf's),
// or access units to one told it gets whole pictures (the camera view's).
enum class Feed { NalUnits, AccessUnits, WholePictures };

struct Stream {
    const char* name;
    int codec;
    const char* encoder; // ffmpeg output options
    const char* size;
    int frames;
    const char* pixelFormat; // of the stream and of the reference decode
};

// An encoded stream and ffmpeg's decode of it (raw planes, frame after frame).
struct Encoded {
    std::vector<uint8_t> stream;
    std::vector<uint8_t> reference;
    int width = 0;
    int height = 0;
};

class H264DecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kestrel_test::HaveTool("ffmpeg"))
            GTEST_SKIP() << "ffmpeg not installed";
    }

    // referenceFormat: the layout of ffmpeg's decode (the stream's own when
    // empty), converted with referenceFlags.
    Encoded Encode(const Stream& s, const std::string& referenceFormat = "", const std::string& referenceFlags = "")
    {
        const std::string file =
            m_folder.File(std::string(s.name) + (s.codec == kProfileCodecH265 ? ".hevc" : ".h264"));
        const std::string raw = m_folder.File(std::string(s.name) + ".yuv");
        const std::string log = m_folder.File("ffmpeg.log");
        Encoded out;
        const std::string size = s.size;
        out.width = std::stoi(size.substr(0, size.find('x')));
        out.height = std::stoi(size.substr(size.find('x') + 1));
        const std::string encode = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                                   ":rate=25 -frames:v " + std::to_string(s.frames) + " -pix_fmt " + s.pixelFormat +
                                   " " + s.encoder + " '" + file + "'";
        EXPECT_TRUE(RunTool(encode, log)) << encode << "\n" << ReadText(log);
        const std::string decode =
            "ffmpeg -nostdin -v error -y -i '" + file + "' -fps_mode passthrough " +
            (referenceFlags.empty() ? "" : "-sws_flags " + referenceFlags + " ") + "-f rawvideo -pix_fmt " +
            (referenceFormat.empty() ? std::string(s.pixelFormat) : referenceFormat) + " '" + raw + "'";
        EXPECT_TRUE(RunTool(decode, log)) << decode << "\n" << ReadText(log);
        out.stream = ReadWholeFile(file);
        out.reference = ReadWholeFile(raw);
        return out;
    }

    kestrel_test::TempFolder m_folder{"kestrel-h264"};
};

constexpr const char* kX264 = "-c:v libx264 -preset ultrafast -bf 0 -f h264";
constexpr const char* kX264Slices = "-c:v libx264 -preset ultrafast -bf 0 -x264-params slices=4 -f h264";
constexpr const char* kX265 = "-c:v libx265 -preset ultrafast -x265-params bframes=0:log-level=none -f hevc";

// H.265 goes through libavcodec's parser, which hands a picture on only
// when the next unit has begun: a stream's end is marked by an
// end-of-sequence unit and an access unit delimiter after it.
void AppendH265End(Units& units)
{
    units.push_back({0, 0, 1, 0x48, 0x01});
    units.push_back({0, 0, 1, 0x46, 0x01, 0x50});
}

// Chroma layout of a reference plane set: sample steps of U and V against Y.
struct Layout {
    int chromaShiftX;
    int chromaShiftY;
};

Layout LayoutOf(const std::string& pixelFormat)
{
    if (pixelFormat == "yuv422p")
        return {1, 0};
    if (pixelFormat == "yuv444p")
        return {0, 0};
    return {1, 1};
}

// Compares one decoded record with reference frame `index`: the output
// sample (x, y) is the reference's (x * factor, y * factor), within +-2.
// Returns the number of samples that differ by more.
int CompareFrame(const YUVFrame& got, const Encoded& enc, int index, int factor, const Layout& layout)
{
    const int w = enc.width;
    const int h = enc.height;
    const int cw = (w + (1 << layout.chromaShiftX) - 1) >> layout.chromaShiftX;
    const int ch = (h + (1 << layout.chromaShiftY) - 1) >> layout.chromaShiftY;
    const size_t frameBytes = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch;
    if (enc.reference.size() < frameBytes * (index + 1))
        return -1;
    const uint8_t* ref = enc.reference.data() + frameBytes * index;
    int bad = 0;
    auto check = [&](const uint8_t* plane, int stride, const uint8_t* refPlane, int refStride, int width, int height,
                     int stepX, int stepY) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int a = plane[y * stride + x];
                const int b = refPlane[(y * stepY) * refStride + x * stepX];
                if (std::abs(a - b) > 2)
                    ++bad;
            }
        }
    };
    EXPECT_EQ(got.width, w / factor);
    EXPECT_EQ(got.height, h / factor);
    check(got.y, got.yStride, ref, w, got.width, got.height, factor, factor);
    // Output chroma is 4:2:0: one sample covers 2 x factor picture samples.
    const int stepX = (2 * factor) >> layout.chromaShiftX;
    const int stepY = (2 * factor) >> layout.chromaShiftY;
    const int outCw = YUVChromaWidth(got.width);
    const int outCh = YUVChromaHeight(got.height);
    const uint8_t* refU = ref + static_cast<size_t>(w) * h;
    const uint8_t* refV = refU + static_cast<size_t>(cw) * ch;
    check(got.u, got.uStride, refU, cw, outCw, outCh, stepX, stepY);
    check(got.v, got.vStride, refV, cw, outCw, outCh, stepX, stepY);
    return bad;
}

struct DecodeCase {
    Stream stream;
    Feed feed;
    int factor;
};

// Every stream decodes picture for picture, each picture as ffmpeg decodes
// it: single-slice and four-slice H.264 fed NAL unit by NAL unit (as the
// camera view feeds it) and as access units (as the image surf does), the
// 1/2 and 1/4 reductions, a 4:2:2 stream, and H.265 both ways.
TEST_F(H264DecoderTest, DecodesLikeFfmpegFrameForFrame)
{
    const DecodeCase cases[] = {
        {{"h264", kProfileCodecH264, kX264, "320x240", 12, "yuv420p"}, Feed::NalUnits, 1},
        {{"h264", kProfileCodecH264, kX264, "320x240", 12, "yuv420p"}, Feed::AccessUnits, 1},
        {{"slices", kProfileCodecH264, kX264Slices, "320x240", 30, "yuv420p"}, Feed::NalUnits, 1},
        {{"slices", kProfileCodecH264, kX264Slices, "320x240", 30, "yuv420p"}, Feed::AccessUnits, 1},
        {{"hd", kProfileCodecH264, kX264, "1280x720", 4, "yuv420p"}, Feed::AccessUnits, 2},
        {{"hd", kProfileCodecH264, kX264, "1280x720", 4, "yuv420p"}, Feed::NalUnits, 4},
        {{"odd", kProfileCodecH264, kX264, "200x120", 4, "yuv420p"}, Feed::AccessUnits, 4},
        {{"h264_422", kProfileCodecH264, kX264, "160x96", 4, "yuv422p"}, Feed::AccessUnits, 1},
        {{"h264_444", kProfileCodecH264, kX264, "160x96", 4, "yuv444p"}, Feed::AccessUnits, 2},
        {{"h265", kProfileCodecH265, kX265, "320x240", 12, "yuv420p"}, Feed::AccessUnits, 1},
        {{"h265", kProfileCodecH265, kX265, "320x240", 12, "yuv420p"}, Feed::NalUnits, 1},
        {{"slices", kProfileCodecH264, kX264Slices, "320x240", 30, "yuv420p"}, Feed::WholePictures, 1},
        {{"h265", kProfileCodecH265, kX265, "320x240", 12, "yuv420p"}, Feed::WholePictures, 1},
    };
    for (const DecodeCase& c : cases) {
        const bool whole = c.feed == Feed::WholePictures;
        SCOPED_TRACE(std::string(c.stream.name) +
                     (c.feed == Feed::NalUnits ? " by NAL unit"
                      : whole                  ? " as whole pictures"
                                               : " by access unit") +
                     " factor " + std::to_string(c.factor));
        const Encoded enc = Encode(c.stream);
        ASSERT_FALSE(enc.stream.empty());
        const bool hevc = c.stream.codec == kProfileCodecH265;
        Units units = c.feed == Feed::NalUnits ? SplitNalUnits(enc.stream) : SplitAccessUnits(enc.stream, hevc);
        if (hevc && !whole)
            AppendH265End(units);
        CH264Decoder decoder(nullptr, 0, c.stream.codec, c.factor, whole);
        ASSERT_TRUE(decoder.IsOpen());
        EXPECT_EQ(decoder.GetMode(), kDecoderModeYUV);
        int pictures = 0;
        for (const std::vector<uint8_t>& unit : units) {
            YUVFrame frame{};
            const int result = decoder.Decode(unit.data(), unit.size(), &frame, 1, nullptr, 2);
            // A whole picture comes out of the call that hands it over
            // (no frame of latency, no picture from its first slice).
            if (whole && IsSlice(unit, hevc)) {
                EXPECT_EQ(result, kDecodeFrame) << "access unit " << &unit - units.data();
            }
            if (result == kDecodeNone)
                continue;
            ASSERT_EQ(result, kDecodeFrame);
            EXPECT_EQ(CompareFrame(frame, enc, pictures, c.factor, LayoutOf(c.stream.pixelFormat)), 0)
                << "picture " << pictures;
            ++pictures;
        }
        EXPECT_EQ(pictures, c.stream.frames);
    }
}

// Layouts of more than 8 bits a sample (the 4:4:4 12-bit H.265 that
// GStreamer's x265enc makes by default, 4:2:2 10-bit H.264, 4:2:0 10-bit
// H.265) are converted into 8-bit 4:2:0, each picture as ffmpeg converts
// it with the same filter; they were not shown at all before.
TEST_F(H264DecoderTest, DeepLayoutsAreConvertedLikeFfmpeg)
{
    const Stream streams[] = {
        {"h265_444_12", kProfileCodecH265, kX265, "160x96", 6, "yuv444p12le"},
        {"h264_422_10", kProfileCodecH264, kX264, "160x96", 6, "yuv422p10le"},
        {"h265_420_10", kProfileCodecH265, kX265, "160x96", 6, "yuv420p10le"},
    };
    for (const Stream& s : streams) {
        SCOPED_TRACE(s.name);
        const Encoded enc = Encode(s, "yuv420p", "bilinear");
        ASSERT_FALSE(enc.stream.empty());
        const bool hevc = s.codec == kProfileCodecH265;
        Units units = SplitAccessUnits(enc.stream, hevc);
        if (hevc)
            AppendH265End(units);
        CH264Decoder decoder(nullptr, 0, s.codec, 1);
        int pictures = 0;
        for (const std::vector<uint8_t>& unit : units) {
            YUVFrame frame{};
            const int result = decoder.Decode(unit.data(), unit.size(), &frame, 1, nullptr, 2);
            if (result == kDecodeNone)
                continue;
            ASSERT_EQ(result, kDecodeFrame);
            EXPECT_NE(frame.range, kYUVRangeFull) << "limited range stays limited through the conversion";
            EXPECT_EQ(CompareFrame(frame, enc, pictures, 1, {1, 1}), 0) << "picture " << pictures;
            ++pictures;
        }
        EXPECT_EQ(pictures, s.frames);
    }
}

// Units without a picture (parameter sets, SEI) leave the zeroed record as
// it was; so do garbage and a stream cut in the middle of a picture, after
// which the decoder picks up again at the next intra picture.
TEST_F(H264DecoderTest, UnitsWithoutAPictureLeaveTheRecordAlone)
{
    const Encoded enc =
        Encode({"gop", kProfileCodecH264, "-c:v libx264 -preset ultrafast -bf 0 -g 4 -f h264", "160x96", 8, "yuv420p"});
    const Units nals = SplitNalUnits(enc.stream);
    CH264Decoder decoder(nullptr, 0, kProfileCodecH264, 1);
    const std::vector<uint8_t> garbage = {0, 0, 1, 0x65, 0xFF, 0x00, 0x13, 0x37, 0x00, 0x00, 0x01, 0x41, 0x9A};
    YUVFrame frame{};
    EXPECT_EQ(decoder.Decode(garbage.data(), garbage.size(), &frame, 1, nullptr, 2), kDecodeNone);
    int pictures = 0;
    bool droppedOne = false;
    for (const std::vector<uint8_t>& nal : nals) {
        const int type = NalType(nal, false);
        if (type == 1 && !droppedOne) { // lose the first P picture's slice
            droppedOne = true;
            continue;
        }
        frame = YUVFrame{};
        const int result = decoder.Decode(nal.data(), nal.size(), &frame, 1, nullptr, 2);
        if (type != 1 && type != 5) {
            EXPECT_EQ(result, kDecodeNone) << "NAL type " << type;
            EXPECT_EQ(frame.y, nullptr);
            EXPECT_EQ(frame.width, 0);
        } else if (result == kDecodeFrame) {
            ++pictures;
        }
    }
    // The three P pictures that follow the lost one reference it; the
    // second group of four decodes whole.
    EXPECT_GE(pictures, 5);
    frame = YUVFrame{};
    EXPECT_EQ(decoder.Decode(nullptr, 0, &frame, 1, nullptr, 2), kDecodeNone);
}

// The stream profile's parameter sets become the codec's extra data: a
// stream whose parameter sets travel only in the profile decodes.
TEST_F(H264DecoderTest, ParameterSetsFromTheProfile)
{
    for (const bool hevc : {false, true}) {
        SCOPED_TRACE(hevc ? "H.265" : "H.264");
        const Stream s = hevc ? Stream{"ps265", kProfileCodecH265, kX265, "160x96", 4, "yuv420p"}
                              : Stream{"ps264", kProfileCodecH264, kX264, "160x96", 4, "yuv420p"};
        const Encoded enc = Encode(s);
        std::vector<uint8_t> sets;
        Units pictures;
        for (const std::vector<uint8_t>& nal : SplitNalUnits(enc.stream)) {
            const int type = NalType(nal, hevc);
            const bool parameterSet = hevc ? type >= 32 && type <= 34 : type == 7 || type == 8;
            if (parameterSet)
                sets.insert(sets.end(), nal.begin(), nal.end());
            else
                pictures.push_back(nal);
        }
        ASSERT_FALSE(sets.empty());
        if (hevc)
            AppendH265End(pictures);
        CH264Decoder decoder(sets.data(), sets.size(), s.codec, 1);
        ASSERT_TRUE(decoder.IsOpen());
        int count = 0;
        for (const std::vector<uint8_t>& unit : pictures) {
            YUVFrame frame{};
            if (decoder.Decode(unit.data(), unit.size(), &frame, 1, nullptr, 2) == kDecodeFrame) {
                EXPECT_EQ(CompareFrame(frame, enc, count, 1, {1, 1}), 0);
                ++count;
            }
        }
        EXPECT_EQ(count, s.frames);
    }
}

// Whether an H.264 access unit's first slice is a B slice (slice_type 1
// or 6: the second Exp-Golomb number of the slice header).
bool IsBPicture(const std::vector<uint8_t>& unit)
{
    for (const std::vector<uint8_t>& nal : SplitNalUnits(unit)) {
        if (!IsSlice(nal, false))
            continue;
        size_t bit = 4 * 8; // past the start code and the NAL header
        auto next = [&] {
            const size_t at = bit++;
            return at / 8 < nal.size() ? (nal[at / 8] >> (7 - at % 8)) & 1 : 1;
        };
        auto ue = [&] {
            int zeros = 0;
            while (next() == 0 && zeros < 31)
                ++zeros;
            uint32_t value = 1;
            for (int i = 0; i < zeros; ++i)
                value = value << 1 | uint32_t(next());
            return value - 1;
        };
        ue(); // first_mb_in_slice
        const uint32_t type = ue();
        return type == 1 || type == 6;
    }
    return false;
}

// A stream with reordered (B) pictures, handed over a whole access unit at
// a time with the RTP timestamp of its picture's place in display order:
// the pictures come out in display order, each with its own unit's
// timestamp (not the timestamp of the unit that made it come out), and
// each as ffmpeg decodes it.
TEST_F(H264DecoderTest, ReorderedPicturesKeepTheirTimestamps)
{
    const Stream s{
        "bframes", kProfileCodecH264, "-c:v libx264 -preset ultrafast -bf 2 -b_strategy 0 -g 12 -f h264", "160x96",
        24,        "yuv420p"};
    const Encoded enc = Encode(s);
    ASSERT_FALSE(enc.stream.empty());
    const Units units = SplitAccessUnits(enc.stream, false);
    // Display order without pyramids: the B pictures after a reference
    // picture come before it.
    std::vector<size_t> display;
    int pending = -1;
    int bPictures = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        if (IsBPicture(units[i])) {
            display.push_back(i);
            ++bPictures;
            continue;
        }
        if (pending >= 0)
            display.push_back(size_t(pending));
        pending = int(i);
    }
    if (pending >= 0)
        display.push_back(size_t(pending));
    ASSERT_EQ(display.size(), size_t(s.frames));
    ASSERT_GT(bPictures, 8) << "the encoder made too few B pictures to show reordering";
    // Timestamps from near the wrap, one picture interval apart.
    const uint32_t base = 0xFFFFFFFFu - 5 * 3600;
    std::map<size_t, uint32_t> timestamps;
    for (size_t place = 0; place < display.size(); ++place)
        timestamps[display[place]] = base + uint32_t(place) * 3600;

    CH264Decoder decoder(nullptr, 0, kProfileCodecH264, 1, true);
    std::vector<int64_t> out;
    for (size_t i = 0; i < units.size(); ++i) {
        decoder.DecodeAccessUnit(units[i].data(), units[i].size(), timestamps[i], [&](YUVFrame* frame, int64_t ts) {
            EXPECT_EQ(CompareFrame(*frame, enc, int(out.size()), 1, {1, 1}), 0) << "picture " << out.size();
            out.push_back(ts);
        });
    }
    // The decoder holds the last pictures back for pictures that might
    // come before them: flushed here by a repeat of the stream's start.
    for (size_t i = 0; i < 3; ++i)
        decoder.DecodeAccessUnit(units[i].data(), units[i].size(), 7,
                                 [&](YUVFrame*, int64_t ts) { out.push_back(ts); });
    ASSERT_GE(out.size(), size_t(s.frames));
    for (size_t place = 0; place < size_t(s.frames); ++place)
        EXPECT_EQ(out[place], int64_t(uint32_t(base + uint32_t(place) * 3600))) << "picture " << place;
}

} // namespace

// The VP8 camera encoder: its packets byte for byte, and frames encoded,
// rebuilt from the packets and decoded by libvpx's own decoder.
#include "tq_media/media/vpx_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

extern "C" {
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

uint16_t LE16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t LE32(const uint8_t* p)
{
    // The top byte is widened before its shift: as an int, 0x80 or more shifted by 24 would not
    // fit.
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}

// Keeps a copy of each packet with its timestamp and kind at the same index, so that a test can
// look at them after Encode has returned.
struct Packets : CVideoPacketSink {
    void SendVideoPacket(const uint8_t* packet, int length, uint32_t timestamp, int kind) override
    {
        packets.emplace_back(packet, packet + length);
        timestamps.push_back(timestamp);
        kinds.push_back(kind);
    }
    // The encoded frames rebuilt from the chunks, by frame number.
    std::map<uint16_t, Bytes> Frames() const
    {
        std::map<uint16_t, Bytes> frames;
        for (const Bytes& p : packets) {
            const uint16_t number = LE16(p.data() + 12);
            const uint16_t n = LE16(p.data() + 14);
            const uint32_t offset = LE32(p.data() + 16);
            Bytes& f = frames[number];
            // The frame grows to the furthest chunk end seen, so chunks may come in any order. A
            // chunk that never came leaves zeros in its place, or a short frame if it was the
            // last.
            if (f.size() < offset + n)
                f.resize(offset + n);
            // The data starts after 24 bytes: the 12-byte RTP header and the 12-byte descriptor
            // read above.
            std::copy(p.begin() + 24, p.begin() + 24 + n, f.begin() + offset);
        }
        return frames;
    }
    std::vector<Bytes> packets;
    std::vector<uint32_t> timestamps;
    std::vector<int> kinds;
};

// A moving test pattern: a diagonal gradient shifted by the frame number,
// chroma in bands.
struct Pattern {
    // v takes its size from u, which works because u is declared before it. The chroma planes are
    // halved rounding down, so the sizes used are even.
    Pattern(int w, int h) : width(w), height(h), y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size()) {}
    CameraFrame Frame(int n, int rotation = 0)
    {
        // Luma stays within 16 to 215 and rises by 4 per frame: the top left pixel is 16 in frame
        // 0 and 20 in frame 1. The pattern repeats after 50 frames.
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                y[size_t(r) * width + c] = uint8_t(16 + ((c + r + 4 * n) % 200));
        for (int r = 0; r < height / 2; ++r)
            for (int c = 0; c < width / 2; ++c) {
                u[size_t(r) * (width / 2) + c] = uint8_t(c < width / 4 ? 90 : 160);
                v[size_t(r) * (width / 2) + c] = uint8_t(r < height / 4 ? 100 : 180);
            }
        // The frame points into this pattern's own planes. The next call to Frame overwrites them,
        // so a frame has to be encoded before the next one is made.
        CameraFrame f;
        f.width = width;
        f.height = height;
        f.planes[0] = y.data();
        f.planes[1] = u.data();
        f.planes[2] = v.data();
        f.rotation = rotation;
        return f;
    }
    int width, height;
    Bytes y, u, v;
};

TEST(VP8Packets, FramesAreCutIntoChunksWithTheirDescriptor)
{
    Bytes frame(3000);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i * 7);
    struct Case {
        int rotation;
        uint8_t bits;
    };
    // Each rotation has its own bit, and the last chunk adds bit 0: at 270 degrees the flags are
    // 0x8, 0x8 and 0x9.
    for (const Case& c : {Case{0, 0}, Case{90, 0x2}, Case{180, 0x4}, Case{270, 0x8}}) {
        SCOPED_TRACE(c.rotation);
        std::vector<Bytes> out;
        CutVP8Frame(frame.data(), frame.size(), 0x1234, 0xA1B2C3D4u, c.rotation,
                    [&](const uint8_t* p, int n) { out.emplace_back(p, p + n); });
        ASSERT_EQ(out.size(), 3u);
        // 3000 bytes make two full chunks of 1288 and a rest of 424, which starts at 2 * 1288 =
        // 2576.
        const uint32_t offsets[] = {0, 1288, 2576};
        const uint16_t lengths[] = {1288, 1288, 424};
        for (size_t i = 0; i < 3; ++i) {
            const Bytes& p = out[i];
            ASSERT_EQ(p.size(), 24u + lengths[i]);
            const Bytes header(p.begin(), p.begin() + 12);
            // The sequence number is expected to be 0 in every packet, so cutting does not number
            // them. The timestamp is high byte first, while the descriptor's fields are low byte
            // first.
            EXPECT_EQ(header, (Bytes{0x80, 110, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4, 0xFF, 0xFF, 0, 0}));
            EXPECT_EQ(LE16(p.data() + 12), 0x1234);
            EXPECT_EQ(LE16(p.data() + 14), lengths[i]);
            EXPECT_EQ(LE32(p.data() + 16), offsets[i]);
            EXPECT_EQ(p[20], uint8_t(c.bits | (i == 2 ? 1 : 0)));
            EXPECT_EQ(Bytes(p.begin() + 21, p.begin() + 24), Bytes(3, 0));
            EXPECT_EQ(Bytes(p.begin() + 24, p.end()),
                      Bytes(frame.begin() + offsets[i], frame.begin() + offsets[i] + lengths[i]));
        }
    }
    // A frame of exactly one chunk is one packet, marked last.
    std::vector<Bytes> out;
    // A full last chunk must not be followed by an empty packet that carries the mark instead.
    CutVP8Frame(frame.data(), 1288, 1, 0, 0, [&](const uint8_t* p, int n) { out.emplace_back(p, p + n); });
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][20], 1);
}

// One context serves the whole stream. Frames after a key frame are predicted from earlier ones,
// so they must be passed to Decode in order, starting with the key frame.
class VP8Decoder {
public:
    VP8Decoder() { EXPECT_EQ(vpx_codec_dec_init(&m_ctx, vpx_codec_vp8_dx(), nullptr, 0), VPX_CODEC_OK); }
    ~VP8Decoder() { vpx_codec_destroy(&m_ctx); }
    // The luma of the decoded picture, packed; empty when none came.
    Bytes Decode(const Bytes& frame, int* width, int* height)
    {
        Bytes out;
        if (vpx_codec_decode(&m_ctx, frame.data(), unsigned(frame.size()), nullptr, 0) != VPX_CODEC_OK)
            return out;
        vpx_codec_iter_t iter = nullptr;
        while (vpx_image_t* img = vpx_codec_get_frame(&m_ctx, &iter)) {
            *width = int(img->d_w);
            *height = int(img->d_h);
            // If one call gives several pictures, the last one is kept. Rows are copied one at a
            // time because the stride can be wider than the picture.
            out.clear();
            for (unsigned r = 0; r < img->d_h; ++r)
                out.insert(out.end(), img->planes[0] + size_t(r) * img->stride[0],
                           img->planes[0] + size_t(r) * img->stride[0] + img->d_w);
        }
        return out;
    }

private:
    vpx_codec_ctx_t m_ctx{};
};

// A VP8 frame's first byte: bit 0 clear for a key frame.
bool IsKeyFrame(const Bytes& frame)
{
    return !frame.empty() && (frame[0] & 1) == 0;
}

// b must be at least as long as a. An empty a gives 0 / 0, which is not a number and fails the
// caller's less-than check.
double MeanDifference(const Bytes& a, const Bytes& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

TEST(VP8Encoder, FramesDecodeToWhatWasSentAcrossARateChange)
{
    // The sink is declared before the encoder that is given its address, so it is destroyed after
    // it.
    Packets sink;
    CVideoEncoderVPX encoder(512, &sink);
    Pattern pattern(320, 240);
    for (int n = 0; n < 20; ++n) {
        // The new rate is set before frame 10 is encoded, so frame 10 is the one that would show a
        // forced key frame.
        if (n == 10)
            encoder.SetBitrate(448);
        CameraFrame f = pattern.Frame(n);
        ASSERT_EQ(encoder.Encode(&f), 1) << n;
    }
    EXPECT_EQ(encoder.GetAppliedBitrate(), 448);
    EXPECT_EQ(encoder.GetKeyFrameMaxDistance(), 300);
    EXPECT_EQ(encoder.GetSetUps(), 1) << "the rate changed in place";
    for (int kind : sink.kinds)
        EXPECT_EQ(kind, kVP8PacketKind);
    // Equal timestamps are allowed, since one frame can give several packets.
    for (size_t i = 1; i < sink.timestamps.size(); ++i)
        EXPECT_GE(sink.timestamps[i], sink.timestamps[i - 1]);

    // The map is ordered by frame number, here 0 to 19, which is the order the decoder needs.
    const std::map<uint16_t, Bytes> frames = sink.Frames();
    ASSERT_EQ(frames.size(), 20u);
    EXPECT_TRUE(IsKeyFrame(frames.at(0)));
    EXPECT_FALSE(IsKeyFrame(frames.at(10))) << "no key frame forced by the rate change";
    VP8Decoder decoder;
    for (const auto& [number, bytes] : frames) {
        SCOPED_TRACE(number);
        int w = 0, h = 0;
        const Bytes luma = decoder.Decode(bytes, &w, &h);
        ASSERT_EQ(w, 320);
        ASSERT_EQ(h, 240);
        // Called only to fill pattern.y again with the luma sent under this number; after the
        // encoding loop it still holds frame 19.
        pattern.Frame(number);
        // VP8 is lossy, so some difference is expected. The exact pattern one frame off would
        // differ by 4 at most pixels and by 196 where the gradient wraps, more than 7 on average,
        // so a picture under the wrong number would not pass either.
        EXPECT_LT(MeanDifference(luma, pattern.y), 6.0);
    }
}

// A camera 640 or more pixels wide is encoded at 2000 kbit/s whatever the
// client asked at first; the rate steps then move it as for any camera.
TEST(VP8Encoder, AWideCameraStartsAtTheHighestTarget)
{
    struct Case {
        int width, height, asked, started;
    };
    // 638 and 640 lie on either side of the width limit. At 800 wide the 256 asked for is raised
    // to the maximum, while the narrower cameras start at the 512 they asked for.
    for (const Case& c : {Case{640, 480, 512, kVP8MaxKbps}, Case{800, 600, 256, kVP8MaxKbps}, Case{638, 480, 512, 512},
                          Case{320, 240, 512, 512}}) {
        SCOPED_TRACE(std::to_string(c.width) + " wide, asked " + std::to_string(c.asked));
        Packets sink;
        CVideoEncoderVPX encoder(c.asked, &sink);
        Pattern pattern(c.width, c.height);
        CameraFrame f = pattern.Frame(0);
        ASSERT_EQ(encoder.Encode(&f), 1);
        EXPECT_EQ(encoder.GetAppliedBitrate(), c.started);
        encoder.SetBitrate(448);
        f = pattern.Frame(1);
        ASSERT_EQ(encoder.Encode(&f), 1);
        EXPECT_EQ(encoder.GetAppliedBitrate(), 448) << "a step applies";
        EXPECT_EQ(encoder.GetSetUps(), 1) << "in place";
    }
}

TEST(VP8Encoder, RatesAreCappedSizesSetTheEncoderUpAgainAndKeyFramesComeAsked)
{
    Packets sink;
    CVideoEncoderVPX encoder(5000, &sink);
    Pattern wide(640, 480);
    CameraFrame f = wide.Frame(0);
    ASSERT_EQ(encoder.Encode(&f), 1);
    EXPECT_EQ(encoder.GetAppliedBitrate(), kVP8MaxKbps);
    EXPECT_EQ(encoder.GetKeyFrameMaxDistance(), 1000);
    encoder.SetBitrate(900);
    f = wide.Frame(1);
    ASSERT_EQ(encoder.Encode(&f), 1);
    EXPECT_EQ(encoder.GetAppliedBitrate(), 900);

    // Another size: a new stream, starting with a key frame.
    Pattern small(160, 120);
    // Frame numbers run on across the new set-up: two wide frames took 0 and 1, so the first small
    // one is looked up as 2 below.
    f = small.Frame(2);
    ASSERT_EQ(encoder.Encode(&f), 1);
    EXPECT_EQ(encoder.GetSetUps(), 2);
    EXPECT_EQ(encoder.GetWidth(), 160);
    EXPECT_EQ(encoder.GetKeyFrameMaxDistance(), 300);
    EXPECT_TRUE(IsKeyFrame(sink.Frames().at(2)));

    // A key frame asked for comes with the next frame, once.
    for (int n = 3; n < 6; ++n) {
        // Each Encode gives one frame, so n is also the frame number. The request is made before
        // frame 4; frames 3 and 5 show that it acts neither early nor twice.
        if (n == 4)
            encoder.RequestKeyFrame();
        f = small.Frame(n);
        ASSERT_EQ(encoder.Encode(&f), 1);
    }
    EXPECT_FALSE(IsKeyFrame(sink.Frames().at(3)));
    EXPECT_TRUE(IsKeyFrame(sink.Frames().at(4)));
    EXPECT_FALSE(IsKeyFrame(sink.Frames().at(5)));
    EXPECT_EQ(encoder.GetSetUps(), 2) << "in place";

    // No planes or no size: refused.
    CameraFrame empty;
    // Encode returns 0 for a refused frame, where an encoded one gave 1 above.
    EXPECT_EQ(encoder.Encode(&empty), 0);
    EXPECT_EQ(encoder.Encode(nullptr), 0);
}

} // namespace

// The session description: its streams and their formats, the stream a
// receiver sets up, the video stream's parameter sets, and control URLs
// resolved against a base.
#include "tq_media/rtsp/sdp.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Sdp, H264ParameterSetsOfTheVideoStream)
{
    // SPS 67 42 00 1e, PPS 68 ce 3c 80 (RFC 6184 section 8.2.1 style).
    const std::string sdp =
        "v=0\r\ns=x\r\na=control:rtsp://cam/s/\r\n"
        "m=audio 0 RTP/AVP 97\r\na=fmtp:97 sprop-parameter-sets=AAAA\r\na=control:audio\r\n"
        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
        "a=fmtp:96 packetization-mode=1;profile-level-id=42001e; sprop-parameter-sets=Z0IAHg==,aM48gA==\r\n"
        "a=control:trackID=2\r\nm=video 0 RTP/AVP 98\r\na=control:other\r\n";
    SdpVideo video;
    ASSERT_TRUE(ParseSdpVideo(sdp, 2, &video));
    EXPECT_EQ(video.control, "trackID=2");
    EXPECT_EQ(video.parameterSets, (Bytes{0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80}));
    // Another codec takes none.
    ASSERT_TRUE(ParseSdpVideo(sdp, 1, &video));
    EXPECT_TRUE(video.parameterSets.empty());
}

TEST(Sdp, H265ParameterSetsInDecodingOrderAndTheSessionsControl)
{
    const std::string sdp = "v=0\na=control:*\nm=video 0 RTP/AVP 96\n"
                            "a=fmtp:96 sprop-pps=RAE=; sprop-sps=QgE=; sprop-vps=QAE=\n";
    SdpVideo video;
    ASSERT_TRUE(ParseSdpVideo(sdp, 9, &video));
    EXPECT_EQ(video.control, "*");
    EXPECT_EQ(video.parameterSets, (Bytes{0, 0, 0, 1, 0x40, 0x01, 0, 0, 0, 1, 0x42, 0x01, 0, 0, 0, 1, 0x44, 0x01}));
    EXPECT_FALSE(ParseSdpVideo("v=0\r\nm=audio 0 RTP/AVP 0\r\n", 2, &video));
    // Broken Base64 gives no set rather than a wrong one.
    ASSERT_TRUE(ParseSdpVideo("m=video 0 RTP/AVP 96\r\na=fmtp:96 sprop-parameter-sets=Z0I*AB,aM48gA==\r\n", 2, &video));
    EXPECT_EQ(video.parameterSets, (Bytes{0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80}));
}

// Key pictures are asked for only where the description offers the
// feedback for the video stream: one of its formats or all of them.
TEST(Sdp, KeyPictureFeedbackTheVideoStreamOffers)
{
    struct Case {
        const char* name;
        std::string lines; // after "m=video 0 RTP/AVPF 96 97"
        bool pli, fir;
    };
    const Case cases[] = {
        {"none", "a=rtpmap:96 H264/90000\r\n", false, false},
        {"nack pli", "a=rtcp-fb:96 nack pli\r\n", true, false},
        {"nack alone", "a=rtcp-fb:96 nack\r\n", false, false},
        {"ccm fir", "a=rtcp-fb:96 ccm fir\r\n", false, true},
        {"both, any format, any case", "a=rtcp-fb:* NACK PLI\r\na=RTCP-FB:* ccm  fir\r\n", true, true},
        {"the second format", "a=rtcp-fb:97 nack pli\r\n", true, false},
        {"another format", "a=rtcp-fb:98 nack pli\r\n", false, false},
        {"other feedback", "a=rtcp-fb:96 goog-remb\r\na=rtcp-fb:96 ccm tmmbr\r\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdpVideo video;
        ASSERT_TRUE(ParseSdpVideo("v=0\r\nm=video 0 RTP/AVPF 96 97\r\n" + c.lines, 2, &video));
        EXPECT_EQ(video.pli, c.pli);
        EXPECT_EQ(video.fir, c.fir);
    }
    // Another stream's feedback is not the video stream's.
    SdpVideo video;
    ASSERT_TRUE(ParseSdpVideo("v=0\r\nm=audio 0 RTP/AVPF 96\r\na=rtcp-fb:* nack pli\r\nm=video 0 RTP/AVP 96\r\n"
                              "m=video 0 RTP/AVPF 96\r\na=rtcp-fb:* nack pli\r\n",
                              2, &video));
    EXPECT_FALSE(video.pli);
}

TEST(Sdp, ControlUrlsResolveAgainstTheBase)
{
    struct Case {
        const char* base;
        const char* control;
        const char* url;
    };
    const Case cases[] = {
        {"rtsp://cam:554/live/", "trackID=1", "rtsp://cam:554/live/trackID=1"},
        {"rtsp://cam:554/live", "trackID=1", "rtsp://cam:554/live/trackID=1"},
        {"rtsp://cam/live/", "rtsp://other:8554/x/track", "rtsp://other:8554/x/track"},
        {"rtsp://cam/live/", "*", "rtsp://cam/live/"},
        {"rtsp://cam:10/live/", "/abs/track", "rtsp://cam:10/abs/track"},
        {"rtsp://cam/live/", "", "rtsp://cam/live/"},
        // A path from "/" replaces the base's path and query, however the
        // base's address ends.
        {"rtsp://cam:10?channel=1", "/abs/track", "rtsp://cam:10/abs/track"},
        {"rtsp://cam#live", "/t", "rtsp://cam/t"},
        {"rtsp://cam/live?a=1/b", "/t", "rtsp://cam/t"},
        {"rtsp://cam/live?channel=1/", "trackID=0", "rtsp://cam/live?channel=1/trackID=0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveControlUrl(c.base, c.control), c.url) << c.base << " + " << c.control;
}

// Where a URL's path (or its query, or its fragment) begins.
TEST(Sdp, AUrlsPathBeginsAfterItsAuthority)
{
    const std::pair<const char*, size_t> cases[] = {
        {"rtsp://cam:554/live", 14}, {"rtsp://cam?x=/y", 10}, {"rtsp://cam#a/b", 10}, {"rtsp://cam", 10},
        {"rtsp://u:p@cam/x", 14},    {"cam:554/live", 7},     {"rtsp://", 7},         {"", 0},
    };
    for (const auto& [url, at] : cases)
        EXPECT_EQ(UrlPathStart(url), at) << url;
}

// The stream a receiver sets up when it is named no track: the first of
// its own kind. The camera view's is the first video stream; the audio
// receiver's the first audio stream whose encoding is its codec kind's
// (4 opus, 5 PCMU, 7 L16, 8 PCMA, by rtpmap or static payload type, in any
// case), else the first audio stream; with none of its kind, none. A
// session-level control stands for a stream without its own, a control of
// another stream never does. Before, the audio receiver set up the video
// stream of a camera with both and decoded the picture as sound.
TEST(Sdp, TheStreamOfTheReceiversOwnKind)
{
    const std::string h264 = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:v\r\n";
    const std::string pcmu = "m=audio 0 RTP/AVP 0\r\na=control:u\r\n"; // static type 0, no rtpmap
    const std::string pcma = "m=audio 0 RTP/AVP 8\r\na=control:a\r\n";
    const std::string opus = "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 OPUS/48000/2\r\na=control:o\r\n";
    const std::string l16 = "m=audio 0 RTP/AVP 98 0\r\na=rtpmap:98 L16/16000\r\na=control:l\r\n";
    struct Case {
        const char* name;
        std::string sdp;
        bool audio;
        int codec;
        const char* control; // null: no stream is chosen
    };
    const Case cases[] = {
        {"view: video", "v=0\r\n" + h264, false, 2, "v"},
        {"view: video after sound", "v=0\r\n" + pcmu + h264, false, 2, "v"},
        {"view: sound only", "v=0\r\n" + pcmu + opus, false, 2, nullptr},
        {"view: session control", "v=0\r\na=control:*\r\nm=video 0 RTP/AVP 96\r\n", false, 2, "*"},
        {"view: another stream's control", "v=0\r\n" + pcmu + "m=video 0 RTP/AVP 96\r\n", false, 2, ""},
        {"no stream", "v=0\r\na=control:*\r\n", false, 2, nullptr},
        {"sound first", "v=0\r\n" + pcmu + h264, true, 5, "u"},
        {"sound second", "v=0\r\n" + h264 + pcmu, true, 5, "u"},
        {"Opus second", "v=0\r\n" + h264 + opus, true, 4, "o"},
        {"no sound", "v=0\r\n" + h264, true, 5, nullptr},
        {"no stream at all", "v=0\r\n", true, 4, nullptr},
        {"the stream of its encoding after another", "v=0\r\n" + h264 + pcmu + opus, true, 4, "o"},
        {"L16 among the formats", "v=0\r\n" + pcmu + l16, true, 7, "l"},
        {"A-law by its static type", "v=0\r\n" + pcmu + pcma, true, 8, "a"},
        {"mu-law as a second format", "v=0\r\n" + opus + l16, true, 5, "l"},
        {"none of its encoding: the first audio stream", "v=0\r\n" + h264 + opus + pcma, true, 5, "o"},
        {"an unknown kind: the first audio stream", "v=0\r\n" + h264 + opus + pcmu, true, 6, "o"},
        {"sound's session control", "v=0\r\na=control:*\r\nm=audio 0 RTP/AVP 0\r\n", true, 5, "*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SdpStream> streams = ParseSdpStreams(c.sdp);
        const int chosen = ChooseSdpStream(streams, c.audio, c.codec);
        if (c.control == nullptr) {
            EXPECT_EQ(chosen, -1);
            continue;
        }
        ASSERT_GE(chosen, 0);
        EXPECT_EQ(streams[size_t(chosen)].control, c.control);
    }
}

// A stream's formats: the rtpmap's encoding, rate and channels (one when
// it names none), a static payload type's from RFC 3551 when no rtpmap
// names it (L16 at 44.1 kHz in two channels for 10, one for 11), and
// nothing known for a dynamic type without one; a malformed rtpmap leaves
// no rate rather than a guess.
TEST(Sdp, TheFormatsOfAStream)
{
    const std::string sdp = "v=0\r\nm=audio 5004 RTP/AVP 96 10 11 0 97 99 100\r\n"
                            "a=rtpmap:96 L16/22050/2\r\na=rtpmap:97 l16/8000\r\na=rtpmap:100 L16/x/2\r\n"
                            "a=rtpmap:0 PCMU/16000\r\nm=video 0 RTP/AVP 26\r\n";
    const std::vector<SdpStream> streams = ParseSdpStreams(sdp);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].media, "audio");
    struct Want {
        int type;
        const char* encoding;
        int rate;
        int channels;
    };
    const Want want[] = {
        {96, "L16", 22050, 2}, {10, "L16", 44100, 2}, {11, "L16", 44100, 1}, {0, "PCMU", 16000, 1},
        {97, "l16", 8000, 1},  {99, "", 0, 1},        {100, "L16", 0, 2},
    };
    ASSERT_EQ(streams[0].formats.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].type);
        const SdpFormat& f = streams[0].formats[i];
        EXPECT_EQ(f.payloadType, want[i].type);
        EXPECT_EQ(f.encoding, want[i].encoding);
        EXPECT_EQ(f.rate, want[i].rate);
        EXPECT_EQ(f.channels, want[i].channels);
    }
    // The first format of a codec kind's encoding; none for video kinds.
    const SdpFormat* l16 = SdpFormatOfCodec(streams[0], 7);
    ASSERT_NE(l16, nullptr);
    EXPECT_EQ(l16->payloadType, 96);
    EXPECT_EQ(SdpFormatOfCodec(streams[0], 4), nullptr);
    EXPECT_EQ(SdpFormatOfCodec(streams[1], 1), nullptr);
    EXPECT_EQ(streams[1].formats.at(0).encoding, "JPEG");
}

} // namespace

// The session description: the video stream's control URL and parameter
// sets, and control URLs resolved against a base.
#include "tq_media/rtsp/sdp.h"

#include <gtest/gtest.h>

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

// The stream a client sets up: the video stream's control, else the only
// kind there is (a sound stream's); a session-level control stands for a
// stream without its own, a control of another stream never does.
TEST(Sdp, TheStreamsControl)
{
    struct Case {
        const char* name;
        const char* sdp;
        bool found;
        const char* control;
    };
    const Case cases[] = {
        {"video", "v=0\r\nm=video 0 RTP/AVP 96\r\na=control:trackID=3\r\n", true, "trackID=3"},
        {"video after sound", "v=0\r\nm=audio 0 RTP/AVP 0\r\na=control:a\r\nm=video 0 RTP/AVP 96\r\na=control:v\r\n",
         true, "v"},
        {"sound only", "v=0\r\nm=audio 0 RTP/AVP 0\r\na=control:a\r\n", true, "a"},
        {"session control", "v=0\r\na=control:*\r\nm=video 0 RTP/AVP 96\r\n", true, "*"},
        {"the sound stream's control is not the video's",
         "v=0\r\nm=audio 0 RTP/AVP 0\r\na=control:a\r\nm=video 0 RTP/AVP 96\r\n", true, ""},
        {"none", "v=0\r\nm=video 0 RTP/AVP 96\r\n", true, ""},
        {"no stream", "v=0\r\na=control:*\r\n", false, ""},
    };
    for (const Case& c : cases) {
        std::string control = "untouched";
        EXPECT_EQ(SdpStreamControl(c.sdp, &control), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(control, c.control) << c.name;
        }
    }
}

} // namespace

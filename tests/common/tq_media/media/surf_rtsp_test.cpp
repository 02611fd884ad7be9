// The camera view: VP8 assembly from hand-built packets,
// and the whole view on the tests' root playing real streams: GStreamer's
// RTSP server (H.264, H.265, Motion JPEG; UDP and interleaved; Basic and
// Digest) and VP8 packets of the viewer's own format sent to its port.
#include "tq_media/media/surf_rtsp.h"
#include "tq_media/media/video_metadata.h"

#include "support/gst_rtsp_server.h"
#include "support/poll.h"
#include "support/rtsp_camera.h"
#include "support/rtsp_proxy.h"
#include "support/test_root.h"
#include "tq_media/rtsp/vp8_assembler.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/opengl/render_object.h"
#include "tq_media/rtsp/rtsp.h"
#include "tq_media/rtsp/rtsp_profile.h"
#include "port_mode.h"
#include "video_target.h"
#include "vp8_sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using kestrel_test::RtspCamera;

// ---- VP8 assembly --------------------------------------------------------------

TEST(VPXBuffer, ChunksInAnyOrderAndRepeatsCountOnce)
{
    Bytes frame(3000);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i * 7);
    struct Chunk {
        uint32_t offset;
        int n;
        bool last;
    };
    const Chunk chunks[3] = {{0, 1288, false}, {1288, 1288, false}, {2576, 424, true}};
    const std::vector<std::vector<int>> orders = {{2, 0, 1}, {0, 0, 1, 2}, {1, 2, 2, 0}};
    for (const auto& order : orders) {
        CVPXBuffer buffer;
        const uint8_t* done = nullptr;
        uint32_t length = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            const Chunk& c = chunks[order[i]];
            done = buffer.Add(5, c.offset, frame.data() + c.offset, c.n, c.last, &length);
            EXPECT_EQ(done != nullptr, i + 1 == order.size()) << i;
        }
        ASSERT_NE(done, nullptr);
        ASSERT_EQ(length, 3000u);
        EXPECT_EQ(Bytes(done, done + length), frame);
    }
}

TEST(VPXBuffer, ANewFrameReplacesTheOlderAndOversizedChunksAreIgnored)
{
    CVPXBuffer buffer;
    const Bytes chunk(100, 1);
    uint32_t length = 0;
    EXPECT_EQ(buffer.Add(1, 100, chunk.data(), 100, true, &length), nullptr);
    EXPECT_EQ(buffer.Add(2, 100, chunk.data(), 100, true, &length), nullptr);
    // Frame 3 replaces frame 1 (the older); frame 2 completes still.
    EXPECT_EQ(buffer.Add(3, 0, chunk.data(), 100, false, &length), nullptr);
    EXPECT_EQ(buffer.frames[0].frameNumber, 3);
    EXPECT_NE(buffer.Add(2, 0, chunk.data(), 100, false, &length), nullptr);
    EXPECT_EQ(length, 200u);
    EXPECT_EQ(buffer.Add(4, kVpxFrameBytes - 50, chunk.data(), 100, true, &length), nullptr);
    EXPECT_EQ(buffer.Add(4, 0xFFFFFFF0u, chunk.data(), 100, true, &length), nullptr);
}

// ---- the view ------------------------------------------------------------------------

constexpr uint32_t kViewId = 19;
constexpr int kLimitMs = 90000;

class CameraViewTest : public ::testing::Test {
protected:
    // Threads that views left finishing (records read again) end within
    // the test; none outlives it into the next.
    void TearDown() override
    {
        root.DeleteChildren();
        EXPECT_TRUE(CSurfRTSP::WaitForFinishingViews(kLimitMs)) << "a view's thread never ended";
    }

    CSurfRTSP* Make(uint32_t style, const CRTSPProfile& profile, bool infoText = true)
    {
        auto* view = new CSurfRTSP(&root, kViewId, CTQRect(0, 0, 320, 240), CTQRect(0, 0, 320, 240));
        root.AppendChild(view);
        view->SetStyle(style);
        if (infoText)
            view->AppendChild(view->CreateChild(38, 40, CTQRect(0, 0, 320, 20), CTQRect(0, 0, 320, 20)));
        media_test::InitFromProfile(view, profile);
        return view;
    }

    static CRTSPProfile Profile(const std::string& url, const std::string& setupUrl, int codec, int transport,
                                int payloadType)
    {
        CRTSPProfile p;
        p.url = CTQString(url.c_str());
        p.setupUrl = CTQString(setupUrl.c_str());
        p.user = CTQString("operator");
        p.password = CTQString("s3cret");
        p.codecKind = codec;
        p.transport = transport;
        p.payloadType = payloadType;
        return p;
    }

    // Waits until the view's render object holds a picture of width x
    // height and the view has reported itself active.
    bool WaitForPicture(CSurfRTSP* view, int width, int height, size_t reportsBefore = 0)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
        while (std::chrono::steady_clock::now() < limit) {
            int w = 0;
            int h = 0;
            if (CRenderObject* object = view->GetRenderObject())
                object->GetSize(&w, &h);
            if (w == width && h == height && root.Sent(kMsgRtspState).size() > reportsBefore)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            root.ProcessGarbage();
        }
        return false;
    }

    static std::vector<uint32_t> Words(const Bytes& data)
    {
        std::vector<uint32_t> words(data.size() / 4);
        std::memcpy(words.data(), data.data(), words.size() * 4);
        return words;
    }

    CTestRoot root;
};

struct StreamCase {
    const char* codecName;
    const char* auth;
    int codec;
    int transport;
    int payloadType;
    const char* shown; // the info text's codec
};

TEST_F(CameraViewTest, PlaysGStreamerStreams)
{
    const StreamCase cases[] = {
        {"h264", "digest", kProfileCodecH264, kRtspTransportUdp, 96, "H.264"},
        {"h265", "basic", kProfileCodecH265, kRtspTransportTcp, 96, "H.265"},
        {"mjpeg", "basic", kProfileCodecMJPEG, kRtspTransportUdp, 26, "MJPEG"},
        {"mjpeg", "digest", kProfileCodecMJPEG, kRtspTransportTcp, 26, "MJPEG"},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(std::string(c.codecName) + " " + c.auth + (c.transport == kRtspTransportTcp ? " tcp" : " udp"));
        kestrel_test::GstRtspServer server(c.codecName, c.auth);
        ASSERT_TRUE(server.Started());
        const size_t before = root.Sent(kMsgRtspState).size();
        CSurfRTSP* view = Make(0, Profile(server.Url(), server.SetupUrl(), c.codec, c.transport, c.payloadType));
        EXPECT_TRUE(view->GetRunFlags() & kRtspRun);
        EXPECT_TRUE(WaitForPicture(view, 320, 240, before));
        const std::vector<Bytes> active = root.Sent(kMsgRtspState);
        EXPECT_GT(active.size(), before);
        if (active.size() > before) {
            EXPECT_EQ(Words(active[before]), (std::vector<uint32_t>{0, kViewId, 1}));
        }
        // 320 x 240 is the size a view starts with: nothing to report.
        EXPECT_TRUE(root.Sent(kMsgRtspVideoSize).empty());
        EXPECT_EQ(view->GetCodecName(), c.shown);
        // The information text follows the active report on the playback
        // thread: wait for it rather than read it in between.
        const std::string info = std::string(c.shown) + " 320x240 FPS";
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
        while (view->GetInfoString().rfind(info, 0) != 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(view->GetInfoString().rfind(info, 0), 0u) << view->GetInfoString();
        // Disabling stops the thread.
        view->SetProperty(0x20000, 0, 0);
        view->OnDisconnect();
        EXPECT_FALSE(view->IsPlaying());
        root.DeleteChildren();
        root.ProcessGarbage();
    }
}

TEST_F(CameraViewTest, RecordWithoutStreamStartsNothingAndANewRecordStopsTheOld)
{
    auto* view = new CSurfRTSP(&root, kViewId, CTQRect(0, 0, 320, 240), CTQRect(0, 0, 320, 240));
    root.AppendChild(view);
    CTQMSG none(0, 1, 0, 1);
    none.PutU32(0);
    none.PutByte(0);
    none.Rewind();
    view->InitFromMessage(&none, 0);
    EXPECT_FALSE(view->IsPlaying());
    EXPECT_EQ(view->GetProfile(), nullptr);
    EXPECT_TRUE(view->GetRunFlags() & kRtspRecordRead);

    // A server that is not there: sessions fail and are retried until the
    // next record (kind 0) stops the thread, reporting inactive first.
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(kestrel_test::FreeTcpPort()) + "/x";
    media_test::InitFromProfile(view, Profile(url, url, kProfileCodecH264, kRtspTransportUdp, 96));
    EXPECT_TRUE(view->IsPlaying());
    none.Rewind();
    view->InitFromMessage(&none, 0);
    EXPECT_FALSE(view->IsPlaying());
    // Never active, so no state change to report.
    EXPECT_TRUE(root.Sent(kMsgRtspState).empty());
}

// A profile URL of another scheme than rtsp:// is refused at once: the
// playback thread ends instead of retrying, visibility re-checks do not
// start it again, and only a new record does (here one with the rtsp://
// URL of the same place, which is dialled at once). Before, the scheme was
// read as a host name and looked up at every retry.
TEST_F(CameraViewTest, AUrlOfAnotherSchemeIsNotTriedAgainUntilTheRecordChanges)
{
    platform::Socket listener = platform::OpenTcp();
    platform::SockAddrV4 at;
    at.family = platform::kFamilyIPv4;
    at.addr[0] = 127;
    at.addr[3] = 1;
    ASSERT_TRUE(platform::Bind(listener, at));
    ASSERT_TRUE(platform::Listen(listener, 4));
    ASSERT_TRUE(platform::GetLocalAddress(listener, &at));
    const std::string place = "127.0.0.1:" + std::to_string(platform::NetToHost16(at.port)) + "/cam";
    CSurfRTSP* view = Make(0, Profile("http://" + place, "http://" + place + "/1", kProfileCodecH264, 1, 96));
    const auto ended = [&] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
        while (view->IsPlaying() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !view->IsPlaying();
    };
    ASSERT_TRUE(ended()) << "the view kept trying";
    view->SetProperty(0x20000, 0, 0);
    view->SetProperty(0x20000, 1, 0);
    view->UpdateVisibility();
    EXPECT_FALSE(view->IsPlaying());
    EXPECT_TRUE(view->GetRunFlags() & kRtspRun) << "the view still wants to play";
    EXPECT_EQ(platform::PollReadable(listener, 0), 0) << "something was dialled";

    media_test::InitFromProfile(view, Profile("rtsp://" + place, "rtsp://" + place + "/1", kProfileCodecH264, 1, 96));
    EXPECT_EQ(platform::PollReadable(listener, kLimitMs), 1) << "the new record was not dialled";
    root.DeleteChildren();
    platform::Close(listener);
}

TEST_F(CameraViewTest, ZoomKeepsTheCentreInsideThePictureAndBoxesAreRead)
{
    auto* view = new CSurfRTSP(&root, kViewId, CTQRect(0, 0, 320, 240), CTQRect(0, 0, 320, 240));
    root.AppendChild(view);
    // '#' at once: control 4000 is zoom 2000, so the centre stays within
    // 250..750 per mille. The largest control holds the zoom at the int
    // limit (it wrapped below 1000 and showed the whole picture).
    struct ZoomCase {
        uint32_t control, x, y;
        int zoom, viewX, viewY;
    } zooms[] = {{4000, 900, 100, 2000, 750, 250},
                 {1000, 900, 100, 1000, 500, 500},
                 {2500, 600, 450, 1250, 600, 450},
                 {0x7FFFFFFF, 900, 100, INT_MAX, 900, 100}};
    for (const ZoomCase& z : zooms) {
        CTQMSG msg(0, 20185, 0, 1);
        msg.PutU32('#');
        msg.PutU32(0);
        msg.PutU32(z.control);
        msg.PutU32(z.x);
        msg.PutU32(z.y);
        msg.Rewind();
        view->OnDataMessage(&msg);
        EXPECT_EQ(view->GetZoom(), z.zoom) << z.control;
        EXPECT_EQ(view->GetViewX(), z.viewX) << z.control;
        EXPECT_EQ(view->GetViewY(), z.viewY) << z.control;
    }

    // '&': the boxes (CVideoMetaData) reach the view's own.
    auto boxes = [&](uint32_t length, int records) {
        CTQMSG msg(0, 20185, 0, 1);
        msg.PutU32('&');
        msg.PutU32(length);
        Bytes all(size_t(records) * CVideoMetaData::kBoxBytes);
        for (int i = 0; i < records; ++i) {
            uint8_t* box = all.data() + size_t(i) * CVideoMetaData::kBoxBytes;
            std::snprintf(reinterpret_cast<char*>(box), 16, "cat%d", i);
            const int16_t v[5] = {int16_t(10 + i), 100, 200, 300, 400};
            std::memcpy(box + 16, v, sizeof v);
        }
        msg.PutBytes(all.data(), int(all.size()));
        msg.Rewind();
        view->OnDataMessage(&msg);
        return view->GetMetaData()->GetCount();
    };
    EXPECT_EQ(boxes(2 * CVideoMetaData::kBoxBytes, 2), 2);
    EXPECT_TRUE(view->GetMetaData()->LabelText(1) == u"cat1 (11)");
    const CVideoMetaData::Box& box = view->GetMetaData()->GetBox(1);
    EXPECT_EQ((std::vector<int>{box.left, box.right, box.top, box.bottom}), (std::vector<int>{100, 200, 300, 400}));
    // A length beyond the message changes nothing; one beyond 16 boxes is
    // cut to 16.
    EXPECT_EQ(boxes(10 * CVideoMetaData::kBoxBytes, 3), 2);
    EXPECT_EQ(boxes(20 * CVideoMetaData::kBoxBytes, 20), 16);
    EXPECT_EQ(boxes(0, 0), 0);
}

// Made inside a floor plan's overlay, the view names itself to the video
// map the overlay offers, and names none when it goes unless another view
// has taken the map over or the map went first.
TEST_F(CameraViewTest, AFloorPlansVideoMapIsNamedAndLetGo)
{
    media_test::TargetDelegate target;
    auto* overlay = new media_test::OfferingParent(&root, &target);
    root.AppendChild(overlay);
    auto* view = new CSurfRTSP(overlay, kViewId, CTQRect(0, 0, 320, 240), CTQRect(0, 0, 320, 240));
    overlay->AppendChild(view);
    EXPECT_EQ(view->GetVideoTarget(), &target);
    EXPECT_EQ(target.sources, (std::vector<uint32_t>{kViewId}));
    EXPECT_FALSE(view->PrepareFrame()) << "no picture yet";
    auto* later = new CSurfRTSP(overlay, kViewId + 1, CTQRect(0, 0, 320, 240), CTQRect(0, 0, 320, 240));
    overlay->AppendChild(later);
    target.sources.clear();
    root.DeleteChildren();
    EXPECT_EQ(target.sources, (std::vector<uint32_t>{0})) << "only the holder lets go";

    auto* again = new media_test::OfferingParent(&root, &target);
    root.AppendChild(again);
    auto* orphan = new CSurfRTSP(again, kViewId, CTQRect(0, 0, 320, 240), CTQRect(0, 0, 320, 240));
    again->AppendChild(orphan);
    orphan->DetachRenderSink();
    target.sources.clear();
    root.DeleteChildren();
    EXPECT_TRUE(target.sources.empty()) << "a map that went first is not called";
}

TEST_F(CameraViewTest, PortModePlaysVp8FromTheAnnouncedSourceOnly)
{
    const int8_t offset = media_test::PortModeOffset(0);
    const int port = kRtspPortModeBase + offset;
    CRTSPProfile profile = Profile("rtsp://127.0.0.1/port", "", kProfileCodecVP8, kRtspTransportUdp, 110);
    CSurfRTSP* view = Make(media_test::PortModeStyle(offset), profile);
    ASSERT_EQ(view->GetRelayPort(), port);
    // Without the source address nothing starts.
    EXPECT_FALSE(view->IsPlaying());

    media_test::PortModeSender sender(port);
    // Another host: the source check compares addresses, not ports.
    media_test::PortModeSender stranger(port, 2);
    ASSERT_TRUE(sender.Open());
    ASSERT_TRUE(stranger.Open());
    sender.Announce(view);
    EXPECT_TRUE(view->IsPlaying());

    media_test::Vp8Sender vp8(160, 120);
    media_test::Vp8Sender other(96, 64);
    // A stranger's 96 x 64 pictures never show; the source's 160 x 120
    // ones, turned by 90 degrees, report their size swapped.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
    bool shown = false;
    for (int i = 0; !shown && std::chrono::steady_clock::now() < limit; ++i) {
        stranger.Send(other.Frame(uint8_t(i), 0));
        sender.Send(vp8.Frame(uint8_t(i), 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        int w = 0;
        int h = 0;
        if (CRenderObject* object = view->GetRenderObject())
            object->GetSize(&w, &h);
        EXPECT_FALSE(w == 96 && h == 64);
        shown = w == 160 && h == 120;
    }
    EXPECT_TRUE(shown);
    // The playback thread reports the size after it has published the
    // picture: wait for the report rather than read it in between.
    EXPECT_TRUE(root.WaitForSent(kMsgRtspVideoSize, 1, kLimitMs));
    const std::vector<Bytes> sizes = root.Sent(kMsgRtspVideoSize);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(Words(sizes[0]), (std::vector<uint32_t>{0, kViewId, 120, 160}));
    EXPECT_EQ(view->GetCodecName(), "VP8");
    view->OnDisconnect();
}

// Relayed-path mode: the "STUN Thread" opens a relay path (none here: no
// relay server is set up) and reports it to the controller (20300), naming
// the view; without a path nothing plays.
TEST_F(CameraViewTest, ARelayedPathViewReportsItsPath)
{
    CRTSPProfile profile = Profile("rtsp://127.0.0.1/relayed", "", kProfileCodecH264, kRtspTransportUdp, 96);
    CSurfRTSP* view = Make(kRtspStyleRelayedPath, profile);
    ASSERT_TRUE(root.WaitForSent(kMsgRtspStunData, 1, kLimitMs));
    const Bytes report = root.Sent(kMsgRtspStunData)[0];
    ASSERT_EQ(report.size(), 12 + sizeof(RelayPathPair));
    EXPECT_EQ(Words(Bytes(report.begin(), report.begin() + 12)), (std::vector<uint32_t>{0, kViewId, 0}));
    EXPECT_EQ(Bytes(report.begin() + 12, report.end()), Bytes(sizeof(RelayPathPair), 0)) << "a path without a server";
    view->UpdateVisibility();
    EXPECT_FALSE(view->IsPlaying()) << "played without a path";
}

// Every way a view stops a session in play ends it with its TEARDOWN, at
// once and however the flags stood just before: the playback thread,
// which alone knows that its session plays, decides. Each stop is made
// whole on the test's thread, as the shell makes it under its lock, so no
// thread sees a step of it before the next: a disable that the discard
// right after took for "no session open" aborted the client instead.
// Motion JPEG comes from GStreamer's server through a proxy that counts
// the requests; a stop seen right after one of its packets ended its
// session without a TEARDOWN.
TEST_F(CameraViewTest, EveryStopOfASessionInPlayEndsItWithItsTeardown)
{
    if (!kestrel_test::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    struct StopCase {
        const char* name;
        std::function<void(CSurfRTSP*, const CRTSPProfile&)> stop;
    };
    CTQMSG none(0, 1, 0, 1);
    none.PutU32(0);
    none.PutByte(0);
    const StopCase stops[] = {
        {"disabled", [](CSurfRTSP* v, const CRTSPProfile&) { v->SetProperty(kRtspPropEnabled, 0, 0); }},
        {"disabled, then discarded",
         [&](CSurfRTSP* v, const CRTSPProfile&) {
             v->SetProperty(kRtspPropEnabled, 0, 0);
             root.DeleteChildren();
         }},
        {"hidden, then discarded",
         [&](CSurfRTSP* v, const CRTSPProfile&) {
             v->SetAlphaAndRedraw(0, 0);
             root.DeleteChildren();
         }},
        {"disconnected", [](CSurfRTSP* v, const CRTSPProfile&) { v->OnDisconnect(); }},
        {"disabled, then disconnected",
         [](CSurfRTSP* v, const CRTSPProfile&) {
             v->SetProperty(kRtspPropEnabled, 0, 0);
             v->OnDisconnect();
         }},
        {"record read again", [](CSurfRTSP* v, const CRTSPProfile& p) { media_test::InitFromProfile(v, p); }},
        {"record without a stream",
         [&](CSurfRTSP* v, const CRTSPProfile&) {
             none.Rewind();
             v->InitFromMessage(&none, 0);
         }},
    };
    const kestrel_test::RtspCameraClip clip = kestrel_test::MakeRtspCameraClip(false, true);
    ASSERT_FALSE(clip.payloads.empty()) << "no clip";
    for (const bool mjpeg : {false, true}) {
        for (const StopCase& c : stops) {
            SCOPED_TRACE(std::string(mjpeg ? "Motion JPEG, " : "H.264, ") + c.name);
            RtspCamera::Options udp;
            udp.udp = true;
            std::unique_ptr<RtspCamera> camera;
            std::unique_ptr<kestrel_test::GstRtspServer> server;
            std::unique_ptr<kestrel_test::RtspProxy> proxy;
            std::atomic<int> proxiedTeardowns{0};
            CRTSPProfile profile;
            if (mjpeg) {
                server = std::make_unique<kestrel_test::GstRtspServer>("mjpeg", "none");
                ASSERT_TRUE(server->Started());
                proxy = std::make_unique<kestrel_test::RtspProxy>(
                    server->Port(), [&](const std::string& request, std::string*) {
                        proxiedTeardowns += request.rfind("TEARDOWN ", 0) == 0 ? 1 : 0;
                        return false;
                    });
                profile = Profile(proxy->Url(), proxy->Url() + "/stream=0", kProfileCodecMJPEG, kRtspTransportUdp, 26);
            } else {
                camera = std::make_unique<RtspCamera>(clip, udp);
                ASSERT_TRUE(camera->Started());
                profile = Profile(camera->Url(), camera->Url() + "/stream=0", kProfileCodecH264, kRtspTransportUdp, 96);
            }
            auto teardowns = [&] { return mjpeg ? proxiedTeardowns.load() : camera->Count("TEARDOWN"); };
            const size_t before = root.Sent(kMsgRtspState).size();
            CSurfRTSP* view = Make(0, profile);
            ASSERT_TRUE(WaitForPicture(view, 320, 240, before));
            c.stop(view, profile);
            EXPECT_TRUE(kestrel_test::PollUntil(
                kLimitMs, [&] { return teardowns() > 0; },
                [&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    root.ProcessGarbage();
                }))
                << "no TEARDOWN";
            root.DeleteChildren();
            EXPECT_TRUE(CSurfRTSP::WaitForFinishingViews(kLimitMs));
            root.ProcessGarbage();
        }
    }
}

// A record read again in port mode while the stream plays: the thread
// left on the old record still reads the port's socket, so the view keeps
// that socket, and the new thread reads it only once the old one has
// ended (two readers of one socket would share its packets). A record
// that moves the view to another port binds that one at once.
TEST_F(CameraViewTest, APortModeRecordReadAgainPlaysOnWhenTheOldThreadHasEnded)
{
    CRTSPProfile profile = Profile("rtsp://127.0.0.1/port", "", kProfileCodecVP8, kRtspTransportUdp, 110);
    for (const bool movePort : {false, true}) {
        SCOPED_TRACE(movePort ? "another port" : "the same port");
        const int8_t offset = media_test::PortModeOffset(movePort ? 7 : 3);
        CSurfRTSP* view = Make(media_test::PortModeStyle(offset), profile);
        const int port = kRtspPortModeBase + offset;
        ASSERT_EQ(view->GetRelayPort(), port);
        media_test::PortModeSender sender(port);
        ASSERT_TRUE(sender.Open());
        sender.Announce(view);
        media_test::Vp8Sender first(160, 120);
        auto shows = [&](media_test::PortModeSender& to, media_test::Vp8Sender& vp8, int width) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
            for (int i = 0; std::chrono::steady_clock::now() < limit; ++i) {
                to.Send(vp8.Frame(uint8_t(i), 0));
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                int w = 0;
                if (CRenderObject* object = view->GetRenderObject())
                    object->GetSize(&w, nullptr);
                if (w == width)
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(shows(sender, first, 160));

        const int8_t newOffset = movePort ? int8_t(offset == 127 ? offset - 1 : offset + 1) : offset;
        view->SetStyle(media_test::PortModeStyle(newOffset));
        media_test::InitFromProfile(view, profile);
        const int newPort = kRtspPortModeBase + newOffset;
        EXPECT_EQ(view->GetRelayPort(), newPort);
        EXPECT_TRUE(view->IsPlaying());
        media_test::PortModeSender moved(newPort);
        ASSERT_TRUE(moved.Open());
        moved.Announce(view);
        media_test::Vp8Sender second(96, 64);
        EXPECT_TRUE(shows(moved, second, 96)) << "the new record's stream never showed";
        root.DeleteChildren();
        EXPECT_TRUE(CSurfRTSP::WaitForFinishingViews(kLimitMs));
    }
}

// ---- what a view leaves to its threads ------------------------------------------

// An object left to its thread, whose last member takes until the test
// lets it go to be freed (as a core's picture and decoders take time).
class SlowToFreeShare final : public CRtspThreadShare {
public:
    struct Member {
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
        ~Member()
        {
            entered = true;
            kestrel_test::PollUntil(
                kLimitMs, [this] { return release.load(); }, kestrel_test::PollPause(1));
        }
    };

    SlowToFreeShare() : CRtspThreadShare(kViewId) {}
    ~SlowToFreeShare() override { EndAborts(); }
    void LeaveToThread() { Unlink(false); }
    void AbortWaits() override { ++aborts; }

    std::atomic<int> aborts{0};
    Member member; // destroyed after the destructor's body, as a core's are
};

// The program's end waits for the objects left to threads until all they
// held is freed, and never cuts short the waits of one being destroyed:
// it once returned as a core's destructor began, and a thread then freed
// the core's picture after the statics it needs were gone.
TEST(RtspThreadShare, TheEndWaitsUntilAnObjectLeftToItsThreadIsWhollyFreed)
{
    auto share = std::make_shared<SlowToFreeShare>();
    SlowToFreeShare* object = share.get();
    object->LeaveToThread();
    std::atomic<bool>* entered = &object->member.entered;
    std::atomic<bool>* release = &object->member.release;
    std::atomic<int>* aborts = &object->aborts;
    std::thread thread([mine = std::move(share)]() mutable { mine.reset(); });
    ASSERT_TRUE(kestrel_test::PollUntil(
        kLimitMs, [&] { return entered->load(); }, kestrel_test::PollPause(1)));

    EXPECT_FALSE(CRtspThreadShare::WaitForFinishing(400)) << "the end came while the object was still being freed";
    EXPECT_EQ(aborts->load(), 0) << "a wait was cut short on an object being destroyed";
    *release = true;
    EXPECT_TRUE(CRtspThreadShare::WaitForFinishing(kLimitMs));
    thread.join();
}

} // namespace

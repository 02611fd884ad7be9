// The camera view's "RTSP Playback" thread: one RTSP session after another
// while the view's run bit is set, one kind of session per codec.
#include "tq_media/media/surf_rtsp_playback.h"

#include "tq_media/media/surf_rtsp.h"

#include "tq_comm/morv_stun/turn_stream.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/opengl/render_object.h"
#include "tq_media/h264/h264_decoder.h"
#include "tq_media/jpeg/turbojpeg.h"
#include "tq_media/media/camera_pacer.h"
#include "tq_media/rtsp/depacketizer.h"
#include "tq_media/rtsp/mjpeg_assembler.h"
#include "tq_media/rtsp/rtsp.h"
#include "tq_media/rtsp/sdp.h"
#include "tq_media/rtsp/vp8_assembler.h"
#include "tq_surf/surf_root.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr int kReceiveBytes = 32000;
constexpr int kReceiveBytesTcp = 128000;
constexpr uint32_t kMjpegSilenceMs = 5000;
constexpr uint32_t kH264SilenceMs = 5000;
constexpr uint32_t kVp8SilenceMs = 2000;
constexpr int kMjpegWaitMs = 500;
constexpr int kH264WaitMs = 250;
constexpr int kWaitingPasses = 5;
// A camera asked for a key picture needs a moment to send it (one
// picture interval or a few): asking again sooner only adds to its load.
constexpr uint32_t kKeyFrameRequestGapMs = 1000;
constexpr int kSessionGapMs = 100;
// A bound on the packets queued while pictures wait to be drawn, far above
// what kRtspBehindMs of any camera's stream holds.
constexpr size_t kMaxQueuedBytes = 8u << 20;

const char* CodecName(int kind)
{
    switch (kind) {
    case kProfileCodecMJPEG:
        return "MJPEG";
    case kProfileCodecH264:
        return "H.264";
    case kProfileCodecVP8:
        return "VP8";
    case kProfileCodecH265:
        return "H.265";
    default:
        return "UNKNOWN";
    }
}

// Sleeps in short steps while the run bit stays set, so a stop never
// waits out a retry wait.
void Pause(const std::atomic<uint32_t>& flags, int ms)
{
    for (int waited = 0; waited < ms && (flags.load() & kRtspRun); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The view's rotation code for a VP8 descriptor's flags.
int Vp8Rotation(int flags)
{
    if (flags & kVpxFlagRotate270)
        return 4;
    if (flags & kVpxFlagRotate180)
        return 2;
    if (flags & kVpxFlagRotate90)
        return 3;
    return 0;
}

} // namespace

CRtspPlayback::CRtspPlayback(CRtspViewCore& view) : m_view(view), m_profile(*view.m_profile)
{}

CRtspPlayback::~CRtspPlayback()
{
    Forget();
}

void CRtspPlayback::Run(int codec)
{
    // The previous session's picture goes; the next one makes its own.
    CRenderObject* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_view.m_objectLock);
        std::swap(old, m_view.m_renderObject);
        m_view.m_jpeg.reset();
        if (codec == kProfileCodecH264 || codec == kProfileCodecH265)
            m_view.m_h264.reset();
    }
    if (old != nullptr)
        m_view.ReleaseRenderObject(old);
    if (!Open())
        return;
    Play(codec);
    // A stream that was lost (the camera gone or silent) takes its last
    // picture with it at once (the empty view is drawn), not when the next
    // session, perhaps many seconds of retry waits away, makes its own. A
    // view the controller stopped (the run bit cleared) keeps it.
    if (Running())
        ReleasePicture();
}

void CRtspPlayback::Play(int codec)
{
    // From here on a stop leaves the session to end with its TEARDOWN.
    m_view.m_client.SetPlaying();
    m_view.m_runFlags |= kRtspSessionOpen;
    m_view.m_session = this;
    switch (codec) {
    case kProfileCodecMJPEG:
        RunMjpeg();
        break;
    case kProfileCodecH264:
    case kProfileCodecH265:
        RunH264(codec);
        break;
    case kProfileCodecVP8:
        RunVp8();
        break;
    default:
        break;
    }
    m_view.m_session = nullptr;
    m_view.m_runFlags &= ~(kRtspSessionOpen | kRtspUploadPending);
}

void CRtspPlayback::ReleasePicture()
{
    CRenderObject* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_view.m_objectLock);
        std::swap(old, m_view.m_renderObject);
    }
    if (old == nullptr)
        return;
    m_view.ReleaseRenderObject(old);
    m_view.RequestRedraw();
}

bool CRtspPlayback::Running() const
{
    return m_view.Running();
}

bool CRtspPlayback::Ended()
{
    return Client()->HasEnded();
}

bool CRtspPlayback::Open()
{
    CTURNStream* turn = m_view.m_turnStream;
    if (turn != nullptr && !turn->Init())
        return false;
    const platform::Socket relaySocket = m_view.RelaySocket();
    const bool relay = relaySocket != platform::kNoSocket;
    auto* client = new CRTSP(m_profile.url, m_profile.setupUrl, m_profile.transport, m_profile.user, m_profile.password,
                             relaySocket, relay ? &m_view.m_localEndpoint : nullptr,
                             relay ? &m_view.m_sourceAddress : nullptr, turn, false);
    client->SetReplySilenceMs(int(m_view.m_retry.ReplySilenceMs()));
    m_client = client;
    m_view.m_client.Set(client);
    if (client->IsUrlRefused()) {
        // Not a URL this client can dial: trying again changes nothing
        // until the controller sends another record.
        m_view.m_urlRefused = true;
        Forget();
        return false;
    }
    // Dialled once a stop can reach the client: its look-up and its
    // connect end with the stop.
    if (Running() && client->Dial() && Running() && client->Options() && Running() && client->Describe() && Running() &&
        client->OpenClientPorts() && Running() && client->InitSession())
        return true;
    // A session the camera set up (its SETUP answered with a Session id,
    // or on its way when the stop came) and that will not play (the view
    // stopped it before the PLAY answer, or the camera refused or never
    // answered its PLAY) ends as one in play does: a camera that takes one
    // session at a time would refuse the next until its own time-out.
    client->Teardown();
    DebugTraceError("RTSP: session set-up failed for surf 0x%08X\n", m_view.GetId());
    // A camera without a video stream has none the next time either.
    if (client->HasNoStreamOfItsKind())
        m_view.m_urlRefused = true;
    Forget();
    return false;
}

CRTSP* CRtspPlayback::Client()
{
    return m_client;
}

void CRtspPlayback::Forget()
{
    CRTSP* client = m_view.m_client.Take();
    m_client = nullptr;
    // A try that a silent reply ended lets the next one wait longer.
    if (client != nullptr && client->RepliesFellSilent())
        m_view.m_retry.FellSilent();
    delete client;
}

bool CRtspPlayback::HasRelayedPath() const
{
    return m_view.m_relaySocket || m_view.m_turnStream != nullptr;
}

void CRtspPlayback::EnsureRenderObject()
{
    bool missing;
    {
        std::lock_guard<std::mutex> lock(m_view.m_objectLock);
        missing = m_view.m_renderObject == nullptr;
    }
    if (missing)
        m_view.AllocRenderObjectYUV();
}

void CRtspPlayback::Lost()
{
    m_view.SetInfoText("Stream Lost");
    m_view.ReportActive(false);
}

bool CRtspPlayback::QueueFull() const
{
    return m_queuedBytes >= kMaxQueuedBytes;
}

bool CRtspPlayback::Behind() const
{
    return !m_queue.empty() && GetTickDelta(m_queue.front().tick) >= kRtspBehindMs;
}

void CRtspPlayback::HoldPicture(uint32_t ms)
{
    const uint32_t start = TQGetTickCount();
    for (;;) {
        const uint32_t spent = GetTickDelta(start);
        if (spent >= ms || !Running() || m_packetBytes <= 0 || QueueFull())
            return;
        // What comes meanwhile waits in the queue; the first packet need
        // not end the hold.
        const int n = Client()->Receive(m_scratch.data(), m_packetBytes, int(ms - spent));
        if (n > 0) {
            m_queue.push_back({TQGetTickCount(), std::vector<uint8_t>(m_scratch.begin(), m_scratch.begin() + n)});
            m_queuedBytes += size_t(n);
        } else if (Ended()) {
            return;
        }
    }
}

bool CRtspPlayback::ReadWhileWaiting()
{
    while (m_packetBytes > 0 && !QueueFull() && !Behind()) {
        const int n = Client()->Receive(m_scratch.data(), m_packetBytes, 0);
        if (n <= 0)
            break;
        m_queue.push_back({TQGetTickCount(), std::vector<uint8_t>(m_scratch.begin(), m_scratch.begin() + n)});
        m_queuedBytes += size_t(n);
    }
    return !QueueFull() && !Behind();
}

int CRtspPlayback::NextPacket(uint8_t* buffer, int size, int waitMs)
{
    if (m_queue.empty()) {
        const int n = Client()->Receive(buffer, size, waitMs);
        m_packetTick = TQGetTickCount();
        return n;
    }
    m_packetTick = m_queue.front().tick;
    const std::vector<uint8_t> data = std::move(m_queue.front().data);
    m_queue.pop_front();
    m_queuedBytes -= data.size();
    std::memcpy(buffer, data.data(), data.size());
    return int(data.size());
}

template <typename OnPacket, typename Busy, typename Due>
bool CRtspPlayback::ReceiveLoop(const ReceiveRules& rules, OnPacket&& onPacket, Busy&& busy, Due&& due)
{
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t(rules.bufferBytes)]);
    // Packets queued while a picture waits are read with the same size.
    m_scratch.resize(size_t(rules.bufferBytes));
    m_packetBytes = rules.bufferBytes;
    uint32_t lastData = TQGetTickCount();
    int waitingPasses = 0;
    while ((Running() || busy()) && waitingPasses < kWaitingPasses) {
        if (!Running()) {
            DebugTrace("WARN: Waiting for VPU to recover state\n");
            ++waitingPasses;
        }
        const int limit = due();
        if (limit < -1)
            return false;
        const int n =
            NextPacket(buffer.get(), rules.bufferBytes, limit >= 0 && limit < rules.waitMs ? limit : rules.waitMs);
        if (n <= 0) {
            if (Ended() ||
                ((!rules.relayedPathWaits || !HasRelayedPath()) && GetTickDelta(lastData) > rules.silenceMs)) {
                if (rules.showLost)
                    Lost();
                else
                    m_view.ReportActive(false);
                return false;
            }
            continue;
        }
        lastData = TQGetTickCount();
        if (rules.stopAfterWait && !Running())
            return true;
        m_view.CountBytes(n);
        if (!onPacket(buffer.get(), n))
            return false;
    }
    return true;
}

// ---- Motion JPEG ----

void CRtspPlayback::RunMjpeg()
{
    const ReceiveRules rules{.bufferBytes = m_profile.transport == kRtspTransportTcp ? kReceiveBytesTcp : kReceiveBytes,
                             .waitMs = kMjpegWaitMs,
                             .silenceMs = kMjpegSilenceMs,
                             .relayedPathWaits = false,
                             .showLost = true,
                             .stopAfterWait = true};
    CMjpegAssembler assembler;
    // Each picture goes to the screen at its marker packet, or when the
    // reorder window of a gap before it has passed.
    auto show = [&] {
        while (const CDataPacket* picture = assembler.PopPacket(TQGetTickCount()))
            ShowJpeg(picture->data, size_t(picture->length));
    };
    auto onPacket = [&](const uint8_t* packet, int n) {
        assembler.PushPacket(packet, n, m_packetTick);
        show();
        return true;
    };
    // Pictures held behind a gap go when its wait ends, whether more
    // packets come or not.
    auto due = [&] {
        show();
        return assembler.WaitMs(TQGetTickCount());
    };
    if (ReceiveLoop(
            rules, onPacket, [] { return false; }, due))
        Client()->Teardown();
    std::lock_guard<std::mutex> lock(m_view.m_objectLock);
    m_view.m_jpeg.reset();
}

void CRtspPlayback::ShowJpeg(const uint8_t* picture, size_t length)
{
    CTurboJPEGDecoder* decoder;
    {
        std::lock_guard<std::mutex> lock(m_view.m_objectLock);
        if (!m_view.m_jpeg)
            m_view.m_jpeg = std::make_unique<CTurboJPEGDecoder>(1);
        decoder = m_view.m_jpeg.get();
    }
    YUVFrame frame{};
    // The decoder may write into the render object itself.
    m_view.WaitForShownPicture();
    const int result = decoder->Decode(picture, length, &frame, 1, &m_view, 0);
    if (result == kDecodeUnusable) {
        std::lock_guard<std::mutex> lock(m_view.m_objectLock);
        m_view.m_jpeg.reset();
        return;
    }
    if (result == kDecodeFrame) {
        m_view.OnPicture(&frame);
        return;
    }
    if (result != kDecodeWritten)
        return;
    // The decoder wrote into the render object: its size and crop.
    m_view.m_runFlags |= kRtspUploadPending;
    m_view.RequestPictureRedraw();
    m_view.ReportActive(true);
    m_view.UpdateInfoText();
    m_view.ReportSize(frame.width - frame.cropLeft - frame.cropRight, frame.height - frame.cropTop - frame.cropBottom);
}

// ---- H.264 and H.265 ----

CH264Decoder* CRtspPlayback::OpenH264Decoder(int codec, const SdpVideo& sdp)
{
    {
        // The profile's parameter sets, else the ones the camera announces
        // in its session description (cameras that never send them in band).
        const uint8_t* sets = m_profile.GetBlockLength() != 0 ? m_profile.GetBlock() : sdp.parameterSets.data();
        const size_t setsLength =
            m_profile.GetBlockLength() != 0 ? size_t(m_profile.GetBlockLength()) : sdp.parameterSets.size();
        std::lock_guard<std::mutex> lock(m_view.m_objectLock);
        if (!m_view.m_h264)
            m_view.m_h264 =
                std::make_unique<CH264Decoder>(setsLength != 0 ? sets : nullptr, setsLength, codec, 1, true);
    }
    EnsureRenderObject();
    // Only this thread deletes it, at the session's end.
    return m_view.m_h264.get();
}

void CRtspPlayback::RunH264(int codec)
{
    SdpVideo sdp;
    ParseSdpVideo(Client()->GetSdp(), codec, &sdp);
    CH264Decoder* decoder = OpenH264Decoder(codec, sdp);
    CH264Depacketizer depacketizer(m_profile.payloadType, codec);
    // The decoder takes whole pictures: handed slice by slice, it ends
    // a picture after every slice of a multi-slice stream.
    CAccessUnitAssembler accessUnits;
    m_view.m_runFlags &= ~kRtspFirstPicture;
    const std::string name = CodecName(codec);
    const char* turn = m_view.m_turnStream != nullptr ? "YES" : "NO";
    char text[160];
    std::snprintf(text, sizeof text, "Starting %s decoder = %s TURN = %s", name.c_str(), "Software", turn);
    m_view.SetInfoText(text);
    const bool keyFramesOnly = (m_view.m_playbackStyle.load() & kRtspStyleKeyFramesOnly) != 0;
    int lastResult = kDecodeNone;
    // Pictures that come faster than their timestamps say (a burst of
    // reordered pictures) are held to the timestamps' pace; while one is
    // held nothing more is decoded, so it is always the newest.
    CCameraPacer pacer;
    // Key pictures are asked for only from a camera whose description
    // offers the feedback (RFC 4585 PLI, RFC 5104 FIR), over UDP, where
    // packets can be lost.
    const bool keyFrameRequests = (sdp.pli || sdp.fir) && m_profile.transport == kRtspTransportUdp;
    uint32_t gapsGivenUp = 0;
    uint32_t lastKeyFrameRequest = TQGetTickCount() - kKeyFrameRequestGapMs;
    // When the thread last handed a picture over: what it spends after
    // that on a picture (decoding it, waiting for the view) delays it as
    // much as the network would; what it spent holding the one before
    // does not.
    uint32_t handed = TQGetTickCount();
    const CH264Decoder::PictureCallback show = [&](YUVFrame* frame, int64_t timestamp) {
        // The one before on the screen first: its stand starts there.
        m_view.WaitForShownPicture();
        const uint32_t drawn = m_view.m_lastUploadTick.load();
        if (int32_t(drawn - handed) > 0)
            pacer.Shown(drawn);
        const uint32_t now = TQGetTickCount();
        const uint32_t busySince = int32_t(m_packetTick - handed) > 0 ? m_packetTick : handed;
        const uint32_t ready = m_packetTick + (now - busySince);
        const uint32_t hold = timestamp == CH264Decoder::kNoTimestamp
                                  ? pacer.HoldUntimed()
                                  : pacer.HoldMs(depacketizer.ssrc, uint32_t(timestamp), m_packetTick, ready, now);
        if (hold > 0)
            HoldPicture(hold);
        m_view.OnPicture(frame);
        handed = TQGetTickCount();
        pacer.Shown(handed);
        m_view.m_runFlags |= kRtspFirstPicture;
    };
    auto decode = [&](const uint8_t* data, size_t length, uint32_t timestamp) {
        if (lastResult == kDecodeFailedForGood)
            return;
        lastResult = decoder->DecodeAccessUnit(data, length, timestamp, show);
        if (lastResult == kDecodeFailedForGood) {
            m_view.m_playbackStyle.fetch_or(kRtspStyleDecoderFailed);
            Client()->Teardown();
        }
    };
    // false when the unit was left out (its marker may still have ended a
    // picture).
    auto onUnit = [&](const CDataPacket& unit) {
        const uint8_t header = unit.data[3];
        if (!(m_view.m_runFlags.load() & kRtspFirstPicture)) {
            std::snprintf(text, sizeof text, "%s dec=%s trn=%s drop: %d", name.c_str(), "Software", turn,
                          depacketizer.lost);
            m_view.SetInfoText(text);
        }
        if (depacketizer.IsErrorState()) {
            m_view.m_runFlags &= ~kRtspFirstPicture;
            if (IsIDR(codec, header)) {
                DebugTrace("Depacketizer recovered error state\n");
                depacketizer.ClearErrorState();
            }
        }
        if (keyFramesOnly && !IsIDR(codec, header) && !IsVPS(codec, header) && !IsSPS(codec, header) &&
            !IsPPS(codec, header)) {
            // Left out, but its marker still ends the picture.
            CDataPacket skipped = unit;
            skipped.length = 0;
            accessUnits.Push(skipped, decode);
            return false;
        }
        accessUnits.Push(unit, decode);
        return true;
    };
    // What the depacketizer hands out by now: packets in order, and those
    // that waited behind a gap once its wait has ended. false when the
    // decoder failed for good (it has torn the session down).
    auto drain = [&] {
        while (const CDataPacket* unit = depacketizer.PopPacket(TQGetTickCount())) {
            if (unit->length <= 3) {
                // Nothing to decode, but a marker still ends the picture.
                if (unit->marker) {
                    CDataPacket end = *unit;
                    end.length = 0;
                    accessUnits.Push(end, decode);
                }
                continue;
            }
            if (onUnit(*unit) && lastResult == kDecodeFailedForGood)
                break;
        }
        if (depacketizer.GapsGivenUp() != gapsGivenUp) {
            // A picture was damaged: a key picture mends the ones after it
            // sooner than the camera's next one would, where the camera
            // takes the request; nothing waits for it.
            gapsGivenUp = depacketizer.GapsGivenUp();
            if (keyFrameRequests && GetTickDelta(lastKeyFrameRequest) >= kKeyFrameRequestGapMs) {
                Client()->RequestKeyFrame(sdp.fir && !sdp.pli);
                lastKeyFrameRequest = TQGetTickCount();
            }
        }
        return lastResult != kDecodeFailedForGood;
    };
    auto onPacket = [&](const uint8_t* packet, int n) {
        depacketizer.PushPacket(packet, n, m_packetTick);
        Client()->SetReportState(depacketizer.ssrc, uint32_t(depacketizer.nextSeq < 0 ? 0 : depacketizer.nextSeq));
        return drain();
    };
    // Packets held behind a gap go when its wait ends, whether more come
    // or not.
    auto due = [&] {
        if (!drain())
            return -2;
        return depacketizer.WaitMs(TQGetTickCount());
    };
    const ReceiveRules rules{.bufferBytes = kReceiveBytes,
                             .waitMs = kH264WaitMs,
                             .silenceMs = kH264SilenceMs,
                             .relayedPathWaits = true,
                             .showLost = true,
                             .stopAfterWait = false};
    if (ReceiveLoop(
            rules, onPacket, [&] { return lastResult == kDecodeBusy; }, due))
        Client()->Teardown();
    std::lock_guard<std::mutex> lock(m_view.m_objectLock);
    m_view.m_h264.reset();
}

// ---- VP8 ----

void CRtspPlayback::RunVp8()
{
    vpx_codec_ctx_t codec;
    if (vpx_codec_dec_init(&codec, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK) {
        std::printf("Failed to init vpx codec!\n");
        return;
    }
    EnsureRenderObject();
    CVp8Assembler assembler;
    auto onPacket = [&](const uint8_t* packet, int n) {
        assembler.PushPacket(packet, n);
        if (assembler.flags >= 0)
            m_view.m_vp8Rotation = Vp8Rotation(assembler.flags);
        while (const CDataPacket* frame = assembler.PopPacket()) {
            if (vpx_codec_decode(&codec, frame->data, unsigned(frame->length), nullptr, 0) != VPX_CODEC_OK)
                continue;
            vpx_codec_iter_t iter = nullptr;
            while (vpx_image_t* image = vpx_codec_get_frame(&codec, &iter)) {
                YUVFrame record{};
                record.width = int32_t(image->d_w);
                record.height = int32_t(image->d_h);
                record.y = image->planes[VPX_PLANE_Y];
                record.yStride = image->stride[VPX_PLANE_Y];
                // The view's YUV object takes the record's V slot for the
                // image's U plane and the U slot for its V plane.
                record.v = image->planes[VPX_PLANE_U];
                record.vStride = image->stride[VPX_PLANE_U];
                record.u = image->planes[VPX_PLANE_V];
                record.uStride = image->stride[VPX_PLANE_V];
                // VP8 pictures are BT.601 (the format knows no other);
                // the decoder says when they are full range.
                record.matrix = image->cs == VPX_CS_BT_709 ? kYUVMatrixBT709 : kYUVMatrixBT601;
                record.range = image->range == VPX_CR_FULL_RANGE ? kYUVRangeFull : kYUVRangeLimited;
                m_view.OnPicture(&record);
            }
        }
        return true;
    };
    const ReceiveRules rules{.bufferBytes = kReceiveBytes,
                             .waitMs = kH264WaitMs,
                             .silenceMs = kVp8SilenceMs,
                             .relayedPathWaits = false,
                             .showLost = false,
                             .stopAfterWait = false};
    if (ReceiveLoop(
            rules, onPacket, [] { return false; }, [] { return -1; }))
        Client()->Teardown();
    vpx_codec_destroy(&codec);
}

uint32_t CRtspViewCore::PlaybackThreadProc(void* param)
{
    ThreadStartHook();
    // The thread's own share: the view may go (or leave the core) while it
    // runs.
    std::shared_ptr<CRtspViewCore> self = std::static_pointer_cast<CRtspViewCore>(TakeShare(param));
    self->m_playbackEntered = true;
    const bool begun = self->WaitForPredecessor();
    if (begun)
        self->PlaybackLoop();
    // One that leaves without a session hands its successors on to the
    // thread it waited for.
    self->m_threadEnd->Signal(begun ? nullptr : self->m_busyUntil);
    return 0; // the core goes with the last share
}

bool CRtspViewCore::WaitForPredecessor()
{
    CRtspThreadEnd::WaitWhileRunning(m_busyUntil, [this] { return Running(); });
    std::lock_guard<std::mutex> lock(m_stageLock);
    m_loopDone = !Running();
    return !m_loopDone;
}

bool CRtspViewCore::StaysInLoop()
{
    std::lock_guard<std::mutex> lock(m_stageLock);
    if (m_profile && Running() && !m_urlRefused.load())
        return true;
    m_loopDone = true;
    return false;
}

void CRtspViewCore::PlaybackLoop()
{
    DebugTrace("**** Starting Thread for RTSP: 0x%08X\n", GetId());
    int run = 0;
    while (StaysInLoop()) {
        DebugTrace("Starting RTSP run #%d\n", ++run);
        const int codec = m_profile->codecKind;
        {
            std::lock_guard<std::mutex> lock(m_statsLock);
            m_codecName = CodecName(codec);
        }
        if (codec == 0)
            break;
        const uint32_t picturesBefore = m_pictureMarks.load();
        const uint32_t stopsBefore = m_stops.load();
        if (codec == kProfileCodecMJPEG || codec == kProfileCodecH264 || codec == kProfileCodecH265 ||
            codec == kProfileCodecVP8) {
            CRtspPlayback session(*this);
            session.Run(codec);
            if (m_urlRefused.load())
                break;
        } else {
            Pause(m_runFlags, 50);
        }
        // A session that showed a picture worked; one that did not (set-up
        // refused, nothing came) makes the next wait longer, unless the
        // view stopped it. The reports to the controller stay as they were.
        if (m_pictureMarks.load() != picturesBefore)
            m_retry.Succeeded();
        else if (m_stops.load() == stopsBefore)
            m_retry.Failed();
        if (Running()) {
            const uint32_t wait = m_retry.WaitMs(kSessionGapMs);
            if (wait > kSessionGapMs)
                DebugTrace("RTSP: %d failed sessions; next in %u ms\n", m_retry.Failures(), wait);
            Pause(m_runFlags, int(wait));
        }
    }
    {
        // Left for good: a view that sets the run bit again from now on
        // starts another thread (Resume).
        std::lock_guard<std::mutex> lock(m_stageLock);
        m_loopDone = true;
    }
    // The next start opens a fresh path through the STUN thread (the
    // shell's side closes the socket: it is read there without a lock).
    if ((m_playbackStyle.load() & kRtspStyleRelayedPath) && m_turnStream == nullptr)
        m_pathSpent = true;
    DebugTrace("**** Thread Complete for RTSP: 0x%08X\n", GetId());
}

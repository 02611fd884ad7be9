/*
 * Encodes camera frames as VP8 with libvpx and sends each result as a series of packets. Encode
 * drives everything: it drops an encoder of the wrong size, applies a changed rate, sets up a new
 * encoder if there is none, copies the planes, encodes, and passes the output through CutVP8Frame
 * to the sink. SetBitrate and RequestKeyFrame only store atomics that Encode picks up at its next
 * call, so other threads never touch libvpx state.
 */
#include "tq_media/media/vpx_encoder.h"

#include <algorithm>
#include <cstring>

#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"

extern "C" {
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>
}

namespace {

constexpr unsigned kKeyFrameDistance = 300;
constexpr unsigned kKeyFrameDistanceWide = 1000;
constexpr int kWideFrom = 640;

// The lower bound turns a request of 0 or less into 1 kbit/s; 5000 becomes 2000.
int Capped(int kbps)
{
    return std::clamp(kbps, 1, kVP8MaxKbps);
}

// Bit 0 stays clear for the last-chunk mark. An angle not listed is sent as unrotated.
uint8_t RotationBits(int rotation)
{
    switch (rotation) {
    case 90:
        return 0x2;
    case 180:
        return 0x4;
    case 270:
        return 0x8;
    default:
        return 0;
    }
}

} // namespace

// A frame of 3000 bytes goes out as chunks of 1288, 1288 and 424 bytes at offsets 0, 1288 and
// 2576, the third one marked as last. An empty frame sends nothing.
void CutVP8Frame(const uint8_t* data, size_t size, uint16_t frameNumber, uint32_t timestamp, int rotation,
                 const std::function<void(const uint8_t*, int)>& send)
{
    // One buffer serves all chunks, so send must be done with the bytes, or have copied them, when
    // it returns.
    uint8_t packet[kVP8HeaderBytes + kVP8ChunkBytes];
    for (size_t offset = 0; offset < size; offset += kVP8ChunkBytes) {
        const size_t n = std::min<size_t>(kVP8ChunkBytes, size - offset);
        // Also provides the zeros for the fields not written below: the sequence number, the
        // second half of the SSRC and the three closing bytes.
        std::memset(packet, 0, kVP8HeaderBytes);
        packet[0] = 0x80;
        packet[1] = kVP8PayloadType;
        tqbytes::PutBE32(packet + 4, timestamp);
        packet[8] = 0xFF;
        packet[9] = 0xFF;
        tqbytes::PutLE16(packet + 12, frameNumber);
        tqbytes::PutLE16(packet + 14, uint16_t(n));
        tqbytes::PutLE32(packet + 16, uint32_t(offset));
        packet[20] = uint8_t(RotationBits(rotation) | (offset + n == size ? 0x1 : 0));
        std::memcpy(packet + kVP8HeaderBytes, data + offset, n);
        send(packet, int(kVP8HeaderBytes + n));
    }
}

// The two flags record what libvpx has allocated, so that TearDown releases just that, even after
// a set-up that stopped halfway.
struct CVideoEncoderVPX::Codec {
    vpx_codec_ctx_t ctx{};
    vpx_codec_enc_cfg_t cfg{};
    vpx_image_t image{};
    bool ctxOpen = false;
    bool imageOpen = false;
};

// Both rates start equal, so the first Encode sees no rate change.
CVideoEncoderVPX::CVideoEncoderVPX(int kbps, CVideoPacketSink* sink)
    : m_sink(sink), m_codec(std::make_unique<Codec>()), m_applied(Capped(kbps)), m_requested(Capped(kbps))
{}

CVideoEncoderVPX::~CVideoEncoderVPX()
{
    TearDown();
}

void CVideoEncoderVPX::SetBitrate(int kbps)
{
    m_requested = Capped(kbps);
}

int CVideoEncoderVPX::GetAppliedBitrate() const
{
    // The configuration is filled in by SetUp; before that only m_applied holds the rate.
    return m_initialized ? int(m_codec->cfg.rc_target_bitrate) : m_applied;
}

int CVideoEncoderVPX::GetKeyFrameMaxDistance() const
{
    return m_initialized ? int(m_codec->cfg.kf_max_dist) : 0;
}

// Can be called in any state, also twice in a row. m_frameNumber is left alone, so frame numbers
// run on across a new encoder, while the time stamps restart because SetUp sets m_created again.
void CVideoEncoderVPX::TearDown()
{
    if (m_codec->imageOpen)
        vpx_img_free(&m_codec->image);
    if (m_codec->ctxOpen)
        vpx_codec_destroy(&m_codec->ctx);
    m_codec->imageOpen = m_codec->ctxOpen = false;
    m_initialized = false;
}

bool CVideoEncoderVPX::SetUp(int width, int height)
{
    Codec& c = *m_codec;
    vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &c.cfg, 0);
    c.cfg.g_w = unsigned(width);
    c.cfg.g_h = unsigned(height);
    c.cfg.kf_mode = VPX_KF_AUTO;
    c.cfg.kf_max_dist = width >= kWideFrom ? kKeyFrameDistanceWide : kKeyFrameDistance;
    c.cfg.rc_target_bitrate = unsigned(m_applied);
    c.cfg.g_pass = VPX_RC_ONE_PASS;
    c.cfg.g_timebase.num = 1;
    // Encode gives each frame a duration of one unit, so the rate control budgets for 30 frames a
    // second whatever the camera delivers: at 2000 kbit/s about 8.3 KB a frame.
    c.cfg.g_timebase.den = 30;
    c.cfg.rc_end_usage = VPX_CBR;
    c.cfg.rc_undershoot_pct = 95;
    c.cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    // Without lookahead a frame's output comes from its own encode call, so the frame number, time
    // stamp and rotation put on the packets belong to it.
    c.cfg.g_lag_in_frames = 0;
    const vpx_codec_err_t result = vpx_codec_enc_init(&c.ctx, vpx_codec_vp8_cx(), &c.cfg, 0);
    if (result != VPX_CODEC_OK) {
        DebugTraceError("ERROR: Could not init encoder (%d)\n", int(result));
        return false;
    }
    c.ctxOpen = true;
    if (vpx_img_alloc(&c.image, VPX_IMG_FMT_I420, unsigned(width), unsigned(height), 1) == nullptr) {
        DebugTraceError("ERROR: Could not alloc image\n");
        // The context is already open here and must be closed again; m_initialized stays false, so
        // the next frame tries a fresh set-up.
        TearDown();
        return false;
    }
    c.imageOpen = true;
    m_width = width;
    m_height = height;
    m_created = TQGetTickCount();
    m_initialized = true;
    ++m_setUps;
    return true;
}

int CVideoEncoderVPX::Encode(const CameraFrame* frame)
{
    if (frame == nullptr || frame->width <= 0 || frame->height <= 0 || frame->planes[0] == nullptr ||
        frame->planes[1] == nullptr || frame->planes[2] == nullptr)
        return 0;
    Codec& c = *m_codec;
    // Has to come before the copy below, which fills an image allocated for the old size.
    if (m_initialized && (frame->width != m_width || frame->height != m_height))
        TearDown();
    const int requested = m_requested.load();
    if (requested != m_applied) {
        m_applied = requested;
        if (m_initialized) {
            // In place: the stream goes on without a forced key frame.
            c.cfg.rc_target_bitrate = unsigned(m_applied);
            if (vpx_codec_enc_config_set(&c.ctx, &c.cfg) != VPX_CODEC_OK) {
                DebugTraceError("vp8: rate %d kbit/s not taken; encoder made again\n", m_applied);
                TearDown();
            }
        }
    }
    if (!m_initialized && frame->width >= kWideFrom) {
        // A new stream of a wide camera starts at the highest target; the
        // client's rate changes and QoS steps (SetBitrate) move it from
        // there as for any camera. A rate asked for meanwhile stays asked.
        int asked = requested;
        // Without this the next frame would find the old request, say 800, differing from the
        // applied 2000 and step straight back down. If another thread has stored 500 since the
        // load above, the exchange fails and the next frame applies 500.
        m_requested.compare_exchange_strong(asked, kVP8MaxKbps);
        m_applied = kVP8MaxKbps;
    }
    if (!m_initialized && !SetUp(frame->width, frame->height))
        return 0;

    const uint32_t timestamp = GetTickDelta(m_created);
    const int w = frame->width;
    const int h = frame->height;
    // Rounded up for odd sizes: a width of 641 has 321 chroma samples a row.
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    // Copied row by row because the libvpx image's stride may exceed the width, while the source
    // rows are packed.
    auto copy = [](uint8_t* to, int stride, const uint8_t* from, int width, int rows) {
        for (int y = 0; y < rows; ++y)
            std::memcpy(to + size_t(y) * size_t(stride), from + size_t(y) * size_t(width), size_t(width));
    };
    copy(c.image.planes[VPX_PLANE_Y], c.image.stride[VPX_PLANE_Y], frame->planes[0], w, h);
    copy(c.image.planes[VPX_PLANE_U], c.image.stride[VPX_PLANE_U], frame->planes[1], cw, ch);
    copy(c.image.planes[VPX_PLANE_V], c.image.stride[VPX_PLANE_V], frame->planes[2], cw, ch);
    // Read and cleared in one step, so a request arriving during the encode stays set for the next
    // frame.
    const bool key = m_keyFrameWanted.exchange(false);
    if (vpx_codec_encode(&c.ctx, &c.image, m_frameNumber, 1, key ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME) !=
        VPX_CODEC_OK) {
        DebugTraceError("ERROR Encoding\n");
        if (key)
            m_keyFrameWanted = true; // still owed
        return 0;
    }
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&c.ctx, &iter)) {
        // The encoder can also return packets that are not picture data, such as statistics.
        if (pkt->kind != VPX_CODEC_CX_FRAME_PKT)
            continue;
        CutVP8Frame(static_cast<const uint8_t*>(pkt->data.frame.buf), pkt->data.frame.sz, m_frameNumber, timestamp,
                    frame->rotation, [this, timestamp](const uint8_t* packet, int length) {
                        if (m_sink != nullptr)
                            m_sink->SendVideoPacket(packet, length, timestamp, kVP8PacketKind);
                    });
    }
    // Reached only after a successful encode, so a failed frame uses up no number.
    ++m_frameNumber;
    return 1;
}

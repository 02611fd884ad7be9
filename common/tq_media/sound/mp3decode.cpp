/*
 * Turns an MP3 clip held in memory into mono 16-bit samples through FFmpeg's send and receive
 * calls. Open must succeed first; DecodeClip then sends the clip packet by packet, and Drain
 * passes each frame that is ready through the shared m_pcm buffer to the sink. The sink must use
 * or copy the samples before it returns, as the next frame overwrites them.
 */
#include "tq_media/sound/mp3decode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tq_core/util/tqtrace.h"
#include "tq_media/sound/mp3frame.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// A packet is one frame when the bytes start with a frame header, else at
// most this much (the decoder finds its way to the next frame header).
constexpr size_t kMaxPacketBytes = 4096;

int16_t FloatToS16(float x)
{
    // Clamping comes before the cast, since converting an out-of-range float is undefined: 1.5
    // scales to about 49150 and becomes 32767.
    float v = std::nearbyint(x * 32767.0f);
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

// The first channel of a decoded frame as 16-bit samples.
size_t FirstChannelToS16(const AVFrame* f, std::vector<int16_t>* out)
{
    size_t n = static_cast<size_t>(std::max(f->nb_samples, 0));
    // Planar data keeps the first channel in its own plane; interleaved stereo gives step 2, so
    // float sample 3 starts at byte 24.
    size_t step = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format))
                      ? 1
                      : static_cast<size_t>(std::max(f->ch_layout.nb_channels, 1));
    out->resize(n);
    const uint8_t* p = f->data[0];
    int16_t* o = out->data();
    switch (f->format) {
    case AV_SAMPLE_FMT_FLTP:
    case AV_SAMPLE_FMT_FLT:
        for (size_t i = 0; i < n; ++i) {
            float x;
            std::memcpy(&x, p + i * step * 4, 4);
            o[i] = FloatToS16(x);
        }
        break;
    case AV_SAMPLE_FMT_S16P:
    case AV_SAMPLE_FMT_S16:
        for (size_t i = 0; i < n; ++i)
            std::memcpy(&o[i], p + i * step * 2, 2);
        break;
    case AV_SAMPLE_FMT_S32P:
    case AV_SAMPLE_FMT_S32:
        for (size_t i = 0; i < n; ++i) {
            int32_t x;
            std::memcpy(&x, p + i * step * 4, 4);
            o[i] = static_cast<int16_t>(x >> 16);
        }
        break;
    default:
        // A format not handled above plays as silence of the same length.
        std::fill(o, o + n, int16_t(0));
        break;
    }
    return n;
}

} // namespace

CMp3Decoder::~CMp3Decoder()
{
    // Each FFmpeg call accepts a null pointer, so this also cleans up after an Open that failed
    // halfway or never ran.
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_ctx);
}

bool CMp3Decoder::Open()
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
    if (codec == nullptr) {
        DebugTraceError("Error: MP3 codec not found\n");
        return false;
    }
    m_ctx = avcodec_alloc_context3(codec);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (m_ctx == nullptr || m_packet == nullptr || m_frame == nullptr) {
        DebugTraceError("Error: Could not create ctx\n");
        return false;
    }
    if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
        DebugTraceError("Error: Could not open codec\n");
        return false;
    }
    return true;
}

size_t CMp3Decoder::ID3Size(const uint8_t* b, size_t n)
{
    // Bytes 6-9: four 7-bit groups of the tag size, then the 10-byte header.
    if (n < 10 || std::memcmp(b, "ID3", 3) != 0)
        return 0;
    // Size bytes 0, 0, 2, 1 give 2 x 128 + 1 = 257, so 267 with the header.
    return ((size_t(b[6]) & 0x7F) << 21 | (size_t(b[7]) & 0x7F) << 14 | (size_t(b[8]) & 0x7F) << 7 |
            (size_t(b[9]) & 0x7F)) +
           10;
}

bool CMp3Decoder::Drain(const Sink& sink)
{
    while (avcodec_receive_frame(m_ctx, m_frame) == 0) {
        size_t n = FirstChannelToS16(m_frame, &m_pcm);
        int rate = m_frame->sample_rate;
        // Unreferencing resets the frame's fields, so the samples and rate are taken first.
        av_frame_unref(m_frame);
        if (!sink(m_pcm.data(), n, rate))
            return false;
    }
    return true;
}

bool CMp3Decoder::DecodeClip(const uint8_t* bytes, size_t length, const Sink& sink, const Go& go)
{
    if (m_ctx == nullptr)
        return false;
    size_t pos = ID3Size(bytes, length);
    if (pos > length)
        return false;
    // Drops what the last clip left and ends the drained state, in which the decoder would refuse
    // new packets.
    avcodec_flush_buffers(m_ctx);
    while (pos < length && go()) {
        size_t n = std::min(length - pos, kMaxPacketBytes);
        // Fewer than four bytes cannot hold the header that MP3FrameLength reads.
        if (length - pos >= 4) {
            int frame = MP3FrameLength(bytes + pos);
            if (frame > 0 && static_cast<size_t>(frame) < n)
                n = static_cast<size_t>(frame);
        }
        // The packet points into the clip: FFmpeg copies an unowned packet
        // into a padded buffer of its own.
        m_packet->data = const_cast<uint8_t*>(bytes + pos);
        m_packet->size = static_cast<int>(n);
        int sent = avcodec_send_packet(m_ctx, m_packet);
        av_packet_unref(m_packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            DebugTraceError("Error Decoding MP3\n");
            return false;
        }
        if (!Drain(sink))
            return true;
        pos += n;
    }
    // A stop requested during the loop also skips the held-back frame.
    if (go()) {
        // The decoder keeps the last frame until it is drained.
        avcodec_send_packet(m_ctx, nullptr);
        Drain(sink);
    }
    return true;
}

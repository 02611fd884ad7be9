// The "MP3 Playback" thread of the audio player: the controller's clips,
// decoded with FFmpeg's MP3 decoder and played as mono 16-bit PCM.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "tq_sound/caplayer.h"
#include "tq_sound/mp3frame.h"
#include "tq_util/tqtrace.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// A packet is one frame when the bytes start with a frame header, else at
// most this much (the decoder finds its way to the next frame header).
constexpr size_t kMaxPacketBytes = 4096;
// The thread keeps this few blocks ahead of the card, so that a removed
// clip goes quiet quickly.
constexpr int kBlocksAhead = 4;
constexpr int kThrottleStepMs = 10;
constexpr int kThrottleSteps = 100;
// The longest a finished clip's tail (at most kBlocksAhead frames of 1152
// samples, 0.6 s at 8,000 Hz) is waited for before the output stops.
constexpr uint32_t kDrainMaxMs = 3000;

// Bytes 6-9 of an ID3v2 header: four 7-bit groups of the tag size.
size_t ID3Size(const uint8_t* b, size_t n)
{
    if (n < 10 || std::memcmp(b, "ID3", 3) != 0)
        return 0;
    return ((size_t(b[6]) & 0x7F) << 21 | (size_t(b[7]) & 0x7F) << 14 | (size_t(b[8]) & 0x7F) << 7 |
            (size_t(b[9]) & 0x7F)) +
           10;
}

int16_t FloatToS16(float x)
{
    float v = std::nearbyint(x * 32767.0f);
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

// The first channel of a decoded frame as 16-bit samples, clamped (the
// float decoder's output may pass full scale); returns the sample count.
size_t FirstChannelToS16(const AVFrame* f, std::vector<int16_t>* out)
{
    size_t n = static_cast<size_t>(std::max(f->nb_samples, 0));
    size_t step = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format))
                      ? 1
                      : static_cast<size_t>(std::max(f->ch_layout.nb_channels, 1));
    out->resize(n);
    const uint8_t* p = f->data[0];
    for (size_t i = 0; i < n; ++i) {
        size_t at = i * step;
        switch (f->format) {
        case AV_SAMPLE_FMT_FLTP:
        case AV_SAMPLE_FMT_FLT: {
            float x;
            std::memcpy(&x, p + at * 4, 4);
            (*out)[i] = FloatToS16(x);
            break;
        }
        case AV_SAMPLE_FMT_S16P:
        case AV_SAMPLE_FMT_S16:
            std::memcpy(&(*out)[i], p + at * 2, 2);
            break;
        case AV_SAMPLE_FMT_S32P:
        case AV_SAMPLE_FMT_S32: {
            int32_t x;
            std::memcpy(&x, p + at * 4, 4);
            (*out)[i] = static_cast<int16_t>(x >> 16);
            break;
        }
        default:
            (*out)[i] = 0;
            break;
        }
    }
    return n;
}

} // namespace

struct Mp3Decoder {
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    std::vector<int16_t> pcm;

    ~Mp3Decoder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
    }
    bool Open()
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
        if (codec == nullptr) {
            DebugTraceError("Error: MP3 codec not found\n");
            return false;
        }
        ctx = avcodec_alloc_context3(codec);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (ctx == nullptr || packet == nullptr || frame == nullptr) {
            DebugTraceError("Error: Could not create ctx\n");
            return false;
        }
        if (avcodec_open2(ctx, codec, nullptr) < 0) {
            DebugTraceError("Error: Could not open codec\n");
            return false;
        }
        return true;
    }
};

uint32_t CClientAudioPlayer::ClipThreadLoop()
{
    Mp3Decoder decoder;
    bool ok = decoder.Open();
    for (;;) {
        Clip clip;
        {
            std::lock_guard<std::mutex> lock(m_clipLock);
            if (m_clips.empty() || m_quit || !ok) {
                // Decided under the queue lock, so that QueueClip either
                // finds the thread running or starts a new one.
                m_clips.clear();
                m_clipThreadRunning = false;
                return 0;
            }
            clip = std::move(m_clips.front());
            m_clips.pop_front();
        }
        PlayClip(decoder, clip);
        CTQMSG done(0, kAudioClipDoneCode, 0, 1);
        done.PutU32(clip.reportValue);
        done.PutU32(clip.clipId);
        Send(done);
    }
}

void CClientAudioPlayer::PlayClip(Mp3Decoder& d, const Clip& clip)
{
    const uint8_t* bytes = clip.bytes.data();
    size_t length = clip.bytes.size();
    size_t pos = ID3Size(bytes, length);
    if (pos > length)
        return;
    m_decodingId = clip.clipId;
    avcodec_flush_buffers(d.ctx);
    bool opened = false;
    int rate = 0;

    auto playFrames = [&]() {
        while (avcodec_receive_frame(d.ctx, d.frame) == 0) {
            if (m_decodingId != int64_t(clip.clipId))
                break;
            if (!opened || d.frame->sample_rate != rate) {
                rate = d.frame->sample_rate;
                opened = OpenOutput(MakePcmFormat(1, rate, 16), 100, 0, 0, false) == 1;
            }
            size_t n = FirstChannelToS16(d.frame, &d.pcm);
            Write(reinterpret_cast<const uint8_t*>(d.pcm.data()), n * 2);
            for (int i = 0; i < kThrottleSteps && !m_quit && GetQueuedCount() > kBlocksAhead; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(kThrottleStepMs));
        }
    };

    while (pos < length && m_decodingId == int64_t(clip.clipId) && !m_quit) {
        size_t n = std::min(length - pos, kMaxPacketBytes);
        if (length - pos >= 4) {
            int frame = MP3FrameLength(bytes + pos);
            if (frame > 0 && static_cast<size_t>(frame) < n)
                n = static_cast<size_t>(frame);
        }
        // The packet points into the clip: FFmpeg copies an unowned packet
        // into a padded buffer of its own.
        d.packet->data = const_cast<uint8_t*>(bytes + pos);
        d.packet->size = static_cast<int>(n);
        int sent = avcodec_send_packet(d.ctx, d.packet);
        av_packet_unref(d.packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            DebugTraceError("Error Decoding MP3\n");
            break;
        }
        playFrames();
        pos += n;
    }
    if (m_decodingId == int64_t(clip.clipId) && !m_quit) {
        // The decoder keeps the last frame until it is drained.
        avcodec_send_packet(d.ctx, nullptr);
        playFrames();
        // The clip's tail is still at the card: let it play out before
        // the output stops, as a stop drops what is queued.
        for (uint32_t waited = 0;
             waited < kDrainMaxMs && !m_quit && m_decodingId == int64_t(clip.clipId) && GetQueuedCount() > 0;
             waited += kThrottleStepMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(kThrottleStepMs));
    }
    m_decodingId = -1;
    StopOutput();
}

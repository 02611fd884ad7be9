#include "tq_media/sound/audio_codecs.h"

#include <opus/opus.h>
extern "C" {
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_media/rtsp/rtsp_profile.h"
#include "tq_media/sound/g711.h"

COpusDecoder::COpusDecoder()
{
    int error = OPUS_OK;
    m_decoder = opus_decoder_create(kVoiceRate, 1, &error);
    if (error != OPUS_OK) {
        DebugTraceError("Opus decoder: %s\n", opus_strerror(error));
        m_decoder = nullptr;
    }
    m_secondStart = TQGetTickCount();
}

COpusDecoder::~COpusDecoder()
{
    if (m_decoder != nullptr)
        opus_decoder_destroy(m_decoder);
}

int COpusDecoder::Decode(const uint8_t* payload, size_t bytes, int16_t* out, size_t capacity)
{
    if (m_decoder == nullptr || capacity == 0)
        return -1;
    // Opus takes its lengths as int; a datagram never comes near.
    const int n = opus_decode(m_decoder, bytes > 0 ? payload : nullptr, int(std::min<size_t>(bytes, 0x7FFF)), out,
                              int(std::min<size_t>(capacity, 0x7FFF)), 0);
    if (n > 0) {
        m_samples += uint64_t(n);
        m_bytes += bytes;
    }
    const uint32_t elapsed = GetTickDelta(m_secondStart);
    if (elapsed >= 1000) {
        DebugTrace("0x%08X Opus Decode %d Hz (%d)kbps\n", unsigned(uintptr_t(this)), int(m_samples * 1000 / elapsed),
                   int(m_bytes * 8 / elapsed));
        m_secondStart = TQGetTickCount();
        m_samples = 0;
        m_bytes = 0;
    }
    return n;
}

int COpusDecoder::Samples(const uint8_t* payload, size_t bytes) const
{
    if (bytes == 0)
        return -1;
    const int n = opus_packet_get_nb_samples(payload, int(std::min<size_t>(bytes, 0x7FFF)), kVoiceRate);
    return n > 0 ? n : -1;
}

int COpusDecoder::Conceal(int16_t* out, size_t samples)
{
    constexpr size_t kStep = kVoiceRate / 400; // 2.5 ms
    samples = std::min<size_t>(samples, 0x7FFF);
    samples -= samples % kStep;
    if (m_decoder == nullptr || samples == 0)
        return 0;
    const int n = opus_decode(m_decoder, nullptr, 0, out, int(samples), 0);
    return n > 0 ? n : 0;
}

int COpusDecoder::Recover(const uint8_t* next, size_t bytes, int16_t* out, size_t samples)
{
    constexpr size_t kStep = kVoiceRate / 400;
    samples = std::min<size_t>(samples, 0x7FFF);
    samples -= samples % kStep;
    if (m_decoder == nullptr || samples == 0)
        return 0;
    if (next == nullptr || bytes == 0)
        return Conceal(out, samples);
    // Without a copy of the lost frame in the packet Opus conceals.
    const int n = opus_decode(m_decoder, next, int(std::min<size_t>(bytes, 0x7FFF)), out, int(samples), 1);
    return n > 0 ? n : Conceal(out, samples);
}

int CAudioDecoder::Samples(const uint8_t*, size_t) const
{
    return -1;
}

void CAudioDecoder::Keep(const int16_t* samples, size_t count)
{
    if (count == 0)
        return;
    const size_t n = std::min(count, kKeptSamples);
    if (n < kMinKeptSamples) {
        // The end of what was kept, then this packet.
        const size_t old = std::min(m_keptCount, kMinKeptSamples - n);
        std::memmove(m_kept, m_kept + (m_keptCount - old), old * sizeof(int16_t));
        std::memcpy(m_kept + old, samples + (count - n), n * sizeof(int16_t));
        m_keptCount = old + n;
    } else {
        std::memcpy(m_kept, samples + (count - n), n * sizeof(int16_t));
        m_keptCount = n;
    }
    m_concealed = 0;
}

int CAudioDecoder::Conceal(int16_t* out, size_t samples)
{
    if (m_keptCount == 0) {
        std::fill(out, out + samples, int16_t(0));
        return int(samples);
    }
    // A burst fades: the first packet lost at full level, each further
    // one at half the one before (after fifteen, silence).
    const int shift = std::min(m_concealed, 15);
    ++m_concealed;
    for (size_t i = 0; i < samples; ++i)
        out[i] = int16_t(m_kept[i % m_keptCount] / (1 << shift));
    return int(samples);
}

int CAudioDecoder::Recover(const uint8_t*, size_t, int16_t* out, size_t samples)
{
    return Conceal(out, samples);
}

int16_t CG711Decoder::Expand(uint8_t code) const
{
    return ULawToLinear(code);
}

int16_t CALAWDecoder::Expand(uint8_t code) const
{
    return ALawToLinear(code);
}

int CG711Decoder::Decode(const uint8_t* payload, size_t bytes, int16_t* out, size_t capacity)
{
    if (!m_upsample) {
        const size_t n = std::min(bytes, capacity);
        for (size_t i = 0; i < n; ++i)
            out[i] = Expand(payload[i]);
        Keep(out, n);
        return int(n);
    }
    // 8 kHz: every sample becomes two, so the input is limited to half the
    // room.
    const size_t n = std::min(bytes, capacity / 2);
    for (size_t i = 0; i < n; ++i) {
        const int16_t s = Expand(payload[i]);
        out[2 * i] = int16_t((int32_t(s) + int32_t(m_previous)) / 2);
        out[2 * i + 1] = s;
        m_previous = s;
    }
    Keep(out, 2 * n);
    return int(2 * n);
}

int CG711Decoder::Samples(const uint8_t*, size_t bytes) const
{
    return int(std::min<size_t>(m_upsample ? 2 * bytes : bytes, INT32_MAX));
}

int CPCMDecoder::Samples(const uint8_t*, size_t bytes) const
{
    return int(std::min<size_t>(bytes / 2, INT32_MAX));
}

int CPCMDecoder::Decode(const uint8_t* payload, size_t bytes, int16_t* out, size_t capacity)
{
    const size_t n = std::min(bytes / 2, capacity);
    std::memcpy(out, payload, n * 2);
    Keep(out, n);
    return int(n);
}

CL16Decoder::CL16Decoder(int rate, int channels) : m_rate(rate), m_channels(channels)
{
    if (rate < kL16MinRate || rate > kL16MaxRate || channels < 1 || channels > kL16MaxChannels)
        return;
    if (rate != kVoiceRate) {
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        if (swr_alloc_set_opts2(&m_resampler, &mono, AV_SAMPLE_FMT_S16, kVoiceRate, &mono, AV_SAMPLE_FMT_S16, rate, 0,
                                nullptr) < 0 ||
            swr_init(m_resampler) < 0) {
            swr_free(&m_resampler);
            return;
        }
    }
    m_valid = true;
}

CL16Decoder::~CL16Decoder()
{
    swr_free(&m_resampler);
}

int CL16Decoder::Decode(const uint8_t* payload, size_t bytes, int16_t* out, size_t capacity)
{
    if (!m_valid)
        return -1;
    const size_t frameBytes = size_t(m_channels) * 2;
    size_t frames = std::min<size_t>(bytes / frameBytes, 0x7FFFFFFF);
    // No more input than the output has room for once resampled, what the
    // resampler holds back from the packets before included.
    if (m_resampler == nullptr) {
        frames = std::min(frames, capacity);
    } else {
        for (int tries = 0; tries < 4 && frames > 0; ++tries) {
            const int64_t made = swr_get_out_samples(m_resampler, int(frames));
            if (made >= 0 && uint64_t(made) <= capacity)
                break;
            const uint64_t over = made < 0 ? frames : uint64_t(made) - capacity;
            const uint64_t less = over * uint64_t(m_rate) / kVoiceRate + 1;
            frames = less < frames ? frames - size_t(less) : 0;
        }
    }
    if (frames == 0)
        return 0;
    int16_t* mono = out;
    if (m_resampler != nullptr) {
        m_mono.resize(frames);
        mono = m_mono.data();
    }
    for (size_t i = 0; i < frames; ++i) {
        const uint8_t* frame = payload + i * frameBytes;
        int32_t sum = 0;
        for (int c = 0; c < m_channels; ++c)
            sum += int16_t(uint16_t(frame[2 * c] << 8 | frame[2 * c + 1]));
        mono[i] = int16_t(sum / m_channels);
    }
    int n = int(frames);
    if (m_resampler != nullptr) {
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(mono)};
        uint8_t* to[1] = {reinterpret_cast<uint8_t*>(out)};
        n = swr_convert(m_resampler, to, int(std::min<size_t>(capacity, 0x7FFF)), in, int(frames));
        if (n < 0)
            return n;
    }
    Keep(out, size_t(n));
    return n;
}

int CL16Decoder::Samples(const uint8_t*, size_t bytes) const
{
    if (!m_valid)
        return -1;
    const size_t frames = std::min<size_t>(bytes / (size_t(m_channels) * 2), 0x7FFFFFFF);
    if (m_resampler == nullptr)
        return int(frames);
    const int64_t out = swr_get_out_samples(m_resampler, int(frames));
    return out >= 0 ? int(std::min<int64_t>(out, INT32_MAX)) : -1;
}

std::unique_ptr<CAudioDecoder> MakeL16Decoder(int rate, int channels)
{
    auto decoder = std::make_unique<CL16Decoder>(rate, channels);
    if (!decoder->IsValid())
        return nullptr;
    return decoder;
}

std::unique_ptr<CAudioDecoder> MakeAudioDecoder(int codecKind, int rateSelector)
{
    switch (codecKind) {
    case kProfileCodecOpus: {
        auto opus = std::make_unique<COpusDecoder>();
        if (!opus->IsValid())
            return nullptr;
        return opus;
    }
    case kProfileCodecMuLaw:
        return std::make_unique<CG711Decoder>(rateSelector);
    case kProfileCodecALaw:
        return std::make_unique<CALAWDecoder>(rateSelector);
    case kProfileCodecPCM16:
        return std::make_unique<CPCMDecoder>();
    default:
        return nullptr;
    }
}

COpusEncoder::COpusEncoder()
{
    int error = OPUS_OK;
    m_encoder = opus_encoder_create(kVoiceRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (error != OPUS_OK) {
        DebugTraceError("Opus encoder: %s\n", opus_strerror(error));
        m_encoder = nullptr;
        return;
    }
    opus_encoder_ctl(m_encoder, OPUS_SET_COMPLEXITY(4));
}

COpusEncoder::~COpusEncoder()
{
    if (m_encoder != nullptr)
        opus_encoder_destroy(m_encoder);
}

int COpusEncoder::Encode(const int16_t* samples, int count, uint8_t* out, int capacity)
{
    if (m_encoder == nullptr || count <= 0 || capacity <= 0)
        return 0;
    const int n = opus_encode(m_encoder, samples, count, out, capacity);
    if (n < 0) {
        DebugTraceError("Opus encode: %s\n", opus_strerror(n));
        return 0;
    }
    return n;
}

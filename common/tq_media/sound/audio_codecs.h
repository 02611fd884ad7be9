// Packet decoders and the encoder of the two-way audio: Opus, G.711 mu-law
// and A-law, raw 16-bit PCM, and a camera's L16. Everything is 16-bit
// mono; Opus runs at 16000 Hz.
//
// A decoder turns one RTP payload into samples; its state (Opus's, the
// G.711 upsampler's previous sample, the last packet for concealment)
// carries from packet to packet, so one decoder serves one stream. It also
// makes the samples of a packet that was lost, so that a loss is never
// heard as a gap of silence. Decoders never fail loudly: a bad payload
// gives a negative count (Opus) or nothing.
//
// Threads: one object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct OpusDecoder;
struct OpusEncoder;
struct SwrContext;

// The rate of the two-way audio and its blocks.
constexpr int kVoiceRate = 16000;
constexpr int kVoiceBlockSamples = 320; // 20 ms
constexpr int kVoiceFrameSamples = 160; // 10 ms
// The G.711 rate selector meaning 16 kHz input (anything else is 8 kHz).
constexpr int kG711Selector16k = 16;

class CAudioDecoder {
public:
    virtual ~CAudioDecoder() = default;
    // Samples written to out (at most capacity); negative on a decoder
    // error.
    virtual int Decode(const uint8_t* payload, size_t bytes, int16_t* out, size_t capacity) = 0;
    // The samples Decode makes of this payload at most, so that its caller
    // can give it room for all of them (or refuse a packet longer than it
    // plays); -1 when the payload does not say.
    virtual int Samples(const uint8_t* payload, size_t bytes) const;
    // `samples` samples that stand for a lost packet after the last one
    // decoded (the count written). Here the last packet's samples are
    // played again, each further packet lost in a row at half the level
    // of the one before, so that a burst of losses fades out rather than
    // buzzing; before any packet, silence.
    virtual int Conceal(int16_t* out, size_t samples);
    // `samples` samples lost just before the packet `next`, which arrived
    // and is decoded after this: a decoder whose packets carry the one
    // before (Opus's in-band FEC) takes them from it; others conceal.
    virtual int Recover(const uint8_t* next, size_t bytes, int16_t* out, size_t samples);

protected:
    // The samples a packet decoded to, kept for Conceal: the packet, or
    // when it is shorter than kMinKeptSamples (4 ms) the last
    // kMinKeptSamples of the stream (a concealed packet of a few samples,
    // repeated, would buzz at the packet rate).
    void Keep(const int16_t* samples, size_t count);

private:
    static constexpr size_t kKeptSamples = 2048;
    static constexpr size_t kMinKeptSamples = 64;
    int16_t m_kept[kKeptSamples] = {};
    size_t m_keptCount = 0;
    // Packets concealed since the last one decoded.
    int m_concealed = 0;
};

class COpusDecoder : public CAudioDecoder {
public:
    COpusDecoder();
    ~COpusDecoder() override;
    COpusDecoder(const COpusDecoder&) = delete;
    COpusDecoder& operator=(const COpusDecoder&) = delete;

    // Without forward error correction; an empty payload counts as a lost
    // packet (Opus conceals it).
    int Decode(const uint8_t* payload, size_t bytes, int16_t* out, size_t capacity) override;
    int Samples(const uint8_t* payload, size_t bytes) const override;
    // Opus's own loss concealment, for `samples` rounded down to 2.5 ms
    // (the frame sizes Opus knows).
    int Conceal(int16_t* out, size_t samples) override;
    // The packet's in-band FEC copy of the one before, where the sender
    // put one in; else Opus conceals.
    int Recover(const uint8_t* next, size_t bytes, int16_t* out, size_t samples) override;
    bool IsValid() const { return m_decoder != nullptr; }

private:
    OpusDecoder* m_decoder = nullptr;
    // Samples and bytes in the current second, for the trace.
    uint32_t m_secondStart = 0;
    uint64_t m_samples = 0;
    uint64_t m_bytes = 0;
};

// G.711 with the rate selector: 16 kHz input gives one sample per byte; 8
// kHz input is doubled to 16 kHz, each sample preceded by the mean of it
// and its predecessor (kept across packets). No more of a payload is used
// than fits the output.
class CG711Decoder : public CAudioDecoder {
public:
    explicit CG711Decoder(int rateSelector) : m_upsample(rateSelector != kG711Selector16k) {}
    int Decode(const uint8_t* payload, size_t bytes, int16_t* out, size_t capacity) override;
    int Samples(const uint8_t* payload, size_t bytes) const override;

protected:
    virtual int16_t Expand(uint8_t code) const;

private:
    const bool m_upsample;
    int16_t m_previous = 0;
};

class CALAWDecoder : public CG711Decoder {
public:
    explicit CALAWDecoder(int rateSelector) : CG711Decoder(rateSelector) {}

protected:
    int16_t Expand(uint8_t code) const override;
};

// 16-bit samples in host byte order; an odd last byte is ignored.
class CPCMDecoder : public CAudioDecoder {
public:
    int Decode(const uint8_t* payload, size_t bytes, int16_t* out, size_t capacity) override;
    int Samples(const uint8_t* payload, size_t bytes) const override;
};

// RTP's L16 (RFC 3551): 16-bit samples in network byte order, at the rate
// and in the channels its description gives, played as 16 kHz mono: the
// mean of each frame's channels, at another rate resampled (libswresample,
// as media playback does), so that it is heard at its own pitch and pace.
// At most as many frames of one payload are used as fit the output.
class CL16Decoder : public CAudioDecoder {
public:
    CL16Decoder(int rate, int channels);
    ~CL16Decoder() override;
    CL16Decoder(const CL16Decoder&) = delete;
    CL16Decoder& operator=(const CL16Decoder&) = delete;

    int Decode(const uint8_t* payload, size_t bytes, int16_t* out, size_t capacity) override;
    // With what the resampler holds back from the packets before.
    int Samples(const uint8_t* payload, size_t bytes) const override;
    // false when the rate or channels cannot be played (out of range, or
    // no resampler for the rate).
    bool IsValid() const { return m_valid; }

private:
    const int m_rate;
    const int m_channels;
    bool m_valid = false;
    SwrContext* m_resampler = nullptr;
    // One payload's frames as mono, before resampling.
    std::vector<int16_t> m_mono;
};

// Rates and channel counts an L16 stream is played at.
constexpr int kL16MinRate = 1000;
constexpr int kL16MaxRate = 192000;
constexpr int kL16MaxChannels = 8;

// The decoder for a stream whose description names L16 at rate and
// channels; null when it cannot be played.
std::unique_ptr<CAudioDecoder> MakeL16Decoder(int rate, int channels);

// The decoder for a stream's codec kind (4 Opus, 5 mu-law, 7 PCM, 8 A-law)
// and rate selector; null for any other kind or when Opus cannot start.
std::unique_ptr<CAudioDecoder> MakeAudioDecoder(int codecKind, int rateSelector);

class CAudioEncoder {
public:
    virtual ~CAudioEncoder() = default;
    // One encoded frame into out: its bytes; 0 when nothing was made.
    virtual int Encode(const int16_t* samples, int count, uint8_t* out, int capacity) = 0;
};

// Opus at 16000 Hz mono for voice (application VOIP, complexity 4). Encode
// takes one frame: 2.5, 5, 10, 20, 40 or 60 ms of samples (the stream
// server passes 320).
class COpusEncoder : public CAudioEncoder {
public:
    COpusEncoder();
    ~COpusEncoder() override;
    COpusEncoder(const COpusEncoder&) = delete;
    COpusEncoder& operator=(const COpusEncoder&) = delete;

    int Encode(const int16_t* samples, int count, uint8_t* out, int capacity) override;
    bool IsValid() const { return m_encoder != nullptr; }

private:
    OpusEncoder* m_encoder = nullptr;
};

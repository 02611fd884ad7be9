// CMp3Decoder: MP3 clips to mono 16-bit PCM with FFmpeg's MP3 decoder, the
// way the clip player hands them to the card: an ID3v2 tag is skipped, the
// bytes go to the decoder a frame at a time (at most 4096 bytes when no
// frame header starts them), and each decoded frame's first channel is
// converted to 16 bits, clamped (the float decoder may pass full scale).
//
// Threads: one owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class CMp3Decoder {
public:
    // samples, count, sample rate; false stops the clip.
    using Sink = std::function<bool(const int16_t* samples, size_t count, int rate)>;
    // Asked before each packet; false stops the clip.
    using Go = std::function<bool()>;

    CMp3Decoder() = default;
    ~CMp3Decoder();
    CMp3Decoder(const CMp3Decoder&) = delete;
    CMp3Decoder& operator=(const CMp3Decoder&) = delete;

    // False (traced) when the decoder cannot be found or opened.
    bool Open();
    // Decodes one clip from its start; false when the decoder refused a
    // packet or the clip is shorter than its tag.
    bool DecodeClip(const uint8_t* bytes, size_t length, const Sink& sink, const Go& go);

    // Bytes of the ID3v2 tag at the start (0 without one).
    static size_t ID3Size(const uint8_t* bytes, size_t length);

private:
    bool Drain(const Sink& sink);

    AVCodecContext* m_ctx = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    std::vector<int16_t> m_pcm;
};

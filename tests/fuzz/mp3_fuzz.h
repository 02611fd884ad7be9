// The entry function of the MP3 clip fuzz program (mp3_fuzz.cpp): a clip
// as the controller sends it in 20171, decoded the way the clip player
// decodes it (the ID3v2 tag skipped, whole frames handed to the decoder).
// The corpus replay test (tests/corpus/corpus_replay_test.cpp) calls it on
// every committed corpus file under the sanitizers of the test build.
//
// The input: byte 0 bit 0 set decodes the clip a second time with the same
// decoder (the player keeps one for the clips that follow each other); the
// rest is the clip.
//
// What must hold: every frame header's length is 0 or a frame's; the tag
// size is what its header says; the decoder hands out mono blocks of at
// most one frame's samples at a sample rate MPEG audio has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "tq_media/sound/mp3decode.h"
#include "tq_media/sound/mp3frame.h"

namespace mp3_fuzz {

inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Samples of the longest MPEG audio frame (Layer II/III of MPEG-1).
constexpr size_t kMaxFrameSamples = 1152;
// Packets handed to the decoder per clip at most, so that one run stays short.
constexpr int kMaxPackets = 4000;

inline void Run(const uint8_t* data, size_t size)
{
    // The decoder's complaints about damaged frames would drown the run.
    static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    if (size < 1)
        return;
    // A copy of exactly the clip's bytes, so a read past it is seen.
    const std::vector<uint8_t> clip(data + 1, data + size);
    const uint8_t* bytes = clip.data();
    const size_t length = clip.size();

    for (size_t at = 0; at + 4 <= length && at < 64; ++at) {
        const int frame = MP3FrameLength(bytes + at);
        Check(frame >= 0 && frame < 8192);
    }
    const size_t tag = CMp3Decoder::ID3Size(bytes, length);
    Check(tag == 0 || (tag >= 10 && tag <= 10 + (size_t(1) << 28)));

    CMp3Decoder decoder;
    if (!decoder.Open())
        std::abort(); // the decoder is always there
    const int rounds = (data[0] & 1) ? 2 : 1;
    for (int round = 0; round < rounds; ++round) {
        int packets = 0;
        size_t samples = 0;
        decoder.DecodeClip(
            bytes, length,
            [&samples](const int16_t* pcm, size_t count, int rate) {
                Check(count <= kMaxFrameSamples);
                Check(count == 0 || pcm != nullptr);
                Check(rate >= 8000 && rate <= 48000);
                volatile int64_t sum = 0;
                for (size_t i = 0; i < count; ++i)
                    sum = sum + pcm[i];
                samples += count;
                return true;
            },
            [&packets] { return ++packets <= kMaxPackets; });
    }
}

} // namespace mp3_fuzz

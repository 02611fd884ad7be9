// The gaps of silence in what an audio driver played: SDL's disk driver
// writes exact zeros while its output has nothing to play, so a run of
// zero frames inside the sound (from its first sound to its last) is a
// gap the listener heard. A tone touches zero only for a single sample.
//
// Header-only, for the whole-program tests and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestrel_test {

struct SoundGaps {
    double soundSeconds = 0; // from the first sound to the last
    std::vector<double> gapsMs;

    double TotalMs() const
    {
        double sum = 0;
        for (double ms : gapsMs)
            sum += ms;
        return sum;
    }
};

// 16-bit little-endian frames of `channels` samples at `rate`: the runs of
// silent frames of at least minMs between the first and the last frame
// with sound.
inline SoundGaps FindSoundGaps(const std::vector<uint8_t>& raw, int rate, int channels, double minMs)
{
    SoundGaps g;
    const size_t frameBytes = size_t(channels) * 2;
    const size_t frames = raw.size() / frameBytes;
    auto silent = [&](size_t f) {
        for (size_t i = 0; i < frameBytes; ++i)
            if (raw[f * frameBytes + i] != 0)
                return false;
        return true;
    };
    size_t first = 0;
    while (first < frames && silent(first))
        ++first;
    size_t last = frames;
    while (last > first && silent(last - 1))
        --last;
    if (first >= last)
        return g;
    g.soundSeconds = double(last - first) / rate;
    size_t run = 0;
    for (size_t f = first; f < last; ++f) {
        if (silent(f)) {
            ++run;
            continue;
        }
        const double ms = 1000.0 * double(run) / rate;
        if (run > 0 && ms >= minMs)
            g.gapsMs.push_back(ms);
        run = 0;
    }
    return g;
}

} // namespace kestrel_test

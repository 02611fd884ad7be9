// How the sound tests and benchmarks hear a steady tone that a card played: the
// silences in it, the 50 ms windows with silence or a break in the tone,
// and the pitch of the unbroken windows heard at the card's pace.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrel_test {

// The tone a test or benchmark plays and the card's rate.
struct Tone {
    double hz = 440;
    double level = 8000; // its peak
    int rate = 16000;
    int WindowSamples() const { return rate / 20; } // 50 ms
};

// A 50 ms window from `from` holds silence or a break in the tone: a
// sample that the tone's last two do not foretell within a quarter of its
// level (the recurrence of a sine), or two zeros in a row (a sine at this
// level touches zero only for single samples).
inline bool ToneBroken(const std::vector<int16_t>& x, long from, const Tone& tone)
{
    const double c = 2 * std::cos(2 * M_PI * tone.hz / tone.rate);
    for (long i = std::max(from, 2L); i < from + tone.WindowSamples(); ++i) {
        const double v = x[size_t(i)];
        const double guess = c * x[size_t(i - 1)] - x[size_t(i - 2)];
        if (std::fabs(v - guess) > tone.level / 4 || (v == 0 && x[size_t(i - 1)] == 0))
            return true;
    }
    return false;
}

// The pitch of the tone in a window (cycles a sample), from its rising zero
// crossings placed between samples (0 with too few).
inline double TonePitch(const std::vector<int16_t>& x, long from, const Tone& tone)
{
    double first = -1, last = -1;
    int n = 0;
    for (long i = std::max(from, 1L); i < from + tone.WindowSamples(); ++i) {
        const int16_t a = x[size_t(i - 1)], b = x[size_t(i)];
        if (a < 0 && b >= 0) {
            const double t = double(i - 1) + double(-a) / double(b - a);
            first = first < 0 ? t : first;
            last = t;
            n++;
        }
    }
    return n >= 4 ? double(n - 1) / (last - first) : 0;
}

struct ToneJudged {
    double damagedPct = 100;
    double pitchOkPct = 0;
    double pitchP99Pct = 0;
    uint64_t silences = 0;
    uint64_t silentSamples = 0;
};

// x[from, to) as heard on a card of `pace` against the tone's source:
// silences (runs of two zeros or more) and their samples; the share of
// damaged windows; of the unbroken windows from pitchFrom on, those whose
// pitch heard at the card's pace lies within 0.3% of the tone's, and the
// deviation of the 99% nearest.
inline ToneJudged JudgeTone(const std::vector<int16_t>& x, long from, long to, long pitchFrom, double pace,
                            const Tone& tone)
{
    ToneJudged j;
    uint64_t windows = 0, damaged = 0;
    std::vector<double> off;
    bool silentBefore = false;
    for (long i = from; i < to; ++i) {
        const bool silent = x[size_t(i)] == 0 && i > 0 && x[size_t(i - 1)] == 0;
        if (silent) {
            j.silentSamples++;
            j.silences += silentBefore ? 0 : 1;
        }
        silentBefore = silent;
    }
    for (long w = from; w + tone.WindowSamples() <= to; w += tone.WindowSamples()) {
        windows++;
        const bool bad = ToneBroken(x, w, tone);
        damaged += bad ? 1 : 0;
        if (!bad && w >= pitchFrom)
            off.push_back(std::fabs(TonePitch(x, w, tone) * tone.rate * pace / tone.hz - 1) * 100);
    }
    if (windows > 0)
        j.damagedPct = 100.0 * double(damaged) / double(windows);
    if (!off.empty()) {
        j.pitchOkPct = 100.0 * double(std::count_if(off.begin(), off.end(), [](double d) { return d <= 0.3; })) /
                       double(off.size());
        std::sort(off.begin(), off.end());
        j.pitchP99Pct = off[off.size() * 99 / 100];
    }
    return j;
}

} // namespace kestrel_test

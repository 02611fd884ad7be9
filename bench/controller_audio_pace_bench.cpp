// The controller's audio against an output device whose clock runs at
// another pace than the sender's, beside a plain player in the same run.
//
// BM_ControllerAudioPace/device:<n>/busy:<b>: a sender encodes a steady
// 440 Hz tone as Opus in 20 ms packets (sequence numbers and timestamps as
// a camera's) that arrive 0-9 ms late (seeded); the real receiver (the
// session's decoding half) hands what it decodes to the stream server's
// played-audio path, which queues it for a card stand-in
// (platform::PacedCard: a ring of two of the viewer's device blocks, played
// at the card's exact pace against the sender's clock, refilled by a device
// thread woken as each block has played): device 0 at the same pace, 1 2%
// faster, 2 2% slower, 3 5% faster, 4 5% slower. busy 1: the device thread
// wakes late as on contended cores (seeded: 0-4 ms mostly, 10-25 ms for one
// block in 50, 30-60 ms for one in 500). The plain player decodes every
// packet as it comes and queues it for a card of the same pace with
// ffplay's device blocks (64 ms), dropping the oldest sound beyond 160 ms.
//
// Time is simulated (a millisecond a step), so a run of any length takes a
// few seconds and its figures do not depend on the machine's load.
// KESTREL_BENCH_PACE_SECONDS sets how long the tone plays (default 60).
//
// Counters, per player (receiver_*, plain_*), from the first sound to the
// tone's end: *_silences (times silence began: the card ran dry, or the
// player wrote zeros) and *_silent_ms; *_underruns (blocks the card found
// missing) and *_zeros_ms (zeros the player wrote for an empty queue);
// *_damaged_pct: the share of 50 ms windows of the card's output with
// silence in them or a break in the tone (a sample that the tone's last two
// do not foretell within a quarter of its level); *_pitch_ok_pct: of the
// unbroken windows after the first 30 s, those whose pitch heard at the
// card's pace lies within 0.3% of 440 Hz, and *_pitch_p99_pct the
// deviation of the 99% nearest; *_cut_ms: sound dropped before the card;
// *_queue_ms: what the queue held, mean, and *_queue_max_ms;
// receiver_bridge_ms: concealment played in front of packets that had not
// come; receiver_pace_pct: the pace difference the receiver measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/tone_measures.h"
#include "platform/audio/audio_device.h"
#include "platform/audio/paced_card.h"
#include "tq_media/rtsp/rtsp_profile.h"
#include "tq_media/sound/audio_codecs.h"
#include "tq_media/sound/rtsp_audio.h"
#include "tq_media/sound/rtsp_server.h"

namespace {

constexpr int kRate = 16000;
constexpr int kPacketSamples = 320;
constexpr double kToneHz = 440;
constexpr double kToneLevel = 8000;
// The plain player drops the oldest sound beyond this; its device's blocks
// are as ffplay asks SDL for at 16 kHz (64 ms).
constexpr int kPlainCapMs = 160;
constexpr int kPlainBlockFrames = 1024;

int Seconds()
{
    const char* env = std::getenv("KESTREL_BENCH_PACE_SECONDS");
    const int s = env != nullptr ? std::atoi(env) : 0;
    return s > 0 ? s : 60;
}

// The card stand-in and what is counted beside it.
struct Card {
    Card(double pace, int frames, bool busy, uint32_t seed) : card(pace, frames), cardPace(pace), rng(seed)
    {
        if (busy)
            card.SetWakeDelay([this](double) {
                const uint32_t r = rng() % 1000;
                if (r < 2)
                    return 30.0 + double(rng() % 31);
                if (r < 22)
                    return 10.0 + double(rng() % 16);
                return double(rng() % 5);
            });
    }
    void Run(double now, bool counting)
    {
        card.SetCounting(counting);
        card.Run(now);
        if (counting) {
            heldSum += double(card.Queued());
            heldMax = std::max(heldMax, card.Queued());
            steps++;
        }
    }

    platform::PacedCard card;
    double heldSum = 0;
    size_t heldMax = 0;
    uint64_t steps = 0;
    const double cardPace;
    std::mt19937 rng;
};

constexpr kestrel_test::Tone kTone{kToneHz, kToneLevel, kRate};

kestrel_test::ToneJudged Judge(const Card& c)
{
    const long from = long(c.card.CountFrom()), to = long(c.card.CountTo());
    return kestrel_test::JudgeTone(c.card.Played(), from, to, from + 30L * kRate, c.cardPace, kTone);
}

std::vector<uint8_t> RtpPacket(uint16_t seq, uint32_t timestamp, const uint8_t* payload, int bytes)
{
    std::vector<uint8_t> p(12 + size_t(bytes));
    p[0] = 0x80;
    p[1] = 96;
    p[2] = uint8_t(seq >> 8);
    p[3] = uint8_t(seq);
    for (int i = 0; i < 4; ++i)
        p[4 + size_t(i)] = uint8_t(timestamp >> (24 - 8 * i));
    p[8] = 0x12;
    std::copy(payload, payload + bytes, p.begin() + 12);
    return p;
}

struct Arrival {
    uint32_t at;
    std::vector<uint8_t> packet;
};

// The tone as Opus packets, each 0-9 ms late.
std::vector<Arrival> Stream(int seconds)
{
    COpusEncoder encoder;
    std::mt19937 random(3);
    std::vector<Arrival> out;
    int16_t pcm[kPacketSamples];
    uint8_t bytes[4000];
    const int packets = seconds * 50;
    for (int k = 0; k < packets; ++k) {
        for (int i = 0; i < kPacketSamples; ++i)
            pcm[i] = int16_t(kToneLevel * std::sin(2 * M_PI * kToneHz * double(k * kPacketSamples + i) / kRate));
        const int n = encoder.Encode(pcm, kPacketSamples, bytes, int(sizeof bytes));
        if (n <= 0)
            continue;
        out.push_back({uint32_t(20 * k) + uint32_t(random() % 10),
                       RtpPacket(uint16_t(40000 + k), uint32_t(k * kPacketSamples * 3), bytes, n)});
    }
    std::stable_sort(out.begin(), out.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    return out;
}

void Report(benchmark::State& state, const char* who, const Card& c, uint64_t cut)
{
    const std::string w(who);
    const kestrel_test::ToneJudged j = Judge(c);
    state.counters[w + "_silences"] = double(j.silences);
    state.counters[w + "_silent_ms"] = double(j.silentSamples) / 16;
    state.counters[w + "_underruns"] = double(c.card.Underruns());
    state.counters[w + "_zeros_ms"] = double(c.card.ZerosWritten()) / 16;
    state.counters[w + "_damaged_pct"] = j.damagedPct;
    state.counters[w + "_pitch_ok_pct"] = j.pitchOkPct;
    state.counters[w + "_pitch_p99_pct"] = j.pitchP99Pct;
    state.counters[w + "_cut_ms"] = double(cut) / 16;
    state.counters[w + "_queue_ms"] = c.steps > 0 ? c.heldSum / double(c.steps) / 16 : 0;
    state.counters[w + "_queue_max_ms"] = double(c.heldMax) / 16;
}

void BM_ControllerAudioPace(benchmark::State& state)
{
    const double paces[] = {1.0, 1.02, 0.98, 1.05, 0.95};
    const double pace = paces[state.range(0)];
    const bool busy = state.range(1) != 0;
    const int seconds = Seconds();
    const std::vector<Arrival> stream = Stream(seconds);
    for (auto _ : state) {
        double now = 0;
        // The receiver through the stream server's played-audio path.
        Card device(pace, platform::OutputBlockFrames(kRate), busy, 5);
        StreamServerHooks hooks;
        hooks.playbackQueued = [&] { return device.card.QueuedBuffers(); };
        hooks.playbackUnplayed = [&] { return int64_t(device.card.Queued()) * 2; };
        uint64_t written = 0;
        hooks.writePlayback = [&](const int16_t* s, int n) {
            device.card.Queue(s, size_t(n));
            written += uint64_t(n);
            return true;
        };
        CRTSPServer server(std::move(hooks));
        uint64_t handed = 0;
        CControllerAudioDecoder receiver(
            kProfileCodecOpus, 16,
            [&](const int16_t* s, int n) {
                handed += uint64_t(n);
                return server.PlayAudio(s, n);
            },
            [&] { return server.PlaybackHeld(); });

        // The plain player.
        Card plain(pace, kPlainBlockFrames, busy, 5);
        COpusDecoder plainDecoder;
        uint64_t plainCut = 0;
        int16_t decoded[2048];

        const uint32_t end = uint32_t(seconds) * 1000;
        size_t next = 0;
        uint32_t wakeAt = 0;
        for (uint32_t t = 0; t <= end + 500; ++t) {
            now = t;
            const bool counting = t < end;
            device.Run(now, counting);
            plain.Run(now, counting);
            bool arrived = false;
            for (; next < stream.size() && stream[next].at == t; ++next) {
                const std::vector<uint8_t>& p = stream[next].packet;
                receiver.OnPacket(p.data(), p.size(), t);
                arrived = true;
                const int n = plainDecoder.Decode(p.data() + 12, p.size() - 12, decoded, 2048);
                if (n > 0) {
                    plain.card.Queue(decoded, size_t(n));
                    plainCut += plain.card.DropOldest(size_t(kPlainCapMs) * 16);
                }
            }
            if (arrived || t >= wakeAt) {
                const int wait = receiver.Pump(t);
                wakeAt = t + uint32_t(wait >= 0 ? wait : 250);
            }
        }
        Report(state, "receiver", device, receiver.GetDroppedSamples() + (handed > written ? handed - written : 0));
        state.counters["receiver_bridge_ms"] = double(receiver.GetInsertedSamples()) / 16;
        state.counters["receiver_pace_pct"] = receiver.GetPaceDifference() * 100;
        Report(state, "plain", plain, plainCut);
    }
}
BENCHMARK(BM_ControllerAudioPace)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->ArgNames({"device", "busy"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();

// The real viewer plays the controller's audio stream (RTSP_AUDIO_COMMAND):
// GStreamer pipelines and ffmpeg send a 440 Hz tone as RTP over loopback
// UDP, and the tone comes out of SDL's disk audio driver at 16 kHz. A
// sender on a port other than the one the controller named is not heard.
// Through a link that loses or holds up packets (support/lossy_relay.h),
// the tone plays without a gap of silence.
//
// Sounds the controller plays just after stopping the last one, on SDL's
// dummy driver (one output at a time) and its disk driver (several): an
// announced PCM stream closed and opened again, 50 times in a row, each
// heard as the viewer reports it played; and after 50 sound-slot plays and
// stops sent at once, the next sound is heard. The microphone stream closed
// and opened again at once, again and again, records for the controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>
#include <string>
#include <thread>

#include "common/tq_media/sound/sound_test_util.h"
#include "platform/os/socket.h"
#include "support/poll.h"
#include "support/e2e_codes.h"
#include "support/lossy_relay.h"
#include "support/sound_gaps.h"
#include "support/test_controller.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_test::RecordWriter;

constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;
constexpr int kOutputRate = 16000;

// A UDP port nobody holds at the moment.
int FreeUdpPort()
{
    platform::Socket s = platform::OpenUdp();
    platform::SockAddrV4 a;
    a.family = platform::kFamilyIPv4;
    a.addr[0] = 127;
    a.addr[3] = 1;
    int port = 0;
    if (s != platform::kNoSocket && platform::Bind(s, a) && platform::GetLocalAddress(s, &a))
        port = platform::NetToHost16(a.port);
    platform::Close(s);
    return port;
}

// A GStreamer pipeline run to its end through Python's bindings (the
// same interpreter the camera tests' RTSP server uses).
std::string Gst(const std::string& pipeline)
{
    return "/usr/bin/python3 -c \"import sys, gi; gi.require_version('Gst', '1.0'); "
           "from gi.repository import Gst; Gst.init(None); p = Gst.parse_launch(sys.argv[1]); "
           "p.set_state(Gst.State.PLAYING); "
           "m = p.get_bus().timed_pop_filtered(60 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR); "
           "p.set_state(Gst.State.NULL); sys.exit(0 if m and m.type == Gst.MessageType.EOS else 1)\" '" +
           pipeline + "'";
}

struct Sender {
    const char* name;
    int codec;         // the stream profile's codec kind
    uint32_t selector; // its rate selector
    // The command that sends `seconds` of a tone from `fromPort` to `toPort`.
    std::string (*command)(int hz, double seconds, int fromPort, int toPort);
};

std::string GstOpus(int hz, double seconds, int from, int to)
{
    return Gst("audiotestsrc is-live=true wave=sine freq=" + std::to_string(hz) +
               " samplesperbuffer=320 num-buffers=" + std::to_string(int(seconds * 50)) +
               " ! audio/x-raw,rate=16000,channels=1 ! opusenc ! rtpopuspay ! udpsink host=127.0.0.1 port=" +
               std::to_string(to) + " bind-port=" + std::to_string(from));
}

// `fromHost`: the local address it sends from (another loopback address
// is another host to the viewer's source check).
std::string GstMuLawFrom(int hz, double seconds, int from, int to, const std::string& fromHost)
{
    return Gst("audiotestsrc is-live=true wave=sine freq=" + std::to_string(hz) +
               " samplesperbuffer=160 num-buffers=" + std::to_string(int(seconds * 50)) +
               " ! audio/x-raw,rate=8000,channels=1,format=S16LE ! mulawenc ! rtppcmupay ! udpsink host=127.0.0.1 "
               "port=" +
               std::to_string(to) + " bind-address=" + fromHost + " bind-port=" + std::to_string(from));
}

std::string GstMuLaw(int hz, double seconds, int from, int to)
{
    return GstMuLawFrom(hz, seconds, from, to, "127.0.0.1");
}

std::string FfmpegALaw(int hz, double seconds, int from, int to)
{
    return "ffmpeg -nostdin -loglevel error -re -f lavfi -i sine=frequency=" + std::to_string(hz) +
           ":sample_rate=16000:duration=" + std::to_string(seconds) +
           " -ac 1 -c:a pcm_alaw -f rtp 'rtp://127.0.0.1:" + std::to_string(to) + "?localport=" + std::to_string(from) +
           "&pkt_size=332'";
}

class ControllerAudioE2ETest : public kestrel_e2e::ViewerTest {
protected:
    ControllerAudioE2ETest() : ViewerTest("kestrel-e2e-caudio") {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartViewer({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + m_temp.File("sound.raw")}));
    }

    // RTSP_AUDIO_COMMAND start: a UNICAST stream on `port` from the peer at
    // 127.0.0.1:`peerPort`, at full volume.
    void Start(const Sender& s, int port, int peerPort)
    {
        RecordWriter w;
        w.U32(1);
        w.Str8("udp://127.0.0.1").Str8("").Str8("").Str8("").Str8("");
        w.U32(uint32_t(s.codec)).U32(0).U32(0);
        w.U32(0).U32(0).U32(0).U32(0).U32(s.selector);
        w.U32(0); // no byte block
        w.U32(0).U32(5).U32(uint32_t(port));
        platform::SockAddrV4 peer;
        peer.family = platform::kFamilyIPv4;
        peer.port = platform::HostToNet16(uint16_t(peerPort));
        peer.addr[0] = 127;
        peer.addr[3] = 1;
        w.Bytes(&peer, sizeof peer).Bytes(&peer, sizeof peer);
        w.U32(0).U32(0); // multicast group and interface
        w.U32(100);
        controller.SendRecord(0, kMsgAudioCommand, w.Data());
        ASSERT_NO_FATAL_FAILURE(Sync());
    }

    sound_test::Measure Played()
    {
        return sound_test::MeasureRaw(sound_test::ReadFile(m_temp.File("sound.raw")), kOutputRate, 16,
                                      m_temp.File("cut.raw"));
    }

    // Waits (pinging, so the link stays busy) until `seconds` of sound have
    // come out.
    bool WaitForSound(double seconds)
    {
        return kestrel_test::PollUntil(
            kWaitMs, [&] { return Played().seconds >= seconds; },
            [this] {
                RecordWriter ping;
                ping.U32(++m_pings).U32(0);
                controller.SendRecord(0, kMsgPing, ping.Data());
                kestrel_test::PollPause(100)();
            });
    }

    // Waits until the sound has ended: half a second of the silence after
    // it has been written.
    bool WaitForSoundEnd()
    {
        return kestrel_test::PollUntil(
            kWaitMs,
            [&] {
                const std::vector<uint8_t> raw = sound_test::ReadFile(m_temp.File("sound.raw"));
                size_t last = raw.size() / 2;
                while (last > 0 && raw[2 * last - 2] == 0 && raw[2 * last - 1] == 0)
                    --last;
                return last > 0 && raw.size() / 2 - last >= kOutputRate / 2;
            },
            kestrel_test::PollPause(50));
    }
};

const Sender kSenders[] = {
    {"GStreamer Opus", 4, 16, &GstOpus},
    {"GStreamer mu-law at 8 kHz", 5, 8, &GstMuLaw},
    {"ffmpeg A-law at 16 kHz", 8, 16, &FfmpegALaw},
};

void PrintTo(const Sender& s, std::ostream* os)
{
    *os << s.name;
}

// Each sender with a viewer of its own: SDL's disk driver writes every
// output into one file, and an output given back after a stop may still
// write its last buffer there after the next sender's output began it
// again.
class SenderToneE2ETest : public ControllerAudioE2ETest, public ::testing::WithParamInterface<Sender> {};

TEST_P(SenderToneE2ETest, TheToneComesOutAt440Hz)
{
    const Sender& s = GetParam();
    const int port = FreeUdpPort();
    const int peerPort = FreeUdpPort();
    ASSERT_NO_FATAL_FAILURE(Start(s, port, peerPort));
    const std::string out = sound_test::Run(s.command(440, 2.0, peerPort, port));
    ASSERT_TRUE(WaitForSound(1.5)) << out << " played " << Played().seconds << " s";
    const sound_test::Measure m = Played();
    // The receiver follows its device's pace by resampling, up to 3%
    // either way, and SDL's disk driver plays a few percent slower than
    // the sender's clock (more on a loaded machine, where it oversleeps):
    // the tone may come out that much higher. A wrong rate would be an
    // octave or more off.
    EXPECT_NEAR(m.frequency, 440, 25);
    EXPECT_GT(m.peak, 0.05); // ffmpeg's sine is at 1/8 of full scale
    EXPECT_LT(m.seconds, 2.5);
}

INSTANTIATE_TEST_SUITE_P(Senders, SenderToneE2ETest, ::testing::ValuesIn(kSenders), kestrel_e2e::CaseName<Sender>);

TEST_F(ControllerAudioE2ETest, ASenderOnAnotherHostIsNotHeard)
{
    const int port = FreeUdpPort();
    const int peerPort = FreeUdpPort();
    const int strangerPort = FreeUdpPort();
    ASSERT_NO_FATAL_FAILURE(Start(kSenders[1], port, peerPort));
    // First a stranger on another host sends a second of 1000 Hz, then the
    // named peer two seconds of 440 Hz: only the peer's tone is played.
    sound_test::Run(GstMuLawFrom(1000, 1.0, strangerPort, port, "127.0.0.2"));
    sound_test::Run(GstMuLaw(440, 2.0, peerPort, port));
    ASSERT_TRUE(WaitForSound(1.5));
    const sound_test::Measure m = Played();
    EXPECT_NEAR(m.frequency, 440, 25); // as high as the device's pace bends it
    EXPECT_LT(m.seconds, 2.5);
}

struct LossyCase {
    const char* name;
    const char* id; // the test's name
    rudp_test::RelayRates rates;
};

class LossyAudioE2ETest : public ControllerAudioE2ETest, public ::testing::WithParamInterface<LossyCase> {};

// Item: sound on a lossy link has no gaps. GStreamer's Opus stream (20 ms
// packets) through a link that loses 5% of them, or also holds each up 40
// +- 30 ms: from the tone's start to its end, no silence of 5 ms or more
// (the benchmark BM_ControllerAudioLossyLink counts them beside ffplay).
// Before, the receiver left the output short where a packet was missing
// and played late packets out of their place: at 5% loss a gap for about
// every lost packet, 5-49 ms each. The stream's second packet lost: the
// tone is heard from its start. Before, the output waited for a block of
// two packets and gave the gap up only once it had started: nothing played
// for 20 s, and the 6 s tone was never heard.
TEST_P(LossyAudioE2ETest, ALossyLinkLeavesNoGapOfSilence)
{
    const LossyCase& c = GetParam();
    const int port = FreeUdpPort();
    const int senderPort = FreeUdpPort();
    rudp_test::LossyRelay relay(kestrel_test::Loopback(uint16_t(senderPort)), kestrel_test::Loopback(uint16_t(port)),
                                c.rates);
    ASSERT_TRUE(relay.IsValid());
    const int relayPort = platform::NetToHost16(relay.Address().port);
    ASSERT_NO_FATAL_FAILURE(Start(kSenders[0], port, relayPort));
    constexpr double kSeconds = 6.0;
    const std::string out = sound_test::Run(GstOpus(440, kSeconds, senderPort, relayPort));
    ASSERT_TRUE(WaitForSound(kSeconds - 1)) << out << " played " << Played().seconds << " s";
    ASSERT_TRUE(WaitForSoundEnd()) << "the sound never ended";
    const kestrel_test::SoundGaps gaps =
        kestrel_test::FindSoundGaps(sound_test::ReadFile(m_temp.File("sound.raw")), kOutputRate, 1, 5);
    double longest = 0;
    for (double ms : gaps.gapsMs)
        longest = std::max(longest, ms);
    std::printf("[ figures  ] %s: %.2f s of sound, %zu silences of 5 ms or more (%.0f ms in all, the longest "
                "%.0f ms); the link dropped %llu of %llu packets\n",
                c.name, gaps.soundSeconds, gaps.gapsMs.size(), gaps.TotalMs(), longest,
                static_cast<unsigned long long>(relay.Shaper().dropped.load()),
                static_cast<unsigned long long>(relay.Shaper().dropped.load() + relay.Shaper().forwarded.load()));
    EXPECT_GT(relay.Shaper().dropped.load(), 0u);
    EXPECT_GT(gaps.soundSeconds, kSeconds - 1);
    // A machine loaded far beyond its cores may hold the viewer's thread
    // (or the link's) longer than the output's cushion now and then: a
    // gap or two. Before, nearly every lost packet left one.
    EXPECT_LE(gaps.gapsMs.size(), 2u) << gaps.TotalMs() << " ms of silence in all";
}

void PrintTo(const LossyCase& c, std::ostream* out)
{
    *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(Links, LossyAudioE2ETest,
                         ::testing::Values(LossyCase{"5% lost", "Lost", rudp_test::RelayRates{.drop = 0.05, .seed = 5}},
                                           LossyCase{"5% lost, 40 +- 30 ms late", "LostAndLate",
                                                     rudp_test::RelayRates{
                                                         .drop = 0.05, .seed = 5, .delayMs = 40, .jitterMs = 30}},
                                           LossyCase{"the second packet lost", "SecondLost",
                                                     rudp_test::RelayRates{.seed = 5, .loseOnly = 2}}),
                         [](const ::testing::TestParamInfo<LossyCase>& param) { return std::string(param.param.id); });

// The device plays at another pace than the sender's clock: SDL's disk
// driver waits SDL_DISKAUDIODELAY ms for each of its 32 ms buffers (the
// device's blocks at 16 kHz) and loses a little time besides (it writes
// and sleeps): at 30 ms it plays about 5% faster than the sender's clock,
// beyond what resampling bends, at 32 ms close to its pace. A 440 Hz tone of 10 s from GStreamer (Opus):
// from its start to its end no silence of 5 ms or more, and the tone runs
// on unbroken in all but a few of its 50 ms windows (a window holds a
// break when a sample is not what the two before it foretell, within a
// quarter of the tone's level). Before, the receiver judged its output's
// fill by the clock, and on the faster device the output ran dry again
// and again: 55 silences, a third of the windows broken.
class PacedDeviceE2ETest : public ControllerAudioE2ETest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartViewer({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + m_temp.File("sound.raw"),
                                             "SDL_DISKAUDIODELAY=" + std::to_string(GetParam())}));
    }
};

// 50 ms windows of a 440 Hz tone at 16 kHz from its first sound to its
// last, and those that hold a break.
std::pair<int, int> ToneBreaks(const std::vector<uint8_t>& raw)
{
    std::vector<double> x(raw.size() / 2);
    double peak = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = int16_t(uint16_t(raw[2 * i] | raw[2 * i + 1] << 8));
        peak = std::max(peak, std::fabs(x[i]));
    }
    size_t first = 0, last = x.size();
    while (first < last && x[first] == 0)
        ++first;
    while (last > first && x[last - 1] == 0)
        --last;
    const double c = 2 * std::cos(2 * M_PI * 440 / kOutputRate);
    const size_t window = kOutputRate / 20;
    int windows = 0, broken = 0;
    for (size_t from = first + 2; from + window <= last; from += window) {
        bool bad = false;
        for (size_t i = from; i < from + window && !bad; ++i)
            bad = std::fabs(x[i] - (c * x[i - 1] - x[i - 2])) > peak / 4;
        ++windows;
        broken += bad ? 1 : 0;
    }
    return {windows, broken};
}

TEST_P(PacedDeviceE2ETest, TheTonePlaysWholeOnADeviceOfAnotherPace)
{
    const int port = FreeUdpPort();
    const int peerPort = FreeUdpPort();
    ASSERT_NO_FATAL_FAILURE(Start(kSenders[0], port, peerPort));
    constexpr double kSeconds = 10.0;
    const std::string out = sound_test::Run(GstOpus(440, kSeconds, peerPort, port));
    ASSERT_TRUE(WaitForSound(kSeconds - 1)) << out << " played " << Played().seconds << " s";
    ASSERT_TRUE(WaitForSoundEnd()) << "the sound never ended";
    const std::vector<uint8_t> raw = sound_test::ReadFile(m_temp.File("sound.raw"));
    const kestrel_test::SoundGaps gaps = kestrel_test::FindSoundGaps(raw, kOutputRate, 1, 5);
    const auto [windows, broken] = ToneBreaks(raw);
    std::printf("[ figures  ] SDL_DISKAUDIODELAY=%d: %.2f s of sound, %zu silences of 5 ms or more (%.0f ms in all), "
                "%d of %d windows of 50 ms broken\n",
                GetParam(), gaps.soundSeconds, gaps.gapsMs.size(), gaps.TotalMs(), broken, windows);
    EXPECT_LE(gaps.gapsMs.size(), 2u) << gaps.TotalMs() << " ms of silence in all";
    // A machine loaded far beyond its cores may hold the viewer's thread
    // past the output's cushion now and then; before, a third of the
    // windows broke on the faster device.
    EXPECT_LE(broken * 10, windows);
}

INSTANTIATE_TEST_SUITE_P(Delays, PacedDeviceE2ETest, ::testing::Values(30, 32),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return "Delay" + std::to_string(param.param);
                         });

constexpr uint16_t kMsgStreamClose = 5071;
constexpr uint16_t kMsgSlotSound = 20159, kMsgSlotPlay = 20160, kMsgSlotStop = 20187;
constexpr uint16_t kMsgPcmOpen = 20141, kMsgPcmClose = 20142;

// `samples` 16-bit mono samples, each `value`.
std::vector<uint8_t> Flat(size_t samples, int16_t value)
{
    std::vector<uint8_t> pcm(samples * 2);
    for (size_t i = 0; i < samples; ++i)
        std::memcpy(&pcm[i * 2], &value, 2);
    return pcm;
}

class SoundsInARowE2ETest : public kestrel_e2e::ViewerTest, public ::testing::WithParamInterface<const char*> {
protected:
    SoundsInARowE2ETest() : ViewerTest("kestrel-e2e-inarow") {}

    void SetUp() override
    {
        std::vector<std::string> env = {std::string("SDL_AUDIODRIVER=") + GetParam()};
        if (OnDisk()) {
            env.push_back("SDL_DISKAUDIOFILE=" + m_temp.File("sound.raw"));
            // What the microphone hears: a second of a steady level.
            sound_test::WriteFile(m_temp.File("mic.raw"), Flat(11025, 1000));
            env.push_back("SDL_DISKAUDIOFILEIN=" + m_temp.File("mic.raw"));
        }
        ASSERT_NO_FATAL_FAILURE(StartViewer(env));
    }
    bool OnDisk() const { return std::string(GetParam()) == "disk"; }

    // 5511 and 6004: a 16-bit mono stream at `rate` announced with its
    // size as the total, then all of it.
    void PlayStream(int rate, const std::vector<uint8_t>& pcm)
    {
        RecordWriter format;
        format.U16(1).U16(1).U32(uint32_t(rate)).U32(uint32_t(rate) * 2).U16(2).U16(16).U16(0);
        RecordWriter open;
        open.Bytes(format.Data().data(), 18).U32(uint32_t(pcm.size()));
        controller.SendRecord(0, kMsgStreamOpenSound, open.Data());
        RecordWriter data;
        data.U32(uint32_t(pcm.size())).Bytes(pcm.data(), pcm.size());
        controller.SendRecord(0, kMsgStreamPcm, data.Data());
    }
    // Whether the viewer reported all of the stream whose total was
    // `bytes` as played (20213: total, bytes played).
    bool WaitForPlayed(uint32_t bytes)
    {
        return controller.WaitForRecordWhere(kMsgPlayerPosition, kWaitMs, [&](const kestrel_test::WireRecord& r) {
            kestrel_test::RecordReader rd(r.data);
            const uint32_t total = rd.U32();
            const uint32_t played = rd.U32();
            return !rd.Failed() && total == bytes && played == bytes;
        });
    }
    // 20159: a RIFF/WAVE sound of `pcm` (16-bit mono at `rate`) in `slot`.
    void LoadSlot(uint32_t slot, int rate, const std::vector<uint8_t>& pcm)
    {
        RecordWriter wav;
        wav.Bytes("RIFF", 4).U32(uint32_t(36 + pcm.size())).Bytes("WAVE", 4).Bytes("fmt ", 4).U32(16);
        wav.U16(1).U16(1).U32(uint32_t(rate)).U32(uint32_t(rate) * 2).U16(2).U16(16);
        wav.Bytes("data", 4).U32(uint32_t(pcm.size())).Bytes(pcm.data(), pcm.size());
        RecordWriter w;
        w.U32(slot).U32(uint32_t(wav.Data().size())).Bytes(wav.Data().data(), wav.Data().size());
        controller.SendRecord(0, kMsgSlotSound, w.Data());
    }
    void PlaySlot(uint32_t slot)
    {
        RecordWriter w;
        w.U32(slot).U32(100);
        controller.SendRecord(0, kMsgSlotPlay, w.Data());
    }
    void StopSlot(uint32_t slot)
    {
        RecordWriter w;
        w.U32(slot);
        controller.SendRecord(0, kMsgSlotStop, w.Data());
    }
    // Whether the disk driver's file holds a run of `samples` samples of
    // `value`. Every device the driver opens writes the one file from its
    // start, each at its own place in it, and a paused device writes
    // silence until its close ends: the devices still closing overwrite
    // the start of a newer device's sound, at their own pace, for as long
    // as they are left open.
    bool FileHoldsRun(int16_t value, size_t samples)
    {
        const std::vector<uint8_t> raw = sound_test::ReadFile(m_temp.File("sound.raw"));
        size_t run = 0;
        for (size_t i = 0; i + 2 <= raw.size(); i += 2) {
            int16_t v;
            std::memcpy(&v, &raw[i], 2);
            run = v == value ? run + 1 : 0;
            if (run >= samples)
                return true;
        }
        return false;
    }
};

// A stream closed (5071) and at once opened again (5511), 50 times, then
// once in another format: each is played whole. Each has its own size, so
// the report that says it played names it.
TEST_P(SoundsInARowE2ETest, EveryStreamOpenedJustAfterAStopIsHeard)
{
    constexpr int kPlays = 50;
    for (int i = 0; i <= kPlays; ++i) {
        const int rate = i < kPlays ? 8000 : 16000;
        const std::vector<uint8_t> pcm = Flat(size_t(rate / 50 + i), int16_t(1000 + i));
        PlayStream(rate, pcm);
        ASSERT_TRUE(WaitForPlayed(uint32_t(pcm.size()))) << "play " << i << " of " << kPlays << " not heard";
        controller.SendRecord(0, kMsgStreamClose, {});
    }
}

// 50 plays and stops of one slot sent at once, then a play of another slot
// in another format: it is heard (on the dummy driver, which cannot be
// listened to, a stream after it is).
TEST_P(SoundsInARowE2ETest, TheSoundAfterABurstOfPlaysAndStopsIsHeard)
{
    constexpr int16_t kMarker = 0x1234;
    LoadSlot(0, 8000, Flat(240, 1000));
    LoadSlot(1, 16000, Flat(48000, kMarker));
    ASSERT_NO_FATAL_FAILURE(Sync());
    for (int i = 0; i < 50; ++i) {
        PlaySlot(0);
        StopSlot(0);
    }
    if (OnDisk()) {
        PlaySlot(1);
        // Three seconds at 16 kHz, written twice as fast as the 8 kHz
        // devices still closing write their silence: a quarter second of it
        // lies past where they stop, however long the closes take.
        EXPECT_TRUE(kestrel_test::PollUntil(
            kWaitMs, [&] { return FileHoldsRun(kMarker, 4000); }, kestrel_test::PollPause(50)))
            << "the sound after the burst was not heard";
        return;
    }
    const std::vector<uint8_t> pcm = Flat(320, kMarker);
    PlayStream(16000, pcm);
    EXPECT_TRUE(WaitForPlayed(uint32_t(pcm.size()))) << "the stream after the burst was not heard";
}

// The microphone stream closed (20142) and opened again (20141) at once,
// as a push-to-talk button pressed again and again: nine times in a row,
// more than the devices that may be closing at once, then once more. Every
// open starts its stream, and the last one's samples reach the controller
// in the codes it chose.
TEST_P(SoundsInARowE2ETest, TheMicrophoneOpenedAgainAtOnceRecordsForTheController)
{
    constexpr uint16_t kStart = 30001, kData = 30002, kStop = 30003;
    constexpr uint32_t kReopens = 9;
    auto open = [&](uint32_t tag) {
        RecordWriter w;
        w.U32(tag).U16(kStart).U16(kData).U16(kStop).U32(10);
        controller.SendRecord(0, kMsgPcmOpen, w.Data());
    };
    for (uint32_t tag = 1; tag <= kReopens; ++tag) {
        open(tag);
        controller.SendRecord(0, kMsgPcmClose, {});
    }
    const uint32_t last = kReopens + 1;
    open(last);
    EXPECT_TRUE(controller.WaitForRecordWhere(kData, kWaitMs, [&](const kestrel_test::WireRecord& r) {
        kestrel_test::RecordReader rd(r.data);
        const uint32_t tag = rd.U32();
        const uint32_t bytes = rd.U32();
        return !rd.Failed() && tag == last && bytes > 0;
    })) << "the microphone opened last sent nothing";
    size_t starts = 0, stops = 0;
    for (const kestrel_test::WireRecord& r : controller.GetRecords()) {
        starts += r.code == kStart;
        stops += r.code == kStop;
    }
    EXPECT_EQ(starts, size_t(last)) << "an open was refused";
    EXPECT_EQ(stops, size_t(kReopens)) << "an open was refused";
    controller.SendRecord(0, kMsgPcmClose, {});
}

INSTANTIATE_TEST_SUITE_P(Drivers, SoundsInARowE2ETest, ::testing::Values("dummy", "disk"));

} // namespace

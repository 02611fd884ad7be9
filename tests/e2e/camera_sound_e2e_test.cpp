// The real viewer plays a camera's sound through its audio receiver
// (RTSP_AUDIO_COMMAND with the RTSP context, the profile naming the
// camera's URL alone): GStreamer's RTSP server sends a 440 Hz tone, and
// the tone's share of the power that SDL's disk audio driver played is
// measured. A camera with a picture and sound has its sound set up,
// whichever stream its description names first; L16 is heard as the tone
// (network byte order, at its own rate and channels). On a card that plays
// at an exact pace (KESTREL_PACED_CARD) at, above and below the camera's,
// the tone holds its pitch with nothing missing. A camera view pointed at a
// camera with sound alone sets up nothing and says so once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/tq_media/sound/sound_test_util.h"
#include "support/camera_sound_record.h"
#include "support/e2e_codes.h"
#include "support/gst_rtsp_server.h"
#include "support/poll.h"
#include "support/test_controller.h"
#include "support/tone_measures.h"
#include "camera_view_test.h"
#include "process_usage.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;
constexpr int kOutputRate = 16000;
constexpr int kToneHz = 440;
// The tone as the paced card hears it, in windows of 50 ms.
constexpr kestrel_test::Tone kTone{kToneHz, 0.8 * 32767, kOutputRate};

// What the device played: its samples without the silence it played while
// it had nothing (runs of exact zeros of 2 ms or more; a tone touches zero
// only for single samples), and the tone's share of their power after the
// first kSettleSeconds of them (a stream's start may be cut or bridged
// while the output fills: a jump of the tone's phase, which takes its
// block's share, not noise).
constexpr double kSettleSeconds = 0.5;

struct Heard {
    double seconds = 0;
    double rms = 0;
    double toneShare = 0;
};

Heard Measure(const std::vector<uint8_t>& raw)
{
    std::vector<int16_t> sound;
    size_t zeros = 0;
    for (size_t i = 0; i + 2 <= raw.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, &raw[i], 2);
        if (v == 0) {
            ++zeros;
            continue;
        }
        if (zeros > 0 && zeros < size_t(kOutputRate / 500) && !sound.empty())
            sound.insert(sound.end(), zeros, int16_t(0));
        zeros = 0;
        sound.push_back(v);
    }
    Heard heard;
    heard.seconds = double(sound.size()) / kOutputRate;
    // The tone's power in a block of 0.1 s is 2 |X(f)|^2 / N at its
    // frequency f (all of it for a pure tone). The receiver follows its
    // device's pace by resampling, up to 3% either way, and SDL's disk
    // driver plays a few percent slow: f is taken where the power is
    // largest within 5% of the tone's.
    constexpr size_t kBlock = kOutputRate / 10;
    double total = 0, tone = 0;
    const size_t from = size_t(kSettleSeconds * kOutputRate);
    for (size_t at = from; at + kBlock <= sound.size(); at += kBlock) {
        for (size_t n = 0; n < kBlock; ++n)
            total += double(sound[at + n]) * sound[at + n];
        double best = 0;
        for (double hz = kToneHz * 0.95; hz <= kToneHz * 1.05; hz += 1) {
            double re = 0, im = 0;
            for (size_t n = 0; n < kBlock; ++n) {
                const double x = sound[at + n];
                const double phase = 2 * M_PI * hz * double(n) / kOutputRate;
                re += x * std::cos(phase);
                im -= x * std::sin(phase);
            }
            best = std::max(best, 2 * (re * re + im * im) / double(kBlock));
        }
        tone += best;
    }
    const size_t counted = sound.size() > from ? (sound.size() - from) / kBlock * kBlock : 0;
    heard.rms = counted > 0 ? std::sqrt(total / double(counted)) : 0;
    heard.toneShare = total > 0 ? tone / total : 0;
    return heard;
}

struct Camera {
    const char* name;
    const char* streams; // gst_rtsp_server.py's codec
    int codec;           // the profile's codec kind
    uint32_t selector;   // its rate selector
};

void PrintTo(const Camera& c, std::ostream* os)
{
    *os << c.name;
}

void SendCameraSound(kestrel_test::CTestController& controller, const Camera& c, const std::string& url)
{
    kestrel_test::SendCameraSound(controller, url, uint32_t(c.codec), c.selector);
}

class CameraSoundE2ETest : public kestrel_e2e::ViewerTest, public ::testing::WithParamInterface<Camera> {
protected:
    CameraSoundE2ETest() : ViewerTest("kestrel-e2e-camsound") {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartViewer({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + m_temp.File("sound.raw")}));
    }

    void Start(const Camera& c, const std::string& url)
    {
        SendCameraSound(controller, c, url);
        ASSERT_NO_FATAL_FAILURE(Sync());
    }

    Heard Played() { return Measure(sound_test::ReadFile(m_temp.File("sound.raw"))); }

    // Waits (pinging, so the link stays busy) until `seconds` of sound have
    // come out.
    bool WaitForSound(double seconds)
    {
        return kestrel_test::PollUntil(
            kWaitMs, [&] { return Played().seconds >= seconds; },
            [this] {
                Ping();
                kestrel_test::PollPause(100)();
            });
    }
};

// The tone, not noise. Before, the receiver set up the picture of a camera
// with both (whatever the order) and played it as loud noise (the tone
// under 1% of the power); and L16 was read in host byte order: full-scale
// noise with the tone under 1% of the power.
TEST_P(CameraSoundE2ETest, TheCamerasToneIsHeard)
{
    const Camera& c = GetParam();
    kestrel_test::GstRtspServer server(c.streams, "none");
    ASSERT_TRUE(server.Started());
    ASSERT_NO_FATAL_FAILURE(Start(c, server.Url()));
    // The server needs a moment to start: the receiver tries again until
    // a session sets up.
    ASSERT_TRUE(WaitForSound(kSettleSeconds + 2.0)) << "played " << Played().seconds << " s";
    const Heard heard = Played();
    std::printf("[ figures  ] %s: %.2f s played, RMS %.0f, the tone %.1f%% of the power\n", c.name, heard.seconds,
                heard.rms, 100 * heard.toneShare);
    EXPECT_GT(heard.toneShare, 0.5);
    // GStreamer's tone is at 0.8 of full scale (RMS about 18,500 as
    // played); a camera's noise is as loud.
    EXPECT_GT(heard.rms, 1000);
}

const Camera kCameras[] = {
    {"mu-law after the picture", "h264_pcmu", 5, 8},
    {"mu-law before the picture", "pcmu_h264", 5, 8},
    {"Opus after the picture", "h264_opus", 4, 16},
    {"Opus before the picture", "opus_h264", 4, 16},
    {"L16 at 16 kHz", "l16", 7, 0},
    {"L16 at 44.1 kHz in stereo", "l16_44100_stereo", 7, 0},
};

// The camera's sound on a card that plays at an exact pace against the
// system clock (KESTREL_PACED_CARD), the camera's own clock: at the same
// pace, 2% faster or slower, and 5% (beyond what the bend follows).
struct PacedCase {
    const char* id;
    Camera camera;
    double pace;
};

void PrintTo(const PacedCase& c, std::ostream* os)
{
    *os << c.id;
}

// What the paced card at `path` played, and its count of `name` (-1 when
// it has not said).
std::vector<int16_t> CardSamples(const std::string& path)
{
    const std::vector<uint8_t> raw = sound_test::ReadFile(path);
    std::vector<int16_t> x(raw.size() / 2);
    if (!x.empty())
        std::memcpy(x.data(), raw.data(), x.size() * 2);
    return x;
}

long long CardStat(const std::string& path, const std::string& name)
{
    const std::vector<uint8_t> raw = sound_test::ReadFile(path + ".stats");
    const std::string text(raw.begin(), raw.end());
    const size_t at = text.find(name + " ");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + name.size() + 1);
}

class PacedCardSoundE2ETest : public kestrel_e2e::ViewerTest, public ::testing::WithParamInterface<PacedCase> {
protected:
    PacedCardSoundE2ETest() : ViewerTest("kestrel-e2e-pacedcard") {}

    void SetUp() override
    {
        char pace[32];
        std::snprintf(pace, sizeof pace, "%.4f", GetParam().pace);
        ASSERT_NO_FATAL_FAILURE(
            StartViewer({"SDL_AUDIODRIVER=dummy", "KESTREL_PACED_CARD=" + std::string(pace) + ":" + Card()}));
    }

    std::string Card() { return m_temp.File("card.raw"); }
    std::vector<int16_t> Samples() { return CardSamples(Card()); }
    long long Stat(const std::string& name) { return CardStat(Card(), name); }
};

// The tone plays on with no zeros written by the viewer after its first
// sound and no block missing at the card, and once the pace is learnt its
// pitch, heard at the card's pace, is the camera's within 0.5% (beyond the
// bend, within the bend's 3% of it). Before, the device's 16 ms blocks ran
// dry on a busy machine, and the pitch swung over the bend's whole 3% in a
// session's first 10-20 s.
TEST_P(PacedCardSoundE2ETest, TheToneHoldsOnACardOfAnotherPace)
{
    const PacedCase& c = GetParam();
    kestrel_test::GstRtspServer server(c.camera.streams, "none");
    // One start of the sound: a camera not yet listening brings a second,
    // whose first block holds zeros as the first start's did.
    ASSERT_TRUE(server.WaitListening(60000));
    SendCameraSound(controller, c.camera, server.Url());
    ASSERT_NO_FATAL_FAILURE(Sync());
    // 27 s from the card's first sound: the pace is learnt within 20 s.
    constexpr size_t kSeconds = 27;
    constexpr size_t kLearntSeconds = 21;
    auto first = [&](const std::vector<int16_t>& x) {
        return size_t(std::find_if(x.begin(), x.end(), [](int16_t v) { return v != 0; }) - x.begin());
    };
    ASSERT_TRUE(kestrel_test::PollUntil(
        120000,
        [&] {
            const std::vector<int16_t> x = Samples();
            return x.size() >= first(x) + kSeconds * kOutputRate;
        },
        [this] {
            Ping();
            kestrel_test::PollPause(200)();
        }))
        << "the card played " << double(Samples().size()) / kOutputRate << " s";
    // The receiver's thread runs above the viewer's others, where the
    // process may raise a thread: at normal priority it waited its turn
    // behind other players on busy cores until its output ran dry.
    if (::geteuid() == 0) {
        const std::vector<int> receiver = kestrel_e2e::NicesOf(viewer.GetPid(), "RTSPAudio");
        const std::vector<int> main = kestrel_e2e::NicesOf(viewer.GetPid(), "kestrel");
        ASSERT_EQ(receiver.size(), 1u);
        ASSERT_EQ(main.size(), 1u);
        EXPECT_LT(receiver[0], main[0]);
    }
    const long long underruns = Stat("underruns");
    const long long zeroRuns = Stat("zero_runs");
    const long long zeros = Stat("zeros");
    const std::vector<int16_t> x = Samples();
    const size_t from = first(x);
    // The pitch in 50 ms windows once the pace is learnt.
    std::vector<double> off;
    const size_t step = size_t(kTone.WindowSamples());
    for (size_t at = from + kLearntSeconds * kOutputRate; at + step <= from + kSeconds * kOutputRate; at += step) {
        const double hz = kestrel_test::TonePitch(x, long(at), kTone) * kOutputRate * c.pace;
        if (hz > 0)
            off.push_back(std::fabs(hz / kToneHz - 1) * 100);
    }
    ASSERT_FALSE(off.empty());
    std::sort(off.begin(), off.end());
    const double median = off[off.size() / 2];
    std::printf("[ figures  ] %s: %lld underruns, %lld silences written (%lld samples), pitch %.3f%% off (median), "
                "%.3f%% (p90)\n",
                c.id, underruns, zeroRuns, zeros, median, off[off.size() * 9 / 10]);
    EXPECT_EQ(underruns, 0);
    // The first block may hold zeros: the card took its ring at once.
    // Beyond the bend on a slower card the output's lead is a few
    // milliseconds past the card's second block, which holds the sound
    // within 125 ms of its picture: there a hand a few milliseconds late on
    // a busy machine runs the output dry for as long (three runs of 3 ms in
    // 27 s were seen), and such spells are allowed up to 0.3% of the sound.
    if (c.pace < 1 - 0.03)
        EXPECT_LE(zeros, static_cast<long long>(kSeconds * kOutputRate * 3 / 1000)) << zeroRuns << " silences written";
    else
        EXPECT_LE(zeroRuns, 1);
    EXPECT_LE(median, std::fabs(c.pace - 1) > 0.03 ? std::fabs(c.pace - 1) * 100 - 3 + 0.5 : 0.5);
}

const PacedCase kPacedCases[] = {
    {"OpusAtItsPace", {"Opus", "opus", 4, 16}, 1.0},       {"Opus2PercentFaster", {"Opus", "opus", 4, 16}, 1.02},
    {"Opus2PercentSlower", {"Opus", "opus", 4, 16}, 0.98}, {"MuLaw5PercentFaster", {"mu-law", "pcmu_h264", 5, 8}, 1.05},
    {"L16At5PercentSlower", {"L16", "l16", 7, 0}, 0.95},
};

INSTANTIATE_TEST_SUITE_P(Paces, PacedCardSoundE2ETest, ::testing::ValuesIn(kPacedCases),
                         [](const ::testing::TestParamInfo<PacedCase>& param) { return std::string(param.param.id); });

// A camera whose picture turns from black to white or back at every whole
// second and beeps at each turn (gst_rtsp_server.py's flash_beep), shown
// by a camera view and heard through the audio receiver on a paced card 5%
// faster or slower than the camera: beyond what the bend follows.
class SoundAfterPictureE2ETest : public kestrel_e2e::CameraViewTest, public ::testing::WithParamInterface<double> {
protected:
    SoundAfterPictureE2ETest() : CameraViewTest("kestrel-e2e-lipsync") {}

    void SetUp() override
    {
        char pace[32];
        std::snprintf(pace, sizeof pace, "%.4f", GetParam());
        ASSERT_NO_FATAL_FAILURE(
            StartViewer({"SDL_AUDIODRIVER=dummy", "KESTREL_PACED_CARD=" + std::string(pace) + ":" + Card()}));
    }

    std::string Card() { return m_temp.File("card.raw"); }
};

// Each beep heard (at the card's played sample, in the card's own time:
// the ring it holds counted) comes after its turn of the picture was shown
// (read from the window) by at most 125 ms, the median of the beeps from
// the 22nd second on. Before, a camera 5% fast against the card was heard
// 133 ms after its picture with a 32 ms card buffer.
TEST_P(SoundAfterPictureE2ETest, TheSoundFollowsItsPictureWithin125Ms)
{
    const double pace = GetParam();
    using Clock = std::chrono::steady_clock;
    kestrel_test::GstRtspServer server("flash_beep", "none");
    ASSERT_TRUE(server.Started());
    SendPage(server.Url(), "");
    SendCameraSound(controller, {"mu-law", "flash_beep", 5, 8}, server.Url());
    ASSERT_NO_FATAL_FAILURE(Sync());
    // The middle of the view: white, or dark (the black picture, or the
    // page before the first picture).
    auto white = [](uint32_t pixel) { return ((pixel >> 8) & 0xFF) > 160; };
    // The picture's turns: the start of the first reading that showed
    // each (the first state seen is no turn).
    std::vector<double> turns; // seconds of the steady clock
    auto seconds = [](Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); };
    int state = -1;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    auto nextPing = Clock::now();
    // The pace is learnt within 30 s of the first sound; beyond the bend
    // the trend says so once it no longer spans the fill's climb at the
    // start (20 s).
    constexpr double kMeasureFrom = 22, kMeasureTo = 38;
    while (Clock::now() < deadline && (turns.empty() || seconds(Clock::now()) - turns.front() < kMeasureTo + 1)) {
        const auto before = Clock::now();
        kestrel_e2e::Shot shot;
        if (!desk->ScreenshotArea(window, kestrel_e2e::codes::kWidth, kestrel_e2e::codes::kHeight, kLeft + 156,
                                  kTop + 116, 8, 8, &shot))
            continue;
        const int now = white(shot.Pixel(4, 4)) ? 1 : 0;
        if (state >= 0 && now != state)
            turns.push_back(seconds(before));
        state = now;
        if (Clock::now() >= nextPing) {
            Ping();
            nextPing = Clock::now() + std::chrono::seconds(1);
        }
    }
    ASSERT_FALSE(turns.empty()) << "the picture never turned";
    ASSERT_GE(seconds(Clock::now()) - turns.front(), kMeasureTo) << "the picture turned for too short a time";
    // The beeps' onsets: a sample over a sixth of full scale after 300 ms
    // without one.
    const std::vector<int16_t> x = CardSamples(Card());
    const long long rate = CardStat(Card(), "rate");
    const long long startNs = CardStat(Card(), "start_ns");
    ASSERT_GT(rate, 0);
    ASSERT_GT(startNs, 0);
    std::vector<double> beeps;
    size_t quietSince = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::abs(int(x[i])) < 5000)
            continue;
        if (i - quietSince >= size_t(rate) * 3 / 10 || beeps.empty())
            beeps.push_back(double(startNs) / 1e9 + double(i) / (double(rate) * pace));
        quietSince = i;
    }
    // Each beep after its turn: the nearest turn (they are a second apart).
    std::vector<double> after;
    for (double b : beeps) {
        const auto nearest = std::min_element(turns.begin(), turns.end(),
                                              [b](double p, double q) { return std::fabs(b - p) < std::fabs(b - q); });
        const double lag = (b - *nearest) * 1000;
        if (*nearest - turns.front() >= kMeasureFrom && *nearest - turns.front() <= kMeasureTo && std::fabs(lag) < 500)
            after.push_back(lag);
    }
    ASSERT_GE(after.size(), size_t(10)) << turns.size() << " turns, " << beeps.size() << " beeps";
    std::sort(after.begin(), after.end());
    const double median = after[after.size() / 2];
    std::printf("[ figures  ] pace %.2f: sound after picture %.0f ms (median of %zu beeps), %.0f-%.0f ms; "
                "%lld underruns\n",
                pace, median, after.size(), after.front(), after.back(), CardStat(Card(), "underruns"));
    EXPECT_LE(median, 125);
}

INSTANTIATE_TEST_SUITE_P(Paces, SoundAfterPictureE2ETest, ::testing::Values(1.05, 0.95),
                         [](const ::testing::TestParamInfo<double>& param) {
                             return std::string(param.param > 1 ? "CardFaster" : "CardSlower");
                         });

class SoundOnlyCameraE2ETest : public kestrel_e2e::CameraViewTest {
protected:
    SoundOnlyCameraE2ETest() : CameraViewTest("kestrel-e2e-soundonly") {}
};

// A camera view whose profile names the URL alone, at a camera with sound
// and no picture: no stream of its kind, so it sets up nothing, says so
// once, and does not ask again while the record stays (a window of 4 s:
// the view tries again 0.1 s after a failed session). Before, it set up
// the sound stream and fed it to the picture decoder.
TEST_F(SoundOnlyCameraE2ETest, AViewOfACameraWithoutAPictureSetsUpNothing)
{
    kestrel_test::GstRtspServer server("opus", "none");
    ASSERT_TRUE(server.Started());
    const std::string report = "has no video stream";
    const std::string tries = "Starting RTSP run #";
    SendPage(server.Url(), "");
    // The server needs a moment to start: the view tries until it answers.
    ASSERT_TRUE(kestrel_test::PollUntil(
        kWaitMs, [&] { return LogLines(report) > 0; }, kestrel_test::PollPause(50)))
        << "no report";
    const int triesBefore = LogLines(tries);
    kestrel_test::PollUntil(
        4000, [&] { return LogLines(tries) > triesBefore; }, kestrel_test::PollPause(100));
    EXPECT_EQ(LogLines(tries), triesBefore) << "tried again without a new record";
    EXPECT_EQ(LogLines(report), 1);
    EXPECT_EQ(LogLines("no SETUP URL; setting up"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cameras, CameraSoundE2ETest, ::testing::ValuesIn(kCameras), kestrel_e2e::CaseName<Camera>);

} // namespace

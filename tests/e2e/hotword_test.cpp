// Whole-program tests of the hot-word voice path: speech made by espeak-ng
// plays into the microphone through SDL's disk audio driver, the controller
// configures one hot-word model whose keyword list it has placed in the
// viewer's cache (with its MD5, so nothing is downloaded), and the voice
// packets that arrive at the configured UDP address on 127.0.0.1 are read.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/tq_media/sound/sound_test_util.h"
#include "platform/os/socket.h"
#include "viewer_test.h"
#include "support/e2e_codes.h"
#include "support/loopback.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::kEventLimitMs;
using kestrel_test::RecordWriter;
constexpr uint32_t kModelId = 5;
constexpr char kModelFile[] = "computer.kws";
// Synthetic speech scores far below a live voice: the keyword list sets a
// threshold that suits it.
constexpr char kKeywordList[] = "computer /1e-50/\n";
// A ping's echo on a busy machine, with models loading beside it.
constexpr int kPingLimitMs = 3000;

enum Kind : uint32_t { kTrigger = 0, kAudio = 2, kEnd = 3, kActivity = 4 };

struct Packet {
    uint32_t model = 0;
    uint32_t kind = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    size_t payload = 0;
};

using kestrel_test::Loopback;

std::vector<uint8_t> Md5Of(const std::string& path)
{
    const std::string hex = sound_test::Run("md5sum '" + path + "'");
    std::vector<uint8_t> digest;
    for (size_t i = 0; i + 1 < hex.size() && digest.size() < 16; i += 2)
        digest.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return digest;
}

class HotwordE2E : public kestrel_e2e::ViewerTest {
protected:
    HotwordE2E() : ViewerTest("kestrel-hotword-e2e") {}

    void SetUp() override
    {
        receiver = platform::OpenUdp();
        platform::SetReceiveBufferSize(receiver, 1 << 20);
        ASSERT_TRUE(platform::Bind(receiver, Loopback(0)));
        platform::SockAddrV4 a;
        platform::GetLocalAddress(receiver, &a);
        port = platform::NetToHost16(a.port);
    }
    void TearDown() override
    {
        ViewerTest::TearDown();
        platform::Close(receiver);
    }

    // The microphone's input: a second and a half of silence, then `sound`
    // (espeak-ng text, or "pinknoise"); the disk driver gives silence after
    // the file's end.
    std::string MakeMicrophone(const std::string& sound)
    {
        const std::string raw = m_temp.File("mic.raw");
        const std::string fmt = " -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw + "'";
        std::string out;
        if (sound == "pinknoise") {
            out = sound_test::Run("sox -n" + fmt + " synth 5 pinknoise vol 0.3 pad 1.5 0");
        } else {
            const std::string wav = m_temp.File("speech.wav");
            out = sound_test::Run("espeak-ng -v en-us+f2 -s 160 -w '" + wav + "' '" + sound + "' && sox '" + wav + "'" +
                                  fmt + " pad 1.5 0");
        }
        EXPECT_TRUE(std::filesystem::file_size(raw) > 16000 * 2) << out;
        return raw;
    }

    // The viewer's folder of that kind ("cache", "config"), made.
    std::filesystem::path ViewerFolder(const char* kind)
    {
        const std::filesystem::path folder = m_temp.Path() / kind / "MORV Home Systems" / "MORV Vantor";
        std::filesystem::create_directories(folder);
        return folder;
    }

    // The viewer with the microphone's input from the file mic.
    void StartWithMicrophone(const std::string& mic)
    {
        ASSERT_NO_FATAL_FAILURE(StartViewer(
            {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILEIN=" + mic, "SDL_DISKAUDIOFILE=" + m_temp.File("out.raw")}));
    }

    // The controller's voice configuration: packets to the receiver, and a
    // hot-word model of each id whose one resource is `file` with its MD5.
    void SendVoiceConfig(const std::vector<uint32_t>& modelIds, const char* file, const std::vector<uint8_t>& md5)
    {
        RecordWriter w;
        w.U32(100).U32(100).U32(0);
        for (uint8_t b : {127, 0, 0, 1})
            w.U8(b);
        w.U16(port).U32(uint32_t(modelIds.size()));
        for (uint32_t id : modelIds) {
            w.U32(0).U32(id).U32(1);
            w.U32(0).U32(uint32_t(std::strlen(file)));
            for (const char* c = file; *c != '\0'; ++c)
                w.U8(uint8_t(*c));
            for (size_t pad = std::strlen(file); pad % 4 != 0; ++pad)
                w.U8(0);
            for (uint8_t b : md5)
                w.U8(b);
        }
        controller.SendRecord(0, kMsgVoiceConfig, w.Data());
    }

    // The viewer hearing `sound` (see MakeMicrophone) with one hot-word
    // model whose keyword list is in its cache.
    void StartWith(const std::string& sound)
    {
        const std::string mic = MakeMicrophone(sound);
        const std::filesystem::path cache = ViewerFolder("cache");
        std::ofstream(cache / kModelFile) << kKeywordList;
        digest = Md5Of((cache / kModelFile).string());
        ASSERT_EQ(digest.size(), 16u);
        ASSERT_NO_FATAL_FAILURE(StartWithMicrophone(mic));
        SendVoiceConfig({kModelId}, kModelFile, digest);
        ASSERT_NO_FATAL_FAILURE(Sync());
    }

    // Packets until `done` says enough or the limit passes.
    std::vector<Packet> Collect(const std::function<bool(const std::vector<Packet>&)>& done,
                                int limitMs = kEventLimitMs)
    {
        std::vector<Packet> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!done(got) && std::chrono::steady_clock::now() < end) {
            if (platform::PollReadable(receiver, 100) <= 0)
                continue;
            uint8_t b[2048];
            platform::SockAddrV4 from;
            const long n = platform::RecvFrom(receiver, b, sizeof b, &from);
            if (n < 16)
                continue;
            Packet p;
            std::memcpy(&p.model, b, 4);
            std::memcpy(&p.kind, b + 4, 4);
            std::memcpy(&p.start, b + 8, 4);
            std::memcpy(&p.end, b + 12, 4);
            p.payload = size_t(n - 16);
            got.push_back(p);
        }
        return got;
    }

    static size_t Count(const std::vector<Packet>& all, uint32_t kind)
    {
        size_t n = 0;
        for (const Packet& p : all)
            n += p.kind == kind ? 1 : 0;
        return n;
    }

    // An activity packet goes every 2 s while the models listen: five of
    // them cover the whole input, and none of it triggered.
    void ExpectNothingHeard()
    {
        const std::vector<Packet> got =
            Collect([](const std::vector<Packet>& p) { return Count(p, kActivity) >= 5 || Count(p, kTrigger) > 0; });
        EXPECT_GE(Count(got, kActivity), 5u);
        EXPECT_EQ(Count(got, kTrigger), 0u);
        EXPECT_EQ(Count(got, kAudio), 0u);
    }

    platform::Socket receiver = platform::kNoSocket;
    uint16_t port = 0;
    std::vector<uint8_t> digest;
};

TEST_F(HotwordE2E, TheSpokenHotWordStreamsTheVoiceUntilSilence)
{
    ASSERT_NO_FATAL_FAILURE(StartWith("computer, turn on the kitchen lights"));
    // The end, then its ten repeats once the silence goes on.
    const std::vector<Packet> got = Collect([](const std::vector<Packet>& p) { return Count(p, kEnd) >= 11; });
    ASSERT_EQ(Count(got, kTrigger), 1u);
    size_t at = 0;
    while (got[at].kind != kTrigger)
        ++at;
    const Packet& trigger = got[at];
    EXPECT_EQ(trigger.model, kModelId);
    EXPECT_EQ(trigger.start, 8000u);
    EXPECT_GT(trigger.end, 8000u);
    EXPECT_EQ((trigger.end - 8000) % 320, 0u);
    // The replayed pre-roll and phrase, then the live voice, then the end.
    size_t audio = 0;
    size_t endAt = at + 1;
    for (; endAt < got.size() && got[endAt].kind != kEnd; ++endAt) {
        if (got[endAt].kind != kAudio)
            continue;
        ++audio;
        EXPECT_EQ(got[endAt].model, kModelId);
        EXPECT_EQ(got[endAt].payload, 640u);
        EXPECT_EQ(got[endAt].start | got[endAt].end, 0u);
    }
    ASSERT_LT(endAt, got.size());
    EXPECT_EQ(got[endAt].model, kModelId);
    // 25 frames of pre-roll, the phrase, the rest of the sentence (about
    // two seconds) and the half second of silence that ends it.
    EXPECT_GE(audio, 25 + (trigger.end - 8000) / 320 + 50);
    EXPECT_EQ(Count(got, kEnd), 11u);
    // The model came from the cache: nothing was downloaded.
    EXPECT_FALSE(controller.WaitForRecord(kMsgCacheFileRequest, 0, nullptr));
}

// Four models whose keywords come from a hotwords.txt of 15 MB (their
// cached files are no keyword lists): each reads and searches the whole
// file, then loads its acoustic model, seconds in all. The controller's
// pings, sent from the configuration on, are answered meanwhile, and the
// models then listen. Before, the link stood still until the last model
// was loaded.
TEST_F(HotwordE2E, PingsAreAnsweredWhileTheModelsLoad)
{
    const std::string mic = MakeMicrophone("pinknoise");
    const std::filesystem::path cache = ViewerFolder("cache");
    const std::filesystem::path config = ViewerFolder("config");
    {
        std::ofstream hotwords(config / "hotwords.txt");
        const std::string line = "99 nothing here /1e-20/\n";
        for (size_t bytes = 0; bytes + line.size() < 15u << 20; bytes += line.size())
            hotwords << line;
    }
    const char kModel[] = "model.bin";
    std::ofstream(cache / kModel) << "no keyword list\n";
    const std::vector<uint8_t> md5 = Md5Of((cache / kModel).string());
    ASSERT_EQ(md5.size(), 16u);
    ASSERT_NO_FATAL_FAILURE(StartWithMicrophone(mic));
    SendVoiceConfig({1, 2, 3, 4}, kModel, md5);

    // Until the models listen (the first activity packet), every ping comes
    // back within the limit.
    int late = 0;
    long slowest = 0;
    bool listening = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventLimitMs);
    while (!listening && std::chrono::steady_clock::now() < end) {
        const auto sent = std::chrono::steady_clock::now();
        Ping();
        const bool echoed = controller.WaitForRecord(kMsgPing, kPingLimitMs, nullptr, int(m_pings));
        const long ms = long(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count());
        slowest = std::max(slowest, ms);
        if (!echoed) {
            ++late;
            ASSERT_NO_FATAL_FAILURE(Sync());
        }
        listening = !Collect([](const std::vector<Packet>& p) { return !p.empty(); }, 100).empty();
    }
    std::printf("[ pings    ] slowest echo while the models loaded: %ld ms\n", slowest);
    EXPECT_TRUE(listening) << "the models never listened";
    EXPECT_EQ(late, 0) << "pings not echoed within " << kPingLimitMs << " ms";
}

TEST_F(HotwordE2E, PinkNoiseTriggersNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartWith("pinknoise"));
    ExpectNothingHeard();
}

TEST_F(HotwordE2E, OtherSpeechTriggersNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartWith("the weather tomorrow will be sunny with a light breeze"));
    ExpectNothingHeard();
}

} // namespace

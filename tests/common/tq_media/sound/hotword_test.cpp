#include "tq_media/sound/hotword.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/os/socket.h"
#include "support/fifo_guard.h"
#include "support/temp_folder.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_media/sound/hotword_sphinx.h"
#include "tq_media/sound/rtsp_server.h"
#include "support/loopback.h"

namespace {

// Test blocks carry their meaning in their first samples: [0] the hot-word
// mark, [1] the spotted phrase's length in frames, [2] voice, [3] a block
// number that tells replayed frames apart.
constexpr int16_t kHotMark = 0x4848;

struct Block {
    int16_t s[kVoiceRingFrameSamples] = {};
};

Block MakeBlock(int number, bool voice = false, int hotFrames = -1)
{
    Block b;
    if (hotFrames >= 0) {
        b.s[0] = kHotMark;
        b.s[1] = int16_t(hotFrames);
    }
    b.s[2] = voice ? 1 : 0;
    b.s[3] = int16_t(number);
    return b;
}

struct FakeSpotter : CHotwordSpotter {
    bool Run(const int16_t* samples, int count, HotwordSpot* spot) override
    {
        if (count >= 2 && samples[0] == kHotMark) {
            spot->spotted = true;
            spot->lengthSamples = samples[1] * kVoiceRingFrameSamples;
        }
        return true;
    }
};

struct FakeVoice : CVoiceDetector {
    int Detect(const int16_t* samples, int count) override { return count > 2 && samples[2] == 1; }
};

struct Packet {
    uint32_t model = 0;
    uint32_t kind = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    std::vector<int16_t> samples;
    int Number() const { return samples.size() > 3 ? samples[3] : -1; }
};

using kestrel_test::Loopback;

// The controller's voice receiver on 127.0.0.1.
struct Receiver {
    Receiver()
    {
        socket = platform::OpenUdp();
        platform::SetReceiveBufferSize(socket, 1 << 20);
        platform::Bind(socket, Loopback(0));
        platform::SockAddrV4 a;
        platform::GetLocalAddress(socket, &a);
        port = platform::NetToHost16(a.port);
    }
    ~Receiver() { platform::Close(socket); }
    // Everything sent so far: loopback datagrams are queued by the time
    // the send returns.
    std::vector<Packet> Take()
    {
        std::vector<Packet> out;
        while (platform::PollReadable(socket, 0) > 0) {
            uint8_t b[4096];
            platform::SockAddrV4 from;
            const long n = platform::RecvFrom(socket, b, sizeof b, &from);
            if (n < kVoicePacketHeaderBytes)
                continue;
            Packet p;
            std::memcpy(&p.model, b, 4);
            std::memcpy(&p.kind, b + 4, 4);
            std::memcpy(&p.start, b + 8, 4);
            std::memcpy(&p.end, b + 12, 4);
            p.samples.resize(size_t(n - kVoicePacketHeaderBytes) / 2);
            if (!p.samples.empty())
                std::memcpy(p.samples.data(), b + kVoicePacketHeaderBytes, p.samples.size() * 2);
            out.push_back(std::move(p));
        }
        return out;
    }
    platform::Socket socket;
    uint16_t port = 0;
};

std::vector<Packet> OfKind(const std::vector<Packet>& all, uint32_t kind)
{
    std::vector<Packet> out;
    for (const Packet& p : all)
        if (p.kind == kind)
            out.push_back(p);
    return out;
}

struct ModelSpec {
    uint32_t kind;
    uint32_t id;
    int resources;
};

// A 20229 record to the receiver's port with these models (resource files
// "m.k0", "m.k1", ...).
void LoadConfig(CVoiceProcessorConfig& config, uint16_t port, const std::vector<ModelSpec>& models)
{
    std::vector<uint8_t> data = {
        100, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1, uint8_t(port), uint8_t(port >> 8)};
    auto u32 = [&data](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            data.push_back(uint8_t(v >> (8 * i)));
    };
    u32(uint32_t(models.size()));
    for (const ModelSpec& m : models) {
        u32(m.kind);
        u32(m.id);
        u32(uint32_t(m.resources));
        for (int r = 0; r < m.resources; ++r) {
            u32(uint32_t(r));
            u32(4);
            data.insert(data.end(), {'m', '.', 'k', uint8_t('0' + r)});
            data.insert(data.end(), 16, 0);
        }
    }
    std::vector<uint8_t> record(kTQMsgHeaderBytes + data.size());
    const int32_t n = int32_t(data.size());
    std::memcpy(record.data() + 4, &n, 4);
    std::memcpy(record.data() + kTQMsgHeaderBytes, data.data(), data.size());
    CTQMSG in(std::span<uint8_t>(record.data(), record.size()));
    ASSERT_TRUE(config.Load(&in));
}

// One detector with a fake clock that moves 20 ms a block, fake models and
// a fake voice detector.
class HotwordTest : public ::testing::Test {
protected:
    static constexpr uint32_t kModelId = 0x21;

    void SetUp() override
    {
        settings.makeSpotter = [this](const CVoiceProcessorModelConfig&, int resource) {
            sessions.push_back(resource);
            return std::make_unique<FakeSpotter>();
        };
        settings.makeVoiceDetector = [] { return std::make_unique<FakeVoice>(); };
        settings.clock = [this] { return now; };
        detector = std::make_unique<CHotwordDetector>(nullptr, settings);
        const uint8_t loopback[4] = {127, 0, 0, 1};
        detector->SetPeer(loopback, receiver.port);
        Configure({{kVoiceModelHotword, kModelId, 2}});
    }

    void Configure(const std::vector<ModelSpec>& models)
    {
        LoadConfig(config, receiver.port, models);
        detector->LoadModels(config);
    }

    int Feed(const Block& b)
    {
        now += 20;
        return detector->OnMicAudio(b.s, kVoiceRingFrameSamples, 16000, 16);
    }
    // Blocks numbered from `first` on, with or without voice.
    void FeedRun(int first, int count, bool voice)
    {
        for (int i = 0; i < count; ++i)
            Feed(MakeBlock(first + i, voice));
    }
    void Control(std::initializer_list<uint32_t> words)
    {
        CTQMSG msg(0, 20300, 0, 1);
        for (uint32_t w : words)
            msg.PutU32(w);
        msg.Rewind();
        detector->OnSubMessage(&msg);
    }
    // The sessions model switches want, made and handed back as the
    // program's worker has them made on a thread of their own.
    void MakeWantedSessions()
    {
        while (std::unique_ptr<CHotwordSessionJob> job = detector->TakeSessionJob()) {
            job->Run();
            detector->InstallSession(std::move(job));
        }
    }

    Receiver receiver;
    HotwordSettings settings;
    CVoiceProcessorConfig config;
    std::unique_ptr<CHotwordDetector> detector;
    std::vector<int> sessions; // the resource of every session made
    uint32_t now = 1000;
};

TEST_F(HotwordTest, AHotWordReplaysItsPreRollThenStreamsLive)
{
    FeedRun(1, 80, false);
    receiver.Take();
    // A phrase of 40 frames (0.8 s) ends in block 81.
    EXPECT_EQ(Feed(MakeBlock(81, false, 40)), 1);
    const std::vector<Packet> sent = receiver.Take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].kind, uint32_t(kVoiceTrigger));
    EXPECT_EQ(sent[0].model, kModelId);
    EXPECT_EQ(sent[0].start, 8000u);
    EXPECT_EQ(sent[0].end, 20800u);
    const std::vector<Packet> audio = OfKind(sent, kVoiceAudio);
    // 25 frames before the phrase, its 40 (the last is this block), then
    // this block once more as live audio.
    ASSERT_EQ(audio.size(), 66u);
    for (int i = 0; i < 65; ++i)
        EXPECT_EQ(audio[size_t(i)].Number(), 81 - 64 + i) << i;
    EXPECT_EQ(audio[65].Number(), 81);
    for (const Packet& p : audio) {
        EXPECT_EQ(p.samples.size(), size_t(kVoiceRingFrameSamples));
        EXPECT_EQ(p.model, kModelId);
        EXPECT_EQ(p.start | p.end, 0u);
    }
    EXPECT_EQ(detector->GetState(), VOICE_RECOG_STATE_RECORDING_1);
    EXPECT_EQ(detector->GetActiveModel(), kModelId);
    // Following blocks stream live.
    FeedRun(82, 3, true);
    const std::vector<Packet> live = OfKind(receiver.Take(), kVoiceAudio);
    ASSERT_EQ(live.size(), 3u);
    EXPECT_EQ(live[2].Number(), 84);
    EXPECT_EQ(detector->GetState(), VOICE_RECOG_STATE_RECORDING_2);
}

TEST_F(HotwordTest, APhraseLongerThanTheRingReplaysTheWholeRingOnce)
{
    FeedRun(1, 150, false);
    receiver.Take();
    Feed(MakeBlock(151, false, 300));
    const std::vector<Packet> sent = receiver.Take();
    EXPECT_EQ(sent[0].end, 8000u + 75u * kVoiceRingFrameSamples);
    const std::vector<Packet> audio = OfKind(sent, kVoiceAudio);
    ASSERT_EQ(audio.size(), 101u);
    // The oldest frame first, in order, none newer than the phrase's end.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(audio[size_t(i)].Number(), 52 + i) << i;
}

TEST_F(HotwordTest, SilenceEndsTheRecordingAfterItsLimit)
{
    struct Case {
        const char* name;
        int voiceBlocks; // speech after the hot word
        uint32_t termMode;
        int silentBlocksToEnd;
    };
    const Case cases[] = {
        {"nobody speaks", 0, 0, 2500 / 20 + 1},
        {"speech then 0.5 s", 10, 0, 500 / 20 + 1},
        {"term mode 1", 10, 1, 30000 / 20 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        FeedRun(1, 30, false);
        Feed(MakeBlock(31, false, 10));
        if (c.termMode != 0)
            Control({kVoiceControlTermMode, c.termMode});
        FeedRun(32, c.voiceBlocks, true);
        receiver.Take();
        FeedRun(100, c.silentBlocksToEnd - 1, false);
        EXPECT_TRUE(OfKind(receiver.Take(), kVoiceEnd).empty());
        Feed(MakeBlock(99, false));
        const std::vector<Packet> last = receiver.Take();
        ASSERT_EQ(last.size(), 1u);
        EXPECT_EQ(last[0].kind, uint32_t(kVoiceEnd));
        EXPECT_EQ(last[0].model, kModelId);
        EXPECT_EQ(detector->GetState(), VOICE_RECOG_STATE_LISTENING);
    }
}

TEST_F(HotwordTest, TheEndIsRepeatedTenTimesAfterSixSilentBlocks)
{
    FeedRun(1, 10, false);
    Feed(MakeBlock(11, false, 5));
    FeedRun(12, 2500 / 20 + 1, false);
    ASSERT_EQ(OfKind(receiver.Take(), kVoiceEnd).size(), 1u);
    FeedRun(200, 5, false);
    EXPECT_TRUE(OfKind(receiver.Take(), kVoiceEnd).empty());
    for (int i = 0; i < 10; ++i) {
        Feed(MakeBlock(300 + i));
        const std::vector<Packet> ends = OfKind(receiver.Take(), kVoiceEnd);
        ASSERT_EQ(ends.size(), 1u) << i;
        EXPECT_EQ(ends[0].model, kModelId);
    }
    FeedRun(400, 20, false);
    EXPECT_TRUE(OfKind(receiver.Take(), kVoiceEnd).empty());
    EXPECT_EQ(detector->GetActiveModel(), kNoActiveModel);
}

TEST_F(HotwordTest, ActivityPacketsTellWhileTheModelsListen)
{
    Feed(MakeBlock(1));
    std::vector<Packet> sent = receiver.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, uint32_t(kVoiceActivity));
    EXPECT_EQ(sent[0].model, 0u);
    // Then every 2 s (32000 samples: 100 blocks).
    FeedRun(2, 99, false);
    EXPECT_TRUE(receiver.Take().empty());
    Feed(MakeBlock(101));
    EXPECT_EQ(OfKind(receiver.Take(), kVoiceActivity).size(), 1u);
    // A recording stops the models: the activity ends.
    Feed(MakeBlock(102, false, 3));
    receiver.Take();
    Feed(MakeBlock(103, true));
    sent = receiver.Take();
    ASSERT_EQ(OfKind(sent, kVoiceActivityEnded).size(), 1u);
    EXPECT_EQ(OfKind(sent, kVoiceActivityEnded)[0].model, 0u);
}

TEST_F(HotwordTest, AManualRecordingEndsAtItsMaximumOrAfterSpeech)
{
    struct Case {
        const char* name;
        int voiceBlocks;
        int blocksToEnd; // after the start packet
    };
    // The start packet goes at the second silent block (40 ms after the
    // request); the maximum counts from the request.
    const Case cases[] = {
        {"no speech", 0, 5000 / 20 - 1},
        {"speech", 30, 30 + 500 / 20 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        FeedRun(1, 5, false);
        receiver.Take();
        Control({kVoiceControlManual, 1, 5000, kModelId});
        EXPECT_EQ(detector->GetState(), VOICE_RECOG_STATE_MANUAL_1);
        FeedRun(10, 2, false);
        std::vector<Packet> sent = receiver.Take();
        ASSERT_EQ(OfKind(sent, kVoiceManualStart).size(), 1u);
        EXPECT_EQ(detector->GetState(), VOICE_RECOG_STATE_MANUAL_2);
        FeedRun(20, c.voiceBlocks, true);
        FeedRun(100, c.blocksToEnd - c.voiceBlocks - 1, false);
        EXPECT_TRUE(OfKind(receiver.Take(), kVoiceEnd).empty());
        Feed(MakeBlock(99));
        sent = receiver.Take();
        ASSERT_EQ(OfKind(sent, kVoiceEnd).size(), 1u);
        EXPECT_EQ(OfKind(sent, kVoiceEnd)[0].model, kModelId);
        EXPECT_EQ(detector->GetState(), VOICE_RECOG_STATE_LISTENING);
    }
}

TEST_F(HotwordTest, AModelSwitchSelectsOnlyAResourceTheModelHas)
{
    ASSERT_EQ(sessions, (std::vector<int>{0}));
    Control({kVoiceControlModelSwitch, 1, 7, kModelId}); // no resource 7
    MakeWantedSessions();
    EXPECT_EQ(sessions, (std::vector<int>{0}));
    EXPECT_EQ(detector->GetSessionResource(kModelId), 0);
    EXPECT_EQ(detector->GetActiveModel(), kModelId);
    // The switch drops the old session at once; the new one is made aside.
    Control({kVoiceControlModelSwitch, 1, 1, kModelId});
    EXPECT_EQ(sessions, (std::vector<int>{0}));
    EXPECT_EQ(detector->GetSessionResource(kModelId), -1);
    MakeWantedSessions();
    EXPECT_EQ(sessions, (std::vector<int>{0, 1}));
    EXPECT_EQ(detector->GetSessionResource(kModelId), 1);
    Control({kVoiceControlModelSwitch, 0, 1, kModelId}); // off: resource 0
    MakeWantedSessions();
    EXPECT_EQ(sessions, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(detector->GetSessionResource(kModelId), 0);
    EXPECT_EQ(detector->GetActiveModel(), kNoActiveModel);
    Control({kVoiceControlModelSwitch, 1, 0, 0x99}); // no such model
    EXPECT_EQ(detector->GetActiveModel(), kNoActiveModel);
    EXPECT_EQ(detector->TakeSessionJob(), nullptr);
}

// A session made aside reaches its model only while the model still waits
// for it: a later switch or configuration makes it stale, whether it was
// still waiting to be made or already being made.
TEST_F(HotwordTest, ASessionMadeAsideGivesWayToALaterSwitchOrConfiguration)
{
    // Two switches before anything is made: only the later one's session.
    Control({kVoiceControlModelSwitch, 1, 1, kModelId});
    Control({kVoiceControlModelSwitch, 0, 0, kModelId});
    MakeWantedSessions();
    EXPECT_EQ(sessions, (std::vector<int>{0, 0}));
    EXPECT_EQ(detector->GetSessionResource(kModelId), 0);

    // The next switch comes while the session is being made.
    Control({kVoiceControlModelSwitch, 1, 1, kModelId});
    std::unique_ptr<CHotwordSessionJob> taken = detector->TakeSessionJob();
    ASSERT_NE(taken, nullptr);
    Control({kVoiceControlModelSwitch, 0, 0, kModelId});
    taken->Run();
    detector->InstallSession(std::move(taken));
    EXPECT_EQ(detector->GetSessionResource(kModelId), -1);
    MakeWantedSessions();
    EXPECT_EQ(detector->GetSessionResource(kModelId), 0);

    // A configuration replaces the models: the session being made and the
    // one still wanted both go.
    Control({kVoiceControlModelSwitch, 1, 1, kModelId});
    taken = detector->TakeSessionJob();
    ASSERT_NE(taken, nullptr);
    Control({kVoiceControlModelSwitch, 0, 0, kModelId});
    Configure({{kVoiceModelHotword, kModelId, 2}});
    EXPECT_EQ(detector->TakeSessionJob(), nullptr);
    taken->Run();
    detector->InstallSession(std::move(taken));
    EXPECT_EQ(detector->GetSessionResource(kModelId), 0);
    EXPECT_EQ(sessions, (std::vector<int>{0, 0, 1, 0, 0, 1}));

    // Models without sessions want none.
    Configure({{kVoiceModelEnabled, kModelId, 2}});
    Control({kVoiceControlModelSwitch, 1, 1, kModelId});
    EXPECT_EQ(detector->TakeSessionJob(), nullptr);
}

// ---- through the stream server ---------------------------------------------------

TEST(HotwordServerTest, TheConfigurationAttachesAndEndsTheDetector)
{
    Receiver receiver;
    StreamServerHooks hooks;
    HotwordSettings settings;
    settings.makeSpotter = [](const CVoiceProcessorModelConfig&, int) { return std::make_unique<FakeSpotter>(); };
    settings.makeVoiceDetector = [] { return std::make_unique<FakeVoice>(); };
    hooks.makeHotwordDetector = [&settings](CRTSPServer& s) {
        return std::make_unique<CHotwordDetector>(&s, settings);
    };
    CRTSPServer server(hooks);

    // The server configured with models of these kinds (ids 1, 2, ...).
    CVoiceProcessorConfig config;
    auto configure = [&](const std::vector<uint32_t>& kinds) {
        std::vector<ModelSpec> models;
        for (size_t i = 0; i < kinds.size(); ++i)
            models.push_back({kinds[i], uint32_t(i + 1), 0});
        LoadConfig(config, receiver.port, models);
        server.SetVoiceConfig(&config);
    };

    configure({kVoiceModelHotword, kVoiceModelDisabled});
    ASSERT_EQ(server.GetClientCount(), 1);
    EXPECT_EQ(server.GetClients()[0]->GetClientId(), kHotwordClientId);
    // Microphone blocks reach it: the first tells that the models listen.
    Block b = MakeBlock(1);
    server.OnMicAudio(1, b.s, sizeof b.s);
    ASSERT_EQ(receiver.Take().size(), 1u);

    // Only disabled models: out of the table, still there for a manual
    // recording, which the controller's sub-message attaches.
    configure({kVoiceModelDisabled});
    EXPECT_EQ(server.GetClientCount(), 0);
    CTQMSG control(0, 20300, 0, 1);
    for (uint32_t w : {kHotwordClientId, uint32_t(kVoiceControlManual), 1u, 5000u, 1u})
        control.PutU32(w);
    control.Rewind();
    server.OnStreamData(kStreamListenerSubMsg, &control);
    EXPECT_EQ(server.GetClientCount(), 1);

    // No models: gone.
    configure({});
    EXPECT_EQ(server.GetClientCount(), 0);

    // Made again, then ended by a detach of every client while out of the
    // table (the leak checker sees it otherwise).
    configure({kVoiceModelDisabled});
    server.DetachAllClients();
    configure({kVoiceModelHotword});
    EXPECT_EQ(server.GetClientCount(), 1);
}

// ---- pocketsphinx ------------------------------------------------------------------

std::string Shell(const std::string& command)
{
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return "popen failed";
    char buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    return pclose(p) == 0 ? std::string() : out;
}

std::vector<int16_t> ReadRaw(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

class SphinxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        paths = DefaultHotwordPaths();
        paths.cacheFolder = folder.Path().string();
        paths.hotwordsFile = folder.File("hotwords.txt");
        model = new CVoiceProcessorModelConfig();
        model->kind = kVoiceModelHotword;
        model->modelId = 12;
        model->resources.push_back({0, "model.kws", {}});
    }
    void TearDown() override { model->Release(); }
    void Write(const std::string& name, const std::string& text) { std::ofstream(folder.File(name)) << text; }
    // Speech at 16 kHz mono 16-bit with a second of silence either side.
    std::vector<int16_t> Speak(const std::string& text)
    {
        const std::string wav = folder.File("speech.wav");
        const std::string raw = folder.File("speech.raw");
        const std::string err = Shell("espeak-ng -v en-us+f2 -s 160 -w '" + wav + "' '" + text + "' && sox '" + wav +
                                      "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw + "' pad 1 1");
        EXPECT_EQ(err, "");
        return ReadRaw(raw);
    }
    int Spots(const std::vector<int16_t>& audio, int* length = nullptr)
    {
        CHotwordModel hot(model, MakeSphinxSpotterFactory(paths));
        hot.InitSession();
        EXPECT_TRUE(hot.HasSession());
        int spots = 0;
        for (size_t at = 0; at + kVoiceRingFrameSamples <= audio.size(); at += kVoiceRingFrameSamples)
            if (hot.RunDetection(audio.data() + at, kVoiceRingFrameSamples) == 1)
                ++spots;
        if (length != nullptr)
            *length = hot.GetDetectedLength();
        return spots;
    }

    kestrel_test::TempFolder folder{"kestrel-hotword"};
    HotwordPaths paths;
    CVoiceProcessorModelConfig* model = nullptr;
};

TEST_F(SphinxTest, KeywordsComeFromTheCachedListTheHotwordsFileOrTheDefault)
{
    struct Case {
        const char* name;
        const char* cached;   // model.kws in the cache, or null
        const char* hotwords; // hotwords.txt, or null
        const char* phrase;
        const char* threshold;
    };
    const Case cases[] = {
        {"nothing", nullptr, nullptr, "computer", "1e-40"},
        {"cached list", "Kitchen Lights /1e-20/\n", "12 computer /1e-5/\n", "kitchen lights", "1e-20"},
        {"cached binary", "\x01\x02\x03 model", "0x0c hello there /1e-30/\n", "hello there", "1e-30"},
        {"word not in dictionary", "zzqxv /1e-20/\n", "12 qqzzv /1e-20/\n", "computer", "1e-40"},
        {"other id", nullptr, "13 hello /1e-20/\n# 12 nope\n", "computer", "1e-40"},
        {"bad hotwords line", nullptr, "12 hello 1e-20\n", "computer", "1e-40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(folder.File("model.kws").c_str());
        std::remove(folder.File("hotwords.txt").c_str());
        if (c.cached != nullptr)
            Write("model.kws", c.cached);
        if (c.hotwords != nullptr)
            Write("hotwords.txt", c.hotwords);
        const std::vector<HotwordKeyword> k = ResolveHotwordKeywords(paths, *model, 0);
        ASSERT_EQ(k.size(), 1u);
        EXPECT_EQ(k[0].phrase, c.phrase);
        EXPECT_EQ(k[0].threshold, c.threshold);
    }
    // A name from the controller that is not bare is never opened.
    Write("hotwords.txt", "");
    kestrel_test::TempFolder outside{"kestrel-hotword-outside"};
    std::ofstream(outside.File("x.kws")) << "hello /1e-20/\n";
    model->resources[0].fileName = "../" + outside.Path().filename().string() + "/x.kws";
    EXPECT_EQ(ResolveHotwordKeywords(paths, *model, 0)[0].phrase, "computer");
}

// hotwords.txt that is not a regular file of at most 16 MB is not read (a
// FIFO would hold the reader until something writes to it) and is kept
// aside as hotwords.txt.bad; the default stands.
TEST_F(SphinxTest, AHotwordsFileThatIsNoSmallRegularFileIsKeptAside)
{
    const std::string path = folder.File("hotwords.txt");
    struct Case {
        const char* name;
        std::function<bool()> make;
        const char* kept;
    } cases[] = {
        {"a FIFO", [&] { return kestrel_test::MakeFifo(path); }, "hotwords.txt.bad"},
        {"over 16 MB without a line end",
         [&] {
             Write("hotwords.txt", "12 hello");
             std::filesystem::resize_file(path, 16 * 1024 * 1024 + 1);
             return true;
         },
         "hotwords.txt.bad.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make());
        std::vector<HotwordKeyword> k;
        EXPECT_TRUE(kestrel_test::ReturnsWithin(5000, path, [&] { k = ResolveHotwordKeywords(paths, *model, 0); }));
        ASSERT_EQ(k.size(), 1u);
        EXPECT_EQ(k[0].phrase, "computer");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(folder.File(c.kept))));
    }
}

// A cached model that is no regular file (a FIFO, a link to /dev/zero) is
// not read and is no keyword list: hotwords.txt decides. A link to a list
// is read as the list.
TEST_F(SphinxTest, ACachedModelThatIsNoRegularFileIsNoKeywordList)
{
    const std::string path = folder.File("model.kws");
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* phrase;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_TRUE(kestrel_test::MakeFifo(path)); }, "hello there"},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }, "hello there"},
        {"a link to a list",
         [&] {
             Write("list.txt", "kitchen lights /1e-20/\n");
             std::filesystem::create_symlink(folder.File("list.txt"), path);
         },
         "kitchen lights"},
    };
    Write("hotwords.txt", "12 hello there /1e-30/\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        std::vector<HotwordKeyword> k;
        EXPECT_TRUE(kestrel_test::ReturnsWithin(5000, path, [&] { k = ResolveHotwordKeywords(paths, *model, 0); }));
        ASSERT_EQ(k.size(), 1u);
        EXPECT_EQ(k[0].phrase, c.phrase);
        std::filesystem::remove(path);
    }
}

TEST_F(SphinxTest, TheSpokenHotWordIsSpottedOnceAndOtherSoundsNever)
{
    // Synthetic speech scores low: the threshold is set for it here.
    Write("hotwords.txt", "12 computer /1e-50/\n");
    int length = 0;
    EXPECT_EQ(Spots(Speak("computer, turn on the kitchen lights"), &length), 1);
    // The phrase's own length, well under a second.
    EXPECT_GT(length, 3200);
    EXPECT_LT(length, 16000);
    EXPECT_EQ(Spots(Speak("the weather tomorrow will be sunny with a light breeze")), 0);
    const std::string noise = folder.File("noise.raw");
    ASSERT_EQ(Shell("sox -n -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + noise + "' synth 5 pinknoise vol 0.3"),
              "");
    EXPECT_EQ(Spots(ReadRaw(noise)), 0);
}

} // namespace

#include "tq_media/sound/rtsp_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/socket.h"
#include "tq_comm/morv_stun/turn_stream.h"
#include "tq_core/msg/tqmsg.h"
#include "support/loopback.h"

namespace {

constexpr int kWaitMs = 5000;

using kestrel_test::Loopback;

// A UDP socket on 127.0.0.1 standing for the controller's side of a stream.
struct Peer {
    Peer()
    {
        socket = platform::OpenUdp();
        platform::Bind(socket, Loopback(0));
        platform::SockAddrV4 a;
        platform::GetLocalAddress(socket, &a);
        port = platform::NetToHost16(a.port);
    }
    ~Peer() { platform::Close(socket); }
    RelayPathPair Pair() const { return RelayPathPair{Loopback(port), Loopback(port)}; }
    // The next datagram that is not a 16-byte hello, or none within the wait.
    std::vector<uint8_t> NextMedia(int waitMs = kWaitMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (std::chrono::steady_clock::now() < end) {
            if (platform::PollReadable(socket, 50) <= 0)
                continue;
            uint8_t b[8192];
            platform::SockAddrV4 from;
            long n = platform::RecvFrom(socket, b, sizeof b, &from);
            if (n == kHelloPacketBytes && std::all_of(b, b + n, [](uint8_t x) { return x == 0; }))
                continue;
            if (n > 0)
                return std::vector<uint8_t>(b, b + n);
        }
        return {};
    }
    void SendTo(int localPort, const std::vector<uint8_t>& d)
    {
        platform::SendTo(socket, d.data(), d.size(), Loopback(uint16_t(localPort)));
    }
    platform::Socket socket;
    uint16_t port = 0;
};

std::vector<uint8_t> Feedback(uint32_t kbps, uint32_t lastSeq, uint32_t loss)
{
    std::vector<uint8_t> f(16, 0);
    f[0] = 0xFF;
    std::memcpy(&f[1], &kbps, 4);
    std::memcpy(&f[5], &lastSeq, 4);
    std::memcpy(&f[9], &loss, 4);
    return f;
}

struct FakeOpus : CAudioEncoder {
    int Encode(const int16_t* samples, int count, uint8_t* out, int capacity) override
    {
        if (count != kMicBlockSamples || capacity < 3)
            return 0;
        out[0] = 0xAA;
        out[1] = uint8_t(samples[0]);
        out[2] = uint8_t(samples[count - 1]);
        return 3;
    }
};

struct FakeVideo : CStreamVideoEncoder {
    FakeVideo(uint32_t kbps, std::vector<uint32_t>* out, std::vector<bool>* encoded) : rates(out), frames(encoded)
    {
        rates->push_back(kbps);
    }
    int Encode(const void*) override
    {
        frames->push_back(keyWanted);
        keyWanted = false;
        return 7;
    }
    void SetBitrate(uint32_t kbps) override { rates->push_back(kbps); }
    void RequestKeyFrame() override { keyWanted = true; }
    std::vector<uint32_t>* rates;
    std::vector<bool>* frames; // per frame encoded: whether a key frame
    bool keyWanted = false;
};

struct FakeEcho : CEchoCan {
    explicit FakeEcho(std::atomic<int>* count) : CEchoCan(kEchoFrameSamples, 0), frames(count) {}
    // Halves the near end so that a test can tell it passed.
    void Process(const int16_t* nearEnd, int16_t* out, int) override
    {
        for (int i = 0; i < kEchoFrameSamples; ++i)
            out[i] = int16_t(nearEnd[i] / 2);
        frames->fetch_add(1);
    }
    std::atomic<int>* frames;
};

struct ServerFixture : ::testing::Test {
    ServerFixture()
    {
        StreamServerHooks h;
        h.makeOpusEncoder = [] { return std::make_unique<FakeOpus>(); };
        h.makeVideoEncoder = [this](CRTSPServer&, uint32_t kbps) {
            return std::make_unique<FakeVideo>(kbps, &encoderRates, &encodedFrames);
        };
        h.startCamera = [this](uint32_t index) { cameraStarts.push_back(index); };
        h.stopCamera = [this] { ++cameraStops; };
        h.makeEchoCanceller = [this](int frame, int delay) {
            echoFrameSize = frame;
            echoDelay = delay;
            return std::make_unique<FakeEcho>(&echoFrames);
        };
        h.sendToController = [this](CTQMSG& m) {
            std::lock_guard<std::mutex> g(sentLock);
            sent.emplace_back(m.GetData(), m.GetData() + m.GetLength());
        };
        server = std::make_unique<CRTSPServer>(std::move(h));
    }

    void Sub(uint32_t sub, const std::vector<uint32_t>& words, const RelayPathPair* pair = nullptr, size_t pairAt = 0,
             const std::vector<uint32_t>& after = {})
    {
        CTQMSG m(0, 20300, 0, 1);
        for (size_t i = 0; i < words.size(); ++i)
            m.PutU32(words[i]);
        if (pair)
            m.PutBytes(pair, sizeof *pair);
        for (uint32_t w : after)
            m.PutU32(w);
        (void)pairAt;
        m.Rewind();
        server->OnStreamData(sub, &m);
    }
    void AttachAudio(uint32_t id, uint32_t kind, const Peer& peer, uint32_t flags)
    {
        const RelayPathPair pair = peer.Pair();
        Sub(kStreamAttachAudio, {id, kind, 0}, &pair, 0, {flags});
    }
    void AttachVideo(uint32_t index, uint32_t id, uint32_t transport, uint32_t fps, const Peer& peer,
                     std::vector<uint32_t> rate = {256, 256, 1024})
    {
        const RelayPathPair pair = peer.Pair();
        std::vector<uint32_t> after = {0};
        after.insert(after.end(), rate.begin(), rate.end());
        Sub(kStreamAttachVideo, {index, id, transport, fps, 0}, &pair, 0, after);
    }
    void Mic(int16_t value)
    {
        std::vector<int16_t> block(kMicBlockSamples, value);
        server->OnMicAudio(1, block.data(), block.size() * 2);
    }
    CRTSPClient* Client(int i) { return server->GetClients().at(size_t(i)); }

    std::vector<uint32_t> encoderRates;
    std::vector<bool> encodedFrames;
    std::vector<uint32_t> cameraStarts;
    int cameraStops = 0;
    int echoFrameSize = 0;
    int echoDelay = 0;
    std::atomic<int> echoFrames{0};
    std::mutex sentLock;
    std::vector<std::vector<uint8_t>> sent;
    std::unique_ptr<CRTSPServer> server;
};

// ---- records ---------------------------------------------------------------

TEST(StreamRecords, EveryCutOfAnAttachIsRefused)
{
    struct Case {
        const char* name;
        uint32_t words;
        bool (*read)(CTQMSG*);
    };
    const Case cases[] = {
        {"video", 5 + 8 + 1 + 3,
         [](CTQMSG* m) {
             VideoAttachRequest r;
             return ReadVideoAttach(m, &r);
         }},
        {"audio", 3 + 8 + 1,
         [](CTQMSG* m) {
             AudioAttachRequest r;
             return ReadAudioAttach(m, &r);
         }},
    };
    for (const Case& c : cases) {
        for (uint32_t cut = 0; cut <= c.words * 4; ++cut) {
            CTQMSG m(0, 20300, 0, 1);
            for (uint32_t i = 0; i < c.words; ++i)
                m.PutU32(i + 1);
            std::vector<uint8_t> bytes(m.GetBuffer(), m.GetBuffer() + 8 + m.GetLength());
            const uint32_t len = cut;
            std::memcpy(bytes.data() + 4, &len, 4); // header: data length
            bytes.resize(8 + cut);
            CTQMSG r{std::span<uint8_t>(bytes)};
            EXPECT_EQ(c.read(&r), cut == c.words * 4) << c.name << " cut " << cut;
        }
    }
}

TEST(StreamRecords, TurnAttachesNeedTheWholeStreamDescription)
{
    CTQMSG m(0, 20300, 0, 1);
    for (uint32_t w : {7u, 9u, 5u}) // id, unused, flags
        m.PutU32(w);
    m.PutU32(0);
    m.PutU32(0); // port 0: the default
    uint8_t key[kTurnKeyBytes] = {1, 2, 3};
    m.PutBytes(key, sizeof key);
    m.PutString(CTQString("turn.example"));
    m.Rewind();
    AudioAttachRequest r;
    CTURNStream* turn = nullptr;
    ASSERT_TRUE(ReadAudioAttachTurn(&m, &r, &turn));
    ASSERT_NE(turn, nullptr);
    EXPECT_EQ(r.clientId, 7u);
    EXPECT_EQ(r.flags, 5u);
    EXPECT_STREQ(turn->GetHost(), "turn.example");
    turn->Release();

    CTQMSG shortOne(0, 20300, 0, 1);
    for (uint32_t w : {7u, 9u, 5u, 0u})
        shortOne.PutU32(w);
    shortOne.Rewind();
    turn = nullptr;
    EXPECT_FALSE(ReadAudioAttachTurn(&shortOne, &r, &turn));
    EXPECT_EQ(turn, nullptr);
}

TEST(StreamRecords, RatesOutsideTheRangesFallBackToTheDefaults)
{
    struct Case {
        uint32_t cur, min, max;
        bool kept;
    };
    const Case cases[] = {
        {500, 100, 50, false},   {300, 100, 1000, true}, {31, 31, 100, false},  {100, 32, 10000, true},
        {100, 32, 10001, false}, {20, 32, 100, false},   {200, 32, 100, false},
    };
    for (const Case& c : cases) {
        CTQMSG m(0, 20300, 0, 1);
        for (uint32_t w : {0u, 1u, 0u, 30u, 0u})
            m.PutU32(w);
        RelayPathPair pair{};
        m.PutBytes(&pair, sizeof pair);
        for (uint32_t w : {0u, c.cur, c.min, c.max})
            m.PutU32(w);
        m.Rewind();
        VideoAttachRequest r;
        ASSERT_TRUE(ReadVideoAttach(&m, &r));
        const StreamRate want = c.kept ? StreamRate{c.cur, c.min, c.max} : StreamRate{};
        EXPECT_EQ(r.rate.current, want.current) << c.cur << "/" << c.min << "/" << c.max;
        EXPECT_EQ(r.rate.minimum, want.minimum);
        EXPECT_EQ(r.rate.maximum, want.maximum);
    }
}

// ---- clients -----------------------------------------------------------------

TEST(StreamClient, SequenceNumbersSkip65535AndLevelsLimitTheFrameRate)
{
    CRTSPClient c(nullptr, 1, nullptr, nullptr, kStreamClientVideo, nullptr);
    for (int i = 0; i < 65534; ++i)
        c.NextSequence();
    EXPECT_EQ(c.NextSequence(), 65534);
    EXPECT_EQ(c.NextSequence(), 0);
    const int rates[] = {0, 15, 10, 6, 5, 3, 2, 1, 1, 1};
    for (int level = 0; level < 10; ++level)
        EXPECT_EQ(CRTSPClient::LevelFrameRate(level), rates[level]) << level;
}

// Silence holds no voice; a voiced sound (a 150 Hz pulse train, as vocal
// folds make, with two formant-like tones) does.
TEST(StreamClient, VoiceDetectorTellsSilenceFromVoice)
{
    // One detector each: the detector holds its decision for a while.
    CWebRTCVoiceDetector quiet;
    CWebRTCVoiceDetector speaking;
    std::vector<int16_t> silence(kMicBlockSamples, 0);
    std::vector<int16_t> voice(kMicBlockSamples);
    int silent = 0;
    int voiced = 0;
    for (int block = 0; block < 50; ++block) {
        for (int i = 0; i < kMicBlockSamples; ++i) {
            const double t = double(block * kMicBlockSamples + i) / kMicRate;
            const double pulse = std::fmod(t * 150, 1.0) < 0.1 ? 1.0 : 0.0;
            voice[size_t(i)] =
                int16_t(6000 * pulse * (1 + std::sin(2 * M_PI * 700 * t)) + 3000 * std::sin(2 * M_PI * 1200 * t));
        }
        silent += quiet.Detect(silence.data(), kMicBlockSamples);
        voiced += speaking.Detect(voice.data(), kMicBlockSamples);
    }
    EXPECT_EQ(silent, 0);
    EXPECT_GT(voiced, 25);
}

// ---- the server ----------------------------------------------------------------

TEST_F(ServerFixture, RawPCMClientsGetEveryBlockAsRTP)
{
    Peer peer;
    AttachAudio(5, kAudioAttachPlain, peer, kAudioFlagRawPCM);
    ASSERT_EQ(server->GetClientCount(), 1);
    EXPECT_EQ(echoFrameSize, kEchoFrameSamples);
    EXPECT_EQ(echoDelay, 20 * 16);
    for (int k = 0; k < 2; ++k) {
        std::vector<int16_t> block(kMicBlockSamples);
        for (int i = 0; i < kMicBlockSamples; ++i)
            block[size_t(i)] = int16_t(i * 100 - 16000);
        server->OnMicAudio(1, block.data(), block.size() * 2);
        std::vector<uint8_t> p = peer.NextMedia();
        ASSERT_EQ(p.size(), 12u + 640u);
        EXPECT_EQ(p[0], 0x80);
        EXPECT_EQ(p[1], kRawPCMPayloadType);
        EXPECT_EQ(p[2] << 8 | p[3], k);
        EXPECT_EQ(std::vector<uint8_t>(p.begin() + 8, p.begin() + 12), (std::vector<uint8_t>{0xFF, 0xFF, 0, 0}));
        EXPECT_EQ(0, std::memcmp(p.data() + 12, block.data(), 640));
    }
    // No Opus client: nothing was encoded.
    EXPECT_FALSE(server->HasOpusEncoder());
}

TEST_F(ServerFixture, OpusGoesOutOnlyOnceThePeerItselfAnswered)
{
    Peer peer;
    Peer stranger;
    AttachAudio(6, kAudioAttachPlain, peer, 0);
    const int port = Client(0)->GetLocalPort();
    ASSERT_NE(port, 0);
    server->SetEchoCancelMode(2, 20); // no cancelling: the samples go as they are

    // A stranger's datagram on the port is not a sign of life.
    stranger.SendTo(port, {1, 2, 3});
    Mic(10);
    EXPECT_TRUE(peer.NextMedia(300).empty());

    peer.SendTo(port, {1, 2, 3});
    std::vector<uint8_t> p;
    for (int i = 0; i < 200 && p.empty(); ++i) {
        Mic(20);
        p = peer.NextMedia(50);
    }
    ASSERT_EQ(p.size(), 15u);
    EXPECT_EQ(p[1], kOpusPayloadType);
    EXPECT_EQ(p[2] << 8 | p[3], 0);
    EXPECT_EQ(p[12], 0xAA);
    EXPECT_EQ(p[13], 20); // the block itself, not the one before the peer answered
    EXPECT_EQ(echoFrames.load(), 0);
}

TEST_F(ServerFixture, EchoCancelledSamplesAreWhatIsEncoded)
{
    Peer peer;
    AttachAudio(6, kAudioAttachPlain, peer, kAudioFlagNoWait);
    Mic(40);
    std::vector<uint8_t> p = peer.NextMedia();
    ASSERT_EQ(p.size(), 15u);
    EXPECT_EQ(p[13], 20); // halved by the canceller
    EXPECT_EQ(echoFrames.load(), 2);
}

// The echo delay of 20162 (ms) is held to what the canceller takes, 0 to
// 500 ms: the canceller is made with it in samples at 16 kHz, which a wire
// value such as 0x40000164 took past an int.
TEST_F(ServerFixture, EchoDelaysAreHeldToTheCancellersRange)
{
    const std::pair<uint32_t, int> cases[] = {
        {20, 20 * 16},      {0, 0},           {500, 8000},     {501, 8000}, {0x40000164, 8000},
        {0x7FFFFFFF, 8000}, {0x80000000u, 0}, {0xFFFFFFFFu, 0}};
    for (auto [parameter, samples] : cases) {
        server->SetEchoCancelMode(1, int(parameter));
        Peer peer;
        AttachAudio(5, kAudioAttachPlain, peer, kAudioFlagRawPCM);
        EXPECT_EQ(echoDelay, samples) << std::hex << parameter;
        server->DetachAllClients();
    }
}

TEST_F(ServerFixture, AudioFeedbackSkipsBlocksWhileTooManyAreInFlight)
{
    Peer peer;
    AttachAudio(6, kAudioAttachPlain, peer, 0);
    const int port = Client(0)->GetLocalPort();
    peer.SendTo(port, {0});
    std::vector<uint8_t> first;
    for (int i = 0; i < 200 && first.empty(); ++i) {
        Mic(1);
        first = peer.NextMedia(50);
    }
    ASSERT_FALSE(first.empty());
    for (int i = 0; i < 29; ++i) {
        Mic(1);
        ASSERT_FALSE(peer.NextMedia().empty());
    }
    // 30 sent; the peer saw up to 5: 25 in flight, 15 blocks to skip.
    peer.SendTo(port, Feedback(100, 5, 0));
    for (int i = 0; i < 200 && Client(0)->GetSkipCount() == 0; ++i) {
        Mic(1);
        peer.NextMedia(20);
    }
    EXPECT_EQ(Client(0)->GetSkipCount(), 15);
    // The next 14 blocks are skipped; the 15th goes on to the poll.
    for (int i = 0; i < 14; ++i) {
        Mic(1);
        EXPECT_TRUE(peer.NextMedia(20).empty()) << i;
    }
    Mic(1);
    EXPECT_FALSE(peer.NextMedia().empty());
}

TEST_F(ServerFixture, VideoAttachesDetachesAndRates)
{
    Peer peer;
    AttachVideo(2, 9, kVideoTransportUDP, 0, peer, {500, 100, 50});
    ASSERT_EQ(server->GetClientCount(), 1);
    EXPECT_EQ(Client(0)->GetFrameRate(), 30);
    EXPECT_EQ(Client(0)->GetRate().current, 256u);
    EXPECT_EQ(cameraStarts, std::vector<uint32_t>{2});
    EXPECT_EQ(encoderRates, std::vector<uint32_t>{256});
    AttachVideo(1, 10, kVideoTransportUDP, 60, peer, {300, 100, 1000});
    EXPECT_EQ(Client(1)->GetFrameRate(), 30);
    EXPECT_EQ(encoderRates, std::vector<uint32_t>{256}); // the encoder and its rate stay
    EXPECT_EQ(server->GetCameraSizeIndex(), 1u);

    // An unknown transport attaches nothing.
    AttachVideo(0, 11, 4, 15, peer);
    EXPECT_EQ(server->GetClientCount(), 2);

    Sub(kStreamDetachVideo, {9});
    EXPECT_EQ(server->GetClientCount(), 1);
    EXPECT_EQ(cameraStops, 0);
    EXPECT_TRUE(server->HasVideoEncoder());
    Sub(kStreamDetachVideo, {10});
    EXPECT_EQ(server->GetClientCount(), 0);
    EXPECT_EQ(cameraStops, 1);
    EXPECT_FALSE(server->HasVideoEncoder());
}

TEST_F(ServerFixture, BitRateSteps)
{
    StreamRate r;
    EXPECT_FALSE(server->DecreaseBitrate(r, 0)); // no encoder
    Peer peer;
    AttachVideo(0, 1, kVideoTransportUDP, 30, peer);
    struct Case {
        uint32_t from;
        uint32_t step;
        bool changed;
        uint32_t to;
    };
    const Case down[] = {{1024, 0, true, 928}, {300, 0, true, 256}, {256, 0, false, 256}, {1024, 500, true, 524}};
    for (const Case& c : down) {
        r = StreamRate{c.from, 256, 1024};
        EXPECT_EQ(server->DecreaseBitrate(r, c.step), c.changed) << c.from;
        EXPECT_EQ(r.current, c.to) << c.from;
    }
    const Case up[] = {{256, 0, true, 352}, {1000, 0, true, 1024}, {1024, 0, false, 1024}};
    for (const Case& c : up) {
        r = StreamRate{c.from, 256, 1024};
        EXPECT_EQ(server->IncreaseBitrate(r), c.changed) << c.from;
        EXPECT_EQ(r.current, c.to) << c.from;
    }
    EXPECT_EQ(encoderRates.back(), 1024u);
}

TEST_F(ServerFixture, VideoFeedbackLowersTheRateThenTheFrameRate)
{
    Peer peer;
    AttachVideo(0, 1, kVideoTransportUDP, 30, peer, {1024, 256, 1024});
    CRTSPClient* c = Client(0);
    const int port = c->GetLocalPort();
    peer.SendTo(port, {0});
    for (int i = 0; i < 200 && !server->IsFrameDue(); ++i)
        platform::PollReadable(peer.socket, 20);
    uint8_t packet[100] = {0x80, 96};
    for (int i = 0; i < 200; ++i)
        server->SendVideoPacket(packet, sizeof packet, 0, 2);
    // 200 sent, 10 seen: 190 in flight against an allowance of 35.
    const std::vector<std::pair<uint32_t, int>> want = {{256, 0}, {256, 1}};
    for (const auto& [rate, level] : want) {
        peer.SendTo(port, Feedback(100, 10, 0));
        for (int i = 0; i < 200 && (c->GetRate().current != rate || c->GetFrameRateLevel() != level); ++i) {
            server->IsFrameDue();
            platform::PollReadable(peer.socket, 20);
        }
        EXPECT_EQ(c->GetRate().current, rate);
        EXPECT_EQ(c->GetFrameRateLevel(), level);
    }
    // A stranger's feedback changes nothing.
    Peer stranger;
    stranger.SendTo(port, Feedback(100, 10, 0));
    peer.SendTo(port, {0}); // a sign of life after it, to know it was read
    for (int i = 0; i < 50; ++i)
        server->IsFrameDue();
    EXPECT_EQ(c->GetFrameRateLevel(), 1);
}

// Every video client gets every frame: one whose peer answers while the
// stream runs (it joined later, or its peer came up later) makes the next
// frame a key frame, once; frames before any peer answered are not encoded.
TEST_F(ServerFixture, AVideoPeerThatJoinsARunningStreamGetsAKeyFrame)
{
    Peer first;
    Peer second;
    AttachVideo(0, 1, kVideoTransportUDP, 30, first);
    AttachVideo(0, 2, kVideoTransportUDP, 30, second);
    const uint8_t frame = 0;
    // Camera frames until `done` holds.
    auto framesUntil = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 200 && !done(); ++i) {
            server->OnCameraFrame(&frame);
            platform::PollReadable(first.socket, 10);
        }
        return done();
    };
    auto keys = [&] { return std::count(encodedFrames.begin(), encodedFrames.end(), true); };
    server->OnCameraFrame(&frame);
    EXPECT_TRUE(encodedFrames.empty()) << "no peer answered yet";
    first.SendTo(Client(0)->GetLocalPort(), {0});
    ASSERT_TRUE(framesUntil([&] { return encodedFrames.size() >= 3; }));
    EXPECT_EQ(encodedFrames, (std::vector<bool>{true, false, false}));
    second.SendTo(Client(1)->GetLocalPort(), {0});
    ASSERT_TRUE(framesUntil([&] { return keys() == 2; })) << "the second peer never got a key frame";
    const size_t before = encodedFrames.size();
    ASSERT_TRUE(framesUntil([&] { return encodedFrames.size() >= before + 3; }));
    EXPECT_EQ(std::count(encodedFrames.begin(), encodedFrames.end(), true), 2) << "one key frame each";
}

TEST_F(ServerFixture, SixteenClientsAtMost)
{
    Peer peer;
    for (uint32_t i = 0; i < 16; ++i)
        AttachAudio(i, i % 2 ? kAudioAttachVAD : kAudioAttachPlain, peer, 0);
    EXPECT_EQ(server->GetClientCount(), 16);
    AttachAudio(100, kAudioAttachPlain, peer, 0);
    AttachVideo(0, 101, kVideoTransportUDP, 30, peer);
    EXPECT_EQ(server->GetClientCount(), 16);
    EXPECT_TRUE(cameraStarts.empty());
    Sub(kStreamDetachAudio, {3});
    EXPECT_EQ(server->GetClientCount(), 15);
    server->DetachAllClients();
    EXPECT_EQ(server->GetClientCount(), 0);
    EXPECT_FALSE(server->HasEchoCanceller());
}

TEST_F(ServerFixture, VoiceClientsGetAStartPacketThenFlaggedBlocks)
{
    Peer peer;
    AttachAudio(0x01020304, kAudioAttachVAD, peer, 0);
    Mic(3);
    std::vector<uint8_t> start = peer.NextMedia();
    EXPECT_EQ(start, (std::vector<uint8_t>{4, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    std::vector<uint8_t> block = peer.NextMedia();
    ASSERT_EQ(block.size(), 16u + 640u);
    EXPECT_EQ(block[4], 2);
    EXPECT_EQ(block[16], 3);
}

TEST_F(ServerFixture, MicLevelsAverageSinceTheLastReading)
{
    int level = -1;
    EXPECT_FALSE(server->GetMicLevel(&level));
    EXPECT_EQ(level, 0);
    Mic(3270);  // 10
    Mic(-9810); // 30
    ASSERT_TRUE(server->GetMicLevel(&level));
    EXPECT_EQ(level, 20);
    EXPECT_FALSE(server->GetMicLevel(&level));
    for (int i = 0; i < 40; ++i)
        Mic(32767);
    ASSERT_TRUE(server->GetMicLevel(&level));
    EXPECT_EQ(level, 100);
}

// Sub-messages reach the clients with the id, each reading from the same place.
TEST_F(ServerFixture, SubMessagesGoToTheClientsWithTheId)
{
    struct Listening : CRTSPClient {
        Listening(uint32_t id, std::vector<uint32_t>* out)
            : CRTSPClient(nullptr, id, nullptr, nullptr, kStreamClientAudio, nullptr), seen(out)
        {}
        void OnSubMessage(CTQMSG* m) override { seen->push_back(m->GetU32()); }
        std::vector<uint32_t>* seen;
    };
    std::vector<uint32_t> seen;
    auto* a = new Listening(4, &seen);
    auto* b = new Listening(5, &seen);
    auto* c = new Listening(4, &seen);
    server->AddClient(a);
    server->AddClient(b);
    server->AddClient(c);
    server->AddClient(a); // already there
    EXPECT_EQ(server->GetClientCount(), 3);
    Sub(kStreamListenerSubMsg, {4, 77});
    EXPECT_EQ(seen, (std::vector<uint32_t>{77, 77}));
    server->RemoveClient(b);
    delete b;
    EXPECT_EQ(server->GetClientCount(), 2);
}

// A relay client opens its path on its own thread and reports it (here
// no relay table is known: the report carries the zero pair); without a
// path it proves inactive and a detach once its thread ends removes it.
TEST_F(ServerFixture, RelayClientsReportTheirPath)
{
    ClearRelayServerTable();
    Peer peer;
    AttachAudio(0x33, kAudioAttachRelay, peer, 0);
    ASSERT_EQ(server->GetClientCount(), 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(sentLock);
            if (!sent.empty())
                break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "no relay report";
        std::this_thread::yield();
    }
    std::vector<uint8_t> want = {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0x33, 0, 0, 0};
    want.resize(16 + 32, 0);
    {
        std::lock_guard<std::mutex> g(sentLock);
        EXPECT_EQ(sent[0], want);
    }
    // Another id: the clean-up still runs. The thread sends its report just
    // before it ends, so a detach in between still finds it opening.
    for (;;) {
        Sub(kStreamDetachAudio, {0x99});
        if (server->GetClientCount() == 0)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the pathless client was kept";
        std::this_thread::yield();
    }
}

// Transport 3 connects back to the peer over TCP; that client never gets
// media. A peer that does not answer attaches nothing.
TEST_F(ServerFixture, ConnectBackClients)
{
    platform::Socket listener = platform::OpenTcp();
    ASSERT_TRUE(platform::Bind(listener, Loopback(0)));
    ASSERT_TRUE(platform::Listen(listener, 1));
    platform::SockAddrV4 a;
    platform::GetLocalAddress(listener, &a);
    const uint16_t port = platform::NetToHost16(a.port);
    RelayPathPair pair{Loopback(port), Loopback(port)};
    Sub(kStreamAttachVideo, {0, 4, kVideoTransportConnectBack, 0, 0}, &pair, 0, {0, 256, 256, 1024});
    ASSERT_EQ(server->GetClientCount(), 1);
    EXPECT_FALSE(Client(0)->WantsVideo());
    EXPECT_EQ(encoderRates, std::vector<uint32_t>{512});
    platform::SockAddrV4 from;
    platform::Socket accepted = platform::Accept(listener, &from);
    EXPECT_NE(accepted, platform::kNoSocket);
    platform::Close(accepted);
    platform::Close(listener); // nobody listens on the port any more

    Sub(kStreamAttachVideo, {0, 5, kVideoTransportConnectBack, 0, 0}, &pair, 0, {0, 256, 256, 1024});
    EXPECT_EQ(server->GetClientCount(), 1);
}

} // namespace

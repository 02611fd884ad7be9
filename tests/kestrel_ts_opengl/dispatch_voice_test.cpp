// The voice configuration (20229) through the main window: it waits for the
// worker's step, which checks every model file in the cache, fetches the
// missing and changed ones from the controller, has the models made on a
// thread of their own and hands them to the stream server.
#include "kestrel_ts_opengl/dispatch_voice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kestrel_ts_opengl/kestrel_ts_opengl.h"
#include "kestrel_ts_opengl/uimsg.h"
#include "mainwnd_fixture.h"
#include "tq_comm/morv_stun/file_download.h"
#include "tq_media/sound/hotword.h"
#include "tq_media/sound/rtsp_server.h"
#include "support/poll.h"
#include "tq_core/util/md5.h"

namespace {

using kestrel_test::RecordReader;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

std::vector<uint8_t> Digest(const std::string& text)
{
    CMD5 md5;
    md5.Update(text.data(), text.size());
    md5.Final();
    return std::vector<uint8_t>(md5.GetDigest(), md5.GetDigest() + 16);
}

struct Resource {
    std::string name;
    std::string content; // what its digest is of
};

// A 20229 record to 127.0.0.1:9 with one hot-word model per resource list.
std::vector<uint8_t> VoiceConfig(const std::vector<std::vector<Resource>>& models)
{
    RecordWriter w;
    w.U32(100).U32(100).U32(0).U8(127).U8(0).U8(0).U8(1).U16(9).U32(uint32_t(models.size()));
    uint32_t id = 1;
    for (const std::vector<Resource>& resources : models) {
        w.U32(0).U32(id++).U32(uint32_t(resources.size()));
        for (size_t i = 0; i < resources.size(); ++i) {
            // The port left the record off a word boundary: strings pad by
            // their own length.
            w.U32(uint32_t(i)).U32(uint32_t(resources[i].name.size()));
            for (char c : resources[i].name)
                w.U8(uint8_t(c));
            for (size_t pad = resources[i].name.size(); pad % 4 != 0; ++pad)
                w.U8(0);
            for (uint8_t b : Digest(resources[i].content))
                w.U8(b);
        }
    }
    return w.Data();
}

struct NoSpotter : CHotwordSpotter {
    bool Run(const int16_t*, int, HotwordSpot*) override { return true; }
};

// The controller serves "changed.kws" and nothing else; the program's
// stream server makes detectors without a speech engine.
class VoiceDispatchTest : public MainWndTest {
protected:
    void SetUp() override
    {
        MainWndTest::SetUp();
        cache = GetCacheFolderPath();
        controller.SetRecordHook([this](const WireRecord& rec) { Serve(rec); });
        StreamServerHooks hooks;
        hooks.makeHotwordDetector = [this](CRTSPServer& s) {
            HotwordSettings settings;
            settings.makeSpotter = [this](const CVoiceProcessorModelConfig& model, int resource) {
                if (onSession)
                    onSession(model, resource);
                return std::make_unique<NoSpotter>();
            };
            return std::make_unique<CHotwordDetector>(&s, settings);
        };
        server = std::make_unique<CRTSPServer>(hooks);
        SetStreamServer(server.get());
    }
    void TearDown() override
    {
        SetStreamServer(nullptr);
        server.reset();
        MainWndTest::TearDown();
    }
    void Serve(const WireRecord& rec)
    {
        if (rec.code != TQMSG_CACHE_FILE_REQUEST)
            return;
        RecordReader r(rec.data);
        const std::string name = r.Str();
        if (name.rfind(kSilentPrefix, 0) == 0)
            return;
        if (name != "changed.kws") {
            controller.SendRecord(rec.sinkId, 1234, {});
            return;
        }
        RecordWriter w;
        w.U32(uint32_t(kServed.size())).Bytes(kServed.data(), kServed.size());
        controller.SendRecord(rec.sinkId, TQMSG_FILE_DATA_A, w.Data());
    }
    void Write(const std::string& name, const std::string& text) { std::ofstream(cache / name) << text; }
    // The worker's step until the models, made on a thread of their own,
    // have gone to the stream server.
    void ApplyVoiceConfig()
    {
        wnd->ApplyPendingVoiceConfig();
        ASSERT_TRUE(kestrel_test::PollUntil(
            kWaitMs,
            [this] {
                wnd->ApplyPendingVoiceConfig();
                return !wnd->IsVoiceLoadPending();
            },
            kestrel_test::PollPause(5)));
    }
    std::vector<std::string> Requested()
    {
        std::vector<std::string> names;
        for (const WireRecord& rec : Seen(TQMSG_CACHE_FILE_REQUEST)) {
            RecordReader r(rec.data);
            names.push_back(r.Str());
        }
        return names;
    }

    const std::string kServed = "computer /1e-30/\n";
    // Files by such names are asked for and never answered.
    static constexpr char kSilentPrefix[] = "silent";
    // Runs as each model's session is set up ("Voice Models" thread).
    std::function<void(const CVoiceProcessorModelConfig&, int resource)> onSession;
    std::filesystem::path cache;
    std::unique_ptr<CRTSPServer> server;
};

TEST_F(VoiceDispatchTest, ModelFilesAreCheckedFetchedAndTheServerGetsTheModels)
{
    Write("kept.kws", "kept /1e-20/\n");
    Write("changed.kws", "old /1e-20/\n");
    // A configuration that a later one replaces before the worker's step.
    Dispatch(0, VOICE_PROCESSOR_CONFIG, VoiceConfig({{{"never.kws", "x"}}}));
    Dispatch(0, VOICE_PROCESSOR_CONFIG,
             VoiceConfig({{{"kept.kws", "kept /1e-20/\n"}, {"changed.kws", kServed}}, {{"missing.kws", "m"}}}));
    ASSERT_NO_FATAL_FAILURE(ApplyVoiceConfig());

    EXPECT_EQ(Requested(), (std::vector<std::string>{"changed.kws", "missing.kws"}));
    std::ifstream changed(cache / "changed.kws");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(changed), std::istreambuf_iterator<char>()), kServed);
    ASSERT_EQ(server->GetClientCount(), 1);
    EXPECT_EQ(server->GetClients()[0]->GetClientId(), kHotwordClientId);

    // Nothing waits any more; a configuration without models ends the
    // detector.
    wnd->ApplyPendingVoiceConfig();
    EXPECT_EQ(Requested().size(), 2u);
    Dispatch(0, VOICE_PROCESSOR_CONFIG, VoiceConfig({}));
    ASSERT_NO_FATAL_FAILURE(ApplyVoiceConfig());
    EXPECT_EQ(server->GetClientCount(), 0);
}

TEST_F(VoiceDispatchTest, EnsureVoiceModelsSaysWhetherEveryFileIsCurrent)
{
    Write("kept.kws", "k");
    struct Case {
        const char* name;
        std::vector<std::vector<Resource>> models;
        int result;
    };
    const Case cases[] = {
        {"all current", {{{"kept.kws", "k"}}}, 1},
        {"fetched", {{{"kept.kws", "k"}}, {{"changed.kws", kServed}}}, 1},
        {"one fails, the walk goes on", {{{"missing.kws", "m"}, {"changed.kws", "c"}}}, 0},
        {"not a bare name", {{{"../kept.kws", "k"}}}, 0},
        {"no models", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Incoming in = Make(0, VOICE_PROCESSOR_CONFIG, VoiceConfig(c.models));
        CVoiceProcessorConfig config;
        ASSERT_TRUE(config.Load(in.msg.get()));
        EXPECT_EQ(wnd->EnsureVoiceModels(&config), c.result);
    }
    EXPECT_EQ(wnd->EnsureVoiceModels(nullptr), 0);
}

TEST_F(VoiceDispatchTest, ARecordCutShortIsRefusedWhole)
{
    Dispatch(0, VOICE_PROCESSOR_CONFIG, VoiceConfig({{{"kept.kws", "k"}}}));
    std::vector<uint8_t> cut = VoiceConfig({{{"a.kws", "a"}}, {{"b.kws", "b"}}});
    cut.resize(cut.size() - 3);
    Dispatch(0, VOICE_PROCESSOR_CONFIG, cut);
    Write("kept.kws", "k");
    ASSERT_NO_FATAL_FAILURE(ApplyVoiceConfig());
    EXPECT_TRUE(Requested().empty());
    EXPECT_EQ(server->GetClientCount(), 1);
}

// A download that gets nothing pumps the link for up to 45 s; told to
// stop, the worker ends now, asks for no other file and sets up nothing.
TEST_F(VoiceDispatchTest, AStopEndsADownloadThatGetsNothing)
{
    wnd->StartWorker();
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_UI_HELLO, kWaitMs));
    controller.SendRecord(0, VOICE_PROCESSOR_CONFIG, VoiceConfig({{{"silent-a.kws", "a"}}, {{"silent-b.kws", "b"}}}));
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_CACHE_FILE_REQUEST, kWaitMs));

    // Within the time it gives the worker to end (far less than the
    // download's own limit).
    EXPECT_TRUE(wnd->StopWorker()) << "the worker stayed in the download";
    EXPECT_FALSE(wnd->IsWorkerRunning());
    EXPECT_EQ(Requested(), std::vector<std::string>{"silent-a.kws"});
    EXPECT_FALSE(wnd->IsVoiceLoadPending());
    EXPECT_EQ(server->GetClientCount(), 0);
}

// A session set-up that takes its time: it waits until the test opens it
// (or the limit passes).
class Gate {
public:
    void Enter(uint32_t modelId, int limitMs)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_entered.push_back(modelId);
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return m_open; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    bool WaitEntered(size_t count, int ms)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_entered.size() >= count; });
    }
    std::vector<uint32_t> Entered()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_entered;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<uint32_t> m_entered;
    bool m_open = false;
};

TEST_F(VoiceDispatchTest, TheLinkKeepsMovingWhileModelsAreMadeAndEachConfigurationTakesItsTurn)
{
    Write("kept.kws", "k");
    Gate gate;
    onSession = [&gate](const CVoiceProcessorModelConfig& model, int) { gate.Enter(model.modelId, kWaitMs); };
    // The download of the second configuration's file, and whether the
    // first one's models had reached the server by then.
    std::mutex lock;
    std::vector<int> clientsAtRequest;
    controller.SetRecordHook([&](const WireRecord& rec) {
        if (rec.code == TQMSG_CACHE_FILE_REQUEST) {
            std::lock_guard<std::mutex> guard(lock);
            clientsAtRequest.push_back(server->GetClientCount());
        }
        Serve(rec);
    });
    wnd->StartWorker();
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_UI_HELLO, kWaitMs));
    controller.SendRecord(0, VOICE_PROCESSOR_CONFIG, VoiceConfig({{{"kept.kws", "k"}}}));
    ASSERT_TRUE(gate.WaitEntered(1, kWaitMs));

    // Pings are answered within a second while the session is set up; a
    // second configuration waits for the first one's models.
    controller.SendRecord(0, VOICE_PROCESSOR_CONFIG, VoiceConfig({{{"changed.kws", kServed}}}));
    for (int ping = 1; ping <= 3; ++ping) {
        RecordWriter w;
        w.U32(uint32_t(ping)).U32(0xC0DE);
        controller.SendRecord(0, TQMSG_UI_PING, w.Data());
        EXPECT_TRUE(controller.WaitForRecord(TQMSG_UI_PING, 1000, nullptr, ping)) << "ping " << ping;
    }
    EXPECT_TRUE(Requested().empty());
    EXPECT_EQ(server->GetClientCount(), 0);

    gate.Open();
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_CACHE_FILE_REQUEST, kWaitMs));
    ASSERT_TRUE(kestrel_test::PollUntil(
        kWaitMs, [&] { return gate.Entered().size() == 2 && !wnd->IsVoiceLoadPending(); }, kestrel_test::PollPause(5)));
    EXPECT_EQ(gate.Entered(), (std::vector<uint32_t>{1, 1}));
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(clientsAtRequest, std::vector<int>{1});
    }
    EXPECT_EQ(Requested(), std::vector<std::string>{"changed.kws"});
    EXPECT_EQ(server->GetClientCount(), 1);
    EXPECT_TRUE(wnd->StopWorker());
}

// A model switch (VOICE_CONTROL 3 to the hot-word client, 20300 sub-code 9)
// to another resource wants the model's session set up anew: its keyword
// files read, its acoustic model loaded. The switch itself takes effect at
// once, the records after it are not kept waiting, and the session reaches
// the model once made.
TEST_F(VoiceDispatchTest, AModelSwitchHasItsSessionMadeAsideWhileTheLinkMoves)
{
    Write("kept.kws", "k");
    Write("other.kws", "o");
    Gate gate;
    onSession = [&gate](const CVoiceProcessorModelConfig& model, int resource) {
        if (resource == 1)
            gate.Enter(model.modelId, kWaitMs);
    };
    wnd->StartWorker();
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_UI_HELLO, kWaitMs));
    controller.SendRecord(0, VOICE_PROCESSOR_CONFIG, VoiceConfig({{{"kept.kws", "k"}, {"other.kws", "o"}}}));
    ASSERT_TRUE(kestrel_test::PollUntil(
        kWaitMs, [&] { return server->GetClientCount() == 1 && !wnd->IsVoiceLoadPending(); },
        kestrel_test::PollPause(5)));
    auto* detector = static_cast<CHotwordDetector*>(server->GetClients()[0]);
    EXPECT_EQ(detector->GetSessionResource(1), 0);

    RecordWriter control;
    control.U32(0).U32(kStreamListenerSubMsg).U32(kHotwordClientId);
    control.U32(kVoiceControlModelSwitch).U32(1).U32(1).U32(1); // on, resource 1, model 1
    controller.SendRecord(0, RTSP_STUN_DATA, control.Data());
    ASSERT_TRUE(gate.WaitEntered(1, kWaitMs));
    for (int ping = 1; ping <= 3; ++ping) {
        RecordWriter w;
        w.U32(uint32_t(ping)).U32(0xC0DE);
        controller.SendRecord(0, TQMSG_UI_PING, w.Data());
        EXPECT_TRUE(controller.WaitForRecord(TQMSG_UI_PING, 1000, nullptr, ping)) << "ping " << ping;
    }
    EXPECT_EQ(detector->GetActiveModel(), 1u);
    EXPECT_EQ(detector->GetSessionResource(1), -1);

    gate.Open();
    EXPECT_TRUE(kestrel_test::PollUntil(
        kWaitMs, [&] { return detector->GetSessionResource(1) == 1 && !wnd->IsVoiceLoadPending(); },
        kestrel_test::PollPause(5)));
    EXPECT_EQ(gate.Entered(), std::vector<uint32_t>{1});
    EXPECT_TRUE(wnd->StopWorker());
}

TEST_F(VoiceDispatchTest, TheEndDoesNotWaitForTheModelsStillToBeMade)
{
    // Four models of two seconds each: more than the threads are given to
    // stop.
    for (const char* name : {"a.kws", "b.kws", "c.kws", "d.kws"})
        Write(name, name);
    Gate gate;
    onSession = [&gate](const CVoiceProcessorModelConfig& model, int) { gate.Enter(model.modelId, 2000); };
    wnd->StartWorker();
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_UI_HELLO, kWaitMs));
    controller.SendRecord(
        0, VOICE_PROCESSOR_CONFIG,
        VoiceConfig({{{"a.kws", "a.kws"}}, {{"b.kws", "b.kws"}}, {{"c.kws", "c.kws"}}, {{"d.kws", "d.kws"}}}));
    ASSERT_TRUE(gate.WaitEntered(1, kWaitMs));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(wnd->StopWorker());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kThreadStopMaxMs));
    // The session in hand was finished; no other was begun.
    EXPECT_EQ(gate.Entered(), std::vector<uint32_t>{1});
    EXPECT_EQ(server->GetClientCount(), 0);
}

} // namespace

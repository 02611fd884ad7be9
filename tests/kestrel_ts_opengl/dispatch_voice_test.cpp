// The voice configuration (20229) through the main window: it waits for the
// worker's step, which checks every model file in the cache, fetches the
// missing and changed ones from the controller and hands the configuration
// to the stream server.
#include "kestrel_ts_opengl/dispatch_voice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrel_ts_opengl/kestrel_ts_opengl.h"
#include "mainwnd_fixture.h"
#include "tq_comm/morv_stun/file_download.h"
#include "tq_sound/hotword.h"
#include "tq_sound/rtsp_server.h"
#include "tq_util/md5.h"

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
        controller.SetRecordHook([this](const WireRecord& rec) {
            if (rec.code != TQMSG_CACHE_FILE_REQUEST)
                return;
            RecordReader r(rec.data);
            if (r.Str() != "changed.kws") {
                controller.SendRecord(rec.sinkId, 1234, {});
                return;
            }
            RecordWriter w;
            w.U32(uint32_t(kServed.size())).Bytes(kServed.data(), kServed.size());
            controller.SendRecord(rec.sinkId, TQMSG_FILE_DATA_A, w.Data());
        });
        StreamServerHooks hooks;
        hooks.makeHotwordDetector = [](CRTSPServer& s) {
            HotwordSettings settings;
            settings.makeSpotter = [](const CVoiceProcessorModelConfig&, int) { return std::make_unique<NoSpotter>(); };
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
    void Write(const std::string& name, const std::string& text) { std::ofstream(cache / name) << text; }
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
    wnd->ApplyPendingVoiceConfig();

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
    wnd->ApplyPendingVoiceConfig();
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
    wnd->ApplyPendingVoiceConfig();
    EXPECT_TRUE(Requested().empty());
    EXPECT_EQ(server->GetClientCount(), 1);
}

} // namespace

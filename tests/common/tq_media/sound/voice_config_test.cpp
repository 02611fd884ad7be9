#include "tq_media/sound/voice_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "tq_core/msg/tqmsg.h"

namespace {

// The data of a 20229 record, built field by field.
struct Record {
    std::vector<uint8_t> bytes;

    Record& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Record& Raw(std::vector<uint8_t> v)
    {
        bytes.insert(bytes.end(), v.begin(), v.end());
        return *this;
    }
    Record& String(const std::string& s)
    {
        U32(uint32_t(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        // Padded by the text's own length: the port left the record off a
        // word boundary.
        bytes.insert(bytes.end(), (4 - s.size() % 4) % 4, 0);
        return *this;
    }
    Record& Head(uint32_t models)
    {
        return U32(7).U32(9).U32(0).Raw({127, 0, 0, 1, 0x8C, 0x23}).U32(models); // port 9100
    }
    Record& Model(uint32_t kind, uint32_t id, const std::vector<std::string>& files)
    {
        U32(kind).U32(id).U32(uint32_t(files.size()));
        for (size_t i = 0; i < files.size(); ++i) {
            U32(uint32_t(i)).String(files[i]);
            for (int b = 0; b < 16; ++b)
                bytes.push_back(uint8_t(i * 16 + b));
        }
        return *this;
    }
};

// Loads the first `length` bytes of the record.
bool Load(CVoiceProcessorConfig& config, const std::vector<uint8_t>& data, size_t length)
{
    std::vector<uint8_t> record(kTQMsgHeaderBytes + length);
    const int32_t n = int32_t(length);
    std::memcpy(record.data() + 4, &n, 4);
    std::memcpy(record.data() + kTQMsgHeaderBytes, data.data(), length);
    CTQMSG msg(std::span<uint8_t>(record.data(), record.size()));
    const bool ok = config.Load(&msg);
    EXPECT_LE(msg.GetPosition(), msg.GetLength());
    return ok;
}

TEST(VoiceConfigTest, ReadsEveryFieldInOrder)
{
    Record r;
    r.Head(2).Model(0, 0x11, {"computer.kws", "computer.dat"}).Model(2, 0x22, {});
    CVoiceProcessorConfig config;
    ASSERT_TRUE(Load(config, r.bytes, r.bytes.size()));
    EXPECT_EQ(config.valueA, 7u);
    EXPECT_EQ(config.valueB, 9u);
    EXPECT_EQ(std::vector<uint8_t>(config.address, config.address + 4), (std::vector<uint8_t>{127, 0, 0, 1}));
    EXPECT_EQ(config.port, 9100);
    ASSERT_EQ(config.GetModelCount(), 2);
    const CVoiceProcessorModelConfig* m = config.GetModel(0);
    EXPECT_EQ(m->kind, 0u);
    EXPECT_EQ(m->modelId, 0x11u);
    ASSERT_EQ(m->resources.size(), 2u);
    EXPECT_EQ(m->resources[0].fileName, "computer.kws");
    EXPECT_EQ(m->resources[1].number, 1u);
    EXPECT_EQ(m->resources[1].fileName, "computer.dat");
    EXPECT_EQ(m->resources[1].md5[15], 31);
    EXPECT_EQ(config.GetModel(1)->kind, 2u);
    EXPECT_TRUE(config.GetModel(1)->resources.empty());
}

TEST(VoiceConfigTest, ReadsAtMostFourModelsOfFourResources)
{
    Record r;
    r.Head(6);
    for (uint32_t i = 0; i < 6; ++i)
        r.Model(0, i, {"a", "b", "c", "d", "e", "f"});
    CVoiceProcessorConfig config;
    // The fifth resource of the first model is read as the second model's
    // head: only the count of 4 is kept, never what lies beyond it.
    Load(config, r.bytes, r.bytes.size());
    ASSERT_LE(config.GetModelCount(), kMaxVoiceModels);
    ASSERT_GE(config.GetModelCount(), 1);
    EXPECT_EQ(config.GetModel(0)->resources.size(), 4u);

    Record six;
    six.Head(6);
    for (uint32_t i = 0; i < 6; ++i)
        six.Model(0, i, {"m.kws"});
    ASSERT_TRUE(Load(config, six.bytes, six.bytes.size()));
    ASSERT_EQ(config.GetModelCount(), 4);
    EXPECT_EQ(config.GetModel(3)->modelId, 3u);
}

TEST(VoiceConfigTest, ARecordCutAnywhereFailsWithoutReadingPastIt)
{
    Record r;
    r.Head(2).Model(0, 1, {"computer.kws", "x.dat"}).Model(1, 2, {"y"});
    for (size_t cut = 0; cut < r.bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        CVoiceProcessorConfig config;
        EXPECT_FALSE(Load(config, r.bytes, cut));
        EXPECT_LE(config.GetModelCount(), 1);
    }
}

TEST(VoiceConfigTest, AModelOutlivesTheConfigurationThatLoadedIt)
{
    Record r;
    r.Head(1).Model(0, 5, {"kept.kws"});
    CVoiceProcessorModelConfig* kept = nullptr;
    {
        CVoiceProcessorConfig config;
        ASSERT_TRUE(Load(config, r.bytes, r.bytes.size()));
        kept = config.GetModel(0);
        kept->AddRef();
        // A second load releases the first models.
        ASSERT_TRUE(Load(config, r.bytes, r.bytes.size()));
        EXPECT_NE(config.GetModel(0), kept);
    }
    EXPECT_EQ(kept->resources[0].fileName, "kept.kws");
    kept->Release();
}

} // namespace

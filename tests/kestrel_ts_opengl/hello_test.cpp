#include "kestrel_ts_opengl/hello.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "kestrel_ts_opengl/uimsg.h"
#include "support/temp_folder.h"
#include "tq_graphics/rescache.h"
#include "tq_comm/tqmsg.h"

namespace {

std::vector<uint32_t> Words(CTQMSG* msg)
{
    std::vector<uint32_t> words;
    msg->Rewind();
    while (msg->GetRemaining() >= 4)
        words.push_back(msg->GetU32());
    return words;
}

TEST(HelloTest, FieldsInOrder)
{
    HelloFields f;
    f.sinkId = 0x1234;
    f.sessionTag = 77;
    f.width0 = 1024;
    f.height0 = 576;
    f.width1 = 800;
    f.height1 = 480;
    f.layoutIndex = 1;
    f.fontBundleBytes = 5000;
    f.cachedKeys.push_back(std::vector<uint8_t>(16, 0xAB));
    f.address = 0x0201A8C0; // 192.168.1.2
    f.mask = 0x00FFFFFF;
    std::unique_ptr<CTQMSG> msg(BuildHelloMessage(f));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->GetFirstWord(), 0x1234);
    EXPECT_EQ(msg->GetCode(), TQMSG_UI_HELLO);
    std::vector<uint32_t> expected = {
        77,         0xFF7FE27F, 1024,       576,        800,        480, 1, 5000,
        135,        135,        0,          0,          0x0ACE7BFC, 0,   0, // stream profiles: no camera sizes
        1,          0xABABABAB, 0xABABABAB, 0xABABABAB, 0xABABABAB,         // one cached key
        0x0201A8C0, 0x00FFFFFF, 0x0028B5FE,
    };
    EXPECT_EQ(Words(msg.get()), expected);
}

TEST(HelloTest, StreamProfilesGoInAsWritten)
{
    HelloFields f;
    f.streamProfiles = {1, 0, 0, 0, 2, 0, 0, 0};
    std::unique_ptr<CTQMSG> msg(BuildHelloMessage(f));
    ASSERT_NE(msg, nullptr);
    std::vector<uint32_t> words = Words(msg.get());
    ASSERT_EQ(words.size(), 13u + 2 + 1 + 3);
    EXPECT_EQ(words[13], 1u);
    EXPECT_EQ(words[14], 2u);
    EXPECT_EQ(words[15], 0u); // no cached keys
}

// The keys of the cache files, rescanned for each hello.
TEST(HelloTest, CachedKeysComeFromTheCacheFolder)
{
    kestrel_test::TempFolder folder("kestrel-hello");
    CResourceManager cache(folder.Path().c_str());
    uint8_t a[16], b[16];
    for (int i = 0; i < 16; ++i) {
        a[i] = uint8_t(i);
        b[i] = uint8_t(0xF0 + i);
    }
    const uint8_t data[3] = {1, 2, 3};
    ASSERT_EQ(cache.SaveResource(a, 2, data, 3), 1);
    HelloFields f;
    SetCachedKeys(f, &cache);
    ASSERT_EQ(f.cachedKeys.size(), 1u);
    EXPECT_EQ(f.cachedKeys[0], std::vector<uint8_t>(a, a + 16));
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / "version.info"));

    ASSERT_EQ(cache.SaveResource(b, 3, data, 3), 1);
    SetCachedKeys(f, &cache);
    EXPECT_EQ(f.cachedKeys.size(), 2u);
    SetCachedKeys(f, nullptr);
    EXPECT_TRUE(f.cachedKeys.empty());
}

} // namespace

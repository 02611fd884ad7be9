/*
 * Checks the hello record that BuildHelloMessage makes from a HelloFields, word by word. The
 * helpers build the expected stream section bottom up: Url gives the string words, Profile joins
 * them into one stream, and StreamSection puts the video profiles ahead of the audio one. Words
 * turns the real record into the same form, so whole vectors can be compared. The last test fills
 * the cached keys from a real resource cache in a temporary folder instead of by hand.
 */
#include "kestrel_ts_opengl/hello.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "kestrel_ts_opengl/uimsg.h"
#include "support/temp_folder.h"
#include "tq_graphics/rescache.h"
#include "tq_core/msg/tqmsg.h"

namespace {

// Rewinds first, so the result does not depend on where the read position stood. A tail shorter
// than four bytes is left out of the list.
std::vector<uint32_t> Words(CTQMSG* msg)
{
    std::vector<uint32_t> words;
    msg->Rewind();
    while (msg->GetRemaining() >= 4)
        words.push_back(msg->GetU32());
    return words;
}

// A 16-character URL as its length word and four little-endian words.
std::vector<uint32_t> Url(const char (&text)[17])
{
    // The array type counts the terminating NUL, so only a literal of exactly 16 characters
    // compiles and the fixed length word holds.
    std::vector<uint32_t> w = {16};
    // The uint8_t casts keep a negative char from spreading its sign into the higher bytes. ":155"
    // becomes 0x3535313A.
    for (int i = 0; i < 16; i += 4)
        w.push_back(uint32_t(uint8_t(text[i])) | uint32_t(uint8_t(text[i + 1])) << 8 |
                    uint32_t(uint8_t(text[i + 2])) << 16 | uint32_t(uint8_t(text[i + 3])) << 24);
    return w;
}

// One announced stream: URL, SETUP URL, empty user and password, the URL
// again, codec, transport 0, payload type 0, five values, no byte block.
std::vector<uint32_t> Profile(const char (&url)[17], uint32_t codec, uint32_t width, uint32_t height)
{
    std::vector<uint32_t> w;
    for (const std::vector<uint32_t>& part : {Url(url), Url(url), std::vector<uint32_t>{0, 0}, Url(url)})
        w.insert(w.end(), part.begin(), part.end());
    // With these nine words a profile is 26 words long: three URLs of 5, two zero lengths, then 9.
    for (uint32_t v : {codec, 0u, 0u, width, height, 0u, 0u, 0u, 0u})
        w.push_back(v);
    return w;
}

// Without sizes the section is 29 words: the leading 0, a video count of 0, an audio count of 1
// and one profile. Each camera size adds 26.
std::vector<uint32_t> StreamSection(const std::vector<CameraSize>& sizes)
{
    std::vector<uint32_t> w = {0, uint32_t(sizes.size())};
    for (const CameraSize& size : sizes) {
        std::vector<uint32_t> p = Profile(":1554/streamid=0", 3, size.width, size.height);
        w.insert(w.end(), p.begin(), p.end());
    }
    w.push_back(1);
    std::vector<uint32_t> audio = Profile(":1554/streamid=1", 4, 0, 0);
    w.insert(w.end(), audio.begin(), audio.end());
    return w;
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
    // The first octet sits in the lowest byte: 0xC0 is 192, 0xA8 is 168.
    f.address = 0x0201A8C0; // 192.168.1.2
    f.mask = 0x00FFFFFF;
    std::unique_ptr<CTQMSG> msg(BuildHelloMessage(f));
    ASSERT_NE(msg, nullptr);
    // The sink id travels in the record's first word, so the data words below begin with the
    // session tag.
    EXPECT_EQ(msg->GetFirstWord(), 0x1234);
    EXPECT_EQ(msg->GetCode(), TQMSG_UI_HELLO);
    std::vector<uint32_t> expected = {77, 0xFF7FE27F, 1024, 576, 800, 480, 1, 5000, 135, 135, 0, 0, 0x0ACE7BFC};
    // Stream profiles without a camera: no video sizes, the microphone's Opus.
    std::vector<uint32_t> section = {0, 0, 1, 16, 0x3535313A, 0x74732F34, 0x6D616572, 0x313D6469};
    const std::vector<uint32_t> url = {16, 0x3535313A, 0x74732F34, 0x6D616572, 0x313D6469};
    section.insert(section.end(), url.begin(), url.end());
    section.insert(section.end(), {0, 0});
    section.insert(section.end(), url.begin(), url.end());
    section.insert(section.end(), {4, 0, 0, 0, 0, 0, 0, 0, 0});
    expected.insert(expected.end(), section.begin(), section.end());
    // The key count comes first, then each key as four bare words without a length of its own.
    expected.insert(expected.end(), {
                                        1,
                                        0xABABABAB,
                                        0xABABABAB,
                                        0xABABABAB,
                                        0xABABABAB, // one cached key
                                        0x0201A8C0,
                                        0x00FFFFFF,
                                        0x0028B5FE,
                                    });
    EXPECT_EQ(Words(msg.get()), expected);
    // The section above is spelled out in literals, so this also checks the helper the next test
    // relies on.
    EXPECT_EQ(section, StreamSection({}));
}

// A camera's sizes each give a VP8 profile ahead of the audio one.
TEST(HelloTest, StreamSectionWithACamera)
{
    for (const std::vector<CameraSize>& sizes :
         {std::vector<CameraSize>{{640, 480}}, std::vector<CameraSize>{{320, 240}, {640, 480}, {1280, 720}}}) {
        HelloFields f;
        f.cameraSizes = sizes;
        std::unique_ptr<CTQMSG> msg(BuildHelloMessage(f));
        ASSERT_NE(msg, nullptr);
        std::vector<uint32_t> words = Words(msg.get());
        const std::vector<uint32_t> section = StreamSection(sizes);
        // 13 words precede the section; the 4 after it are the key count, address, mask and
        // closing constant. One size gives 13 + 55 + 4 = 72.
        ASSERT_EQ(words.size(), 13 + section.size() + 4);
        EXPECT_EQ(std::vector<uint32_t>(words.begin() + 13, words.begin() + 13 + long(section.size())), section);
        EXPECT_EQ(words[13 + section.size()], 0u); // no cached keys after it
    }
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
    // This file shares the folder, yet only one key was listed above, so it is not taken for a
    // cached resource.
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / "version.info"));

    ASSERT_EQ(cache.SaveResource(b, 3, data, 3), 1);
    // The same fields are filled again: 2 keys rather than 3 shows that the list is replaced, not
    // appended to.
    SetCachedKeys(f, &cache);
    EXPECT_EQ(f.cachedKeys.size(), 2u);
    // A null cache empties the list left by the call before.
    SetCachedKeys(f, nullptr);
    EXPECT_TRUE(f.cachedKeys.empty());
}

} // namespace

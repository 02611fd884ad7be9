// Cached resources are written without a sync to the disk, so a crash of
// the system may leave one damaged: the readers take such a file for a
// missing one. A picture whose bytes carry a picture file's signature and do
// not decode is deleted (the next hello no longer announces its key); data
// that may decode later (an ECF2 record naming a primitive not stored yet)
// stays.
#include <gtest/gtest.h>

#include <filesystem>

#include "store_fixture.h"

namespace {

TEST_F(StoreTest, ACachedPictureThatDoesNotDecodeIsDeleted)
{
    const std::vector<uint8_t> png = kestrel_test::SolidRGBAPng(6, 6, 0xFF204080u);
    std::vector<uint8_t> cut(png.begin(), png.begin() + long(png.size() / 2));
    cut.resize(png.size(), 0); // the tail a crash left as zeros
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool kept;
    } cases[] = {
        {"whole PNG", png, true},
        {"PNG with its tail zeroed", cut, false},
        {"GIF signature and nothing after", {'G', 'I', 'F', '8', '9', 'a'}, false},
        {"JPEG start and nothing after", {0xFF, 0xD8, 0xFF}, false},
        // Twenty bytes name a stored primitive (ECF2): none is stored now,
        // one may be later.
        {"ECF2 record without its primitive", std::vector<uint8_t>(20, 1), true},
    };
    uint8_t first = 0x40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Key key = MakeKey(first++);
        ASSERT_EQ(cache.SaveResource(key.data(), kResourcePNG, c.bytes.data(), int(c.bytes.size())), 1);
        const std::string path = cache.GetResourcePath(key.data());
        ASSERT_TRUE(std::filesystem::is_regular_file(path));
        for (bool byLookUp : {false, true}) {
            if (byLookUp)
                store.GetResourceItem(key.data());
            else
                Send(CGraphicStore::kLoadImage, LoadData(9, 0, key));
            EXPECT_EQ(std::filesystem::exists(path), c.kept) << (byLookUp ? "look-up by key" : "20166");
            if (!c.kept) {
                ASSERT_EQ(cache.SaveResource(key.data(), kResourcePNG, c.bytes.data(), int(c.bytes.size())), 1);
            }
        }
        Send(CGraphicStore::kClearImages, {});
    }
}

} // namespace

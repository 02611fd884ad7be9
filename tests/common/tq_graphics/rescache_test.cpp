// Resource cache: the files it writes byte for byte, what it loads and
// refuses, what a scan lists, and caching turned off.
#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/rescache.h"
#include "support/fifo_guard.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A missing file reads as an empty vector, which then fails the comparison with the expected
// bytes.
std::vector<uint8_t> ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. Opening follows a symbolic link, so writing to one would change its
// target.
void WriteAll(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Lowest byte first, with negative values in two's complement: 10 gives 0A 00 00 00 and -5 gives
// FB FF FF FF.
std::vector<uint8_t> Le32(int32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(uint32_t(v) >> 24)};
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sorted because a directory is listed in no fixed order. Hidden names are included, so a leftover
// temporary file would show up.
std::vector<std::string> Names(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The members depend on each other in declaration order: m_root reads m_temp and m_dir reads
// m_root, so they must not be reordered.
class ResourceCache : public ::testing::Test {
protected:
    kestrel_test::TempFolder m_temp{"kestrel-rescache"};
    const fs::path m_root = m_temp.Path();
    // Not created by the fixture; the tests that need it get it from the CResourceManager
    // constructor or make it themselves.
    const fs::path m_dir = m_root / "cache";
    // Each byte becomes two upper-case hex digits of the file name, so 10 is written as 0A and the
    // name ends in 0C0D0E0F.res.
    const uint8_t m_key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
};

TEST_F(ResourceCache, SaveWritesKindSizeAndData)
{
    // The folder is created when missing.
    CResourceManager cache(m_dir.c_str());
    ASSERT_TRUE(cache.IsEnabled());
    ASSERT_TRUE(fs::is_directory(m_dir));

    std::vector<uint8_t> data = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    EXPECT_EQ(cache.SaveResource(m_key, kResourcePNG, data.data(), 10), 1);
    // Nothing but the file itself: the temporary name is gone.
    EXPECT_EQ(Names(m_dir), std::vector<std::string>{"000102030405060708090A0B0C0D0E0F.res"});
    // A record is the kind and the size, 4 bytes each, then the data: 2 for PNG, 10, and ten
    // bytes, 18 in all.
    EXPECT_EQ(ReadAll(m_dir / "000102030405060708090A0B0C0D0E0F.res"), Cat(Cat(Le32(2), Le32(10)), data));

    // A second save replaces the file.
    EXPECT_EQ(cache.SaveResource(m_key, kResourceGIF, "xyz", 3), 1);
    // The new record has 11 bytes against 18 before, so a save that wrote over the old file
    // without shortening it would leave a tail and fail here.
    EXPECT_EQ(ReadAll(m_dir / "000102030405060708090A0B0C0D0E0F.res"), Cat(Cat(Le32(4), Le32(3)), {'x', 'y', 'z'}));

    CResourceData loaded;
    ASSERT_EQ(cache.LoadResource(m_key, &loaded), 1);
    EXPECT_EQ(loaded.GetKind(), kResourceGIF);
    ASSERT_EQ(loaded.GetSize(), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(loaded.GetData()), 3), "xyz");
}

// A stored size must lie between 1 and kResourceMaxSize - 1, and the file must hold that many
// bytes after its 8-byte header. The kind is not checked: 77 loads like any other. A refused file
// is deleted, while one that loads stays.
TEST_F(ResourceCache, LoadRefusesAndDeletesBadFiles)
{
    CResourceManager cache(m_dir.c_str());
    const fs::path file = m_dir / "000102030405060708090A0B0C0D0E0F.res";
    std::vector<uint8_t> big(kResourceMaxSize - 1, 0x5A);
    struct Case {
        const char* what;
        std::vector<uint8_t> contents;
        bool loads;
    } cases[] = {
        {"size 0", Cat(Le32(2), Le32(0)), false},
        {"negative size", Cat(Cat(Le32(2), Le32(-5)), {1, 2, 3}), false},
        {"size 1,000,000", Cat(Le32(2), Le32(kResourceMaxSize)), false},
        {"short header", {2, 0, 0, 0, 10, 0}, false},
        {"data shorter than its size", Cat(Cat(Le32(3), Le32(10)), {1, 2, 3, 4, 5}), false},
        {"largest size", Cat(Cat(Le32(3), Le32(kResourceMaxSize - 1)), big), true},
        {"unknown kind", Cat(Cat(Le32(77), Le32(1)), {42}), true},
    };
    for (const Case& c : cases) {
        WriteAll(file, c.contents);
        CResourceData data;
        data.SetKind(9);
        EXPECT_EQ(cache.LoadResource(m_key, &data), c.loads ? 1 : 0) << c.what;
        EXPECT_EQ(fs::exists(file), c.loads) << c.what;
        if (c.loads) {
            // The header's 8 bytes are not part of the resource, so the last byte of the file is
            // also the last byte of the data.
            EXPECT_EQ(data.GetSize(), int(c.contents.size()) - 8) << c.what;
            EXPECT_EQ(data.GetData()[data.GetSize() - 1], c.contents.back()) << c.what;
        } else {
            // A refused load leaves the object empty, with no buffer and no size.
            EXPECT_EQ(data.GetData(), nullptr) << c.what;
            EXPECT_EQ(data.GetSize(), 0) << c.what;
        }
    }
    // The last case loads and so leaves its file in place; it has to go before a load can find
    // none.
    fs::remove(file);
    CResourceData data;
    EXPECT_EQ(cache.LoadResource(m_key, &data), 0) << "no file";
}

// What is no regular file of a resource's size goes as a damaged file
// does: refused and its name deleted (a link itself, never its target); a
// link to a good file loads. A FIFO that held the load would fail the case
// instead of hanging the test.
TEST_F(ResourceCache, LoadTakesOnlyRegularFilesWithinTheLimit)
{
    CResourceManager cache(m_dir.c_str());
    const fs::path file = m_dir / "000102030405060708090A0B0C0D0E0F.res";
    const fs::path target = m_root / "elsewhere.res";
    // 11 bytes: kind 2, size 3 and the data 7, 8, 9.
    const std::vector<uint8_t> good = Cat(Cat(Le32(2), Le32(3)), {7, 8, 9});
    struct Case {
        const char* what;
        std::function<void()> make;
        bool loads;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_TRUE(kestrel_test::MakeFifo(file.string())); }, false},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, false},
        {"a folder", [&] { fs::create_directory(file); }, false},
        {"past the limit",
         [&] {
             // A good record with bytes after it: no file the viewer wrote.
             WriteAll(file, good);
             // The file grows with zero bytes to one past the limit. The record at its start is
             // still valid, so only the length of the file can be the reason for refusing it.
             fs::resize_file(file, uintmax_t(kResourceFileMaxBytes) + 1);
         },
         false},
        {"a link to a good file",
         [&] {
             // The target lies outside the cache folder, where a load has no business deleting or
             // changing anything.
             WriteAll(target, good);
             fs::create_symlink(target, file);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        CResourceData data;
        // Neither of the two results a load can give, so a load that did not finish is not
        // mistaken for a refusal.
        int loaded = -1;
        EXPECT_TRUE(
            kestrel_test::ReturnsWithin(5000, file.string(), [&] { loaded = cache.LoadResource(m_key, &data); }));
        EXPECT_EQ(loaded, c.loads ? 1 : 0);
        EXPECT_EQ(data.GetSize(), c.loads ? 3 : 0);
        // symlink_status looks at the name itself and does not follow a link; a plain exists would
        // report on the target instead.
        const bool folder = fs::is_directory(fs::symlink_status(file));
        // A folder that is still there after the refusal is accepted; every other refused name
        // must be gone.
        EXPECT_EQ(fs::exists(fs::symlink_status(file)), c.loads || folder) << "refused names are deleted";
        EXPECT_TRUE(fs::exists("/dev/zero"));
        // Removes a link but not what it points to, so the good target is still there for the
        // check after the loop.
        fs::remove_all(file);
    }
    EXPECT_EQ(ReadAll(target), good) << "a link's target is never touched";
}

// A listed name is 32 hex digits followed by .res in either case, and belongs to a regular file
// that is not empty. Of the names made here only the upper-case one and the saved one qualify;
// each of the others breaks one of these conditions.
TEST_F(ResourceCache, ScanListsResourceFiles)
{
    CResourceManager cache(m_dir.c_str());
    WriteAll(m_dir / "abc.res", {1});
    // Holds a complete record of kind 2 with one data byte, because it is loaded further down.
    WriteAll(m_dir / "ABCDEF0123456789ABCDEF0123456789.RES", Cat(Cat(Le32(2), Le32(1)), {7}));
    WriteAll(m_dir / "00000000000000000000000000000000.res", {});   // empty
    WriteAll(m_dir / "GHIJKL0123456789ABCDEF0123456789.res", {1});  // not hex
    WriteAll(m_dir / "ABCDEF0123456789ABCDEF01234567890.res", {1}); // 37 characters
    WriteAll(m_dir / ".1111111111111111111111111111111.res", {1});  // hidden
    fs::create_directory(m_dir / "22222222222222222222222222222222.res");
    cache.SaveResource(m_key, kResourceJPEG, "j", 1);

    cache.ScanCache();
    ASSERT_EQ(cache.GetKeyCount(), 2);
    const uint8_t abcdef[16] = {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89,
                                0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89};
    // Bit 0 stands for the first key and bit 1 for the second, so 3 means both were listed. The
    // order is left open, as it depends on the directory.
    int found = 0;
    for (int i = 0; i < cache.GetKeyCount(); i++) {
        found |= std::memcmp(cache.GetKey(i), abcdef, 16) == 0 ? 1 : 0;
        found |= std::memcmp(cache.GetKey(i), m_key, 16) == 0 ? 2 : 0;
    }
    EXPECT_EQ(found, 3);

    // Every key listed can be loaded: the upper-case name was renamed to
    // the key's own name.
    CResourceData data;
    EXPECT_EQ(cache.LoadResource(abcdef, &data), 1);
    EXPECT_EQ(data.GetKind(), kResourcePNG);

    // version.info: the version text as an 8-bit string record.
    std::string version = "8.9 Build 2.37 Rel";
    EXPECT_EQ(ReadAll(m_dir / "version.info"),
              Cat(Le32(int32_t(version.size())), std::vector<uint8_t>(version.begin(), version.end())));

    // The hello carries the count and the keys in list order.
    CTQMSG msg(0, 20000);
    cache.WriteKeyList(msg);
    // 36 bytes: a 4-byte count, then 16 raw bytes for each key, so the second key starts at offset
    // 20.
    ASSERT_EQ(msg.GetLength(), 4 + 2 * 16);
    EXPECT_EQ(std::vector<uint8_t>(msg.GetData(), msg.GetData() + 4), Le32(2));
    EXPECT_EQ(std::memcmp(msg.GetData() + 4, cache.GetKey(0), 16), 0);
    EXPECT_EQ(std::memcmp(msg.GetData() + 20, cache.GetKey(1), 16), 0);

    // A rescan starts from an empty list.
    fs::remove(m_dir / "000102030405060708090A0B0C0D0E0F.res");
    cache.ScanCache();
    // Only the renamed file is left. Had the second scan added to the old list, the count would be
    // 3.
    EXPECT_EQ(cache.GetKeyCount(), 1);
}

// With nothing cached the list is still written, as a count of 0 with no keys after it.
TEST_F(ResourceCache, EmptyKeyList)
{
    CResourceManager cache(m_dir.c_str());
    cache.ScanCache();
    CTQMSG msg(0, 20000);
    cache.WriteKeyList(msg);
    ASSERT_EQ(msg.GetLength(), 4);
    EXPECT_EQ(std::vector<uint8_t>(msg.GetData(), msg.GetData() + 4), Le32(0));
}

TEST_F(ResourceCache, FolderLimits)
{
    // 510 characters are kept, 511 turn caching off.
    std::string longest = m_root.string();
    // Adds folders of at most 200 characters, since file systems commonly limit one name to 255,
    // and lets the last one fill the rest. From a root of 30 characters the length goes 231, 432
    // and then, with 77 letters and a slash, 510.
    while (longest.size() < size_t(kResourceFolderMax)) {
        longest += "/" + std::string(std::min<size_t>(200, kResourceFolderMax - longest.size() - 1), 'd');
    }
    ASSERT_EQ(longest.size(), size_t(kResourceFolderMax));
    EXPECT_TRUE(CResourceManager(longest.c_str()).IsEnabled());
    // A trailing slash does not count towards the limit, although the text is then 511 characters
    // long.
    EXPECT_TRUE(CResourceManager((longest + "/").c_str()).IsEnabled());

    fs::create_directories(m_dir);
    // A plain file in the middle of the path makes it impossible to create the folder below it.
    WriteAll(m_root / "file", {1});
    struct Case {
        const char* what;
        std::string folder;
    } cases[] = {
        {"511 characters", longest + "e"},
        {"empty", ""},
        {"the root", "/"},
        {"below a file", (m_root / "file" / "sub").string()},
    };
    // A manager without a folder stays usable: saving and loading return 0 and a scan lists
    // nothing, so callers need not ask IsEnabled first.
    for (const Case& c : cases) {
        CResourceManager cache(c.folder.c_str());
        EXPECT_FALSE(cache.IsEnabled()) << c.what;
        EXPECT_EQ(cache.SaveResource(m_key, kResourcePNG, "x", 1), 0) << c.what;
        CResourceData data;
        EXPECT_EQ(cache.LoadResource(m_key, &data), 0) << c.what;
        cache.ScanCache();
        EXPECT_EQ(cache.GetKeyCount(), 0) << c.what;
    }
    // A null folder turns caching off just as an empty one does.
    EXPECT_EQ(CResourceManager(nullptr).IsEnabled(), false);
}

// A save that cannot complete leaves no file behind.
TEST_F(ResourceCache, FailedSaveLeavesNothing)
{
    CResourceManager cache(m_dir.c_str());
    // The constructor made the folder, so it is taken away afterwards; the save must fail and not
    // create it again.
    fs::remove_all(m_dir);
    EXPECT_EQ(cache.SaveResource(m_key, kResourcePNG, "x", 1), 0);
    EXPECT_FALSE(fs::exists(m_dir));

    fs::create_directories(m_dir);
    // Null data with a size and a negative size are both refused, and neither may leave a file,
    // not even under a temporary name.
    EXPECT_EQ(cache.SaveResource(m_key, kResourcePNG, nullptr, 5), 0);
    EXPECT_EQ(cache.SaveResource(m_key, kResourcePNG, "x", -1), 0);
    EXPECT_TRUE(Names(m_dir).empty());
}

// Size 0 succeeds and still gives a non-null buffer. kResourceMaxSize itself can be allocated,
// although a cache file that states this size is refused on loading.
TEST(ResourceData, AllocationLimits)
{
    struct Case {
        int size;
        bool ok;
    } cases[] = {{0, true}, {1, true}, {kResourceMaxSize, true}, {kResourceMaxSize + 1, false}, {-1, false}};
    for (const Case& c : cases) {
        CResourceData data;
        // Gives the object a buffer first, so a refused size must also be seen to drop the old one
        // rather than keep its 5 bytes.
        data.Allocate(5);
        EXPECT_EQ(data.Allocate(c.size), c.ok ? 1 : 0) << c.size;
        EXPECT_EQ(data.GetSize(), c.ok ? c.size : 0) << c.size;
        EXPECT_EQ(data.GetData() != nullptr, c.ok) << c.size;
    }
}

} // namespace

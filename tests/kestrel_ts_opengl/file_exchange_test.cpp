#include "kestrel_ts_opengl/file_exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kestrel_ts_opengl/kestrel_ts_opengl.h"
#include "mainwnd_fixture.h"
#include "support/fifo_guard.h"
#include "support/temp_folder.h"
#include "tq_comm/morv_stun/file_download.h"
#include "tq_core/util/md5.h"

namespace {

using kestrel_test::RecordReader;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 7 + (i >> 9));
    return v;
}

std::vector<uint8_t> Digest(const std::vector<uint8_t>& bytes)
{
    CMD5 md5;
    md5.Update(bytes.data(), bytes.size());
    md5.Final();
    return std::vector<uint8_t>(md5.GetDigest(), md5.GetDigest() + 16);
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The controller answers each cache request with the file it holds under
// that name (whole, as TQMSG_FILE_DATA), or with an unexpected code for a
// name it does not hold. While it answers, it notes whether the viewer
// showed the download panel.
class CacheFileTest : public MainWndTest {
protected:
    void SetUp() override
    {
        MainWndTest::SetUp();
        cache = GetCacheFolderPath();
        controller.SetRecordHook([this](const WireRecord& rec) {
            if (rec.code != TQMSG_CACHE_FILE_REQUEST)
                return;
            {
                CTQLock lock(&wnd->GetRenderLock());
                if (CSurf* overlay = wnd->GetDownloadOverlay()) {
                    overlaySeen = true;
                    overlayRect = overlay->GetRect(0);
                }
            }
            RecordReader r(rec.data);
            std::string name = r.Str();
            if (name != served) {
                controller.SendRecord(rec.sinkId, 1234, {});
                return;
            }
            RecordWriter w;
            w.U32(uint32_t(content.size())).Bytes(content.data(), content.size());
            controller.SendRecord(rec.sinkId, TQMSG_FILE_DATA_A, w.Data());
        });
    }

    std::filesystem::path cache;
    std::string served = "model.bin";
    std::vector<uint8_t> content = Pattern(70001, 3);
    std::atomic<bool> overlaySeen{false};
    // The panel's layout-0 rectangle as last seen (render lock).
    CDXYRect overlayRect;
};

// The panel covers the window, also under a root the controller made
// larger than the window (its dialog is centred in it).
TEST_F(CacheFileTest, ThePanelCoversTheWindowUnderALargerRoot)
{
    RecordWriter root;
    root.U32(0).U32(0).U32(0).U32(4096).U32(4096);
    Dispatch(0, 20118, root.Data());
    ASSERT_EQ(wnd->DownloadToCache("model.bin"), 1);
    ASSERT_TRUE(overlaySeen);
    CTQLock lock(&wnd->GetRenderLock());
    EXPECT_TRUE(overlayRect.IsEqual(CDXYRect(0, 0, 1024, 576)));
}

TEST_F(CacheFileTest, CheckedFileIsKeptAndMissingOneIsFetched)
{
    const std::vector<uint8_t> digest = Digest(content);
    EXPECT_EQ(wnd->CheckCachedFile("model.bin", digest.data()), 0) << "not in the cache yet";

    ASSERT_EQ(wnd->DownloadToCache("model.bin"), 1);
    EXPECT_TRUE(overlaySeen) << "the panel shows while the file comes";
    EXPECT_EQ(wnd->GetDownloadOverlay(), nullptr) << "and goes afterwards";
    EXPECT_EQ(ReadFile(cache / "model.bin"), content);

    std::vector<WireRecord> requests = Seen(TQMSG_CACHE_FILE_REQUEST);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].sinkId, 0) << "the request comes from the downloader's own sink";
    RecordReader r(requests[0].data);
    EXPECT_EQ(r.Str(), "model.bin");

    // Present and current: checked without asking again (blocks of 64 KB
    // and a rest).
    EXPECT_EQ(wnd->CheckCachedFile("model.bin", digest.data()), 1);
    std::vector<uint8_t> other = digest;
    other[15] ^= 1;
    EXPECT_EQ(wnd->CheckCachedFile("model.bin", other.data()), 0);
    // An empty file has a digest too.
    WriteFile(cache / "empty.bin", {});
    EXPECT_EQ(wnd->CheckCachedFile("empty.bin", Digest({}).data()), 1);
}

// A FIFO or a link to /dev/zero by a cached file's name is not read (a
// FIFO that held the check would fail the case instead of hanging the
// test): the check fails, and the file fetched anew takes the name. A link
// to a good copy is checked as that copy.
TEST_F(CacheFileTest, AnOddCachedFileIsFetchedAnew)
{
    const std::vector<uint8_t> digest = Digest(content);
    const std::filesystem::path path = cache / "model.bin";
    struct Case {
        const char* what;
        std::function<void()> make;
        int checks;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_TRUE(kestrel_test::MakeFifo(path.string())); }, 0},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }, 0},
        {"a link to a good copy",
         [&] {
             WriteFile(folder.Path() / "copy.bin", content);
             std::filesystem::create_symlink(folder.Path() / "copy.bin", path);
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        int checked = -1;
        EXPECT_TRUE(kestrel_test::ReturnsWithin(5000, path.string(),
                                                [&] { checked = wnd->CheckCachedFile("model.bin", digest.data()); }));
        EXPECT_EQ(checked, c.checks);
        if (checked == 0) {
            ASSERT_EQ(wnd->DownloadToCache("model.bin"), 1);
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
            EXPECT_EQ(wnd->CheckCachedFile("model.bin", digest.data()), 1);
        }
        std::filesystem::remove(path);
    }
}

TEST_F(CacheFileTest, FailedDownloadLeavesNothing)
{
    served = "other.bin";
    EXPECT_EQ(wnd->DownloadToCache("model.bin"), 0);
    EXPECT_EQ(wnd->GetDownloadOverlay(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(cache / "model.bin"));
    for (const auto& e : std::filesystem::directory_iterator(cache))
        EXPECT_EQ(e.path().filename().string().find("model.bin"), std::string::npos) << e.path();
}

// Names from the controller never reach outside the cache folder: the
// check and the download refuse them without touching a file or the link.
TEST_F(CacheFileTest, NamesThatAreNotBareAreRefused)
{
    WriteFile(folder.Path() / "outside.bin", content);
    const std::vector<uint8_t> digest = Digest(content);
    for (const char* name : {"", "../outside.bin", "sub/model.bin", ".hidden", "..", "a\\b"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(wnd->CheckCachedFile(name, digest.data()), 0);
        EXPECT_EQ(wnd->DownloadToCache(name), 0);
    }
    EXPECT_EQ(wnd->DownloadToCache(nullptr), 0);
    Sync();
    EXPECT_TRUE(Seen(TQMSG_CACHE_FILE_REQUEST).empty());
}

// ---- the upload answer -------------------------------------------------------

struct Upload {
    uint32_t requestId = 0;
    std::string base;
    std::string extension;
    int accepted = -1;
    int64_t size = -1;
    std::vector<uint8_t> bytes;
    size_t rest = 0;
};

Upload ParseUpload(const std::vector<uint8_t>& data)
{
    RecordReader r(data);
    Upload u;
    u.requestId = r.U32();
    u.base = r.Str();
    u.extension = r.Str();
    // u8 accepted, then (accepted) u32 size and the bytes: the u8 is one
    // byte, with no padding after it.
    size_t at = data.size() - r.Remaining();
    if (at >= data.size())
        return u;
    u.accepted = data[at++];
    if (u.accepted == 1 && data.size() - at >= 4) {
        uint32_t size = 0;
        std::memcpy(&size, data.data() + at, 4);
        u.size = size;
        at += 4;
        u.bytes.assign(data.begin() + long(at), data.end());
        at = data.size();
    }
    u.rest = data.size() - at;
    return u;
}

std::vector<uint8_t> RecordData(const CTQMSG& msg)
{
    return std::vector<uint8_t>(msg.GetData(), msg.GetData() + msg.GetLength());
}

// The answer is one record of at most 1,000,000 bytes: with the fields of a
// short name ahead of it (25 bytes) a file of up to 999,964 bytes fits,
// padded to 4; larger ones are refused like a file past the limit.
TEST(UploadRecordTest, AcceptedFilesAndTheirAnswer)
{
    kestrel_test::TempFolder folder("kestrel-upload");
    struct Case {
        const char* name;
        size_t size;
        const char16_t* wanted;
        const char* base;
        const char* extension;
        bool accepted;
    } cases[] = {
        {"photo.jpg", 10, u"jpg", "photo", "jpg", true},   {"photo.JPG", 10, u"jpg", "photo", "JPG", true},
        {"photo.jpg", 10, u"PNG", "photo", "jpg", false},  {"clip.jpeg", 10, u"peg", "clip.", "peg", true},
        {"clip.jpeg", 10, u"jpeg", "clip.", "peg", false}, {"none.txt", 0, u"txt", "none", "txt", true},
        {"big.bin", 999964, u"bin", "big", "bin", true},   {"big.bin", 999965, u"bin", "big", "bin", false},
        {"big.bin", 1000000, u"bin", "big", "bin", false}, {"big.bin", 1000001, u"bin", "big", "bin", false},
    };
    uint32_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
        const std::filesystem::path path = folder.Path() / c.name;
        const std::vector<uint8_t> content = Pattern(c.size, uint8_t(c.size));
        WriteFile(path, content);
        std::unique_ptr<CTQMSG> msg = MakeFileUploadRecord(++id, path.u16string(), c.wanted);
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(msg->GetCode(), TQMSG_FILE_UPLOAD);
        EXPECT_LE(msg->GetTotalSize(), 1000000);
        Upload u = ParseUpload(RecordData(*msg));
        EXPECT_EQ(u.requestId, id);
        EXPECT_EQ(u.base, c.base);
        EXPECT_EQ(u.extension, c.extension);
        EXPECT_EQ(u.accepted, c.accepted ? 1 : 0);
        if (c.accepted) {
            EXPECT_EQ(u.size, int64_t(c.size));
            ASSERT_EQ(u.bytes.size(), (c.size + 3) / 4 * 4);
            EXPECT_TRUE(std::equal(content.begin(), content.end(), u.bytes.begin()));
        }
        EXPECT_EQ(u.rest, 0u) << "nothing after the refusal";
        std::filesystem::remove(path);
    }
    EXPECT_EQ(MakeFileUploadRecord(1, (folder.Path() / "gone.jpg").u16string(), u"jpg"), nullptr);
}

// A chosen name that is no regular file (a FIFO, a link to /dev/zero) is not
// read and gets no answer, as a file that cannot be opened; a FIFO that held
// the reader would fail the case instead of hanging the test.
TEST(UploadRecordTest, OnlyARegularFileIsSent)
{
    kestrel_test::TempFolder folder("kestrel-upload");
    const std::filesystem::path fifo = folder.Path() / "pipe.jpg", zero = folder.Path() / "zero.jpg";
    ASSERT_TRUE(kestrel_test::MakeFifo(fifo.string()));
    std::filesystem::create_symlink("/dev/zero", zero);
    for (const std::filesystem::path& path : {fifo, zero}) {
        SCOPED_TRACE(path.string());
        bool answered = true;
        EXPECT_TRUE(kestrel_test::ReturnsWithin(
            5000, path.string(), [&] { answered = MakeFileUploadRecord(1, path.u16string(), u"jpg") != nullptr; }));
        EXPECT_FALSE(answered);
    }
}

// ---- the save target -----------------------------------------------------------

class SaveTargetTest : public ::testing::Test {
protected:
    // One 20135 record: total, offset, length and the bytes (claimed is
    // the length word when it differs from the bytes carried).
    void Chunk(uint32_t total, uint32_t offset, const std::vector<uint8_t>& bytes, int64_t claimed = -1)
    {
        RecordWriter w;
        w.U32(total).U32(offset).U32(claimed < 0 ? uint32_t(bytes.size()) : uint32_t(claimed));
        w.Bytes(bytes.data(), bytes.size());
        std::vector<uint8_t> wire = kestrel_test::EncodeRecord(0, TQMSG_UI_FILE_SAVE_DATA, w.Data());
        CTQMSG msg(std::span<uint8_t>(wire.data(), wire.size()));
        files.OnChunk(&msg);
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder.Path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    CTQString Target(const char* name)
    {
        return CTQString(std::filesystem::path(folder.File(name)).u16string().c_str());
    }

    kestrel_test::TempFolder folder{"kestrel-save"};
    CFileExchange files;
    const std::vector<uint8_t> content = Pattern(12345, 9);
    std::vector<uint8_t> Part(size_t from, size_t to) const
    {
        return std::vector<uint8_t>(content.begin() + long(from), content.begin() + long(to));
    }
};

TEST_F(SaveTargetTest, ChunksReplaceTheFileOnlyWhenComplete)
{
    WriteFile(folder.Path() / "out.bin", {1, 2, 3});
    ASSERT_TRUE(files.BeginSave(Target("out.bin")));
    Chunk(12345, 0, Part(0, 5000));
    Chunk(12345, 5000, Part(5000, 10000));
    EXPECT_EQ(ReadFile(folder.Path() / "out.bin"), (std::vector<uint8_t>{1, 2, 3})) << "the old file until the end";
    EXPECT_EQ(Names().size(), 2u) << "the new one beside it";
    Chunk(12345, 10000, Part(10000, 12345));
    EXPECT_FALSE(files.IsSaving());
    EXPECT_EQ(ReadFile(folder.Path() / "out.bin"), content);
    EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"});
    Chunk(12345, 0, Part(0, 10)) /* no save open: dropped */;
    EXPECT_EQ(ReadFile(folder.Path() / "out.bin"), content);
}

// Every way a save ends early leaves the folder as it was.
TEST_F(SaveTargetTest, AbandonedSavesLeaveNothing)
{
    struct Case {
        const char* what;
        std::function<void()> end;
    } cases[] = {
        {"21128", [this] { files.Cancel(); }},
        {"total 0", [this] { Chunk(0, 5000, {}); }},
        {"length past the record", [this] { Chunk(12345, 5000, Part(5000, 6000), 1001); }},
        {"a gap", [this] { Chunk(12345, 6000, Part(6000, 12345)); }},
        {"going back", [this] { Chunk(12345, 0, Part(0, 12345)); }},
        {"a new save", [this] { ASSERT_TRUE(files.BeginSave(Target("other.bin"))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(files.BeginSave(Target("out.bin")));
        Chunk(12345, 0, Part(0, 5000));
        c.end();
        if (files.IsSaving()) {
            EXPECT_EQ(std::string(c.what), "a new save");
            files.Cancel();
        }
        // Later chunks find no save.
        Chunk(12345, 5000, Part(5000, 12345));
        EXPECT_TRUE(Names().empty());
    }
    // The root going away takes an unfinished save with it.
    {
        CFileExchange gone;
        ASSERT_TRUE(gone.BeginSave(Target("out.bin")));
        EXPECT_EQ(Names().size(), 1u);
    }
    EXPECT_TRUE(Names().empty());
    EXPECT_FALSE(files.BeginSave(Target("missing-folder/out.bin")));
}

} // namespace

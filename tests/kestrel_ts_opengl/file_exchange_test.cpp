#include "kestrel_ts_opengl/file_exchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestrel_ts_opengl/kestrel_ts_opengl.h"
#include "mainwnd_fixture.h"
#include "tq_comm/morv_stun/file_download.h"
#include "tq_util/md5.h"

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
                overlaySeen = overlaySeen || wnd->GetDownloadOverlay() != nullptr;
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
};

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

} // namespace

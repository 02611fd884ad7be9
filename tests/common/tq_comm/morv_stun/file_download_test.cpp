#include "tq_comm/morv_stun/file_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_controller_gtest.h"
#include "tq_core/util/tqreport.h"

namespace {

using kestrel_test::ControllerSessionTest;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

constexpr uint16_t kRequestCode = 8130;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 11 + (i >> 8));
    return v;
}

class Tracker : public CDownloadTracker {
public:
    void OnProgress(int received, int total) override { progress.emplace_back(received, total); }
    void OnError(CTQString text) override { errors.emplace_back(text.GetAnsi()); }
    bool IsCancelled() override { return cancel; }
    std::vector<std::pair<int, int>> progress;
    std::vector<std::string> errors;
    bool cancel = false;
};

class DownloadTest : public ControllerSessionTest {
protected:
    void SetUp() override
    {
        ControllerSessionTest::SetUp();
        ASSERT_TRUE(ConnectLoopback());
        std::filesystem::create_directory(cache);
        // The controller answers each request with what the test queued.
        controller.SetRecordHook([this](const WireRecord& rec) {
            if (rec.code != kRequestCode)
                return;
            std::vector<Reply> replies;
            {
                std::lock_guard<std::mutex> guard(lock);
                replies.swap(queued);
            }
            for (const Reply& r : replies) {
                if (r.drop) {
                    controller.DropClient();
                    return;
                }
                controller.SendRecord(r.broadcast ? SINK_BROADCAST : rec.sinkId, r.code, r.data);
            }
        });
    }
    struct Reply {
        uint16_t code = 0;
        std::vector<uint8_t> data;
        bool broadcast = false;
        bool drop = false;
    };
    void Queue(uint16_t code, const std::vector<uint8_t>& data, bool broadcast = false)
    {
        std::lock_guard<std::mutex> guard(lock);
        queued.push_back({code, data, broadcast, false});
    }
    void QueueDrop()
    {
        std::lock_guard<std::mutex> guard(lock);
        queued.push_back({0, {}, false, true});
    }
    static std::vector<uint8_t> Chunk(int32_t total, const std::vector<uint8_t>& bytes)
    {
        RecordWriter w;
        w.U32(uint32_t(total)).U32(uint32_t(bytes.size())).Bytes(bytes.data(), bytes.size());
        return w.Data();
    }
    // Runs one download of `name` into the cache folder.
    bool Run(const std::string& name, Tracker* tracker, uint32_t stallMs = kDownloadStallMs)
    {
        CFileDownloader d(tracker, CTQString((cache / name).string().c_str()));
        d.SetStallLimit(stallMs);
        CTQMSG request(d.GetSinkId(), kRequestCode);
        request.PutString(CTQString("remote.bin"));
        return d.Download(&request);
    }
    std::vector<std::string> CacheFiles()
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(cache))
            names.push_back(e.path().filename().string());
        return names;
    }
    std::vector<uint8_t> Read(const std::string& name)
    {
        std::ifstream f(cache / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    std::filesystem::path cache = folder.Path() / "cache";
    std::mutex lock;
    std::vector<Reply> queued;
};

TEST_F(DownloadTest, WholeFileLandsByteForByte)
{
    for (uint16_t code : {TQMSG_FILE_DATA_A, TQMSG_FILE_DATA_B, TQMSG_FILE_DATA_C}) {
        SCOPED_TRACE(code);
        std::vector<uint8_t> file = Pattern(5001, uint8_t(code));
        RecordWriter w;
        w.U32(uint32_t(file.size())).Bytes(file.data(), file.size());
        Queue(TQMSG_FILE_DATA_A, {}, true); // a broadcast meanwhile is ignored
        Queue(code, w.Data());
        Tracker t;
        ASSERT_TRUE(Run("model.bin", &t));
        EXPECT_EQ(Read("model.bin"), file);
        EXPECT_TRUE(t.errors.empty());
        EXPECT_EQ(CacheFiles(), std::vector<std::string>({"model.bin"}));
    }
}

TEST_F(DownloadTest, ChunksLandWithProgressBeforeEachChunk)
{
    std::vector<uint8_t> file = Pattern(10000, 3);
    const size_t cuts[] = {0, 4000, 8500, 10000};
    for (uint16_t code : {TQMSG_FILE_CHUNK_A, TQMSG_FILE_CHUNK_B}) {
        SCOPED_TRACE(code);
        for (int i = 0; i < 3; ++i)
            Queue(code,
                  Chunk(10000, std::vector<uint8_t>(file.begin() + long(cuts[i]), file.begin() + long(cuts[i + 1]))));
        Tracker t;
        ASSERT_TRUE(Run("chunked.bin", &t));
        EXPECT_EQ(Read("chunked.bin"), file);
        EXPECT_EQ(t.progress, (std::vector<std::pair<int, int>>{{0, 10000}, {4000, 10000}, {8500, 10000}}));
        EXPECT_EQ(CacheFiles(), std::vector<std::string>({"chunked.bin"}));
        std::filesystem::remove(cache / "chunked.bin");
    }
}

TEST_F(DownloadTest, FailedDownloadsLeaveNoFile)
{
    struct Case {
        const char* what;
        std::vector<Reply> replies;
        std::vector<std::string> errors;
    };
    RecordWriter longData;
    longData.U32(100).Bytes("abcd", 4);
    RecordWriter negative;
    negative.U32(0xFFFFFFFF);
    std::vector<uint8_t> lyingChunk = Chunk(100, Pattern(8, 1));
    lyingChunk[4] = 9; // says 9 bytes, carries 8
    const Case cases[] = {
        {"a zero total", {{TQMSG_FILE_CHUNK_A, Chunk(0, {})}}, {}},
        {"a negative total", {{TQMSG_FILE_CHUNK_A, Chunk(-5, {})}}, {}},
        {"a total above the cap", {{TQMSG_FILE_CHUNK_A, Chunk(int32_t(kMaxDownloadBytes + 1), Pattern(4, 0))}}, {}},
        {"chunks beyond the total",
         {{TQMSG_FILE_CHUNK_A, Chunk(10, Pattern(8, 0))}, {TQMSG_FILE_CHUNK_A, Chunk(10, Pattern(8, 0))}},
         {}},
        {"a chunk longer than its record", {{TQMSG_FILE_CHUNK_A, lyingChunk}}, {}},
        {"a whole file longer than its record", {{TQMSG_FILE_DATA_A, longData.Data()}}, {}},
        {"a negative whole file", {{TQMSG_FILE_DATA_A, negative.Data()}}, {}},
        {"an unexpected reply",
         {{TQMSG_FILE_CHUNK_A, Chunk(100, Pattern(8, 0))}, {5555, {}}},
         {"Unexpected message from system controller"}},
        {"the link drops after a chunk", {{TQMSG_FILE_CHUNK_A, Chunk(100, Pattern(8, 0))}, {0, {}, false, true}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!session->IsConnected()) {
            ASSERT_TRUE(ConnectLoopback());
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            queued = c.replies;
        }
        Tracker t;
        EXPECT_FALSE(Run("file.bin", &t));
        EXPECT_EQ(t.errors, c.errors);
        EXPECT_TRUE(CacheFiles().empty());
    }
}

TEST_F(DownloadTest, AnotherTotalInALaterChunkIsReportedAndTheFirstKept)
{
    std::vector<uint8_t> file = Pattern(12, 5);
    Queue(TQMSG_FILE_CHUNK_A, Chunk(12, std::vector<uint8_t>(file.begin(), file.begin() + 8)));
    Queue(TQMSG_FILE_CHUNK_A, Chunk(99, std::vector<uint8_t>(file.begin() + 8, file.end())));
    unsigned long reports = GetReportCount();
    Tracker t;
    ASSERT_TRUE(Run("t.bin", &t));
    EXPECT_EQ(GetReportCount(), reports + 1);
    EXPECT_EQ(Read("t.bin"), file);
    EXPECT_EQ(t.progress, (std::vector<std::pair<int, int>>{{0, 12}, {8, 12}}));
}

TEST_F(DownloadTest, NamesThatAreNotBareAreRefusedBeforeAnyRequest)
{
    for (const char* name : {".hidden", "sub/", "..", ""}) {
        SCOPED_TRACE(name);
        Tracker t;
        EXPECT_FALSE(Run(name, &t));
        EXPECT_EQ(t.errors, std::vector<std::string>({"ERROR: Cannot open file for writing"}));
    }
    EXPECT_TRUE(controller.GetRecords().empty());
    EXPECT_EQ(DownloadCachePath(CTQString("../x")), "");
    EXPECT_EQ(DownloadCachePath(CTQString("a\\b")), "");
}

TEST_F(DownloadTest, AFolderThatCannotBeWrittenIsReported)
{
    Queue(TQMSG_FILE_CHUNK_A, Chunk(8, Pattern(8, 0)));
    Tracker t;
    EXPECT_FALSE(Run("no-such-folder/file.bin", &t));
    EXPECT_EQ(t.errors, std::vector<std::string>({"ERROR: Cannot open file for writing"}));
    EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(DownloadTest, SilenceAndCancellingEndTheDownload)
{
    Tracker quiet;
    EXPECT_FALSE(Run("q.bin", &quiet, 300)); // nothing queued: no answer
    Queue(TQMSG_FILE_CHUNK_A, Chunk(100, Pattern(8, 0)));
    Tracker cancelling;
    cancelling.cancel = true;
    EXPECT_FALSE(Run("c.bin", &cancelling));
    EXPECT_TRUE(CacheFiles().empty());
}

} // namespace

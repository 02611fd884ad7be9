// File exchange in the built viewer, with a stub dialog tool first on its
// PATH that answers as the user would: 21205 sends the chosen file back as
// 20236 byte for byte (a cancel sends nothing); 20134 answers 20209 and the
// 20135 chunks that follow make the chosen file byte for byte; 21128 in the
// middle leaves no file at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/e2e_codes.h"
#include "support/stub_dialog.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_test::RecordReader;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;

// The shifted term makes bytes 256 apart differ: with seed 5, byte 0 is 5 and byte 256 is 7.
// Without it the data would repeat every 256 bytes, and a block written at the wrong offset could
// go unnoticed.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 13 + (i >> 7));
    return v;
}

// A file that cannot be opened reads as empty, so a comparison with real content fails on it.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// 21205 / 20134: request id, filter description, filter pattern, title,
// extension.
std::vector<uint8_t> DialogRequest(uint32_t id, const std::string& title)
{
    RecordWriter w;
    w.U32(id).Str8("Pictures").Str8("*.jpg").Str8(title).Str8("jpg");
    return w.Data();
}

// Runs the viewer with the stub's environment. The base class owns m_temp and is built first, so
// the stub and the exchange path can be derived from it.
class FileExchangeTest : public kestrel_e2e::ViewerTest {
protected:
    FileExchangeTest() : ViewerTest("kestrel-files-e2e") {}

    void SetUp() override
    {
        // The folder has to exist before Files lists it, as directory_iterator throws on a missing
        // one.
        std::filesystem::create_directories(exchange);
        ASSERT_NO_FATAL_FAILURE(StartViewer(stub.Env()));
    }

    // Covers just the records received so far, so a test that expects none calls Sync first.
    int Count(uint16_t code)
    {
        int n = 0;
        for (const WireRecord& r : controller.GetRecords())
            n += r.code == code;
        return n;
    }
    // Lists whatever is in the folder, so a leftover under another name shows as well. The order
    // is unspecified, which does not matter to callers that expect a single name.
    std::vector<std::string> Files()
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(exchange))
            names.push_back(e.path().filename().string());
        return names;
    }
    // The total is that of the whole file and is repeated in each chunk; the length is that of
    // this chunk alone.
    void SendChunk(uint32_t total, uint32_t offset, const std::vector<uint8_t>& bytes)
    {
        RecordWriter w;
        w.U32(total).U32(offset).U32(uint32_t(bytes.size())).Bytes(bytes.data(), bytes.size());
        controller.SendRecord(0, kMsgFileSaveData, w.Data());
    }

    kestrel_test::StubDialog stub{m_temp.Path()};
    std::filesystem::path exchange = m_temp.Path() / "exchange";
};

TEST_F(FileExchangeTest, OpenSendsTheChosenFileOrNothing)
{
    // Upper-case extension, length not a multiple of 4.
    const std::filesystem::path chosen = exchange / "holiday photo.JPG";
    const std::vector<uint8_t> content = Pattern(70003, 5);
    // The stream is a temporary, closed at the end of the statement, so the content is on file
    // before the viewer is asked for it.
    std::ofstream(chosen, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    stub.Answer(chosen.string());
    controller.SendRecord(0, kMsgFileOpen, DialogRequest(41, "Pick a picture"));
    WireRecord rec;
    ASSERT_TRUE(controller.WaitForRecord(kMsgFileUpload, kWaitMs, &rec));

    RecordReader r(rec.data);
    EXPECT_EQ(r.U32(), 41u);
    EXPECT_EQ(r.Str(), "holiday photo");
    EXPECT_EQ(r.Str(), "JPG");
    // The two strings vary in length, so the fixed part is found from what the reader has left:
    // one byte for the answer, four for the size, then the content from at + 5.
    size_t at = rec.data.size() - r.Remaining();
    ASSERT_GE(rec.data.size(), at + 5);
    EXPECT_EQ(rec.data[at], 1) << "accepted";
    uint32_t size = 0;
    std::memcpy(&size, rec.data.data() + at + 1, 4);
    EXPECT_EQ(size, content.size());
    const std::vector<uint8_t> sent(rec.data.begin() + long(at + 5), rec.data.end());
    // The content is padded to a multiple of 4 while the size word keeps the true length: 70003
    // bytes travel as 70004. The comparison below stops before the padding.
    ASSERT_EQ(sent.size(), (content.size() + 3) / 4 * 4);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), sent.begin()));

    // The dialog got the controller's title as one argument.
    const std::vector<std::string> args = stub.LastArgs();
    EXPECT_NE(std::find(args.begin(), args.end(), "--title=Pick a picture"), args.end());

    // A cancel: the dialog ran, nothing was sent.
    stub.Cancel();
    controller.SendRecord(0, kMsgFileOpen, DialogRequest(42, "Pick another"));
    Sync();
    // Two calls show that the second dialog did run, so the single upload is the first request's
    // and the cancel added none.
    EXPECT_EQ(stub.Calls(), 2);
    EXPECT_EQ(Count(kMsgFileUpload), 1);
}

TEST_F(FileExchangeTest, SaveWritesTheChunksAndCancelLeavesNothing)
{
    const std::vector<uint8_t> content = Pattern(25001, 9);
    stub.Answer((exchange / "report.jpg").string());
    controller.SendRecord(0, kMsgFileSave, DialogRequest(77, "Save the report"));
    WireRecord ready;
    ASSERT_TRUE(controller.WaitForRecord(kMsgFileSaveReady, kWaitMs, &ready));
    RecordReader r(ready.data);
    EXPECT_EQ(r.U32(), 77u);
    const std::vector<std::string> args = stub.LastArgs();
    EXPECT_NE(std::find(args.begin(), args.end(), "--save"), args.end());

    // The 25001 bytes go out as chunks of 10000, 10000 and 5001, so the last one is short.
    for (size_t offset = 0; offset < content.size(); offset += 10000) {
        const size_t end = std::min(content.size(), offset + 10000);
        SendChunk(uint32_t(content.size()), uint32_t(offset),
                  std::vector<uint8_t>(content.begin() + long(offset), content.begin() + long(end)));
    }
    Sync();
    EXPECT_EQ(ReadFile(exchange / "report.jpg"), content);
    EXPECT_EQ(Files(), std::vector<std::string>{"report.jpg"});

    // A second save aborted half-way: no file, no leftover.
    stub.Answer((exchange / "aborted.jpg").string());
    controller.SendRecord(0, kMsgFileSave, DialogRequest(78, "Save again"));
    // The first save's answer is still among the records, so this waits for a second one.
    ASSERT_TRUE(controller.WaitForRecord(kMsgFileSaveReady, kWaitMs, nullptr, 2));
    // With 10000 of 25001 bytes sent, the save is still unfinished when the cancel arrives.
    SendChunk(uint32_t(content.size()), 0, std::vector<uint8_t>(content.begin(), content.begin() + 10000));
    controller.SendRecord(0, kMsgFileSaveCancel);
    Sync();
    // The file from the first save must also survive the cancel of the second.
    EXPECT_EQ(Files(), std::vector<std::string>{"report.jpg"});
}

} // namespace

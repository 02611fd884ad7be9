// The font transfers: the TrueType request and its chunks, the bundle's
// chunks, and what the controller may not do (names with paths, chunks
// longer than their records, oversized totals, a wrong checksum, chunks
// out of order, a link that drops halfway).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "support/fifo_guard.h"
#include "support/temp_folder.h"
#include "support/test_controller.h"
#include "tq_graphics/font_download.h"
#include "tq_graphics/fontserver.h"
#include "tq_graphics/ft_fontserver.h"
#include "tq_graphics/tqfontserver.h"

namespace {

using kestrel_test::RecordWriter;
using Chunk = CFontDownload::Chunk;

// A record as it arrives, kept with its bytes.
struct Incoming {
    // Encodes the record first and then builds the message over a span of those bytes.
    explicit Incoming(uint16_t firstWord, uint16_t code, const std::vector<uint8_t>& data)
        : bytes(kestrel_test::EncodeRecord(firstWord, code, data)),
          msg(std::make_unique<CTQMSG>(std::span<uint8_t>(bytes.data(), bytes.size())))
    {}
    // Must stay declared before msg: members are initialised in declaration order, and msg is
    // built from a view of this vector.
    std::vector<uint8_t> bytes;
    std::unique_ptr<CTQMSG> msg;
};

// The checksum is the plain sum of the bytes. The uint32_t start value makes the running total 32
// bits wide, so it wraps instead of overflowing. The fixture's font sums to 793.
uint32_t Sum(const std::vector<uint8_t>& bytes)
{
    return std::accumulate(bytes.begin(), bytes.end(), uint32_t(0));
}

// Plays the controller's side of both transfers against one CFontDownload. FileChunk and
// BundleChunk encode a record and hand it straight to the matching handler, requests going out are
// captured in sent, and Files and Read look at what is on disk, temporary files included.
class FontDownloadTest : public ::testing::Test {
protected:
    // The font folder is a global setting read by the free path functions, so TearDown must reset
    // it before another test runs.
    void SetUp() override { SetFontFolder(folder.Path().c_str()); }
    void TearDown() override { SetFontFolder(""); }

    // Body layout: total size, length of this part, then the bytes. A lengthWord of 0 or more
    // replaces the true length to forge a record; it is 64 bits wide so that 0xFFFFFFFF stays
    // distinct from the default -1.
    Chunk FileChunk(uint32_t total, const std::vector<uint8_t>& part, uint16_t firstWord = fontmsg::kSinkId,
                    int64_t lengthWord = -1)
    {
        RecordWriter w;
        w.U32(total).U32(uint32_t(lengthWord >= 0 ? lengthWord : int64_t(part.size())));
        if (!part.empty())
            w.Bytes(part.data(), part.size());
        Incoming in(firstWord, fontmsg::kFileChunk, w.Data());
        return download.OnDownloadData(in.msg.get());
    }
    // Unlike a file chunk, this one carries an offset between total and length, so its header
    // takes 12 bytes instead of 8, and it is sent with first word 0.
    Chunk BundleChunk(uint32_t total, uint32_t offset, const std::vector<uint8_t>& part, int64_t lengthWord = -1)
    {
        RecordWriter w;
        w.U32(total).U32(offset).U32(uint32_t(lengthWord >= 0 ? lengthWord : int64_t(part.size())));
        if (!part.empty())
            w.Bytes(part.data(), part.size());
        Incoming in(0, fontmsg::kBundleChunk, w.Data());
        return download.OnBundleChunk(in.msg.get());
    }
    // Every name in the folder.
    std::vector<std::string> Files()
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder.Path()))
            names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order; sorting makes the lists comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
    // A file that cannot be opened reads as an empty vector, so a missing file fails a comparison
    // with font instead of throwing.
    std::vector<uint8_t> Read(const std::string& name)
    {
        std::ifstream in(folder.File(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    kestrel_test::TempFolder folder;
    std::vector<std::vector<uint8_t>> sent; // data of each 8398
    std::vector<uint16_t> sentWords;
    // Set to false to make the send callback refuse, as if the link were down.
    bool sendWorks = true;
    // Declared after the members its callback uses. Members are destroyed in reverse order, so
    // sent, sendWorks and the folder outlive the download.
    CFontDownload download{[this](CTQMSG* msg) {
        if (!sendWorks)
            return false;
        sent.emplace_back(msg->GetData(), msg->GetData() + msg->GetLength());
        sentWords.push_back(msg->GetFirstWord());
        EXPECT_EQ(msg->GetCode(), fontmsg::kFileRequest);
        return true;
    }};
    // Values above 127 are included on purpose of the checksum: summed as signed chars, 250 would
    // count as -6 and the total would differ.
    const std::vector<uint8_t> font = {1, 2, 3, 250, 251, 252, 7, 8, 9, 10};
};

TEST_F(FontDownloadTest, TheFileArrivesInChunksAndReplacesTheOldOneWhole)
{
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the download starts.
    std::ofstream(folder.File("face.ttf")) << "old";
    ASSERT_TRUE(download.BeginDownload(CTQString("face.ttf"), Sum(font)));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sentWords[0], 3456);
    kestrel_test::RecordReader r(sent[0]);
    EXPECT_EQ(r.Str(), "face.ttf");
    // The refused second call must not send a request either, hence the unchanged count below.
    EXPECT_FALSE(download.BeginDownload(CTQString("face.ttf"), 1)) << "one download at a time";
    EXPECT_EQ(sent.size(), 1u);

    // Four bytes, then six. The first part leaves the total of 10 unreached and is Accepted; the
    // second reaches it and is Complete.
    std::vector<uint8_t> first(font.begin(), font.begin() + 4), second(font.begin() + 4, font.end());
    EXPECT_EQ(FileChunk(uint32_t(font.size()), first), Chunk::Accepted);
    // Incoming bytes go to a temporary file, and the real name changes only once the whole file
    // has passed its checksum.
    EXPECT_EQ(Read("face.ttf"), std::vector<uint8_t>({'o', 'l', 'd'})) << "the old file stays until the end";
    EXPECT_EQ(FileChunk(uint32_t(font.size()), second), Chunk::Complete);
    EXPECT_EQ(Read("face.ttf"), font);
    // A single name left means the temporary file is gone as well.
    EXPECT_EQ(Files(), std::vector<std::string>{"face.ttf"});
    EXPECT_EQ(download.GetDownloadPath(), folder.File("face.ttf"));
    EXPECT_EQ(FontFileChecksum(CTQString("face.ttf")), Sum(font));
    EXPECT_FALSE(download.IsDownloading());
    EXPECT_EQ(FileChunk(10, first), Chunk::Ignored) << "no download runs";
}

// A FIFO, a link to /dev/zero or a file larger than any font in place of a
// font file or the bundle: the checksum takes it as missing, neither server
// loads it, and none of them waits on it (a FIFO that held a reader would
// fail the case instead of hanging the test). The font asked for anew then
// takes the name.
TEST_F(FontDownloadTest, OddFilesInTheFontFolderAreTakenAsMissing)
{
    struct Case {
        const char* what;
        // An ASSERT inside one of these lambdas returns from the lambda, not from the test, so the
        // loop goes on after recording the failure.
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"a FIFO", [](const std::string& p) { ASSERT_TRUE(kestrel_test::MakeFifo(p)); }},
        {"a link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        {"past the limit",
         [](const std::string& p) {
             // Creates an empty file and then extends it to one byte past the limit without
             // writing the content.
             std::ofstream{p};
             std::filesystem::resize_file(p, kMaxFontFileBytes + 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.File("face.ttf");
        const std::string bundle = GetFontBundlePath();
        c.make(path);
        c.make(bundle);
        // The variables start at the opposite of the expected results, so a call that did not run
        // or did not store its answer cannot pass.
        uint32_t sum = 1;
        bool fontLoaded = true, bundleLoaded = true;
        EXPECT_TRUE(kestrel_test::ReturnsWithin(5000, path, [&] { sum = FontFileChecksum(CTQString("face.ttf")); }));
        EXPECT_TRUE(
            kestrel_test::ReturnsWithin(5000, path, [&] { fontLoaded = CFT_FontServer().LoadFont(path.c_str()); }));
        EXPECT_TRUE(
            kestrel_test::ReturnsWithin(5000, bundle, [&] { bundleLoaded = CTQFontServer().LoadFontBundle(0); }));
        EXPECT_EQ(sum, 0u);
        EXPECT_FALSE(fontLoaded);
        EXPECT_FALSE(bundleLoaded);

        // The odd file still holds the name here; the finished download has to replace it.
        ASSERT_TRUE(download.BeginDownload(CTQString("face.ttf"), Sum(font)));
        EXPECT_EQ(FileChunk(uint32_t(font.size()), font), Chunk::Complete);
        // symlink_status does not follow links, so a link left in place would be seen as a link
        // and fail the check.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
        EXPECT_EQ(FontFileChecksum(CTQString("face.ttf")), Sum(font));
        // Both names must be free before the next case, as creating a FIFO or link fails on an
        // existing name. For a link, remove deletes the link and not /dev/zero.
        std::filesystem::remove(path);
        std::filesystem::remove(bundle);
    }
}

TEST_F(FontDownloadTest, NamesOtherThanBareFileNamesAreRefused)
{
    // Covers separators of both kinds, leading dots and a control character. The path function and
    // the download must agree: the first returns an empty path, the second refuses without sending
    // a request.
    const char16_t* names[] = {u"", u"../evil.ttf", u"a/b.ttf", u"a\\b.ttf", u".hidden", u"..", u"x\ny"};
    for (const char16_t* name : names) {
        EXPECT_FALSE(download.BeginDownload(CTQString(name), 1));
        EXPECT_EQ(GetFontFilePath(CTQString(name)), "");
    }
    // The folder, one separator and the name together may take kFontPathMax bytes. With a folder
    // path of 20 bytes, this name has 491 and the path 512, one too many; fits below has 490 and
    // lands exactly on 511.
    std::string longName(kFontPathMax - folder.Path().string().size(), 'a');
    EXPECT_FALSE(download.BeginDownload(CTQString(longName.c_str()), 1)) << "the path would pass 511 bytes";
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(Files().empty());
    std::string fits(kFontPathMax - folder.Path().string().size() - 1, 'a');
    EXPECT_EQ(GetFontFilePath(CTQString(fits.c_str())).size(), kFontPathMax);

    // No folder: no files at all.
    SetFontFolder("");
    EXPECT_FALSE(download.BeginDownload(CTQString("face.ttf"), 1));
    EXPECT_EQ(GetFontBundlePath(), "");
}

TEST_F(FontDownloadTest, ARequestThatCannotBeSentLeavesNothing)
{
    // BeginDownload must undo its preparations when the callback returns false, or the object
    // would stay busy and refuse later downloads.
    sendWorks = false;
    EXPECT_FALSE(download.BeginDownload(CTQString("face.ttf"), 1));
    EXPECT_FALSE(download.IsDownloading());
    EXPECT_TRUE(Files().empty());
}

TEST_F(FontDownloadTest, ChunksThatDoNotFitTheirRecordsOrTheLimitEndTheDownload)
{
    // The 8 header bytes and 10 font bytes are padded to 20, leaving 12 for the part, so 13 is the
    // first length that cannot fit. With 0xFFFFFFFF, adding the header in 32 bits would wrap to 7
    // and slip past a naive bounds check.
    struct Case {
        const char* what;
        uint32_t total;
        int64_t lengthWord;
    } cases[] = {
        {"length past the record", 10, 13}, // ten bytes padded to twelve
        {"length far past the record", 10, 0xFFFFFFFF},
        {"total above 32 MiB", uint32_t(kMaxFontTransferBytes + 1), -1},
    };
    for (const Case& c : cases) {
        // Starting anew also proves that the case before ended its download, since only one may
        // run at a time.
        ASSERT_TRUE(download.BeginDownload(CTQString("face.ttf"), Sum(font))) << c.what;
        EXPECT_EQ(FileChunk(c.total, font, fontmsg::kSinkId, c.lengthWord), Chunk::Failed) << c.what;
        EXPECT_TRUE(Files().empty()) << c.what;
        EXPECT_FALSE(download.IsDownloading());
    }
    // A header cut short.
    ASSERT_TRUE(download.BeginDownload(CTQString("face.ttf"), 0));
    // Three bytes, even when padded to four, cannot hold the two 32-bit header fields.
    Incoming cut(fontmsg::kSinkId, fontmsg::kFileChunk, {1, 0, 0});
    EXPECT_EQ(download.OnDownloadData(cut.msg.get()), Chunk::Failed);
    EXPECT_TRUE(Files().empty());
}

TEST_F(FontDownloadTest, ChunksFromAnotherSenderOrOfAnotherCodeAreIgnored)
{
    // Stray records are Ignored rather than Failed: they must not end the running download or add
    // bytes to it. The matching chunk at the end still completes with the right checksum.
    ASSERT_TRUE(download.BeginDownload(CTQString("face.ttf"), Sum(font)));
    EXPECT_EQ(FileChunk(uint32_t(font.size()), font, 0), Chunk::Ignored);
    RecordWriter w;
    w.U32(uint32_t(font.size())).U32(uint32_t(font.size())).Bytes(font.data(), font.size());
    Incoming other(fontmsg::kSinkId, fontmsg::kBundleChunk, w.Data());
    EXPECT_EQ(download.OnDownloadData(other.msg.get()), Chunk::Ignored);
    EXPECT_TRUE(download.IsDownloading());
    EXPECT_EQ(FileChunk(uint32_t(font.size()), font), Chunk::Complete);
}

TEST_F(FontDownloadTest, AFileWithAnotherChecksumIsDeleted)
{
    // All bytes arrive, but they sum to 793 while 794 was announced. The mismatch is noticed at
    // the last chunk, and neither the temporary file nor face.ttf may remain.
    ASSERT_TRUE(download.BeginDownload(CTQString("face.ttf"), Sum(font) + 1));
    EXPECT_EQ(FileChunk(uint32_t(font.size()), font), Chunk::Failed);
    EXPECT_TRUE(Files().empty());
}

TEST_F(FontDownloadTest, MoreThanAnnouncedStillEndsAtTheChunkThatReachesTheTotal)
{
    ASSERT_TRUE(download.BeginDownload(CTQString("face.ttf"), Sum(font)));
    // The total is a threshold, not a cap on what is written: 10 bytes received against 4
    // announced completes, and all 10 are kept and summed.
    EXPECT_EQ(FileChunk(4, font), Chunk::Complete);
    EXPECT_EQ(Read("face.ttf"), font);
}

TEST_F(FontDownloadTest, ALostLinkDeletesThePartialFiles)
{
    ASSERT_TRUE(download.BeginDownload(CTQString("face.ttf"), Sum(font)));
    // Announcing 100 and sending 10 keeps both transfers open. They run side by side, each with
    // its own temporary file, and Abort has to end both.
    EXPECT_EQ(FileChunk(100, font), Chunk::Accepted);
    EXPECT_EQ(BundleChunk(100, 0, font), Chunk::Accepted);
    EXPECT_EQ(Files().size(), 2u) << "two temporary files";
    download.Abort();
    EXPECT_TRUE(Files().empty());
    EXPECT_FALSE(download.IsDownloading());
    EXPECT_FALSE(download.IsReceivingBundle());
}

TEST_F(FontDownloadTest, BundleChunksAreTakenOnlyWhereTheFileEnds)
{
    // The parts cover offsets 0 to 2, 3 to 5 and 6 to 9. After a the file ends at 3, so just
    // offset 3 continues it; 6 would leave a hole and 1 would overlap.
    std::vector<uint8_t> a(font.begin(), font.begin() + 3), b(font.begin() + 3, font.begin() + 6),
        c(font.begin() + 6, font.end());
    const uint32_t total = uint32_t(font.size());
    EXPECT_EQ(BundleChunk(total, 3, b), Chunk::Ignored) << "nothing started";
    EXPECT_EQ(BundleChunk(total, 0, a), Chunk::Accepted);
    EXPECT_EQ(BundleChunk(total, 6, c), Chunk::Ignored) << "a hole";
    EXPECT_EQ(BundleChunk(total, 1, b), Chunk::Ignored) << "an overlap";
    // A forged length is Ignored here, whereas a file chunk with one ends its download. The
    // transfer stays usable, as the next call shows.
    EXPECT_EQ(BundleChunk(total, 3, b, 100), Chunk::Ignored) << "length past the record";
    EXPECT_EQ(BundleChunk(total, 3, b), Chunk::Accepted);
    // Offset 0 starts over.
    EXPECT_EQ(BundleChunk(total, 0, a), Chunk::Accepted);
    // The restart must have discarded the earlier a and b; otherwise the finished file would hold
    // more than the ten bytes compared below.
    EXPECT_EQ(BundleChunk(total, 3, b), Chunk::Accepted);
    EXPECT_EQ(BundleChunk(total, 6, c), Chunk::Complete);
    EXPECT_EQ(Read("KESTREL.FONT"), font);
    EXPECT_EQ(Files(), std::vector<std::string>{"KESTREL.FONT"});
    // An oversized total is turned away even at offset 0, and the bundle already installed is left
    // alone.
    EXPECT_EQ(BundleChunk(uint32_t(kMaxFontTransferBytes + 1), 0, a), Chunk::Ignored);
    EXPECT_EQ(Files(), std::vector<std::string>{"KESTREL.FONT"});
}

TEST_F(FontDownloadTest, EveryCutOfAChunkRecordIsHandled)
{
    RecordWriter w;
    w.U32(uint32_t(font.size())).U32(uint32_t(font.size())).Bytes(font.data(), font.size());
    const std::vector<uint8_t>& data = w.Data();
    // The record body is 4 + 4 + 10 = 18 bytes. A cut at 17 is padded to 20, so the length of 10
    // fits again, but the last font byte is now padding and the checksum has to catch it.
    for (size_t n = 0; n < data.size(); ++n) {
        std::vector<uint8_t> cut(data.begin(), data.begin() + long(n));
        ASSERT_TRUE(download.BeginDownload(CTQString("face.ttf"), Sum(font)));
        Incoming in(fontmsg::kSinkId, fontmsg::kFileChunk, cut);
        // The padded record holds the bytes from 18 on; shorter cuts fail.
        Chunk got = download.OnDownloadData(in.msg.get());
        EXPECT_EQ(got, n >= 8 + font.size() ? Chunk::Complete : Chunk::Failed) << n;
        // Leaves no download running, so BeginDownload can succeed in the next turn whatever the
        // result was.
        download.Abort();

        // Total 10, offset 0 and length 10, each low byte first. With the font this makes 22
        // bytes, more than n reaches, so the range taken below stays inside the vector.
        std::vector<uint8_t> bundle = {10, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0};
        bundle.insert(bundle.end(), font.begin(), font.end());
        Incoming chunk(0, fontmsg::kBundleChunk, std::vector<uint8_t>(bundle.begin(), bundle.begin() + long(n)));
        Chunk b = download.OnBundleChunk(chunk.msg.get());
        // A cut bundle record is not a failure: it may be ignored, but it must not be Accepted as
        // a partial transfer.
        EXPECT_TRUE(b == Chunk::Ignored || b == Chunk::Complete) << n;
        download.Abort();
    }
}

} // namespace

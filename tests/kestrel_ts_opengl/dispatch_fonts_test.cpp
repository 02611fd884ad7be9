// The font messages through the main window: which server is global after
// 20156, 8301 and 20123, what goes to the controller (8398, 20238, the
// 20131 widths byte for byte), over the test controller's link.
#include "mainwnd_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>

#include "support/ft_reference.h"
#include "tq_graphics/ft_fontserver.h"
#include "tq_graphics/tqfontserver.h"
#include "tq_graphics/win32/windows_fontserver.h"

namespace {

using kestrel_test::RecordReader;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Sum(const std::vector<uint8_t>& bytes)
{
    return std::accumulate(bytes.begin(), bytes.end(), uint32_t(0));
}

class FontDispatchTest : public MainWndTest {
protected:
    void SetUp() override
    {
        MainWndTest::SetUp();
        fonts = folder.File("fonts");
        std::filesystem::create_directory(fonts);
        SetFontFolder(fonts.c_str());
        delete SetFontServer(new CWindowsFontServer());
        fontBytes = ReadAll(fontFile);
        ASSERT_FALSE(fontBytes.empty()) << fontFile;
    }
    void TearDown() override
    {
        MainWndTest::TearDown();
        delete SetFontServer(nullptr);
        SetFontFolder("");
    }

    // 20156: volumes, title, a word, then the font part.
    static std::vector<uint8_t> FontChoice(const std::string& name, uint32_t checksum)
    {
        RecordWriter w;
        w.U32(50).U32(60).Str8("Title").U32(0).Str8(name).U32(checksum);
        return w.Data();
    }
    static std::vector<uint8_t> FileChunk(const std::vector<uint8_t>& file, size_t from, size_t n)
    {
        RecordWriter w;
        w.U32(uint32_t(file.size())).U32(uint32_t(n)).Bytes(file.data() + from, n);
        return w.Data();
    }
    std::vector<uint8_t> MeasureRequest(uint32_t size, const std::vector<std::string>& texts)
    {
        RecordWriter w;
        w.U32(7).U32(9).U32(size).U32(uint32_t(texts.size()));
        for (const std::string& t : texts)
            w.Str8(t);
        return w.Data();
    }
    template <typename T>
    static T* Current()
    {
        return dynamic_cast<T*>(GetFontServer());
    }

    std::string fonts;
    const std::string fontFile = kestrel_test::ArialFile();
    std::vector<uint8_t> fontBytes;
    const std::string fontName = "face.ttf";
};

TEST_F(FontDispatchTest, DownloadOverTheLinkThenTheWidthsByteForByte)
{
    // The controller answers 8398 with the file in chunks.
    controller.SetRecordHook([this](const WireRecord& rec) {
        if (rec.code != 8398)
            return;
        EXPECT_EQ(rec.sinkId, 3456);
        EXPECT_EQ(RecordReader(rec.data).Str(), fontName);
        const size_t step = 65536;
        for (size_t at = 0; at < fontBytes.size(); at += step)
            controller.SendRecord(3456, 8301, FileChunk(fontBytes, at, std::min(step, fontBytes.size() - at)));
    });
    wnd->StartWorker();
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_UI_HELLO, kWaitMs));
    controller.SendRecord(0, TQMSG_FONT, FontChoice(fontName, Sum(fontBytes)));
    ASSERT_TRUE(controller.WaitForRecord(8398, kWaitMs));
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_FONT_LOADED, kWaitMs));
    EXPECT_TRUE(Seen(TQMSG_FONT_LOADED)[0].data.empty());
    EXPECT_EQ(Seen(TQMSG_FONT_LOADED)[0].sinkId, 0);
    EXPECT_EQ(ReadAll(fonts + "/" + fontName), fontBytes);

    // The widths as the FreeType server gives them: glyph advances at the
    // line height of the size, from the file itself.
    kestrel_test::FtReference ref(fontFile);
    const int lineHeight = ref.RealDim(20).lineHeight;
    auto width = [&](const std::u32string& t) {
        int w = 0;
        for (char32_t c : t)
            w += ref.RoundedAdvance(c, lineHeight, FT_LOAD_TARGET_LIGHT);
        return uint32_t(w);
    };
    controller.SendRecord(0, TQMSG_UI_MEASURE_TEXT, MeasureRequest(20, {"Hello", "Kestrel viewer", ""}));
    WireRecord reply;
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_UI_MEASURE_TEXT, kWaitMs, &reply));
    RecordWriter want;
    want.U32(7).U32(9).U32(3).U32(width(U"Hello")).U32(width(U"Kestrel viewer")).U32(0);
    EXPECT_EQ(reply.data, want.Data());
    EXPECT_EQ(reply.sinkId, 0);
    EXPECT_TRUE(wnd->StopWorker());
    ASSERT_NE(Current<CFT_FontServer>(), nullptr);
    EXPECT_TRUE(GetFontServer()->IsFontFile((fonts + "/" + fontName).c_str()));
}

TEST_F(FontDispatchTest, ALocalCopyWithTheChecksumIsLoadedWithoutARequest)
{
    std::filesystem::copy_file(fontFile, fonts + "/" + fontName);
    Dispatch(0, TQMSG_FONT, FontChoice(fontName, Sum(fontBytes)));
    ASSERT_NE(Current<CFT_FontServer>(), nullptr);
    CFontServer* first = GetFontServer();
    // The same font again: the server stays.
    Dispatch(0, TQMSG_FONT, FontChoice(fontName, Sum(fontBytes)));
    EXPECT_EQ(GetFontServer(), first);
    Sync();
    EXPECT_TRUE(Seen(8398).empty());
    EXPECT_TRUE(Seen(TQMSG_FONT_LOADED).empty());
}

TEST_F(FontDispatchTest, ChecksumZeroTakesTheFreeTypeServerAwayOnly)
{
    CFontServer* startup = GetFontServer();
    Dispatch(0, TQMSG_FONT, FontChoice("", 0));
    EXPECT_EQ(GetFontServer(), startup) << "the start-up server stays";

    std::filesystem::copy_file(fontFile, fonts + "/" + fontName);
    Dispatch(0, TQMSG_FONT, FontChoice(fontName, Sum(fontBytes)));
    ASSERT_NE(Current<CFT_FontServer>(), nullptr);
    // The bundle in the folder is loaded into the bundle server.
    std::filesystem::copy_file(std::string(std::getenv("KESTREL_TEST_DATA")) + "/fonts/bundle.font",
                               GetFontBundlePath());
    Dispatch(0, TQMSG_FONT, FontChoice("", 0));
    ASSERT_NE(Current<CTQFontServer>(), nullptr);
    EXPECT_EQ(Current<CTQFontServer>()->GetFontCount(), 3);
    // Again: the bundle server stays as it is.
    CFontServer* bundle = GetFontServer();
    Dispatch(0, TQMSG_FONT, FontChoice("", 0));
    EXPECT_EQ(GetFontServer(), bundle);
    EXPECT_EQ(Current<CTQFontServer>()->GetFontCount(), 3);
}

TEST_F(FontDispatchTest, AFileWithAnotherChecksumKeepsTheOldServerAndStillEnds)
{
    CFontServer* startup = GetFontServer();
    Dispatch(0, TQMSG_FONT, FontChoice(fontName, Sum(fontBytes) + 1));
    Sync();
    ASSERT_EQ(Seen(8398).size(), 1u);
    Dispatch(3456, 8301, FileChunk(fontBytes, 0, fontBytes.size()));
    Sync();
    EXPECT_EQ(Seen(TQMSG_FONT_LOADED).size(), 1u);
    EXPECT_EQ(GetFontServer(), startup);
    EXPECT_TRUE(std::filesystem::is_empty(fonts));
}

TEST_F(FontDispatchTest, AFontThatCannotBeLoadedLeavesTheBundleServerAndWidthsFromTheStartUpServer)
{
    std::vector<uint8_t> junk(5000, 0x5A);
    Dispatch(0, TQMSG_FONT, FontChoice(fontName, Sum(junk)));
    for (size_t at = 0; at < junk.size(); at += 1000)
        Dispatch(3456, 8301, FileChunk(junk, at, 1000));
    ASSERT_NE(Current<CTQFontServer>(), nullptr);
    EXPECT_EQ(Current<CTQFontServer>()->GetFontCount(), 0);

    Dispatch(0, TQMSG_UI_MEASURE_TEXT, MeasureRequest(20, {"Hello"}));
    Sync();
    ASSERT_EQ(Seen(TQMSG_UI_MEASURE_TEXT).size(), 1u);
    RecordWriter want;
    want.U32(7).U32(9).U32(1).U32(41); // "Hello" at 20 on the start-up server
    EXPECT_EQ(Seen(TQMSG_UI_MEASURE_TEXT)[0].data, want.Data());
    ASSERT_EQ(Seen(TQMSG_FONT_LOADED).size(), 1u);
}

TEST_F(FontDispatchTest, NamesWithPathsAreRefused)
{
    for (const char* name : {"../x.ttf", "a/b.ttf", ".x"})
        Dispatch(0, TQMSG_FONT, FontChoice(name, 12345));
    Sync();
    EXPECT_TRUE(Seen(8398).empty());
    EXPECT_TRUE(std::filesystem::is_empty(fonts));
}

TEST_F(FontDispatchTest, ACompleteBundleGoesToTheBundleServer)
{
    std::vector<uint8_t> bundle = ReadAll(std::string(std::getenv("KESTREL_TEST_DATA")) + "/fonts/bundle.font");
    ASSERT_FALSE(bundle.empty());
    auto send = [&]() {
        const size_t step = 700;
        for (size_t at = 0; at < bundle.size(); at += step) {
            size_t n = std::min(step, bundle.size() - at);
            RecordWriter w;
            w.U32(uint32_t(bundle.size())).U32(uint32_t(at)).U32(uint32_t(n)).Bytes(bundle.data() + at, n);
            Dispatch(0, 20123, w.Data());
        }
    };
    // The start-up server takes no bundle.
    CFontServer* startup = GetFontServer();
    send();
    EXPECT_EQ(GetFontServer(), startup);
    EXPECT_EQ(ReadAll(GetFontBundlePath()), bundle);

    // A FreeType server gives way to the bundle server.
    std::filesystem::copy_file(fontFile, fonts + "/" + fontName);
    Dispatch(0, TQMSG_FONT, FontChoice(fontName, Sum(fontBytes)));
    ASSERT_NE(Current<CFT_FontServer>(), nullptr);
    send();
    ASSERT_NE(Current<CTQFontServer>(), nullptr);
    EXPECT_EQ(Current<CTQFontServer>()->GetFontCount(), 3);
    // And a bundle server reloads: the fonts are replaced, not added.
    send();
    EXPECT_EQ(Current<CTQFontServer>()->GetFontCount(), 3);
}

TEST_F(FontDispatchTest, ALostLinkDeletesAPartialFont)
{
    Dispatch(0, TQMSG_FONT, FontChoice(fontName, Sum(fontBytes)));
    Dispatch(3456, 8301, FileChunk(fontBytes, 0, 1000));
    EXPECT_FALSE(std::filesystem::is_empty(fonts));
    wnd->OnConnectionState(0);
    EXPECT_TRUE(std::filesystem::is_empty(fonts));
    // Later chunks find no download.
    Dispatch(3456, 8301, FileChunk(fontBytes, 1000, 1000));
    EXPECT_TRUE(std::filesystem::is_empty(fonts));
}

} // namespace

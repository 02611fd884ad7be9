// The cache folder's files when they are not what the viewer wrote: a FIFO
// or a link to /dev/zero in place of each kind of file the viewer reads
// from it (a downloaded TrueType font, the font bundle, a cached resource,
// a voice model, a cached movie). The viewer reads none of them: it answers
// the controller's pings while it handles the record that reads the file,
// and it ends on SIGTERM or when the link closes. What becomes of the odd
// file is the kind's own: a font, a voice model and a movie count as
// missing and are asked for again (the fresh copy takes the name), the
// bundle counts as missing (the hello reports no bundle), and a resource
// is deleted as a damaged one is.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/e2e_codes.h"
#include "support/fifo_guard.h"
#include "support/ft_reference.h"
#include "support/poll.h"
#include "support/served_font.h"
#include "tq_core/util/md5.h"
#include "viewer_test.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrel_e2e::codes;

using kestrel_e2e::kEventLimitMs;
using kestrel_test::RecordReader;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

enum class Kind { Font, Bundle, Resource, VoiceModel, Movie };
enum class Odd { Fifo, DevZero };
enum class End { Signal, LinkClosed };

struct Case {
    const char* name;
    Kind kind;
    Odd odd;
    End end;
};

// The case by its name in test listings.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Every kind with both odd files; each kind ends once each way.
const Case kCases[] = {
    {"FontFifo", Kind::Font, Odd::Fifo, End::Signal},
    {"FontDevZero", Kind::Font, Odd::DevZero, End::LinkClosed},
    {"BundleFifo", Kind::Bundle, Odd::Fifo, End::LinkClosed},
    {"BundleDevZero", Kind::Bundle, Odd::DevZero, End::Signal},
    {"ResourceFifo", Kind::Resource, Odd::Fifo, End::Signal},
    {"ResourceDevZero", Kind::Resource, Odd::DevZero, End::LinkClosed},
    {"VoiceModelFifo", Kind::VoiceModel, Odd::Fifo, End::LinkClosed},
    {"VoiceModelDevZero", Kind::VoiceModel, Odd::DevZero, End::Signal},
    {"MovieFifo", Kind::Movie, Odd::Fifo, End::Signal},
    {"MovieDevZero", Kind::Movie, Odd::DevZero, End::LinkClosed},
};

constexpr char kFontName[] = "face.ttf";
constexpr char kModelName[] = "model.kws";
constexpr char kModelText[] = "computer /1e-40/\n";
constexpr char kMovieUrl[] = "https://controller.invalid/videos/movie.mp4";
constexpr uint32_t kMovieBytes = 123456;
constexpr uint32_t kMovieSurf = 0x5001;
constexpr uint16_t kMsgFileData = 8131; // a downloaded file, whole
// The hello's word that gives the size of the viewer's font bundle.
constexpr size_t kHelloBundleWord = 7;
// The media surf's records: the play command, and its request for a file.
constexpr uint32_t kMediaCommand = 14, kMediaPlay = 3, kMediaFileRequest = 16;

const uint8_t kKey[16] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
                          0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF};
constexpr char kKeyFile[] = "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF.res";

bool IsRegular(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Exists(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

class CacheFilesE2E : public kestrel_e2e::ViewerTest, public ::testing::WithParamInterface<Case> {
protected:
    CacheFilesE2E() : ViewerTest("kestrel-cache-files-e2e") {}

    fs::path Cache() const { return m_temp.Path() / "cache" / "MORV Home Systems" / "MORV Vantor"; }

    fs::path OddPath(Kind kind) const
    {
        switch (kind) {
        case Kind::Font:
            return Cache() / kFontName;
        case Kind::Bundle:
            return Cache() / "KESTREL.FONT";
        case Kind::Resource:
            return Cache() / kKeyFile;
        case Kind::VoiceModel:
            return Cache() / kModelName;
        case Kind::Movie:
            return Cache() / "media" / "movie.mp4";
        }
        return fs::path();
    }

    void PlaceOdd(const fs::path& path, Odd odd)
    {
        fs::create_directories(path.parent_path());
        if (odd == Odd::Fifo)
            ASSERT_TRUE(kestrel_test::MakeFifo(path.string()));
        else
            fs::create_symlink("/dev/zero", path);
    }

    // The controller serves the installed face as face.ttf and names it;
    // returns once the viewer has it (and uses it).
    void InstallFont()
    {
        const kestrel_test::ServedFont served = kestrel_test::ReadServedFont(kestrel_test::ArialFile());
        ASSERT_FALSE(served.bytes.empty());
        fontBytes = served.bytes.size();
        kestrel_test::ServeFontOnRequest(controller, served.bytes);
        ChooseFont(served.sum);
        ASSERT_TRUE(controller.WaitForRecord(kMsgFontRequest, kEventLimitMs, nullptr)) << "the font is not asked for";
        ASSERT_TRUE(controller.WaitForRecord(kMsgFontLoaded, kEventLimitMs, nullptr)) << "the font did not arrive";
    }
    void ChooseFont(uint32_t sum)
    {
        RecordWriter choice;
        choice.U32(50).U32(50).Str8("KESTREL").U32(0).Str8(kFontName).U32(sum);
        controller.SendRecord(0, kMsgFont, choice.Data());
    }

    // One disabled voice model (no session, no microphone) whose file is
    // the keyword list; the controller answers the request for it.
    void ConfigureVoiceModel()
    {
        const std::string text = kModelText;
        controller.SetRecordHook([this, text](const WireRecord& rec) {
            if (rec.code != kMsgCacheFileRequest)
                return;
            RecordWriter file;
            file.U32(uint32_t(text.size())).Bytes(text.data(), text.size());
            controller.SendRecord(rec.sinkId, kMsgFileData, file.Data());
        });
        CMD5 md5;
        md5.Update(text.data(), text.size());
        md5.Final();
        RecordWriter w;
        w.U32(100).U32(100).U32(0);
        for (uint8_t b : {127, 0, 0, 1})
            w.U8(b);
        w.U16(9).U32(1);
        w.U32(2).U32(7).U32(1); // kind 2 (disabled), id 7, one file
        // The 16-bit port leaves the fields after it off the 4-byte grid.
        w.U32(0).Text(kModelName);
        for (int i = 0; i < 16; ++i)
            w.U8(md5.GetDigest()[i]);
        controller.SendRecord(0, kMsgVoiceConfig, w.Data());
    }

    // A media surf for the movie's address, told to play.
    void PlayMovie()
    {
        RecordWriter page;
        page.U32(0).U32(kMovieSurf).U32(uint32_t(kSurfMediaPlayback) | 255u << 20 | 0x10000000u);
        for (int layout = 0; layout < 2; ++layout)
            page.U32(100).U32(100).U32(340).U32(260);
        page.U32(0);
        page.U32(0).Str8(kMovieUrl).U32(100).U32(kMovieBytes);
        controller.SendRecord(0, kMsgTreeAppend, page.Data());
        RecordWriter play;
        play.U32(kMovieSurf).U32(kMediaCommand).U32(kMediaPlay);
        controller.SendRecord(0, kMsgSurfEvent, play.Data());
    }

    bool MovieAskedFor()
    {
        return controller.WaitForRecordWhere(kMsgSurfEvent, kEventLimitMs, [](const WireRecord& r) {
            RecordReader in(r.data);
            return in.U32() == kMovieSurf && in.U32() == kMediaFileRequest && in.Str() == kMovieUrl;
        });
    }

    // Until the viewer has gone, a message box it shows being answered as
    // a user would.
    bool WaitExit(int* code)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventLimitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (viewer.WaitExit(200, code))
                return true;
            desk->DismissBoxes("MORV Viewer");
            desk->DismissBoxes("");
        }
        return false;
    }

    size_t fontBytes = 0;
};

TEST_P(CacheFilesE2E, AnOddFileInTheCacheNeverHoldsTheViewer)
{
    const Case& c = GetParam();
    const fs::path odd = OddPath(c.kind);
    ASSERT_NO_FATAL_FAILURE(PlaceOdd(odd, c.odd));
    ASSERT_NO_FATAL_FAILURE(StartViewer());

    switch (c.kind) {
    case Kind::Font: {
        // The odd file has no byte sum: the font is asked for, and the
        // fresh copy takes its name.
        ASSERT_NO_FATAL_FAILURE(InstallFont());
        EXPECT_TRUE(IsRegular(odd));
        EXPECT_EQ(fs::file_size(odd), fontBytes);
        break;
    }
    case Kind::Bundle: {
        WireRecord hello;
        ASSERT_TRUE(controller.WaitForRecord(kMsgHello, 0, &hello));
        RecordReader in(hello.data);
        for (size_t i = 0; i < kHelloBundleWord; ++i)
            in.U32();
        EXPECT_EQ(in.U32(), 0u) << "the hello reports a bundle";
        // A controller without a TrueType font sends the bundle server in
        // the FreeType server's place, which loads the bundle file.
        ASSERT_NO_FATAL_FAILURE(InstallFont());
        ChooseFont(0);
        break;
    }
    case Kind::Resource: {
        RecordWriter load;
        load.U32(0x701).U32(0).U32(0).Bytes(kKey, 16);
        controller.SendRecord(0, kMsgLoadImage, load.Data());
        ASSERT_NO_FATAL_FAILURE(Sync());
        EXPECT_FALSE(Exists(odd)) << "the odd resource is still there";
        EXPECT_TRUE(Exists("/dev/zero"));
        break;
    }
    case Kind::VoiceModel: {
        ConfigureVoiceModel();
        WireRecord request;
        ASSERT_TRUE(controller.WaitForRecord(kMsgCacheFileRequest, kEventLimitMs, &request))
            << "the model is not asked for";
        EXPECT_EQ(RecordReader(request.data).Str(), kModelName);
        ASSERT_TRUE(kestrel_test::PollUntil(
            kEventLimitMs, [&] { return IsRegular(odd) && fs::file_size(odd) == std::strlen(kModelText); },
            kestrel_test::PollPause(50)))
            << "the fresh copy did not take the model's name";
        break;
    }
    case Kind::Movie:
        PlayMovie();
        EXPECT_TRUE(MovieAskedFor()) << "the movie is not asked for";
        break;
    }

    // The pings sent after the record that read the file are answered.
    ASSERT_NO_FATAL_FAILURE(Sync());

    int code = -1;
    if (c.end == End::Signal) {
        ASSERT_EQ(::kill(pid_t(viewer.GetPid()), SIGTERM), 0);
        EXPECT_TRUE(viewer.WaitExit(kEventLimitMs, &code)) << "the viewer did not end on SIGTERM";
    } else {
        controller.DropClient();
        EXPECT_TRUE(WaitExit(&code)) << "the viewer did not end after the link closed";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, CacheFilesE2E, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

} // namespace

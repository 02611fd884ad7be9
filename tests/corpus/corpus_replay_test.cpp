// Replays every committed fuzz corpus (tests/fuzz/corpus/<name>) through its
// fuzz program's own entry function, so that every saved input, the crashes
// found earlier included, keeps running under the sanitizers of the test
// build. A new fuzz program adds one row to kCorpora.
#include "fuzz/decode_fuzz.h"
#include "fuzz/dispatch_fuzz.h"
#include "fuzz/dispatch_io_fuzz.h"
#include "fuzz/font_fuzz.h"
#include "fuzz/launcher_files_fuzz.h"
#include "fuzz/media_fuzz.h"
#include "fuzz/media_surf_fuzz.h"
#include "fuzz/mp3_fuzz.h"
#include "fuzz/planlayout_fuzz.h"
#include "fuzz/relay_connect_fuzz.h"
#include "fuzz/relay_reply_fuzz.h"
#include "fuzz/rtp_audio_fuzz.h"
#include "fuzz/rtp_reassembly_fuzz.h"
#include "fuzz/rtsp_exchange_fuzz.h"
#include "fuzz/rtsp_fuzz.h"
#include "fuzz/rudp_fuzz.h"
#include "fuzz/rudp_params_fuzz.h"
#include "fuzz/sound_fuzz.h"
#include "fuzz/stream_data_fuzz.h"
#include "fuzz/surf_draw_fuzz.h"
#include "fuzz/surf_fuzz.h"
#include "fuzz/turn_record_fuzz.h"
#include "fuzz/video_metadata_fuzz.h"
#include "fuzz/voice_config_fuzz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The relay reader's entry answers libFuzzer's int; a broken rule aborts.
void RelayReply(const uint8_t* data, size_t size)
{
    relay_fuzz::Run(data, size);
}

void TurnRecord(const uint8_t* data, size_t size)
{
    turn_fuzz::Run(data, size);
}

struct Corpus {
    const char* name;
    void (*entry)(const uint8_t*, size_t);
    // Fewer files than this means the corpus went missing.
    size_t minFiles;
};

const Corpus kCorpora[] = {
    {"gif", decodefuzz::Gif, 100},
    {"png", decodefuzz::Png, 50},
    {"jpeg", decodefuzz::Jpeg, 30},
    {"rescache", decodefuzz::ResourceFile, 30},
    {"surf", surf_fuzz::RunInput, 30},
    {"dispatch", dispatch_fuzz::RunInput, 30},
    {"rudp", rudp_fuzz::RunInput, 20},
    {"planlayout", planlayout_fuzz::RunInput, 20},
    {"font_bundle", fontfuzz::Bundle, 5},
    {"font_download", fontfuzz::Download, 10},
    {"relay_reply", RelayReply, 20},
    {"turn_record", TurnRecord, 20},
    {"ecf", decodefuzz::Ecf, 10},
    {"video_decode", media_fuzz::VideoDecode, 10},
    {"image_local", media_fuzz::ImageLocal, 5},
    {"launcher_files", launcher_files_fuzz::RunInput, 15},
    {"wav", sound_fuzz::Wave, 10},
    {"media_chunks", sound_fuzz::MediaChunks, 10},
    {"rtsp_reply", rtsp_fuzz::Reply, 10},
    {"rtsp_profile", rtsp_fuzz::Profile, 8},
    {"depacketizer", rtsp_fuzz::Depacketize, 12},
    {"rtp_audio", rtp_audio_fuzz::Receive, 8},
    {"stream_data", stream_fuzz::StreamData, 10},
    {"voice_config", voice_fuzz::Config, 10},
    // The drawing corpora draw when there is a display (make test runs
    // under Xvfb); without one they run all but the drawing.
    {"dispatch_io", dispatch_io_fuzz::RunInput, 20},
    {"surf_draw", surf_draw_fuzz::RunInput, 30},
    {"media_surf", media_surf_fuzz::RunInput, 15},
    {"video_metadata", video_metadata_fuzz::Run, 8},
    {"rtp_reassembly", rtp_reassembly_fuzz::Run, 20},
    {"rtsp_exchange", rtsp_exchange_fuzz::Run, 10},
    {"mp3", mp3_fuzz::Run, 10},
    {"rudp_params", rudp_params_fuzz::Run, 10},
    {"relay_connect", relay_connect_fuzz::Run, 15},
};

void PrintTo(const Corpus& c, std::ostream* os)
{
    *os << c.name;
}

std::filesystem::path CorpusFolder(const char* name)
{
    // The test data folder and the fuzz folder sit side by side in tests/.
    const char* data = std::getenv("KESTREL_TEST_DATA");
    std::filesystem::path tests =
        data ? std::filesystem::path(data) / ".." : std::filesystem::path(__FILE__).parent_path() / "..";
    return (tests / "fuzz" / "corpus" / name).lexically_normal();
}

class CorpusReplay : public ::testing::TestWithParam<Corpus> {};

TEST_P(CorpusReplay, EveryInputRunsClean)
{
    const std::filesystem::path folder = CorpusFolder(GetParam().name);
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), GetParam().minFiles) << folder;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(f.filename().string());
        GetParam().entry(bytes.data(), bytes.size());
        // Every input leaves the global root as it found it.
        EXPECT_EQ(GetSurfRoot(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpora, CorpusReplay, ::testing::ValuesIn(kCorpora),
                         [](const ::testing::TestParamInfo<Corpus>& p) { return std::string(p.param.name); });

} // namespace

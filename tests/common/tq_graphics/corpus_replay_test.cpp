// Replays every committed fuzz corpus file (tests/fuzz/corpus) through the
// fuzz programs' entry functions, so that the inputs that once broke a
// decoder keep being run under the sanitizers of the test build.
#include "image_files.h"

#include "tests/fuzz/decode_fuzz.h"
#include "tests/fuzz/font_fuzz.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Corpus {
    const char* folder;
    void (*entry)(const uint8_t*, size_t);
};

const Corpus kCorpora[] = {
    {"gif", decodefuzz::Gif},          {"png", decodefuzz::Png},
    {"jpeg", decodefuzz::Jpeg},        {"rescache", decodefuzz::ResourceFile},
    {"font_bundle", fontfuzz::Bundle}, {"font_download", fontfuzz::Download},
    {"ecf", decodefuzz::Ecf},
};

class CorpusReplay : public ::testing::TestWithParam<Corpus> {};

TEST_P(CorpusReplay, EveryInputRuns)
{
    std::string dir = imagefiles::DataDir() + "/../fuzz/corpus/" + GetParam().folder;
    std::vector<std::string> files = imagefiles::ListFiles(dir);
    ASSERT_FALSE(files.empty()) << dir;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        std::vector<uint8_t> data = imagefiles::ReadFile(file);
        GetParam().entry(data.data(), data.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Corpora, CorpusReplay, ::testing::ValuesIn(kCorpora),
                         [](const ::testing::TestParamInfo<Corpus>& info) { return std::string(info.param.folder); });

} // namespace

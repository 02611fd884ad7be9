// Replays the corpora of the small parsers' fuzz programs (tests/fuzz/corpus/
// base64, ezuncompress, address) through their entry functions.
#include "fuzz/util_fuzz.h"
#include "support/fuzz_corpus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kestrel_test::FuzzCorpus;

// Each name is both the corpus folder to read and the test's name suffix, so it must be unique and
// use only letters, digits and underscores.
const FuzzCorpus kCorpora[] = {
    {"base64", utilfuzz::Base64},
    {"ezuncompress", utilfuzz::EzUncompress},
    {"address", utilfuzz::AddressAndHex},
};

class UtilCorpus : public ::testing::TestWithParam<FuzzCorpus> {};

TEST_P(UtilCorpus, EveryInputRunsClean)
{
    const auto files = kestrel_test::FuzzCorpusFiles(GetParam().name);
    // Without this an empty corpus would pass having run nothing.
    ASSERT_FALSE(files.empty()) << GetParam().name;
    for (const auto& f : files) {
        SCOPED_TRACE(f.filename().string());
        std::vector<uint8_t> bytes = kestrel_test::ReadCorpusFile(f);
        // No result is checked: an input fails by crashing or by tripping a check inside the entry
        // function.
        GetParam().entry(bytes.data(), bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Corpora, UtilCorpus, ::testing::ValuesIn(kCorpora),
                         [](const ::testing::TestParamInfo<FuzzCorpus>& p) { return std::string(p.param.name); });

} // namespace

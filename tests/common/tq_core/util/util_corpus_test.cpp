// Replays the corpora of the small parsers' fuzz programs (tests/fuzz/corpus/
// base64, ezuncompress, address) through their entry functions.
#include "fuzz/util_fuzz.h"
#include "support/fuzz_corpus.h"

#include <gtest/gtest.h>

namespace {

using kestrel_test::FuzzCorpus;

const FuzzCorpus kCorpora[] = {
    {"base64", utilfuzz::Base64},
    {"ezuncompress", utilfuzz::EzUncompress},
    {"address", utilfuzz::AddressAndHex},
};

class UtilCorpus : public ::testing::TestWithParam<FuzzCorpus> {};

TEST_P(UtilCorpus, EveryInputRunsClean)
{
    kestrel_test::ReplayFuzzCorpus(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Corpora, UtilCorpus, ::testing::ValuesIn(kCorpora), kestrel_test::FuzzCorpusName());

} // namespace

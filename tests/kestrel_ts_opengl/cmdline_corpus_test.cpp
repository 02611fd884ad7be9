// Replays the command-line fuzz corpus (tests/fuzz/corpus/cmdline) through
// the fuzz program's entry function.
#include "fuzz/cmdline_fuzz.h"
#include "support/fuzz_corpus.h"

#include <gtest/gtest.h>

namespace {

TEST(CmdlineFuzzCorpus, EveryInputRunsClean)
{
    const auto files = kestrel_test::FuzzCorpusFiles("cmdline");
    ASSERT_FALSE(files.empty());
    for (const auto& f : files) {
        SCOPED_TRACE(f.filename().string());
        std::vector<uint8_t> bytes = kestrel_test::ReadCorpusFile(f);
        cmdlinefuzz::CommandLineText(bytes.data(), bytes.size());
    }
}

} // namespace

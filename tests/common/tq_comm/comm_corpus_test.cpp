// Replays the controller-link fuzz corpora (tests/fuzz/corpus/session,
// login, serverlist, locator) through the fuzz programs' entry functions.
#include "fuzz/comm_fuzz.h"
#include "support/fuzz_corpus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kestrel_test::FuzzCorpus;

const FuzzCorpus kCorpora[] = {
    {"session", commfuzz::Session},
    {"login", commfuzz::Login},
    {"serverlist", commfuzz::ServerList},
    {"locator", commfuzz::Locator},
};

class CommCorpus : public ::testing::TestWithParam<FuzzCorpus> {};

TEST_P(CommCorpus, EveryInputRunsClean)
{
    const auto files = kestrel_test::FuzzCorpusFiles(GetParam().name);
    ASSERT_FALSE(files.empty()) << GetParam().name;
    for (const auto& f : files) {
        SCOPED_TRACE(f.filename().string());
        std::vector<uint8_t> bytes = kestrel_test::ReadCorpusFile(f);
        GetParam().entry(bytes.data(), bytes.size());
        // No session is left behind as the program's session.
        EXPECT_EQ(GetTQServer(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpora, CommCorpus, ::testing::ValuesIn(kCorpora),
                         [](const ::testing::TestParamInfo<FuzzCorpus>& p) { return std::string(p.param.name); });

} // namespace

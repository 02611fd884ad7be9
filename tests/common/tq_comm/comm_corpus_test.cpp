// Replays the controller-link fuzz corpora (tests/fuzz/corpus/session,
// login, serverlist, locator) through the fuzz programs' entry functions.
#include "fuzz/comm_fuzz.h"
#include "support/fuzz_corpus.h"

#include <gtest/gtest.h>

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
    // No session is left behind as the program's session.
    kestrel_test::ReplayFuzzCorpus(GetParam(), [] { EXPECT_EQ(GetTQServer(), nullptr); });
}

INSTANTIATE_TEST_SUITE_P(Corpora, CommCorpus, ::testing::ValuesIn(kCorpora), kestrel_test::FuzzCorpusName());

} // namespace

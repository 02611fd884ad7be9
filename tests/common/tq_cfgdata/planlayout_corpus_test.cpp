// Replays the floor-plan fuzz corpus (tests/fuzz/corpus/planlayout) through
// the fuzz target's own entry, so every saved input (crashes found earlier
// included) runs under the sanitizers of the test build.
#include "fuzz/planlayout_fuzz.cpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::filesystem::path CorpusFolder()
{
    const char* data = std::getenv("KESTREL_TEST_DATA");
    // The test data folder and the fuzz folder sit side by side in tests/.
    std::filesystem::path tests =
        data ? std::filesystem::path(data) / ".." : std::filesystem::path(__FILE__).parent_path() / "../../..";
    return (tests / "fuzz" / "corpus" / "planlayout").lexically_normal();
}

TEST(PlanLayoutFuzzCorpus, EveryInputRunsClean)
{
    const std::filesystem::path folder = CorpusFolder();
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 20u);
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(f.filename().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
}

} // namespace

// Replays the surf-tree fuzz corpus (tests/fuzz/corpus/surf) through the fuzz
// target's own entry, so every saved input, the crashes found earlier
// included, keeps running under the sanitizers of the test build.
#include "fuzz/surf_fuzz.h"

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
        data ? std::filesystem::path(data) / ".." : std::filesystem::path(__FILE__).parent_path() / "../../../..";
    return (tests / "fuzz" / "corpus" / "surf").lexically_normal();
}

TEST(SurfFuzzCorpus, EveryInputRunsClean)
{
    const std::filesystem::path folder = CorpusFolder();
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 30u);
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(f.filename().string());
        surf_fuzz::RunInput(bytes.data(), bytes.size());
        // Every input leaves the global root as it found it.
        EXPECT_EQ(GetSurfRoot(), nullptr);
    }
}

} // namespace

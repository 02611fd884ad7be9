// Replays the fuzz corpora of the controller link (reliable UDP, relay
// replies) through the fuzz targets' own entries, so every saved input
// (crashes found earlier included) runs under the sanitizers of the test
// build.
#include "fuzz/relay_reply_fuzz.h"
#include "fuzz/rudp_fuzz.cpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::filesystem::path CorpusFolder(const std::string& name)
{
    const char* data = std::getenv("KESTREL_TEST_DATA");
    // The test data folder and the fuzz folder sit side by side in tests/.
    std::filesystem::path tests =
        data ? std::filesystem::path(data) / ".." : std::filesystem::path(__FILE__).parent_path() / "../../..";
    return (tests / "fuzz" / "corpus" / name).lexically_normal();
}

TEST(LinkFuzzCorpora, EveryInputRunsClean)
{
    struct Corpus {
        const char* name;
        int (*entry)(const uint8_t*, size_t);
    } corpora[] = {
        {"rudp", &LLVMFuzzerTestOneInput},
        {"relay_reply", &relay_fuzz::Run},
    };
    for (const Corpus& c : corpora) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = CorpusFolder(c.name);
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
            EXPECT_EQ(c.entry(bytes.data(), bytes.size()), 0);
        }
    }
}

} // namespace

// The committed fuzz corpora (tests/fuzz/corpus/<name>) for the tests that
// replay them through the fuzz programs' entry functions, so that every
// saved input, the ones that once broke something included, keeps running
// under the sanitizers of the test build.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrel_test {

// The files of one corpus, in name order; empty when the folder is missing.
inline std::vector<std::filesystem::path> FuzzCorpusFiles(const char* name)
{
    // The test data folder (KESTREL_TEST_DATA, tests/data) and the fuzz
    // folder sit side by side in tests/.
    const char* data = std::getenv("KESTREL_TEST_DATA");
    std::filesystem::path tests =
        data ? std::filesystem::path(data) / ".." : std::filesystem::path(__FILE__).parent_path() / "..";
    std::filesystem::path folder = (tests / "fuzz" / "corpus" / name).lexically_normal();
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

inline std::vector<uint8_t> ReadCorpusFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One corpus and the entry function its program calls.
struct FuzzCorpus {
    const char* name;
    void (*entry)(const uint8_t*, size_t);
};

// Runs every input of the corpus through its entry function, each under a
// trace of its file name; a missing or empty corpus fails, so that a moved
// folder cannot pass as a clean run. `after` checks what one run left.
inline void ReplayFuzzCorpus(const FuzzCorpus& corpus, const std::function<void()>& after = {})
{
    const auto files = FuzzCorpusFiles(corpus.name);
    ASSERT_FALSE(files.empty()) << corpus.name;
    for (const auto& f : files) {
        SCOPED_TRACE(f.filename().string());
        std::vector<uint8_t> bytes = ReadCorpusFile(f);
        corpus.entry(bytes.data(), bytes.size());
        if (after)
            after();
    }
}

// Names a parameterised corpus test after its corpus.
struct FuzzCorpusName {
    std::string operator()(const ::testing::TestParamInfo<FuzzCorpus>& p) const { return p.param.name; }
};

} // namespace kestrel_test

/*
 * Checks the platform layer's path, file and folder calls against a real file system, reading
 * results back with std::filesystem, streams and stat. Tests that touch files share a fixture
 * whose temporary folder holds whatever they create. The tests of the configuration and cache
 * folders extend it, saving the environment variables they change and putting them back
 * afterwards. Many tests run a table of cases, so a new rule is usually a new row with its
 * expected result.
 */
#include "platform/os/file.h"
#include "platform/os/folders.h"
#include "support/fifo_guard.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Backslashes become slashes while a drive letter stays, and UTF-16 becomes UTF-8. U+1F600 takes
// two UTF-16 units but must come out as one four-byte sequence, so the pair has to be joined
// before it is encoded.
TEST(NativePath, MapsSeparatorsAndEncodesUtf8)
{
    struct Case {
        std::u16string path;
        std::string native;
    } cases[] = {
        {u"C:\\x\\prog", "C:/x/prog"},
        {u"/home/u/a.txt", "/home/u/a.txt"},
        {u"cache\\caf\u00e9.ecf", "cache/caf\xC3\xA9.ecf"},
        {u"\u20ac", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::NativePath(c.path.c_str()), c.native);
    // A null path is accepted and gives the same result as an empty one.
    EXPECT_EQ(platform::NativePath(nullptr), "");
}

TEST(NativePath, NamesThatAreNotUtf8SurviveTheRoundTrip)
{
    // A Linux file name is just bytes. Here 0xFF never occurs in UTF-8, a lone 0xC3 lacks its
    // second byte, and ED A0 80 would encode a surrogate. Each must come back byte for byte, or a
    // listed file could not be opened by its name.
    const std::string names[] = {"plain", "caf\xC3\xA9", "bad\xFFname", "\xC3", "\xED\xA0\x80", "\xF0\x9F\x98\x80"};
    for (const std::string& name : names) {
        std::u16string wide = platform::NameFromNative(name);
        EXPECT_EQ(platform::NativePath(wide.c_str()), name);
    }
    // The round trip alone would also pass if each byte were widened to one unit, so this pins
    // that valid UTF-8 is really decoded.
    EXPECT_EQ(platform::NameFromNative("caf\xC3\xA9"), u"caf\u00e9");
}

class PlatformFile : public ::testing::Test {
protected:
    // Declared before m_folder, because members are initialised in order of declaration and
    // m_folder reads its path.
    kestrel_test::TempFolder m_temp{"kestrel-os"};
    const std::string m_folder = m_temp.Path().string();
};

// The whole sequence for replacing a file: create a temporary one next to the target, write,
// close, rename. Sharing the target's folder keeps the rename within one file system.
TEST_F(PlatformFile, TempBesideIsRenamedIntoPlace)
{
    const std::string target = m_folder + "/data.bin";
    std::string temp;
    platform::FileHandle h = platform::CreateTempBeside(target, true, &temp);
    ASSERT_NE(h, platform::kNoFile);
    // Searching backwards from position 0 can only match at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(temp.rfind(target + ".part-", 0), 0u) << temp;
    struct stat st;
    ASSERT_EQ(::fstat(h, &st), 0);
    // Passing true asked for a file that its owner alone can read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(platform::WriteFile(h, "abc", 3), 3);
    EXPECT_TRUE(platform::CloseFile(h));
    ASSERT_TRUE(platform::RenameFile(temp, target));
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(fs::file_size(target), 3u);
}

TEST_F(PlatformFile, OrdinaryTempFilesTakeTheUmaskAndFreshNames)
{
    // The umask belongs to the whole process. With 027 an ordinary file gets 0666 less 027, which
    // is 0640, the mode checked below.
    const mode_t old = ::umask(027);
    std::string first, second;
    platform::FileHandle a = platform::CreateTempBeside(m_folder + "/data.bin", false, &first);
    platform::FileHandle b = platform::CreateTempBeside(m_folder + "/data.bin", false, &second);
    // Setting the old mask returns the one in force, which shows whether the calls changed it. It
    // is put back before the first ASSERT, since a failed one leaves the test at once.
    const mode_t after = ::umask(old);
    ASSERT_NE(a, platform::kNoFile);
    ASSERT_NE(b, platform::kNoFile);
    EXPECT_EQ(after, 027u);
    EXPECT_NE(first, second);
    struct stat st;
    ASSERT_EQ(::fstat(a, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_TRUE(platform::CloseFile(a));
    EXPECT_TRUE(platform::CloseFile(b));
}

TEST_F(PlatformFile, FoldersDoNotOpenAsFiles)
{
    // A plain POSIX open for reading succeeds on a folder, so OpenFile has to turn it down itself.
    EXPECT_EQ(platform::OpenFile(m_folder, platform::FileAccess::Read), platform::kNoFile);
    EXPECT_EQ(platform::OpenFile(m_folder + "/missing", platform::FileAccess::Read), platform::kNoFile);
}

// The one opening rule, through each way in: reading whole, opening with a
// limit, and the plain open for reading (no limit). Nothing but a regular
// file opens; a FIFO that held an open would fail the case instead of
// hanging the test.
TEST_F(PlatformFile, FilesAreReadOnlyWhenRegularAndWithinTheLimit)
{
    using platform::FileRead;
    constexpr size_t kLimit = 100;
    // Each row makes something at the given path and states what the calls with a limit report,
    // what text is read, and whether the plain open succeeds. The limit is inclusive: 100 bytes
    // are read, 101 are TooLarge, yet the plain open takes both.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        FileRead result;
        std::string text;
        bool opens; // by OpenFile, which has no limit
    } cases[] = {
        {"a file", [](const std::string& p) { std::ofstream(p) << "a,b,1\n"; }, FileRead::Ok, "a,b,1\n", true},
        {"empty", [](const std::string& p) { std::ofstream{p}; }, FileRead::Ok, "", true},
        {"at the limit", [](const std::string& p) { std::ofstream(p) << std::string(kLimit, 'x'); }, FileRead::Ok,
         std::string(kLimit, 'x'), true},
        {"over the limit", [](const std::string& p) { std::ofstream(p) << std::string(kLimit + 1, 'x'); },
         FileRead::TooLarge, "", true},
        {"missing", [](const std::string&) {}, FileRead::Missing, "", false},
        {"a folder", [](const std::string& p) { fs::create_directory(p); }, FileRead::Folder, "", false},
        {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, FileRead::NotRegular, "", false},
        {"a device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, FileRead::NotRegular, "", false},
        {"a link to a FIFO",
         [](const std::string& p) {
             ::mkfifo((p + ".fifo").c_str(), 0600);
             // The link itself is not a FIFO, so the kind of file must be judged by what the link
             // leads to.
             fs::create_symlink(p + ".fifo", p);
         },
         FileRead::NotRegular, "", false},
        // The viewer never writes through a link; one the user made to a
        // regular file is read as that file.
        {"a link to a file",
         [](const std::string& p) {
             std::ofstream(p + ".target") << "linked";
             fs::create_symlink(p + ".target", p);
         },
         FileRead::Ok, "linked", true},
    };
    // Numbers the paths, so that no case finds what an earlier one left behind.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_folder + "/file" + std::to_string(n++);
        c.make(path);
        // The FIFO a link leads to is the one a blocked open waits on.
        const std::string fifo = fs::exists(path + ".fifo") ? path + ".fifo" : path;
        // Starts with text so that the failing cases show ReadWholeFile clears it. Likewise size
        // starts at -2, which no case expects, to show that a refused open sets it to -1.
        std::string text = "old";
        FileRead whole = FileRead::Failed, opened = FileRead::Failed;
        int64_t size = -2;
        platform::FileHandle limited = platform::kNoFile, plain = platform::kNoFile;
        EXPECT_TRUE(kestrel_test::ReturnsWithin(5000, fifo, [&] {
            whole = platform::ReadWholeFile(path, kLimit, &text);
            limited = platform::OpenFileToRead(path, kLimit, &opened, &size);
            plain = platform::OpenFile(path, platform::FileAccess::Read);
        }));
        EXPECT_EQ(whole, c.result);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(opened, c.result);
        // A handle comes back exactly when the result is Ok, so a refused open leaves the caller
        // nothing to close.
        EXPECT_EQ(limited != platform::kNoFile, c.result == FileRead::Ok);
        EXPECT_EQ(size, c.result == FileRead::Ok ? int64_t(c.text.size()) : -1);
        EXPECT_EQ(plain != platform::kNoFile, c.opens);
        platform::CloseFile(limited);
        platform::CloseFile(plain);
    }
}

TEST_F(PlatformFile, AFileMovedAsideNeverReplacesAnEarlierOne)
{
    const std::string to = m_folder + "/kept.bad";
    for (int i = 1; i <= 3; ++i) {
        const std::string from = m_folder + "/kept";
        std::ofstream(from) << i;
        // Asking for the free name does not claim it: the rename that follows still arrives at the
        // same one.
        EXPECT_EQ(platform::FirstFreeName(to), i == 1 ? to : to + "." + std::to_string(i));
        std::string used;
        ASSERT_TRUE(platform::RenameToFreeName(from, to, &used));
        EXPECT_EQ(used, i == 1 ? to : to + "." + std::to_string(i));
        EXPECT_FALSE(platform::PathExists(from));
    }
    // Each file holds the number of its round, so reading them back proves that no later move
    // overwrote an earlier file.
    for (int i = 1; i <= 3; ++i) {
        std::ifstream in(i == 1 ? to : to + "." + std::to_string(i));
        int v = 0;
        in >> v;
        EXPECT_EQ(v, i);
    }
    // A missing source is a failure, and the caller may pass null when it does not need the name
    // used.
    EXPECT_FALSE(platform::RenameToFreeName(m_folder + "/none", to, nullptr));
}

TEST_F(PlatformFile, ListingMatchesPatternsAsWindowsDoes)
{
    for (const char* name : {"a.txt", "B.TXT", "noext", ".hidden"})
        std::ofstream(m_folder + "/" + name) << "x";
    fs::create_directory(m_folder + "/sub");

    struct Case {
        const char* pattern;
        // The folder holds four files and one subfolder, which with the two dot entries makes 7.
        // As on Windows, *.* also matches names without a dot, and *.txt finds both a.txt and
        // B.TXT because case is ignored.
        size_t count; // "." and ".." included where they match
    } cases[] = {{"*.*", 7}, {"*", 7}, {"*.txt", 2}, {"no*", 1}, {"*.none", 0}};
    for (const Case& c : cases) {
        platform::DirSearch* s = platform::OpenDirSearch(m_folder, c.pattern);
        // Holds for *.none too: a search that matches nothing still opens and then yields no
        // entries. Null is kept for a folder that cannot be searched, as checked at the end.
        ASSERT_NE(s, nullptr);
        platform::DirEntry e;
        size_t n = 0;
        while (platform::NextDirEntry(s, &e)) {
            ++n;
            if (e.name == "sub") {
                EXPECT_TRUE(e.isDirectory);
            }
            if (e.name == "a.txt") {
                EXPECT_EQ(e.size, 1u);
                EXPECT_GE(e.lastWrite.year, 2020);
            }
        }
        platform::CloseDirSearch(s);
        EXPECT_EQ(n, c.count) << c.pattern;
    }
    EXPECT_EQ(platform::OpenDirSearch(m_folder + "/missing", "*"), nullptr);
}

// Keeps changes to the environment from leaking into later tests. A test that sets another
// variable must have it saved in SetUp as well, since TearDown restores just what was saved.
class Folders : public PlatformFile {
protected:
    void SetUp() override
    {
        Save("HOME");
        Save("XDG_CONFIG_HOME");
        Save("XDG_CACHE_HOME");
    }
    void TearDown() override
    {
        for (auto& [name, value] : m_saved) {
            if (value.first)
                ::setenv(name.c_str(), value.second.c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void Save(const char* name)
    {
        const char* v = std::getenv(name);
        // The flag tells an unset variable from an empty one, so TearDown can unset it instead of
        // leaving it empty. The value is copied because a later setenv may invalidate the pointer
        // from getenv.
        m_saved.push_back({name, {v != nullptr, v != nullptr ? v : ""}});
    }
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
};

TEST_F(Folders, FollowXdgVariablesWithHomeFallbacks)
{
    ::setenv("HOME", "/home/viewer", 1);
    ::setenv("XDG_CONFIG_HOME", "/xdg/config/", 1);
    ::setenv("XDG_CACHE_HOME", "/xdg/cache", 1);
    // The variable was set with a trailing slash, which must not show up doubled in the result.
    EXPECT_EQ(platform::ConfigFolder(), "/xdg/config/MORV Home Systems/MORV Vantor");
    EXPECT_EQ(platform::CacheFolder(), "/xdg/cache/MORV Home Systems/MORV Vantor");

    // Relative or empty values do not count.
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("XDG_CACHE_HOME", "", 1);
    EXPECT_EQ(platform::ConfigFolder(), "/home/viewer/.config/MORV Home Systems/MORV Vantor");
    EXPECT_EQ(platform::CacheFolder(), "/home/viewer/.cache/MORV Home Systems/MORV Vantor");

    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(platform::ConfigFolder(), "/home/viewer/.config/MORV Home Systems/MORV Vantor");
}

TEST_F(Folders, MakeFoldersCreatesPrivateParents)
{
    const std::string path = m_folder + "/a/b c/d";
    ASSERT_TRUE(platform::MakeFolders(path));
    EXPECT_TRUE(fs::is_directory(path));
    struct stat st;
    ASSERT_EQ(::stat((m_folder + "/a").c_str(), &st), 0);
    // Looks at the topmost folder made on the way, not the last, to show that parents get the
    // private mode too.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(platform::MakeFolders(path)) << "an existing folder is fine";
    std::ofstream(m_folder + "/file") << "x";
    // The path exists but is a regular file, so it does not count as a folder already made.
    EXPECT_FALSE(platform::MakeFolders(m_folder + "/file"));
    EXPECT_FALSE(platform::MakeFolders(""));
}

TEST(ExecutablePath, IsAbsolute)
{
    std::string path = platform::ExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    EXPECT_TRUE(fs::exists(path));
}

} // namespace

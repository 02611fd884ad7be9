#include "kestrel_ts_opengl/cmdline.h"

#include <gtest/gtest.h>

#include <cstring>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Ansi(CTQString s)
{
    return s.GetAnsi();
}

TEST(CommandLineTest, ConnectionModes)
{
    struct Case {
        const char* line;
        int mode;
        std::string systemId;
        std::string password;
        std::string userId;
        std::string access;
    } cases[] = {
        {"", CONNECT_NONE, "", "", "", ""},
        // The slash options rule out the dash form.
        {"-systemid=\"sys\" -password=\"x\" /USER:bob /PASS:pw", CONNECT_USER, "bob ", "pw", "", ""},
        // Both dash values are needed.
        {"-systemid=\"home\"", CONNECT_NONE, "", "", "", ""},
        {"-systemid=\"home\" -password=\"secret\" -userid=\"u1\" -access=\"a b\"", CONNECT_DASH, "home", "secret", "u1",
         "a b"},
        {"-systemid=\"home\" -password=\"secret\"", CONNECT_DASH, "home", "secret", "", ""},
        // /NAME: replaces the /USER: value and the mode.
        {"/USER:first /NAME:second", CONNECT_NAME, "second", "", "", ""},
        {"/LOOPBACK:5000 -systemid=\"s\" -password=\"p\"", CONNECT_LOOPBACK, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CommandLine cl = ReadCommandLine(c.line);
        EXPECT_EQ(cl.mode, c.mode);
        EXPECT_EQ(Ansi(cl.systemId), c.systemId);
        EXPECT_EQ(Ansi(cl.password), c.password);
        EXPECT_EQ(Ansi(cl.userId), c.userId);
        EXPECT_EQ(Ansi(cl.access), c.access);
    }
}

TEST(CommandLineTest, LinkOptions)
{
    struct Case {
        const char* line;
        int mode;
        int socket;
        uint16_t port;
        bool sockFile;
        std::string path;
    } cases[] = {
        {"/LOOPBACK:5000", CONNECT_LOOPBACK, -1, 5000, false, ""},
        // The port is taken as 16 bits.
        {"/LOOPBACK:70000", CONNECT_LOOPBACK, -1, 70000 & 0xFFFF, false, ""},
        // No port, or port 0: nothing to connect to.
        {"/LOOPBACK", CONNECT_NONE, -1, kLoopbackMarker, false, ""},
        {"/LOOPBACK:0", CONNECT_LOOPBACK, -1, 0, false, ""},
        {"/SOCKET:7", CONNECT_SOCKET, 7, 0, false, ""},
        // With a handle the file is not looked at.
        {"/SOCKET:7 /SOCKFILE:/run/x.rec", CONNECT_SOCKET, 7, 0, false, ""},
        // A path runs to the next option, blanks inside it included.
        {"/SOCKFILE:/run/my dir/x.rec /FULL", CONNECT_SOCKET, -1, 0, true, "/run/my dir/x.rec"},
        {"/SOCKFILE:/tmp/a.rec", CONNECT_SOCKET, -1, 0, true, "/tmp/a.rec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CommandLine cl = ReadCommandLine(c.line);
        EXPECT_EQ(cl.mode, c.mode);
        EXPECT_EQ(cl.socket, c.socket);
        EXPECT_EQ(cl.loopbackPort, c.port);
        EXPECT_EQ(cl.haveSockFile, c.sockFile);
        EXPECT_EQ(cl.sockFile, c.path);
    }
}

TEST(CommandLineTest, WindowGeometry)
{
    struct Case {
        const char* line;
        bool haveWidth;
        int width;
        bool haveHeight;
        int height;
        int x, y;
        uint32_t flags;
    } cases[] = {
        {"/WNDDX:800 /WNDDY:600", true, 800, true, 600, 0, 0, kWindowHeightGiven},
        // /WNDDY: alone is not read.
        {"/WNDDY:600", false, 0, false, 0, 0, 0, 0},
        // 0 keeps the default.
        {"/WNDDX:0 /WNDDY:0", false, 0, false, 0, 0, 0, 0},
        // Values end at the next '/'; either place asks for a placed window.
        {"/WNDX:12/WNDY:-7", false, 0, false, 0, 12, -7, kWindowPlaced},
        {"/WNDY:0", false, 0, false, 0, 0, 0, kWindowPlaced},
        {"/FULL", false, 0, false, 0, 0, 0, kWindowFullScreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CommandLine cl = ReadCommandLine(c.line);
        EXPECT_EQ(cl.haveWidth, c.haveWidth);
        EXPECT_EQ(cl.width, c.width);
        EXPECT_EQ(cl.haveHeight, c.haveHeight);
        EXPECT_EQ(cl.height, c.height);
        EXPECT_EQ(cl.rootX, c.x);
        EXPECT_EQ(cl.rootY, c.y);
        EXPECT_EQ(cl.windowFlags, c.flags);
    }
}

TEST(CommandLineTest, OnlyTheFirst1024CharactersAreSearched)
{
    std::string line(1020, ' ');
    line += "/LOOPBACK:5000";
    CommandLine cl = ReadCommandLine(line.c_str());
    EXPECT_EQ(cl.mode, CONNECT_NONE);
    // "/LOOP" fits, so the bare marker is not seen either.
    EXPECT_EQ(cl.loopbackPort, 0);
}

TEST(CommandLineTest, OptionValues)
{
    char value[kOptionValueBytes];
    struct Case {
        const char* text;
        const char* key;
        int found;
        const char* value;
    } cases[] = {
        {"/A:abc  /B:x", "/A:", 1, "abc"}, // trailing blanks cut
        {"/A:x\r\n/B", "/A:", 1, "x"},     // CR ends the value
        {"/B:x", "/A:", 0, ""},
        {"/A:", "/A:", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GetOptionValue(c.text, c.key, value), c.found);
        EXPECT_STREQ(value, c.value);
    }
    // At most 255 characters.
    std::string longValue = "/A:" + std::string(400, 'v');
    ASSERT_EQ(GetOptionValue(longValue.c_str(), "/A:", value), 1);
    EXPECT_EQ(std::string(value).size(), 255u);

    // A quoted value needs both quotes.
    CTQString q;
    EXPECT_EQ(GetQuotedOption("-k=\"open", "-k=", q), 0);
    EXPECT_EQ(GetQuotedOption("-k= \"a/b\" rest", "-k=", q), 1);
    EXPECT_EQ(Ansi(q), "a/b");
}

TEST(CommandLineTest, Numbers)
{
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"42", 42},
        {"  -12x", -12},
        {"+7", 7},
        {"abc", 0},
        {"", 0},
        {"99999999999999", INT32_MAX},
        {"-99999999999999", INT32_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseOptionNumber(c.text), c.value) << c.text;
}

TEST(CommandLineTest, ArgumentsAreJoinedWithSpaces)
{
    char a0[] = "kestrel", a1[] = "/LOOPBACK:1", a2[] = "-systemid=\"my", a3[] = "home\"";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    EXPECT_EQ(JoinArguments(4, argv), "/LOOPBACK:1 -systemid=\"my home\"");
    EXPECT_EQ(JoinArguments(1, argv), "");
}

// Every form a parent program passes keeps working; what no option takes is
// refused (the first such argument), and --help and --version win where
// they stand.
TEST(CommandLineTest, ArgumentsThatNoOptionTakesAreRefused)
{
    struct Case {
        std::vector<std::string> args;
        ArgumentsAction action;
        std::string refused;
    } cases[] = {
        {{}, ArgumentsAction::Run, ""},
        {{"/LOOPBACK:5000", "/FULL", "/WNDDX:800", "/WNDDY:600", "/WNDX:4", "/WNDY:5"}, ArgumentsAction::Run, ""},
        {{"/LOOPBACK"}, ArgumentsAction::Run, ""},
        {{"/SOCKET:3"}, ArgumentsAction::Run, ""},
        // A path with a blank, and a number after a blank: the words go on
        // with the value, as the joined text reads them.
        {{"/SOCKFILE:/tmp/my", "folder/handover.rec", "/FULL"}, ArgumentsAction::Run, ""},
        {{"/WNDDX:", "800"}, ArgumentsAction::Run, ""},
        {{"/USER:bob", "smith", "/PASS:pw"}, ArgumentsAction::Run, ""},
        {{"/NAME:My", "House"}, ArgumentsAction::Run, ""},
        // Quoted values, split at their blanks or not; a '-' or '/' inside
        // one is the value's.
        {{"-systemid=\"my", "home\"", "-password=\"-x", "/y\"", "-userid=\"u\"", "-access=\"a\""},
         ArgumentsAction::Run,
         ""},
        {{"-systemid=", "\"home\"", "-password=\"p\""}, ArgumentsAction::Run, ""},
        {{""}, ArgumentsAction::Run, ""},
        {{"--help"}, ArgumentsAction::Help, ""},
        {{"-h"}, ArgumentsAction::Help, ""},
        {{"/LOOPBACK:5000", "--version"}, ArgumentsAction::Version, ""},
        {{"--version", "--bogus"}, ArgumentsAction::Version, ""},
        // Refused: an unknown key, a key in the wrong case, a word that
        // continues nothing.
        {{"--bogus"}, ArgumentsAction::Refuse, "--bogus"},
        // A value keeps every word up to the next option, whatever it
        // starts with; blanks before an option are skipped.
        {{"/NAME:Home", "-", "Upstairs"}, ArgumentsAction::Run, ""},
        {{"/USER:bob", "/PASS:", "-secret"}, ArgumentsAction::Run, ""},
        {{"/LOOPBACK:5000", "/WNDX:", "-10", "/WNDY:", "+7"}, ArgumentsAction::Run, ""},
        {{" /LOOPBACK:5000", "\t/FULL"}, ArgumentsAction::Run, ""},
        {{"/LOOPBACK:", "/WNDDX:0"}, ArgumentsAction::Run, ""},
        {{"/NAME:x", " /bogus"}, ArgumentsAction::Refuse, "/bogus"},
        {{"/loopback:5000"}, ArgumentsAction::Refuse, "/loopback:5000"},
        {{"/FULLSCREEN", "/WINDOW:3"}, ArgumentsAction::Refuse, "/WINDOW:3"},
        {{"stray"}, ArgumentsAction::Refuse, "stray"},
        {{"-systemid=\"home\"", "stray"}, ArgumentsAction::Refuse, "stray"},
        {{"--bogus", "--help"}, ArgumentsAction::Refuse, "--bogus"},
        // Inside a quoted value nothing is an option, --help included.
        {{"-password=\"a", "--help", "b\"", "--nope"}, ArgumentsAction::Refuse, "--nope"},
    };
    for (Case& c : cases) {
        std::ostringstream name;
        for (const std::string& a : c.args)
            name << '[' << a << ']';
        SCOPED_TRACE(name.str());
        std::vector<char*> argv = {const_cast<char*>("kestrel")};
        for (std::string& a : c.args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ArgumentsCheck check = CheckArguments(int(argv.size() - 1), argv.data());
        EXPECT_EQ(int(check.action), int(c.action));
        EXPECT_EQ(check.refused, c.refused);
        if (!c.refused.empty()) {
            EXPECT_EQ(check.message, "unknown option '" + c.refused + "' (kestrel --help lists them)");
        }
    }
}

// A numeric option's value must be a number in its range: the refusal
// names the option and the value instead of the number wrapping or reading
// as 0.
TEST(CommandLineTest, BadValuesAreRefusedByName)
{
    struct Case {
        std::vector<std::string> args;
        std::string message; // empty: runs
    } cases[] = {
        {{"/LOOPBACK:65535"}, ""},
        {{"/LOOPBACK:1", "/WNDDX:800", "/WNDDY:", "600", "/WNDX:-16384", "/WNDY:16384", "/SOCKET:3"}, ""},
        {{"/LOOPBACK:99999"}, "/LOOPBACK: takes a port 1-65535 (0: none), not '99999'"},
        {{"/LOOPBACK:-1"}, "/LOOPBACK: takes a port 1-65535 (0: none), not '-1'"},
        {{"/LOOPBACK:12ab"}, "/LOOPBACK: takes a port 1-65535 (0: none), not '12ab'"},
        {{"/LOOPBACK:5000", "-x"}, "/LOOPBACK: takes a port 1-65535 (0: none), not '5000 -x'"},
        {{"/SOCKET:-3"}, "/SOCKET: takes an open file descriptor number, not '-3'"},
        {{"/WNDDX:wide"}, "/WNDDX: takes a width in pixels, 1-16384 (0: the default), not 'wide'"},
        {{"/WNDDX:800", "/WNDDY:99999"}, "/WNDDY: takes a height in pixels, 1-16384 (0: the default), not '99999'"},
        {{"/WNDX:", "-"}, "/WNDX: takes a position in pixels, -16384 to 16384, not '-'"},
        {{"/WNDY:4294967296"}, "/WNDY: takes a position in pixels, -16384 to 16384, not '4294967296'"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<char*> argv = {const_cast<char*>("kestrel")};
        for (std::string& a : c.args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ArgumentsCheck check = CheckArguments(int(argv.size() - 1), argv.data());
        EXPECT_EQ(int(check.action), int(c.message.empty() ? ArgumentsAction::Run : ArgumentsAction::Refuse));
        EXPECT_EQ(check.message, c.message);
        EXPECT_EQ(check.refused, "");
    }
}

// --help gives every option and every variable the program reads a line of
// its own.
TEST(CommandLineTest, UsageNamesEveryOptionAndVariable)
{
    std::istringstream usage(UsageText());
    std::vector<std::string> lines;
    for (std::string line; std::getline(usage, line);)
        lines.push_back(line);
    for (const char* name : {"/LOOPBACK:",
                             "/SOCKET:",
                             "/SOCKFILE:",
                             "-systemid=",
                             "-password=",
                             "-userid=",
                             "-access=",
                             "/USER:",
                             "/PASS:",
                             "/NAME:",
                             "/FULL",
                             "/WNDDX:",
                             "/WNDDY:",
                             "/WNDX:",
                             "/WNDY:",
                             "--help",
                             "--version",
                             "DISPLAY",
                             "KESTREL_TRACE",
                             "KESTREL_LOCATOR_LOOPBACK_PORT",
                             "KESTREL_CAMERA_SOURCE",
                             "XDG_CONFIG_HOME",
                             "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR"}) {
        size_t own = 0;
        for (const std::string& line : lines) {
            size_t start = line.find_first_not_of(' ');
            own += start != std::string::npos && start >= 2 && line.compare(start, std::strlen(name), name) == 0;
            own += line.find(std::string(", ") + name) != std::string::npos; // "-h, --help"
        }
        EXPECT_EQ(own, 1u) << name;
    }
}

} // namespace

#include "kestrel_ts_opengl/cmdline.h"

#include <gtest/gtest.h>

#include <string>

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
        // Values end at the next '/'.
        {"/WNDX:12/WNDY:-7", false, 0, false, 0, 12, -7, 0},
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

} // namespace

// The viewer's command line.
//
// A parent program (or the user) starts the viewer with options in one line
// of text, the way a Windows program receives it: main() joins argv[1..]
// with single spaces and everything here works on that text. Options are
// found by a case-sensitive substring search; the first occurrence counts.
// Only the first kOptionTextMax characters are looked at.
//
//   /FULL                 full-screen window
//   /USER:x  /PASS:x  /NAME:x
//                         select a connection mode (and so rule out the
//                         quoted dash form); their values are used for
//                         nothing else
//   /SOCKET:n             an inherited stream socket to adopt
//   /SOCKFILE:path        a file whose 628-byte record names a Unix-domain
//                         socket that hands the link over (SCM_RIGHTS);
//                         read only without /SOCKET:
//   /LOOPBACK:port        connect to 127.0.0.1:port; /LOOPBACK alone (or
//                         port 0) marks a loopback start that connects to
//                         nothing
//   -systemid="x" -password="x" [-userid="x"] [-access="x"]
//                         log in to a named system (both of the first two
//                         are needed)
//   /WNDDX:n /WNDDY:n     window width and height (0 keeps the default;
//                         /WNDDY: is read only together with /WNDDX:)
//   /WNDX:n /WNDY:n       where the root surf sits inside the window; with
//                         either, the window is made at the screen's
//                         top-left corner (else the window manager places it)
//
// A slash-option value ends at the first '/', CR, LF or the end of the text
// and holds at most 255 characters (trailing blanks cut). /SOCKFILE: is the
// exception: on this platform a path is made of '/', so its value runs to
// the next blank that is followed by '/' (the next option), CR, LF or the
// end.
//
// Threads: no shared state.
#pragma once

#include <cstdint>
#include <string>

#include "tq_core/util/tqstring.h"

// Characters of the command line that are searched.
constexpr int kOptionTextMax = 1024;
// Value buffer of GetOptionValue: 255 characters and the terminator.
constexpr int kOptionValueBytes = 256;
// Longest value GetOptionString returns.
constexpr int kOptionStringMax = 256;

// Connection modes, in the order the options are read.
enum ConnectMode : int {
    CONNECT_NONE = 0,
    CONNECT_USER = 1,     // /USER: seen
    CONNECT_NAME = 2,     // /NAME: seen
    CONNECT_DASH = 3,     // -systemid= and -password= given
    CONNECT_LOOPBACK = 4, // /LOOPBACK:
    CONNECT_SOCKET = 5,   // /SOCKET: or /SOCKFILE:
};

// Window flags.
constexpr uint32_t kWindowFullScreen = 0x1;
constexpr uint32_t kWindowHeightGiven = 0x4;
// /WNDX: or /WNDY: given: the window goes to the screen's top-left corner
// (the root inside it at those), instead of where the window manager puts it.
constexpr uint32_t kWindowPlaced = 0x8;

// The loopback marker of a bare /LOOPBACK: never connects.
constexpr uint16_t kLoopbackMarker = 0xFFFF;

// 1 when the key occurs: value (kOptionValueBytes bytes, cleared first)
// gets the text after it. 0 when it does not.
int GetOptionValue(const char* options, const char* key, char* value);
// The same termination rule, at most kOptionStringMax characters, no
// trimming.
int GetOptionString(const char* options, const char* key, CTQString& out);
// 1 when the key occurs and two double quotes follow it: the text between
// them.
int GetQuotedOption(const char* options, const char* key, CTQString& out);
// Signed decimal: leading blanks, an optional sign, digits up to the first
// other character; no digits give 0. Clamped to the 32-bit range.
int ParseOptionNumber(const char* text);

// What the command line asks for.
struct CommandLine {
    int mode = CONNECT_NONE;
    int socket = -1;           // /SOCKET: handle
    uint16_t loopbackPort = 0; // 0 none, kLoopbackMarker: /LOOPBACK without a port
    bool haveSockFile = false; // /SOCKFILE: given (and no /SOCKET:)
    std::string sockFile;      // its path
    CTQString systemId;        // also /USER: and /NAME:
    CTQString password;        // also /PASS:
    CTQString userId;
    CTQString access;
    uint32_t windowFlags = 0;
    bool haveWidth = false; // /WNDDX: present with a non-zero value
    int width = 0;
    bool haveHeight = false; // /WNDDY: read (with /WNDDX:) and non-zero
    int height = 0;
    int rootX = 0;
    int rootY = 0;
};

// Reads every option in the fixed order. The text is cut to
// kOptionTextMax characters first.
CommandLine ReadCommandLine(const char* commandLine);

// argv[1..] joined with single spaces.
std::string JoinArguments(int argc, char** argv);

// What main() does before the text above is read. The controller-facing
// options keep their forms; the check only finds the arguments that no
// form takes, so that a mistyped option is refused instead of ignored:
//  - blanks before an argument are skipped;
//  - an argument that starts with '/' must start with a slash option's key;
//    the words after it continue its value up to the next option, whatever
//    their first character ("/NAME:Home - Upstairs", "/WNDX: -10"), as the
//    joined text reads them;
//  - an argument that starts with '-' must start with a quoted option's
//    key; the words up to its closing quote belong to its value;
//  - --help, -h and --version ask for the usage or the version;
//  - any other word must continue a value.
// The first argument that decides wins. Then the numeric options' values
// (CheckOptionValues) must be numbers in their ranges.
enum class ArgumentsAction { Run, Help, Version, Refuse };
struct ArgumentsCheck {
    ArgumentsAction action = ArgumentsAction::Run;
    std::string refused; // the argument refused (empty for a bad value)
    std::string message; // why, one line without "kestrel: " or a newline
};
ArgumentsCheck CheckArguments(int argc, char** argv);

// Largest window size, and largest position either way, an option takes.
constexpr int kOptionSizeMax = 16384;
// Empty when every numeric option in the text holds a number in its range
// (blanks around it and a sign allowed; an empty value is 0); otherwise
// the line that names the option and the value: "/LOOPBACK: takes a port
// 1-65535 (0: none), not '99999'".
std::string CheckOptionValues(const char* commandLine);

// The text --help prints: the forms of the command line, then each option
// and each environment variable on a line of its own.
const char* UsageText();

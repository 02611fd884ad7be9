#include "kestrel_ts_opengl/cmdline.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

bool EndsValue(char c)
{
    return c == '/' || c == '\0' || c == '\r' || c == '\n';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Length of the value that starts at p, at most max characters.
size_t ValueLength(const char* p, size_t max)
{
    size_t n = 0;
    while (n < max && !EndsValue(p[n]))
        ++n;
    return n;
}

// A path value: up to a blank followed by '/', CR, LF or the end.
size_t PathLength(const char* p, size_t max)
{
    size_t n = 0;
    while (n < max && p[n] != '\0' && p[n] != '\r' && p[n] != '\n') {
        if (IsBlank(p[n]) && p[n + 1] == '/')
            break;
        ++n;
    }
    return n;
}

int GetPathValue(const char* options, const char* key, char* value)
{
    std::memset(value, 0, kOptionValueBytes);
    const char* found = std::strstr(options, key);
    if (found == nullptr)
        return 0;
    const char* p = found + std::strlen(key);
    size_t n = PathLength(p, kOptionValueBytes - 1);
    while (n > 0 && IsBlank(p[n - 1]))
        --n;
    std::memcpy(value, p, n);
    return 1;
}

} // namespace

int GetOptionValue(const char* options, const char* key, char* value)
{
    std::memset(value, 0, kOptionValueBytes);
    const char* found = std::strstr(options, key);
    if (found == nullptr)
        return 0;
    const char* p = found + std::strlen(key);
    size_t n = ValueLength(p, kOptionValueBytes - 1);
    while (n > 0 && IsBlank(p[n - 1]))
        --n;
    std::memcpy(value, p, n);
    return 1;
}

int GetOptionString(const char* options, const char* key, CTQString& out)
{
    const char* found = std::strstr(options, key);
    if (found == nullptr)
        return 0;
    const char* p = found + std::strlen(key);
    size_t n = ValueLength(p, kOptionStringMax);
    std::string text(p, n);
    out = CTQString(text.c_str());
    return 1;
}

int GetQuotedOption(const char* options, const char* key, CTQString& out)
{
    const char* found = std::strstr(options, key);
    if (found == nullptr)
        return 0;
    const char* open = std::strchr(found + std::strlen(key), '"');
    if (open == nullptr)
        return 0;
    const char* close = std::strchr(open + 1, '"');
    if (close == nullptr)
        return 0;
    std::string text(open + 1, static_cast<size_t>(close - open - 1));
    out = CTQString(text.c_str());
    return 1;
}

int ParseOptionNumber(const char* text)
{
    const char* p = text;
    while (IsBlank(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        // Saturate: a handle or size beyond 32 bits is nonsense either way.
        if (v < (int64_t(1) << 32))
            v = v * 10 + (*p - '0');
        ++p;
    }
    if (negative)
        v = -v;
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(v);
}

CommandLine ReadCommandLine(const char* commandLine)
{
    CommandLine cl;
    char options[kOptionTextMax + 1];
    std::strncpy(options, commandLine != nullptr ? commandLine : "", kOptionTextMax);
    options[kOptionTextMax] = '\0';

    char value[kOptionValueBytes];
    if (GetOptionValue(options, "/FULL", value))
        cl.windowFlags |= kWindowFullScreen;
    if (GetOptionString(options, "/USER:", cl.systemId))
        cl.mode = CONNECT_USER;
    GetOptionString(options, "/PASS:", cl.password);
    if (GetOptionValue(options, "/SOCKET:", value)) {
        cl.mode = CONNECT_SOCKET;
        cl.socket = ParseOptionNumber(value);
    }
    if (GetOptionValue(options, "/LOOPBACK:", value)) {
        cl.mode = CONNECT_LOOPBACK;
        cl.loopbackPort = static_cast<uint16_t>(ParseOptionNumber(value));
    } else if (std::strstr(options, "/LOOPBACK") != nullptr) {
        cl.loopbackPort = kLoopbackMarker;
    }
    if (cl.socket == -1 && GetPathValue(options, "/SOCKFILE:", value)) {
        cl.mode = CONNECT_SOCKET;
        cl.haveSockFile = true;
        cl.sockFile = value;
    }
    if (GetOptionString(options, "/NAME:", cl.systemId))
        cl.mode = CONNECT_NAME;
    if (cl.mode == CONNECT_NONE) {
        CTQString systemId, password;
        if (GetQuotedOption(options, "-systemid=", systemId) && GetQuotedOption(options, "-password=", password)) {
            cl.mode = CONNECT_DASH;
            cl.systemId = systemId;
            cl.password = password;
            GetQuotedOption(options, "-userid=", cl.userId);
            GetQuotedOption(options, "-access=", cl.access);
        }
    }

    if (GetOptionValue(options, "/WNDDX:", value)) {
        int w = ParseOptionNumber(value);
        if (w != 0) {
            cl.haveWidth = true;
            cl.width = w;
        }
        if (GetOptionValue(options, "/WNDDY:", value)) {
            int h = ParseOptionNumber(value);
            if (h != 0) {
                cl.haveHeight = true;
                cl.height = h;
                cl.windowFlags |= kWindowHeightGiven;
            }
        }
    }
    if (GetOptionValue(options, "/WNDX:", value)) {
        cl.rootX = ParseOptionNumber(value);
        cl.windowFlags |= kWindowPlaced;
    }
    if (GetOptionValue(options, "/WNDY:", value)) {
        cl.rootY = ParseOptionNumber(value);
        cl.windowFlags |= kWindowPlaced;
    }
    return cl;
}

std::string JoinArguments(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr)
            continue;
        if (!line.empty())
            line += ' ';
        line += argv[i];
    }
    return line;
}

namespace {

// Keys as the reading above searches for them ("/LOOPBACK" also stands
// alone).
constexpr const char* kSlashKeys[] = {"/FULL",  "/USER:",  "/PASS:",  "/SOCKET:", "/SOCKFILE:", "/LOOPBACK",
                                      "/NAME:", "/WNDDX:", "/WNDDY:", "/WNDX:",   "/WNDY:"};
constexpr const char* kQuotedKeys[] = {"-systemid=", "-password=", "-userid=", "-access="};

const char* AfterKey(const char* arg, const char* const* keys, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        size_t len = std::strlen(keys[i]);
        if (std::strncmp(arg, keys[i], len) == 0)
            return arg + len;
    }
    return nullptr;
}

int CountQuotes(const char* text)
{
    return static_cast<int>(std::count(text, text + std::strlen(text), '"'));
}

} // namespace

namespace {

// A numeric option's value as the user wrote it: blanks around it, an
// optional sign and digits only (empty counts as 0, as the reading takes
// it). false for anything else or a number outside [low, high].
bool StrictNumber(const std::string& text, int64_t low, int64_t high)
{
    size_t at = 0;
    while (at < text.size() && IsBlank(text[at]))
        ++at;
    size_t end = text.size();
    while (end > at && IsBlank(text[end - 1]))
        --end;
    if (at == end)
        return low <= 0 && 0 <= high;
    bool negative = false;
    if (text[at] == '+' || text[at] == '-') {
        negative = text[at] == '-';
        ++at;
    }
    if (at == end)
        return false;
    int64_t v = 0;
    for (; at < end; ++at) {
        if (text[at] < '0' || text[at] > '9')
            return false;
        v = v * 10 + (text[at] - '0');
        if (v > (int64_t(1) << 32))
            return false;
    }
    if (negative)
        v = -v;
    return v >= low && v <= high;
}

// The numeric options, what each takes, and the words that say so.
struct NumberRule {
    const char* key;
    int64_t low, high;
    const char* what;
};
constexpr NumberRule kNumberRules[] = {
    {"/LOOPBACK:", 0, 65535, "a port 1-65535 (0: none)"},
    {"/SOCKET:", 0, INT32_MAX, "an open file descriptor number"},
    {"/WNDDX:", 0, kOptionSizeMax, "a width in pixels, 1-16384 (0: the default)"},
    {"/WNDDY:", 0, kOptionSizeMax, "a height in pixels, 1-16384 (0: the default)"},
    {"/WNDX:", -kOptionSizeMax, kOptionSizeMax, "a position in pixels, -16384 to 16384"},
    {"/WNDY:", -kOptionSizeMax, kOptionSizeMax, "a position in pixels, -16384 to 16384"},
};

} // namespace

std::string CheckOptionValues(const char* commandLine)
{
    char options[kOptionTextMax + 1];
    std::strncpy(options, commandLine != nullptr ? commandLine : "", kOptionTextMax);
    options[kOptionTextMax] = '\0';
    char value[kOptionValueBytes];
    for (const NumberRule& rule : kNumberRules) {
        if (!GetOptionValue(options, rule.key, value))
            continue;
        if (!StrictNumber(value, rule.low, rule.high)) {
            std::string v = value;
            size_t first = v.find_first_not_of(" \t");
            v = first == std::string::npos ? std::string() : v.substr(first);
            return std::string(rule.key) + " takes " + rule.what + ", not '" + v + "'";
        }
    }
    return std::string();
}

ArgumentsCheck CheckArguments(int argc, char** argv)
{
    ArgumentsCheck check;
    int quotesWanted = 0;      // quotes a quoted option's value still needs
    bool inSlashValue = false; // after a slash option: words continue its value
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr)
            continue;
        // Blanks before a word are nobody's: a parent that passes
        // " /LOOPBACK:n" means the option.
        const char* arg = argv[i];
        while (IsBlank(*arg))
            ++arg;
        if (*arg == '\0')
            continue;
        if (quotesWanted > 0) {
            quotesWanted = std::max(0, quotesWanted - CountQuotes(arg));
            continue;
        }
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            check.action = ArgumentsAction::Help;
            return check;
        }
        if (std::strcmp(arg, "--version") == 0) {
            check.action = ArgumentsAction::Version;
            return check;
        }
        if (arg[0] == '/' && AfterKey(arg, kSlashKeys, std::size(kSlashKeys)) != nullptr) {
            inSlashValue = true;
            continue;
        }
        if (const char* value = arg[0] == '-' ? AfterKey(arg, kQuotedKeys, std::size(kQuotedKeys)) : nullptr) {
            inSlashValue = false;
            quotesWanted = std::max(0, 2 - CountQuotes(value));
            continue;
        }
        // A slash option's value keeps every word up to the next option,
        // whatever it starts with ("/NAME:Home - Upstairs", "/WNDX: -10");
        // a '/' starts an option, and one that no key names is refused.
        if (arg[0] != '/' && inSlashValue)
            continue;
        check.action = ArgumentsAction::Refuse;
        check.refused = arg;
        check.message = "unknown option '" + check.refused + "' (kestrel --help lists them)";
        return check;
    }
    std::string bad = CheckOptionValues(JoinArguments(argc, argv).c_str());
    if (!bad.empty()) {
        check.action = ArgumentsAction::Refuse;
        check.message = bad;
    }
    return check;
}

const char* UsageText()
{
    return "Usage:\n"
           "  kestrel [/FULL] [/WNDDX:<w> [/WNDDY:<h>]] [/WNDX:<x>] [/WNDY:<y>]\n"
           "          start on the launcher (saved systems, local search)\n"
           "  kestrel /LOOPBACK:<port> [window options]\n"
           "          show the controller that listens on 127.0.0.1:<port>\n"
           "  kestrel /SOCKET:<fd> | /SOCKFILE:<path> [window options]\n"
           "          show the controller at the other end of a link handed over by a parent program\n"
           "  kestrel -systemid=\"<name>\" -password=\"<password>\" [-userid=\"<user>\"] [-access=\"<code>\"]\n"
           "          log in to a named system\n"
           "  kestrel --help | --version\n"
           "\n"
           "Options (case-sensitive; a value keeps every word up to the next option and ends at a '/'):\n"
           "  /LOOPBACK:<port>    connect to 127.0.0.1:<port>; /LOOPBACK alone or port 0 connects to nothing\n"
           "  /SOCKET:<fd>        adopt the inherited stream socket <fd>\n"
           "  /SOCKFILE:<path>    take the link from the Unix socket named in the record file <path>\n"
           "  -systemid=\"<name>\"  the named system to log in to (needs -password=)\n"
           "  -password=\"<text>\"  its password\n"
           "  -userid=\"<user>\"    its user (optional)\n"
           "  -access=\"<code>\"    its access code (optional)\n"
           "  /USER:<text>        a user start: the -systemid= form is not read\n"
           "  /PASS:<text>        goes with /USER:\n"
           "  /NAME:<text>        a named start: the -systemid= form is not read\n"
           "  /FULL               full-screen window\n"
           "  /WNDDX:<pixels>     window width (default 1024)\n"
           "  /WNDDY:<pixels>     window height, read only with /WNDDX: (default 576)\n"
           "  /WNDX:<pixels>      left edge of the page inside the window (with /WNDX: or /WNDY: the window\n"
           "                      goes to the screen's top-left corner, else the window manager places it)\n"
           "  /WNDY:<pixels>      top edge of the page inside the window\n"
           "  -h, --help          print this text and exit\n"
           "  --version           print the version and exit\n"
           "\n"
           "Environment:\n"
           "  DISPLAY                        the X display to open\n"
           "  KESTREL_TRACE                  trace on standard error: 1 errors, 2 everything\n"
           "  KESTREL_LOCATOR_LOOPBACK_PORT  local search asks 127.255.255.255:<port> alone instead of broadcasting\n"
           "  KESTREL_CAMERA_SOURCE          the local camera: device[:<path>], pattern[:<w>x<h>[@<fps>]] or "
           "file:<w>x<h>[@<fps>]:<path>\n"
           "  KESTREL_PACED_CARD             <pace>:<file>: 16-bit mono sound plays on a card of the viewer's own at\n"
           "                                 <pace> times real time, into <file> (counts in <file>.stats)\n"
           "  XDG_CONFIG_HOME                settings (saved systems, pass code) go below it\n"
           "  XDG_CACHE_HOME                 the cache (fonts, downloads) goes below it\n"
           "  XDG_RUNTIME_DIR                the lock file of the Ctrl+Q handshake with another program\n";
}

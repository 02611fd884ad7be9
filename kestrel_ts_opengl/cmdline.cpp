#include "kestrel_ts_opengl/cmdline.h"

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
    if (GetOptionValue(options, "/WNDX:", value))
        cl.rootX = ParseOptionNumber(value);
    if (GetOptionValue(options, "/WNDY:", value))
        cl.rootY = ParseOptionNumber(value);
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

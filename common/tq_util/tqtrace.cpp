#include "tq_util/tqtrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

int ReadLevelFromEnvironment()
{
    const char* v = std::getenv("KESTREL_TRACE");
    if (v == nullptr || *v == 0)
        return 0;
    return std::atoi(v) >= 2 ? 2 : 1;
}

std::atomic<int>& Level()
{
    static std::atomic<int> level{ReadLevelFromEnvironment()};
    return level;
}

void Emit(const char* prefix, const char* format, va_list args)
{
    char line[2048];
    int n = std::snprintf(line, sizeof line, "%s", prefix);
    int m = std::vsnprintf(line + n, sizeof line - n, format, args);
    if (m < 0)
        return;
    size_t len = static_cast<size_t>(n) + static_cast<size_t>(m);
    if (len >= sizeof line)
        len = sizeof line - 1;
    // One write per trace keeps lines whole when several threads trace.
    ssize_t ignored = ::write(2, line, len);
    (void)ignored;
}

} // namespace

int GetTraceLevel() { return Level().load(std::memory_order_relaxed); }
void SetTraceLevel(int level) { Level().store(level, std::memory_order_relaxed); }

void DebugTrace(const char* format, ...)
{
    if (GetTraceLevel() < 2)
        return;
    va_list args;
    va_start(args, format);
    Emit("", format, args);
    va_end(args);
}

void DebugTraceError(const char* format, ...)
{
    if (GetTraceLevel() < 1)
        return;
    va_list args;
    va_start(args, format);
    Emit("", format, args);
    va_end(args);
}

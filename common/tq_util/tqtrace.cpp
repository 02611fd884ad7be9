#include "tq_util/tqtrace.h"

#include "platform/os/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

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

// Writes the trace when the level in force reaches `level`.
void Emit(int level, const char* format, va_list args)
{
    if (Level().load(std::memory_order_relaxed) < level)
        return;
    char line[2048];
    int n = std::vsnprintf(line, sizeof line, format, args);
    if (n < 0)
        return;
    size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    // One write per trace keeps lines whole when several threads trace.
    platform::WriteStandardError(line, len);
}

} // namespace

int GetTraceLevel()
{
    return Level().load(std::memory_order_relaxed);
}
void SetTraceLevel(int level)
{
    Level().store(level, std::memory_order_relaxed);
}

void DebugTrace(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Emit(2, format, args);
    va_end(args);
}

void DebugTraceError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Emit(1, format, args);
    va_end(args);
}

namespace {

// The platform layer reports through a hook (it cannot call up into this
// library); installed while the program starts, before main() runs.
void FromPlatform(platform::TraceLevel level, const char* text)
{
    if (level == platform::TraceLevel::Error)
        DebugTraceError("%s", text);
    else
        DebugTrace("%s", text);
}

[[maybe_unused]] const platform::TraceHook g_platformHookBefore = platform::SetTraceHook(FromPlatform);

} // namespace

#include "tq_core/util/tqtrace.h"

#include "platform/os/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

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

// Writes the trace when the level in force reaches `level`. Every trace is
// one line: the newline is added when the text lacks one, and a text longer
// than the stack buffer is formatted again into one of its own size.
TQ_PRINTF_LIKE(2, 0) void Emit(int level, const char* format, va_list args)
{
    if (Level().load(std::memory_order_relaxed) < level)
        return;
    char small[2048];
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(again);
        return;
    }
    size_t len = static_cast<size_t>(n);
    char* line = small;
    std::unique_ptr<char[]> large;
    if (len + 1 >= sizeof small) { // no room for the text, the newline and the end mark
        large = std::make_unique<char[]>(len + 2);
        std::vsnprintf(large.get(), len + 1, format, again);
        line = large.get();
    }
    va_end(again);
    if (len == 0 || line[len - 1] != '\n')
        line[len++] = '\n';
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

/*
 * Formats printf-style reports and passes them to one process-wide hook held in an atomic pointer.
 * TraceError and TraceInfo differ only in the level they give Report, which calls the hook on the
 * reporting thread. WriteStandardError bypasses the hook and writes straight to the descriptor.
 */
#include "platform/os/trace.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<TraceHook> g_hook{nullptr};

__attribute__((format(printf, 2, 0))) void Report(TraceLevel level, const char* format, va_list args)
{
    TraceHook hook = g_hook.load(std::memory_order_acquire);
    if (hook == nullptr)
        return;
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs a copy taken beforehand.
    va_copy(again, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, args);
    // n leaves out the NUL: 511 characters still fit, 512 take the second pass. A negative n, a
    // formatting error, drops the report.
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        hook(level, small);
    } else if (n >= 0) {
        // Longer than the stack buffer: formatted again at its full size,
        // so no report is cut short.
        std::string text(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        hook(level, text.c_str());
    }
    va_end(again);
}

} // namespace

TraceHook SetTraceHook(TraceHook hook)
{
    return g_hook.exchange(hook, std::memory_order_acq_rel);
}

void WriteStandardError(const char* text, size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void TraceError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Report(TraceLevel::Error, format, args);
    va_end(args);
}

void TraceInfo(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Report(TraceLevel::Info, format, args);
    va_end(args);
}

} // namespace platform

// Trace reports of the platform layer.
//
// The platform layer sits below everything else, so it cannot call the
// program's trace directly: it reports through a hook that the layer above
// installs before main() runs (tq_util's trace does, and so every program
// that links it). Without a hook the reports are dropped. Each report is one
// line; the hook receives the formatted text, its closing newline included
// when the format had one.
//
// Threads: reports may come from any thread; the hook is swapped atomically
// and must itself be safe to call from any thread.
#pragma once

#include <cstddef>

namespace platform {

enum class TraceLevel {
    Error = 1, // failures and warnings
    Info = 2,  // what happened, for following a run
};

using TraceHook = void (*)(TraceLevel level, const char* text);

// Installs the hook (null: reports are dropped); returns the one before.
TraceHook SetTraceHook(TraceHook hook);

// Writes the whole text to standard error: in one write where the system
// takes it so (lines of different threads do not interleave), the rest after
// a short write. Errors are ignored: a trace has nowhere else to go.
void WriteStandardError(const char* text, size_t length);

void TraceError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TraceInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace platform

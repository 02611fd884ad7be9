// Trace output of the whole program.
//
// DebugTrace (information) and DebugTraceError (errors and warnings) are
// printf-style. They are silent unless the environment variable
// KESTREL_TRACE is set when the program starts ("1": errors only, "2" or
// more: everything); output goes to standard error, one call per write so
// lines from different threads do not interleave. Each call is one line:
// a text without a closing newline gets one, and no text is cut short.
#pragma once

#if defined(__GNUC__)
#define TQ_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define TQ_PRINTF_LIKE(f, a)
#endif

void DebugTrace(const char* format, ...) TQ_PRINTF_LIKE(1, 2);
void DebugTraceError(const char* format, ...) TQ_PRINTF_LIKE(1, 2);

// Trace level in force: 0 silent, 1 errors, 2 everything. Tests may change it.
int GetTraceLevel();
void SetTraceLevel(int level);

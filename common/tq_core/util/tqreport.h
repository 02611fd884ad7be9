// Report hooks: every failed internal check in the program ends here.
//
// ReportAssert(source, line, 1) turns a failed check into the text
// "<source>(line <n>: <version>)" and hands it to the send hook, which the
// controller session installs so the text reaches the controller as a 9501
// record. The caller then carries on with a neutral result: no check ever
// stops the program.
//
// Call sites pass the bare base name of their source ("tqrect", "surf"),
// never a build path; anything before the last '\' or '/' is cut anyway.
//
// Threads: callable from any thread. The hook is called on the reporting
// thread; a report raised while that same thread is inside the hook is
// dropped (no recursion through the send path).
#pragma once

#include <cstddef>

#define TQMSG_REPORT 9501
#define TQMSG_DEBUG_TEXT 9502

// The version text that every report carries.
extern const char16_t kReportVersionText[];

void ReportAssert(const char* sourcePath, int line, int flag);

// Debug text for an attached debugger. Returns true when one is attached
// (TracerPid in /proc/self/status); the text is then written to standard
// error.
bool DebugText(const char16_t* text);

// Receives each report text (UTF-16, `units` code units, no terminator).
using ReportSendHook = void (*)(const char16_t* text, size_t units);

// Installs (or, with nullptr, removes) the hook; returns the previous one.
ReportSendHook SetReportSendHook(ReportSendHook hook);

// Number of reports raised since start, whether or not a hook was installed.
// Tests use it to see that a check fired.
unsigned long GetReportCount();

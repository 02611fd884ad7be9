// Report hooks: every failed internal check in the program ends here.
//
// ReportAssert(source, line, 1) turns a failed check into the text
// "<source>(line <n>: <version>)" and hands it to the send hook, which the
// controller session installs so the text reaches the controller as a 9501
// record. The caller then carries on with a neutral result: no check ever
// stops the program.
//
// A hook that carries reports over a link (the controller session's) takes
// a check that fails again and again (one bad packet after another from a
// camera, a record repeated by a hostile peer) at most once a second
// (kReportRepeatMs): the first failure at once, the failures within the
// second after a report are counted and held, and the next report of that
// check carries how many failures it stands for - its own next failure
// once the second is over, or FlushHeldReports, which the carrier calls now
// and then (the session's pump). A check is its source and line. Other
// hooks are given every failure.
//
// Call sites pass the bare base name of their source ("tqrect", "surf"),
// never a build path; anything before the last '\' or '/' is cut anyway.
//
// Threads: callable from any thread. The hook is called on the reporting
// (or flushing) thread, never under this module's lock; a report raised
// while that same thread is inside the hook is dropped (no recursion
// through the send path).
#pragma once

#include <cstddef>
#include <cstdint>

#define TQMSG_REPORT 9501
#define TQMSG_DEBUG_TEXT 9502

// The version text that every report carries.
extern const char16_t kReportVersionText[];

// The least time between two reports of one check.
constexpr uint32_t kReportRepeatMs = 1000;

void ReportAssert(const char* sourcePath, int line, int flag);

// Sends the held failures of every check whose second is over, each as one
// report with its count. Returns the milliseconds until the next held
// failures fall due, -1 when none are held.
int FlushHeldReports();

// Debug text for an attached debugger. Returns true when one is attached
// (TracerPid in /proc/self/status); the text is then written to standard
// error.
bool DebugText(const char16_t* text);

// Receives each report text (UTF-16, `units` code units, no terminator).
using ReportSendHook = void (*)(const char16_t* text, size_t units);

// Whether a hook is given every failure or one report a second per check.
enum class ReportRepeats { kEach, kOncePerSecond };

// Installs (or, with nullptr, removes) the hook; returns the previous one.
// The new hook hears every check anew: nothing is held back from it for
// reports an earlier hook was given.
ReportSendHook SetReportSendHook(ReportSendHook hook, ReportRepeats repeats = ReportRepeats::kEach);

// Inside the hook: how many failures of its check the report being sent
// stands for (1 for a report of a single failure, more when failures were
// held). 0 outside a hook.
unsigned long GetSentReportCount();

// Number of reports raised since start, whether or not a hook was installed
// or the report was held. Tests use it to see that a check fired.
unsigned long GetReportCount();

#include "tq_core/util/tqreport.h"

#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

const char16_t kReportVersionText[] = u"8.9 Build 2.37 Rel";

namespace {

// Checks remembered at once: far more than the program has call sites that
// fail over and over. When all are taken, a check that holds nothing gives
// its place up; with none of those, a new check is reported every time.
constexpr size_t kChecksKept = 256;

std::atomic<ReportSendHook> g_hook{nullptr};
std::atomic<bool> g_holdRepeats{false};
std::atomic<unsigned long> g_reports{0};
thread_local bool t_inHook = false;
thread_local unsigned long t_sentCount = 0;

// One check's reports: when its last report went and how many failures
// came since then without one.
struct CheckReports {
    std::string source;
    int line = 0;
    uint32_t sentTick = 0;
    unsigned long held = 0;
};

std::mutex g_checksLock; // guards Checks()

// Never destroyed: a thread left running at the program's end may still
// report.
std::vector<CheckReports>& Checks()
{
    static auto* checks = new std::vector<CheckReports>();
    return *checks;
}

const char* BaseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/')
            base = p + 1;
    return base;
}

// Under g_checksLock. Null when the check is not remembered and no place
// can be given to it.
CheckReports* FindOrAddCheck(const char* source, int line, uint32_t now)
{
    std::vector<CheckReports>& checks = Checks();
    CheckReports* spare = nullptr;
    for (CheckReports& c : checks) {
        if (c.line == line && c.source == source)
            return &c;
        if (c.held == 0 && now - c.sentTick >= kReportRepeatMs &&
            (spare == nullptr || int32_t(c.sentTick - spare->sentTick) < 0))
            spare = &c;
    }
    if (checks.size() < kChecksKept) {
        checks.emplace_back();
        spare = &checks.back();
    }
    if (spare != nullptr) {
        spare->source = source;
        spare->line = line;
        spare->held = 0;
        // Not reported within the last second: the first failure goes.
        spare->sentTick = now - kReportRepeatMs;
    }
    return spare;
}

// Formats the report of `count` failures of the check and hands it to the
// hook (never under g_checksLock).
void SendReport(const char* base, int line, unsigned long count)
{
    // Source names are ASCII; a byte widens to the UTF-16 unit of the same value.
    char ascii[320];
    std::snprintf(ascii, sizeof ascii, "%.256s(line %d: ", base, line);
    std::u16string text;
    for (const char* p = ascii; *p; ++p)
        text.push_back(static_cast<unsigned char>(*p));
    text += kReportVersionText;
    text.push_back(u')');

    if (count > 1)
        DebugTraceError("report: %s(line %d), %lu failures\n", base, line, count);
    else
        DebugTraceError("report: %s(line %d)\n", base, line);

    ReportSendHook hook = g_hook.load();
    if (hook == nullptr || t_inHook)
        return;
    t_inHook = true;
    t_sentCount = count;
    hook(text.data(), text.size());
    t_sentCount = 0;
    t_inHook = false;
}

} // namespace

ReportSendHook SetReportSendHook(ReportSendHook hook, ReportRepeats repeats)
{
    std::lock_guard<std::mutex> lock(g_checksLock);
    Checks().clear();
    g_holdRepeats = repeats == ReportRepeats::kOncePerSecond;
    return g_hook.exchange(hook);
}

unsigned long GetReportCount()
{
    return g_reports.load();
}

unsigned long GetSentReportCount()
{
    return t_sentCount;
}

void ReportAssert(const char* sourcePath, int line, int flag)
{
    if (flag == 0)
        return;
    g_reports.fetch_add(1);
    const char* base = sourcePath ? BaseName(sourcePath) : "";
    // A report raised while this thread sends one goes nowhere: neither
    // sent nor held.
    if (t_inHook) {
        DebugTraceError("report: %s(line %d)\n", base, line);
        return;
    }
    unsigned long count = 1;
    if (g_holdRepeats.load()) {
        const uint32_t now = TQGetTickCount();
        std::lock_guard<std::mutex> lock(g_checksLock);
        if (CheckReports* c = FindOrAddCheck(base, line, now)) {
            if (int32_t(now - c->sentTick) >= 0 && now - c->sentTick < kReportRepeatMs) {
                ++c->held;
                return;
            }
            count = c->held + 1;
            c->held = 0;
            c->sentTick = now;
        }
    }
    SendReport(base, line, count);
}

int FlushHeldReports()
{
    struct Due {
        std::string source;
        int line;
        unsigned long count;
    };
    std::vector<Due> due;
    int next = -1;
    {
        const uint32_t now = TQGetTickCount();
        std::lock_guard<std::mutex> lock(g_checksLock);
        for (CheckReports& c : Checks()) {
            if (c.held == 0)
                continue;
            const uint32_t since = now - c.sentTick;
            if (since >= kReportRepeatMs) {
                due.push_back({c.source, c.line, c.held});
                c.held = 0;
                c.sentTick = now;
            } else if (next < 0 || int(kReportRepeatMs - since) < next) {
                next = int(kReportRepeatMs - since);
            }
        }
    }
    for (const Due& d : due)
        SendReport(d.source.c_str(), d.line, d.count);
    return next;
}

bool DebugText(const char16_t* text)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    bool attached = false;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0) {
            attached = std::atoi(line.c_str() + 10) != 0;
            break;
        }
    }
    if (attached && text != nullptr) {
        std::string out;
        for (const char16_t* p = text; *p; ++p)
            out.push_back(*p < 128 ? static_cast<char>(*p) : '?');
        out.push_back('\n');
        std::fwrite(out.data(), 1, out.size(), stderr);
    }
    return attached;
}

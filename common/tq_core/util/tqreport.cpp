#include "tq_core/util/tqreport.h"

#include "tq_core/util/tqtrace.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

const char16_t kReportVersionText[] = u"8.9 Build 2.37 Rel";

namespace {

std::atomic<ReportSendHook> g_hook{nullptr};
std::atomic<unsigned long> g_reports{0};
thread_local bool t_inHook = false;

const char* BaseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/')
            base = p + 1;
    return base;
}

} // namespace

ReportSendHook SetReportSendHook(ReportSendHook hook)
{
    return g_hook.exchange(hook);
}

unsigned long GetReportCount()
{
    return g_reports.load();
}

void ReportAssert(const char* sourcePath, int line, int flag)
{
    if (flag == 0)
        return;
    g_reports.fetch_add(1);
    const char* base = sourcePath ? BaseName(sourcePath) : "";

    // Source names are ASCII; a byte widens to the UTF-16 unit of the same value.
    char ascii[320];
    std::snprintf(ascii, sizeof ascii, "%.256s(line %d: ", base, line);
    std::u16string text;
    for (const char* p = ascii; *p; ++p)
        text.push_back(static_cast<unsigned char>(*p));
    text += kReportVersionText;
    text.push_back(u')');

    DebugTraceError("report: %s(line %d)\n", base, line);

    ReportSendHook hook = g_hook.load();
    if (hook == nullptr || t_inHook)
        return;
    t_inHook = true;
    hook(text.data(), text.size());
    t_inHook = false;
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

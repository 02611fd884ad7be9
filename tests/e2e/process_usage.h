// What a process holds, read from /proc: threads, open files, resident
// memory. The storm tests compare it before and during a storm of records.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace kestrel_e2e {

struct Usage {
    int threads = 0;
    int files = 0;
    long rssKb = 0;
};

inline int FolderEntries(const std::string& folder)
{
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr)
        return -1;
    int n = 0;
    while (const dirent* e = ::readdir(d))
        n += e->d_name[0] != '.' ? 1 : 0;
    ::closedir(d);
    return n;
}

inline Usage UsageOf(long pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    Usage u;
    u.threads = FolderEntries(proc + "/task");
    u.files = FolderEntries(proc + "/fd");
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            u.rssKb = std::stol(line.substr(6));
    return u;
}

// The larger of each figure.
inline void KeepPeak(Usage* peak, const Usage& now)
{
    peak->threads = std::max(peak->threads, now.threads);
    peak->files = std::max(peak->files, now.files);
    peak->rssKb = std::max(peak->rssKb, now.rssKb);
}

} // namespace kestrel_e2e

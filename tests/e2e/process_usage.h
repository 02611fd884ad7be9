// What a process holds, read from /proc: threads, open files, resident
// memory. The storm tests compare it before and during a storm of records.
// And the nice value its threads of one name run at.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The nice value of each of the process's threads named `name` (the main
// thread's name is the program's).
inline std::vector<int> NicesOf(long pid, const std::string& name)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<int> nices;
    DIR* d = ::opendir(tasks.c_str());
    if (d == nullptr)
        return nices;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = tasks + "/" + e->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        if (comm != name)
            continue;
        // The fields after the name, which ends with the last ')': the
        // state is the 3rd field of the line, the nice value the 19th.
        std::string stat;
        std::getline(std::ifstream(task + "/stat"), stat);
        const size_t end = stat.rfind(')');
        if (end == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(end + 1));
        std::string field;
        for (int i = 3; i <= 19 && fields >> field; ++i)
            if (i == 19)
                nices.push_back(std::stoi(field));
    }
    ::closedir(d);
    return nices;
}

} // namespace kestrel_e2e

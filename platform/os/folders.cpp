/*
 * Works out per-user folder paths from the environment, creates folders and finds the running
 * executable. ConfigFolder and CacheFolder differ only in the variable and home sub-folder they
 * pass down. An empty result from the home search travels up unchanged, so a caller gets an empty
 * string and not a path under the root. The path functions create nothing; that is left to
 * MakeFolders.
 */
#include "platform/os/folders.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

const char kProductSubFolder[] = "MORV Home Systems/MORV Vantor";

namespace {

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    // No usable HOME (a service environment): ask the password database.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw;
    passwd* found = nullptr;
    // pw_dir points into buf, so the returned string must copy it before buf goes.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

std::string TrimSlashes(std::string s)
{
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string BaseFolder(const char* variable, const char* fallback)
{
    const char* v = std::getenv(variable);
    if (v != nullptr && v[0] == '/')
        return TrimSlashes(v);
    std::string home = HomeFolder();
    if (home.empty())
        return std::string();
    return TrimSlashes(home) + "/" + fallback;
}

std::string ProductFolder(const char* variable, const char* fallback)
{
    std::string base = BaseFolder(variable, fallback);
    if (base.empty())
        return base;
    // TrimSlashes keeps a lone "/", which must not get a second slash.
    if (base != "/")
        base += '/';
    return base + kProductSubFolder;
}

} // namespace

std::string ConfigFolder()
{
    return ProductFolder("XDG_CONFIG_HOME", ".config");
}

std::string CacheFolder()
{
    return ProductFolder("XDG_CACHE_HOME", ".cache");
}

bool MakeFolders(const std::string& path)
{
    if (path.empty())
        return false;
    // Parents come first: "/a/b" makes "/a", then "/a/b". Starting at 1 keeps a leading '/' from
    // giving an empty part.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // mkdir also reports EEXIST for a plain file, so this check decides.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExecutablePath()
{
    std::vector<char> buf(4096);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink cuts a long path without an error, so a full buffer counts as failure.
    if (n <= 0 || static_cast<size_t>(n) >= buf.size())
        return std::string();
    return std::string(buf.data(), static_cast<size_t>(n));
}

} // namespace platform

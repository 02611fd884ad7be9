#include "platform/os/file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

void PutUtf8(std::string* out, uint32_t cp)
{
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the valid UTF-8 sequence at s (at most n bytes), its code point
// in *cp; 0 when the bytes there are not a valid sequence.
size_t DecodeUtf8(const unsigned char* s, size_t n, uint32_t* cp)
{
    unsigned char c = s[0];
    size_t len;
    uint32_t v, min;
    if (c < 0x80) {
        *cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2, v = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, v = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, v = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (len > n)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (s[i] & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return len;
}

// Six random name characters for a temporary file.
std::string RandomSuffix()
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> s_calls{0};
    uint64_t v = 0;
    if (::getrandom(&v, sizeof v, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof v)) {
        // No entropy yet (early boot): the clock and a call count still vary
        // the name, and O_EXCL keeps an existing file from being taken over.
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        v = static_cast<uint64_t>(ts.tv_nsec) + static_cast<uint64_t>(ts.tv_sec) * 1000003u +
            s_calls.fetch_add(1) * 7919u;
    }
    std::string out;
    for (int i = 0; i < 6; ++i, v /= sizeof kChars - 1)
        out.push_back(kChars[v % (sizeof kChars - 1)]);
    return out;
}

void ToCalendar(const timespec& ts, CalendarTime* out)
{
    tm t;
    std::memset(&t, 0, sizeof t);
    time_t secs = ts.tv_sec;
    if (::gmtime_r(&secs, &t) == nullptr) {
        *out = CalendarTime{};
        return;
    }
    out->year = t.tm_year + 1900;
    out->month = t.tm_mon + 1;
    out->day = t.tm_mday;
    out->hour = t.tm_hour;
    out->minute = t.tm_min;
    out->second = t.tm_sec;
    out->milliseconds = static_cast<int>(ts.tv_nsec / 1000000);
}

} // namespace

std::string NativePath(const char16_t* path)
{
    std::string out;
    if (path == nullptr)
        return out;
    for (const char16_t* p = path; *p; ++p) {
        uint32_t u = *p;
        if (u == u'\\') {
            out.push_back('/');
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            out.push_back(static_cast<char>(u - 0xDC00)); // a stray byte carried through
        } else if (u >= 0xD800 && u <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            PutUtf8(&out, 0x10000 + ((u - 0xD800) << 10) + (p[1] - 0xDC00));
            ++p;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            PutUtf8(&out, 0xFFFD); // unpaired surrogate
        } else {
            PutUtf8(&out, u);
        }
    }
    return out;
}

std::u16string NameFromNative(const std::string& name)
{
    std::u16string out;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(name.data());
    size_t n = name.size();
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        size_t len = DecodeUtf8(s + i, n - i, &cp);
        if (len == 0) {
            out.push_back(static_cast<char16_t>(0xDC00 + s[i]));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

FileHandle OpenFile(const std::string& path, FileAccess access, bool privateFile)
{
    if (path.empty())
        return kNoFile;
    int flags = O_CLOEXEC;
    switch (access) {
    case FileAccess::Read:
        flags |= O_RDONLY;
        break;
    case FileAccess::WriteTruncate:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case FileAccess::Append:
        flags |= O_WRONLY | O_CREAT;
        break;
    }
    FileHandle h;
    do {
        h = ::open(path.c_str(), flags, privateFile ? 0600 : 0666);
    } while (h < 0 && errno == EINTR);
    if (h < 0)
        return kNoFile;
    // Folders open for reading on POSIX; a file class has no use for them.
    struct stat st;
    if (::fstat(h, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(h);
        return kNoFile;
    }
    if (access == FileAccess::Append && ::lseek(h, 0, SEEK_END) < 0) {
        ::close(h);
        return kNoFile;
    }
    return h;
}

FileHandle CreateTempBeside(const std::string& path, bool privateFile, std::string* tempPath)
{
    if (path.empty() || tempPath == nullptr)
        return kNoFile;
    // open() with O_EXCL rather than mkostemp: mkostemp always makes 0600,
    // and widening that afterwards needs the umask, which can only be read
    // by changing it for every thread of the process for a moment.
    constexpr int kAttempts = 100;
    for (int i = 0; i < kAttempts; ++i) {
        std::string name = path + ".part-" + RandomSuffix();
        FileHandle h;
        do {
            h = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, privateFile ? 0600 : 0666);
        } while (h < 0 && errno == EINTR);
        if (h >= 0) {
            *tempPath = name;
            return h;
        }
        if (errno != EEXIST)
            return kNoFile;
    }
    return kNoFile;
}

bool CloseFile(FileHandle h)
{
    if (h < 0)
        return false;
    // On Linux the descriptor is released even when close reports EINTR.
    return ::close(h) == 0 || errno == EINTR;
}

int64_t ReadFile(FileHandle h, void* data, size_t n)
{
    if (h < 0)
        return -1;
    char* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(h, p + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
}

int64_t WriteFile(FileHandle h, const void* data, size_t n)
{
    if (h < 0)
        return -1;
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::write(h, p + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
}

int64_t SeekFile(FileHandle h, int64_t distance, SeekFrom from)
{
    if (h < 0)
        return -1;
    int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(h, static_cast<off_t>(distance), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t FileSize(FileHandle h)
{
    struct stat st;
    if (h < 0 || ::fstat(h, &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

bool SyncFile(FileHandle h)
{
    return h >= 0 && ::fsync(h) == 0;
}

bool RenameFile(const std::string& from, const std::string& to)
{
    return !from.empty() && !to.empty() && ::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::string& path)
{
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

struct DirSearch {
    DIR* dir = nullptr;
    std::string pattern;
};

DirSearch* OpenDirSearch(const std::string& folder, const std::string& pattern)
{
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (d == nullptr)
        return nullptr;
    DirSearch* s = new DirSearch;
    s->dir = d;
    // Windows lets "*.*" stand for every name, dotted or not.
    s->pattern = (pattern.empty() || pattern == "*.*") ? "*" : pattern;
    return s;
}

bool NextDirEntry(DirSearch* search, DirEntry* entry)
{
    if (search == nullptr || search->dir == nullptr || entry == nullptr)
        return false;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(search->dir);
        if (e == nullptr)
            return false;
        if (::fnmatch(search->pattern.c_str(), e->d_name, FNM_CASEFOLD) != 0)
            continue;
        struct stat st;
        // An entry that vanished between readdir and stat is passed over.
        if (::fstatat(::dirfd(search->dir), e->d_name, &st, 0) != 0)
            continue;
        entry->name = e->d_name;
        entry->isDirectory = S_ISDIR(st.st_mode);
        entry->size = entry->isDirectory ? 0 : static_cast<uint64_t>(st.st_size);
        ToCalendar(st.st_mtim, &entry->lastWrite);
        return true;
    }
}

void CloseDirSearch(DirSearch* search)
{
    if (search == nullptr)
        return;
    if (search->dir != nullptr)
        ::closedir(search->dir);
    delete search;
}

} // namespace platform

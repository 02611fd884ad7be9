#include "platform/os/file.h"

#include "platform/os/utf.h"

#include <algorithm>
#include <atomic>
#include <stdio.h>
#include <cerrno>
#include <cstdint>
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
    if (path == nullptr)
        return std::string();
    std::string out = Utf16ToUtf8(path, BadText::KeepBytes);
    // Carried bytes and the bytes of multi-byte characters are all 0x80 or
    // above: every '\\' byte here is a separator of the path.
    for (char& c : out) {
        if (c == '\\')
            c = '/';
    }
    return out;
}

std::u16string NameFromNative(const std::string& name)
{
    return Utf8ToUtf16(name, BadText::KeepBytes);
}

FileHandle OpenFile(const std::string& path, FileAccess access, bool privateFile)
{
    if (access == FileAccess::Read)
        return OpenFileToRead(path, kAnyFileSize);
    if (path.empty())
        return kNoFile;
    int flags = O_CLOEXEC;
    switch (access) {
    case FileAccess::Read: // OpenFileToRead, above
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

FileHandle OpenFileToRead(const std::string& path, uint64_t maxBytes, FileRead* result, int64_t* size)
{
    FileRead r = FileRead::Ok;
    FileHandle h = kNoFile;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        r = FileRead::Missing;
    } else if (S_ISDIR(st.st_mode)) {
        r = FileRead::Folder;
    } else if (!S_ISREG(st.st_mode)) {
        // A device is never opened: opening one can do more than reading.
        r = FileRead::NotRegular;
    } else {
        // The name may have changed hands since: O_NONBLOCK keeps a FIFO
        // put there meanwhile from holding the open, and the open file
        // itself decides.
        do {
            h = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        } while (h < 0 && errno == EINTR);
        if (h < 0)
            r = errno == ENXIO ? FileRead::NotRegular : FileRead::Missing;
        else if (::fstat(h, &st) != 0)
            r = FileRead::Failed;
        else if (S_ISDIR(st.st_mode))
            r = FileRead::Folder;
        else if (!S_ISREG(st.st_mode))
            r = FileRead::NotRegular;
    }
    // O_NONBLOCK stays set: it changes nothing for a regular file.
    if (r == FileRead::Ok && static_cast<uint64_t>(st.st_size) > maxBytes)
        r = FileRead::TooLarge;
    if (r != FileRead::Ok && h >= 0) {
        ::close(h);
        h = kNoFile;
    }
    if (result != nullptr)
        *result = r;
    if (size != nullptr)
        *size = r == FileRead::Ok ? static_cast<int64_t>(st.st_size) : -1;
    return h;
}

FileRead ReadWholeFile(const std::string& path, size_t maxBytes, std::string* bytes)
{
    bytes->clear();
    FileRead result;
    int64_t size = 0;
    const int h = OpenFileToRead(path, maxBytes, &result, &size);
    if (h < 0)
        return result;
    // The file may grow meanwhile: one byte more than allowed tells.
    const size_t cap = maxBytes < SIZE_MAX ? maxBytes + 1 : SIZE_MAX;
    bytes->resize(std::min(cap, static_cast<size_t>(size) + 1));
    size_t done = 0;
    for (;;) {
        if (done == bytes->size()) {
            if (bytes->size() > maxBytes) {
                result = FileRead::TooLarge;
                break;
            }
            bytes->resize(std::min(cap, bytes->size() * 2 + 4096));
        }
        ssize_t r = ::read(h, &(*bytes)[done], bytes->size() - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            result = FileRead::Failed;
            break;
        }
        if (r == 0)
            break;
        done += static_cast<size_t>(r);
    }
    bytes->resize(result == FileRead::Ok ? done : 0);
    ::close(h);
    return result;
}

const char* FileReadText(FileRead result)
{
    switch (result) {
    case FileRead::Ok:
        return "read";
    case FileRead::Missing:
        return "missing";
    case FileRead::Folder:
        return "a folder";
    case FileRead::NotRegular:
        return "not a regular file";
    case FileRead::TooLarge:
        return "too large";
    case FileRead::Failed:
        break;
    }
    return "a read error";
}

bool PathExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

namespace {

constexpr int kMaxFreeNameNumber = 999;

std::string NumberedName(const std::string& to, int n)
{
    return n <= 1 ? to : to + "." + std::to_string(n);
}

} // namespace

std::string FirstFreeName(const std::string& to)
{
    for (int n = 1; n <= kMaxFreeNameNumber; ++n) {
        std::string name = NumberedName(to, n);
        if (!PathExists(name))
            return name;
    }
    return std::string();
}

bool RenameToFreeName(const std::string& from, const std::string& to, std::string* usedName)
{
    if (from.empty() || to.empty())
        return false;
    for (int n = 1; n <= kMaxFreeNameNumber; ++n) {
        const std::string name = NumberedName(to, n);
        if (PathExists(name))
            continue;
        // renameat2 with RENAME_NOREPLACE: a name taken meanwhile is not
        // replaced. Where the file system lacks it, a hard link does the
        // same (a folder cannot be linked and is moved with a plain rename
        // after the check above).
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
            if (usedName != nullptr)
                *usedName = name;
            return true;
        }
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        struct stat st;
        bool moved;
        if (::lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            moved = ::rename(from.c_str(), name.c_str()) == 0;
        } else {
            if (::link(from.c_str(), name.c_str()) != 0) {
                if (errno == EEXIST)
                    continue;
                return false;
            }
            moved = ::unlink(from.c_str()) == 0;
        }
        if (moved && usedName != nullptr)
            *usedName = name;
        return moved;
    }
    return false;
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

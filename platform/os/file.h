// POSIX files and folders for the file classes of the core library.
//
// Paths reach the system as UTF-8 with '/' separators. Callers hold paths
// as UTF-16 text written the Windows way ("C:\x\y" style separators);
// NativePath() is the one place where such a path becomes a system path:
// every '\' turns into '/', and the text is encoded as UTF-8. A file name
// that is not valid UTF-8 survives the round trip through NameFromNative()
// and NativePath(): each stray byte is carried as the unit U+DC00 + byte
// (platform/os/utf.h, BadText::KeepBytes).
//
// Threads: no shared state; a handle belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using FileHandle = int;
constexpr FileHandle kNoFile = -1;

std::string NativePath(const char16_t* path);
std::u16string NameFromNative(const std::string& name);

enum class FileAccess {
    Read,          // existing file, read only
    WriteTruncate, // created or truncated
    Append,        // opened or created, positioned at its end
};

// Opens the file; kNoFile on failure. New files get mode 0666 less the
// umask, or 0600 with privateFile. Read opens a regular file only, as
// OpenFileToRead does (with no size limit: the caller bounds its reads).
FileHandle OpenFile(const std::string& path, FileAccess access, bool privateFile = false);
// Creates a new file beside path, named path + ".part-XXXXXX", mode 0600
// (0666 less the umask unless privateFile), opened for writing; its name is
// stored in tempPath. kNoFile on failure.
FileHandle CreateTempBeside(const std::string& path, bool privateFile, std::string* tempPath);
bool CloseFile(FileHandle h);

// Reads up to n bytes, more than one call when the system returns less;
// stops early only at the end of the file. Bytes read, or -1 on error.
int64_t ReadFile(FileHandle h, void* data, size_t n);
// Writes all n bytes; bytes written (n on success), or -1 on error.
int64_t WriteFile(FileHandle h, const void* data, size_t n);

enum class SeekFrom { Begin = 0, Current = 1, End = 2 };
// Moves the file pointer; the new position, or -1 on error.
int64_t SeekFile(FileHandle h, int64_t distance, SeekFrom from);
// Size of the open file, -1 on error.
int64_t FileSize(FileHandle h);
bool SyncFile(FileHandle h);

bool RenameFile(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);

// The one rule by which the viewer opens a file to read it, whatever the
// file (settings, and in the cache folder fonts, the font bundle, resources,
// downloaded files, voice models, movies):
// - a name that is no regular file (a FIFO, a device - a link to /dev/zero
//   gives bytes without end -, a socket, a folder) is refused unopened, so
//   no read from it can block or run on without end;
// - the open does not block (O_NONBLOCK: opening a FIFO for reading waits
//   for a writer, for ever), and fstat of the open file decides again, for
//   a name that changed hands meanwhile;
// - a file longer than maxBytes is refused, and a whole read stops there
//   even when the file grows meanwhile.
// Links are followed: the viewer writes its files under a temporary name
// and renames them into place, which replaces a link and never writes
// through it, so a link in its folders is the user's own doing; the file it
// leads to is read under the same rule, and every reader checks what it
// reads (sizes, checksums, digests) as it checks its own files.
enum class FileRead {
    Ok,         // opened (or read whole)
    Missing,    // nothing by that name (or no permission to open it)
    Folder,     // a folder holds the name
    NotRegular, // a FIFO, device or socket holds the name: not read
    TooLarge,   // larger than maxBytes: not read
    Failed,     // a read error
};
// Any size: for readers that bound their reads themselves.
constexpr uint64_t kAnyFileSize = UINT64_MAX;
// The open file, or kNoFile with the cause in result. size (when not null)
// gets the file's size.
FileHandle OpenFileToRead(const std::string& path, uint64_t maxBytes, FileRead* result = nullptr,
                          int64_t* size = nullptr);
// Reads the whole file under the rule into bytes (empty unless Ok).
FileRead ReadWholeFile(const std::string& path, size_t maxBytes, std::string* bytes);
const char* FileReadText(FileRead result);

// Settings files (saved systems, pass code, relay servers, hot words) are
// read whole under the rule, up to kMaxSettingsFileBytes.
constexpr size_t kMaxSettingsFileBytes = 16 * 1024 * 1024;

// Whether anything (a file, a FIFO, a link) holds the name; nothing is
// opened.
bool PathExists(const std::string& path);
// Moves from to the first free name of to, to + ".2", to + ".3" ... (an
// earlier file kept under one of them is never replaced); the name used goes
// to usedName. False when the move fails or no name up to ".999" is free.
bool RenameToFreeName(const std::string& from, const std::string& to, std::string* usedName);
// The name RenameToFreeName would use now; empty when none is free.
std::string FirstFreeName(const std::string& to);

// Calendar date and time in UTC.
struct CalendarTime {
    int year = 0, month = 0, day = 0; // month 1-12, day 1-31
    int hour = 0, minute = 0, second = 0;
    int milliseconds = 0;
};

struct DirEntry {
    std::string name;
    bool isDirectory = false;
    uint64_t size = 0; // 0 for folders
    CalendarTime lastWrite;
};

// Folder listing. Entries come in the system's order and include "." and
// "..". The pattern is a shell wildcard matched without regard to case, as
// Windows matches; "*.*" matches every name, with or without a dot.
struct DirSearch;
DirSearch* OpenDirSearch(const std::string& folder, const std::string& pattern);
// Next matching entry; false at the end.
bool NextDirEntry(DirSearch* search, DirEntry* entry);
void CloseDirSearch(DirSearch* search);

} // namespace platform

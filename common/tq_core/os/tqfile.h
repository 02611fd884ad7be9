// The program's file classes.
//
// CTQFile is a buffered reader and writer (5000-byte buffer) over a system
// file, with typed value and string helpers that define the on-disk form of
// the program's own files: little-endian values without padding, and
// strings as a u32 length word (bit 31 set: UTF-16, bits 0-30 the length in
// BYTES; clear: 8-bit, the length in bytes) followed by the text bytes
// without terminator or padding.
//
// Paths are held as given (Windows-style '\' separators are fine) and
// mapped to system paths in one place (platform::NativePath).
//
// A file that is written whole should be written with OpenReplace() and
// Commit(): the bytes go to a temporary file beside the target, which
// replaces the target only once it is complete; an uncommitted temporary
// is deleted on Close(). Open() keeps its in-place semantics.
//
// CMemoryFile offers the same interface over a growing memory buffer, so
// that a record can be serialised to memory (and parsed from memory) with
// the same code. CTQFileFinder lists the files of a folder.
//
// Results: 1 (true) success, 0 failure; positions and lengths are 64-bit
// and -1 when they cannot be had. Failed checks are reported as "tqfile":
// open while open (281), bad open mode (312), failed close (357).
//
// Threads: an object belongs to one thread at a time.
#pragma once

#include "platform/os/file.h"
#include "tq_core/util/tqstring.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Seek origins.
enum TQFileOrigin : int {
    TQFILE_BEGIN = 0,
    TQFILE_CURRENT = 1,
    TQFILE_END = 2,
};

// Open modes.
enum TQFileMode : int {
    TQFILE_CLOSED = 0,
    TQFILE_READ = 1,   // existing file, read only
    TQFILE_WRITE = 2,  // created or truncated
    TQFILE_APPEND = 3, // opened or created, positioned at its end
};

// Longest string text ReadString accepts; a longer one reads as empty (its
// bytes are skipped).
constexpr uint32_t kTQFileMaxStringBytes = 25000;

class CTQFile {
public:
    static constexpr int kBufferSize = 5000;

    CTQFile();
    explicit CTQFile(const CTQString& path);
    virtual ~CTQFile();
    CTQFile(const CTQFile&) = delete;
    CTQFile& operator=(const CTQFile&) = delete;

    virtual int HasOverrun() const;
    virtual int IsComplete() const;
    // Size of the open file (bytes still in the write buffer not counted);
    // when closed, the size of the file at the path (0 when it cannot be
    // opened).
    virtual int64_t GetLength();
    // mode: TQFileMode. shareMode is accepted for the callers' sake; POSIX
    // files have no share modes. An open file is reported and closed first.
    // TQFILE_READ opens a regular file only (platform::OpenFileToRead).
    virtual int Open(int mode, int unused1 = 0, int shareMode = 0, int unused2 = 0);
    // Opens the file for reading when it is a regular file of at most
    // maxBytes (platform::OpenFileToRead); GetReadResult() then says why
    // not.
    int OpenToRead(uint64_t maxBytes);
    platform::FileRead GetReadResult() const { return m_readResult; }
    // Flushes, closes and frees the buffer. An uncommitted OpenReplace()
    // file is deleted instead, and the result is 0.
    virtual int Close();
    virtual void Seek(int64_t distance, int origin);
    // Moves and returns the new position; -1 on failure (the position is
    // then unchanged).
    virtual int64_t SeekTell(int64_t distance, int origin);
    // Logical position: what has been read or written through the buffer.
    virtual int64_t GetPosition();
    // Copies what the read buffer holds, then reads the rest directly; 1
    // only when all n bytes arrived.
    virtual int Read(void* dest, size_t n);
    // Reads through the buffer, refilling it 5000 bytes at a time; a rest
    // above 5000 bytes is read directly. 1 only when all n bytes arrived.
    virtual int ReadBuffered(void* dest, size_t n);
    virtual int IsOpen() const;
    // Buffered write (write modes only).
    virtual int Write(const void* src, size_t n);

    // Writes to a temporary file beside the path; Commit() puts it in place.
    // privateFile creates it with mode 0600 (saved systems, pass code).
    int OpenReplace(bool privateFile);
    // Flushes, syncs and closes the temporary file and renames it over the
    // path. 0 (and the temporary deleted) when any step fails or when no
    // replacement is open.
    int Commit();
    // The same without the sync: the rename still never shows a partial
    // file to a running program, but after a crash of the system (not of
    // the program) the file may be found empty or short. Only for files
    // whose readers check what they read and take a bad file for a missing
    // one (caches the controller fills again).
    int CommitUnsynced();

    void SetPath(const CTQString& path);
    const CTQString& GetPath() const { return m_path; }

    // Typed values, little-endian, no partial value stored on failure.
    int ReadValue(double* v);
    int ReadValue(int64_t* v);
    int ReadValue(uint64_t* v);
    int ReadValue(float* v);
    int ReadValue(int32_t* v);
    int ReadValue(uint32_t* v);
    int ReadValue(int8_t* v);
    int ReadValue(uint8_t* v);
    int WriteValue(double v);
    int WriteValue(int64_t v);
    int WriteValue(uint64_t v);
    int WriteValue(float v);
    int WriteValue(int32_t v);
    int WriteValue(uint32_t v);
    int WriteValue(int8_t v);
    int WriteValue(uint8_t v);
    // Write() when the file is open, else 0.
    int WriteBytes(const void* src, size_t n);

    // Reads one string into target (null: a scratch string).
    // - length 0: empty, result 1;
    // - above kTQFileMaxStringBytes: empty, result 1, the text bytes skipped;
    // - more than a CTQString holds (20000 bytes with the terminator): empty,
    //   result 0, the text bytes skipped;
    // - otherwise the text in the word's width; the result is the read's.
    int ReadString(CTQString* target);
    // The length word (characters for 8-bit, 2 x characters | 0x80000000
    // for UTF-16), then the text bytes in the string's width.
    int WriteString(const CTQString& text);

protected:
    int Flush();
    void DropReadBuffer();

    CTQString m_path;
    platform::FileHandle m_handle = platform::kNoFile;
    uint8_t* m_buffer = nullptr;
    size_t m_fill = 0;      // bytes in the buffer
    size_t m_readIndex = 0; // next unread byte (read mode)
    int m_mode = TQFILE_CLOSED;

private:
    int OpenWithLimit(int mode, uint64_t maxBytes);
    // Allocates the buffer unless it is already there; false when that fails.
    bool EnsureBuffer();
    int SkipBytes(uint32_t n);
    void DiscardReplacement();
    int CommitReplacement(bool sync);

    bool m_replacing = false;
    std::string m_tempPath;
    platform::FileRead m_readResult = platform::FileRead::Missing;
};

class CMemoryFile : public CTQFile {
public:
    // Capacity: initialCapacity, at least 1024, allocated at once. Writes
    // grow it by growthStep (0: by exactly what a write needs).
    // declaredSize (0: none) is what GetLength reports and what IsComplete
    // waits for.
    CMemoryFile(int64_t initialCapacity, int64_t growthStep, int64_t declaredSize = 0);
    ~CMemoryFile() override;

    int HasOverrun() const override;
    int IsComplete() const override;
    int64_t GetLength() override;
    int Open(int mode, int unused1 = 0, int shareMode = 0, int unused2 = 0) override;
    int Close() override;
    void Seek(int64_t distance, int origin) override;
    // From the beginning: distance; from the current position: position +
    // distance; from the end: bytes written - distance (the distance counts
    // backwards). The result is held to 0..bytes written.
    int64_t SeekTell(int64_t distance, int origin) override;
    int64_t GetPosition() override;
    int Read(void* dest, size_t n) override;
    int ReadBuffered(void* dest, size_t n) override;
    int IsOpen() const override;
    // Appends at the end of what was written, whatever the read position.
    int Write(const void* src, size_t n) override;

    const uint8_t* GetData() const { return m_memory; }
    int64_t GetWrittenSize() const { return m_written; }
    int64_t GetCapacity() const { return m_capacity; }

private:
    uint8_t* m_memory = nullptr;
    int64_t m_capacity = 0;
    int64_t m_written = 0;
    int64_t m_position = 0;
    int64_t m_growthStep = 0;
    int64_t m_declaredSize = 0;
    int64_t m_highWater = 0; // furthest end any read asked for
};

// One folder entry as the finder hands it out.
struct TQFileEntry {
    const char16_t* name = nullptr;   // owned by the finder, valid until its next step
    int flags = 0;                    // TQFILE_ENTRY_*
    uint32_t size = 0;                // low 32 bits; 0 for folders
    platform::CalendarTime lastWrite; // UTC
};

enum : int {
    TQFILE_ENTRY_VISIBLE = 1, // the name does not begin with '.'
    TQFILE_ENTRY_FOLDER = 2,
};

class CTQFileFinder {
public:
    // Trailing '\' and then '/' are trimmed from the folder. pattern is a
    // wildcard as Windows matches them ("*.*" is every name, case ignored).
    CTQFileFinder(const CTQString& folder, const CTQString& pattern, int unused = 0);
    virtual ~CTQFileFinder();
    CTQFileFinder(const CTQFileFinder&) = delete;
    CTQFileFinder& operator=(const CTQFileFinder&) = delete;

    // The next entry ("." and ".." included); 0 at the end.
    int FindNextEntry(TQFileEntry* entry);
    // The next entry that is not a folder and whose name does not begin
    // with '.'; 0 at the end.
    int FindNextFile(TQFileEntry* entry);

private:
    CTQString m_folder;
    CTQString m_pattern;
    bool m_started = false;
    platform::DirSearch* m_search = nullptr;
    std::u16string m_name;
};

// Reads a settings file through platform::ReadWholeFile. One that is not
// a small regular file (a FIFO, a device, one past the limit) is kept aside
// under the first free "<path>.bad" name with a trace line that begins with
// `name`, so that it never holds a start and a later save can write anew.
platform::FileRead ReadSettingsOrKeepAside(const char* name, const std::string& path, std::string* text);

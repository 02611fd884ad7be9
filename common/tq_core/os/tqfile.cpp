/*
 * Reads and writes files through one buffer, which holds either read-ahead or pending output, and
 * offers the same calls over a growing block of memory. The position callers see on disk differs
 * from the system's file pointer by what the buffer holds, so seeks settle the buffer first.
 * Values and length-prefixed strings go through Read and Write. A replacement is written to a
 * temporary file that takes the target's name on commit; closing without a commit throws it away.
 * The rest lists a folder entry by entry and loads settings files, moving aside those that are too
 * large or not regular.
 */
#include "tq_core/os/tqfile.h"

#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

static_assert(std::endian::native == std::endian::little, "file values are stored as in memory, little-endian");

namespace {

const char kSource[] = "tqfile";

// A string's bytes plus terminator must fit the string limit.
constexpr uint32_t kMaxAnsiBytes = kTQStringMaxBytes - 1;
constexpr uint32_t kMaxWideBytes = kTQStringMaxBytes - 2;

// An origin other than TQFILE_CURRENT or TQFILE_END counts from the beginning, so an unknown value
// makes the distance an absolute offset.
platform::SeekFrom ToSeekFrom(int origin)
{
    return origin == TQFILE_CURRENT ? platform::SeekFrom::Current
           : origin == TQFILE_END   ? platform::SeekFrom::End
                                    : platform::SeekFrom::Begin;
}

// GetWide is called on a private copy, so the caller's const string is not touched.
std::string NativeOf(const CTQString& path)
{
    CTQString copy(path);
    return platform::NativePath(copy.GetWide());
}

// Reads into a temporary and assigns after success, so *v keeps its old value when the file ends
// too early. Going through Read, it uses up leftover read-ahead but does not refill the buffer.
template <typename T>
int ReadPlain(CTQFile* f, T* v)
{
    T tmp;
    if (v == nullptr || !f->Read(&tmp, sizeof tmp))
        return 0;
    *v = tmp;
    return 1;
}

} // namespace

// ---- CTQFile ---------------------------------------------------------------

CTQFile::CTQFile() = default;

CTQFile::CTQFile(const CTQString& path) : m_path(path)
{}

// A replacement still pending here was not committed, so Close discards it. The buffer is freed
// separately because a successful commit leaves it allocated while the file is already closed, and
// Close is then not called.
CTQFile::~CTQFile()
{
    if (IsOpen() || m_replacing)
        Close();
    std::free(m_buffer);
    m_buffer = nullptr;
}

// An open handle is not affected. A pending replacement is: the commit works out its target from
// m_path at that moment, so the path must stay the same between OpenReplace and Commit.
void CTQFile::SetPath(const CTQString& path)
{
    m_path = path;
}

int CTQFile::HasOverrun() const
{
    return 0;
}

int CTQFile::IsComplete() const
{
    return 1;
}

int CTQFile::IsOpen() const
{
    return m_handle != platform::kNoFile;
}

// An open file is asked through its handle, so bytes still waiting in the write buffer are not
// counted until they are flushed. A closed file is opened briefly by path; a result of 0 can mean
// empty, missing or unreadable.
int64_t CTQFile::GetLength()
{
    if (IsOpen()) {
        int64_t size = platform::FileSize(m_handle);
        return size < 0 ? 0 : size;
    }
    platform::FileHandle h = platform::OpenFile(NativeOf(m_path), platform::FileAccess::Read);
    if (h == platform::kNoFile)
        return 0;
    int64_t size = platform::FileSize(h);
    platform::CloseFile(h);
    return size < 0 ? 0 : size;
}

int CTQFile::Open(int mode, int, int, int)
{
    return OpenWithLimit(mode, platform::kAnyFileSize);
}

// Anything still open is reported and closed first, which discards a pending replacement. maxBytes
// and m_readResult matter for reading alone; the other modes ignore the limit and leave the
// earlier result in place. On each failure the object ends up closed, with m_mode at
// TQFILE_CLOSED.
int CTQFile::OpenWithLimit(int mode, uint64_t maxBytes)
{
    if (IsOpen() || m_replacing) {
        ReportAssert(kSource, 281, 1);
        Close();
    }
    platform::FileAccess access;
    switch (mode) {
    case TQFILE_READ:
        access = platform::FileAccess::Read;
        break;
    case TQFILE_WRITE:
        access = platform::FileAccess::WriteTruncate;
        break;
    case TQFILE_APPEND:
        access = platform::FileAccess::Append;
        break;
    default:
        ReportAssert(kSource, 312, 1);
        m_mode = TQFILE_CLOSED;
        return 0;
    }
    if (access == platform::FileAccess::Read)
        m_handle = platform::OpenFileToRead(NativeOf(m_path), maxBytes, &m_readResult);
    else
        m_handle = platform::OpenFile(NativeOf(m_path), access);
    if (m_handle == platform::kNoFile) {
        m_mode = TQFILE_CLOSED;
        return 0;
    }
    // The handle already exists at this point, so a failed allocation has to close it again before
    // returning.
    if (!EnsureBuffer()) {
        platform::CloseFile(m_handle);
        m_handle = platform::kNoFile;
        m_mode = TQFILE_CLOSED;
        return 0;
    }
    m_fill = 0;
    m_readIndex = 0;
    m_mode = mode;
    return 1;
}

int CTQFile::OpenToRead(uint64_t maxBytes)
{
    return OpenWithLimit(TQFILE_READ, maxBytes);
}

// From here on the object acts as a file in write mode whose bytes land in the temporary file. The
// caller must finish with Commit or CommitUnsynced to keep them.
int CTQFile::OpenReplace(bool privateFile)
{
    if (IsOpen() || m_replacing) {
        ReportAssert(kSource, 281, 1);
        Close();
    }
    std::string target = NativeOf(m_path);
    m_handle = platform::CreateTempBeside(target, privateFile, &m_tempPath);
    if (m_handle == platform::kNoFile) {
        DebugTraceError("tqfile: no temporary file beside \"%s\"\n", target.c_str());
        m_mode = TQFILE_CLOSED;
        return 0;
    }
    if (!EnsureBuffer()) {
        m_replacing = true;
        DiscardReplacement();
        return 0;
    }
    m_fill = 0;
    m_readIndex = 0;
    m_mode = TQFILE_WRITE;
    m_replacing = true;
    return 1;
}

bool CTQFile::EnsureBuffer()
{
    if (m_buffer == nullptr)
        m_buffer = static_cast<uint8_t*>(std::malloc(kBufferSize));
    return m_buffer != nullptr;
}

// Also serves a commit that failed after closing the handle, hence the check before CloseFile. The
// file is closed before it is removed. The buffer stays allocated; Close frees it itself, and a
// later open can reuse it.
void CTQFile::DiscardReplacement()
{
    if (m_handle != platform::kNoFile)
        platform::CloseFile(m_handle);
    m_handle = platform::kNoFile;
    if (!m_tempPath.empty())
        platform::RemoveFile(m_tempPath);
    m_tempPath.clear();
    m_replacing = false;
    m_fill = 0;
    m_readIndex = 0;
    m_mode = TQFILE_CLOSED;
}

int CTQFile::Commit()
{
    return CommitReplacement(true);
}

int CTQFile::CommitUnsynced()
{
    return CommitReplacement(false);
}

// The order matters: buffered bytes go out, are synced if asked, the handle is closed, and only
// when all of that succeeded does the rename put the new file in the target's place. After a
// failure the temporary file is removed and the target is left alone. Returns 0 at once when no
// replacement is pending.
int CTQFile::CommitReplacement(bool sync)
{
    if (!m_replacing || !IsOpen())
        return 0;
    bool ok = Flush() == 1;
    if (sync)
        ok = platform::SyncFile(m_handle) && ok;
    // The call stands left of the && so that it runs even after a failed flush or sync; otherwise
    // the handle would stay open.
    ok = platform::CloseFile(m_handle) && ok;
    // Cleared before the rename, so that DiscardReplacement does not close the same handle a
    // second time.
    m_handle = platform::kNoFile;
    std::string target = NativeOf(m_path);
    if (ok)
        ok = platform::RenameFile(m_tempPath, target);
    if (!ok) {
        DebugTraceError("tqfile: \"%s\" not replaced\n", target.c_str());
        DiscardReplacement();
        return 0;
    }
    m_tempPath.clear();
    m_replacing = false;
    m_mode = TQFILE_CLOSED;
    return 1;
}

// Having nothing pending counts as success, a partial write as failure. The buffer is emptied
// either way and the bytes are not tried again, so the caller has to act on a 0.
int CTQFile::Flush()
{
    if (m_buffer == nullptr)
        return 0;
    if (m_fill == 0)
        return 1;
    int result = 1;
    if (m_mode == TQFILE_WRITE || m_mode == TQFILE_APPEND) {
        int64_t n = platform::WriteFile(m_handle, m_buffer, m_fill);
        result = n == static_cast<int64_t>(m_fill) ? 1 : 0;
    }
    // Read mode: the read-ahead is simply dropped.
    m_fill = 0;
    m_readIndex = 0;
    return result;
}

// Returns 0 for an abandoned replacement, a failed last flush or a failed system close. The object
// is reset in each case, so it can be opened again, but after writing a 0 means the file may be
// incomplete.
int CTQFile::Close()
{
    if (m_replacing) {
        // Never committed: the target keeps its old contents.
        DiscardReplacement();
        std::free(m_buffer);
        m_buffer = nullptr;
        return 0;
    }
    int result = 1;
    if (IsOpen()) {
        if (m_fill > 0 && Flush() != 1)
            result = 0;
        if (!platform::CloseFile(m_handle)) {
            ReportAssert(kSource, 357, 1);
            result = 0;
        }
        m_handle = platform::kNoFile;
    }
    std::free(m_buffer);
    m_buffer = nullptr;
    m_fill = 0;
    m_readIndex = 0;
    m_mode = TQFILE_CLOSED;
    return result;
}

// The system's pointer stands after the whole read-ahead. With 1000 bytes buffered from offset 0
// and 200 consumed, it is at 1000 while the caller is at 200, so it is moved back by 800 before
// the buffer is forgotten.
void CTQFile::DropReadBuffer()
{
    // Put the system's file pointer back to the logical position first, so
    // that a seek that fails afterwards leaves the position where it was.
    size_t unread = m_fill - m_readIndex;
    if (unread > 0)
        platform::SeekFile(m_handle, -static_cast<int64_t>(unread), platform::SeekFrom::Current);
    m_fill = 0;
    m_readIndex = 0;
}

// Read-ahead puts the system's pointer in front of the caller, so the unread bytes are subtracted;
// pending output leaves it behind, so the waiting bytes are added. With the pointer at 1000 and 50
// bytes waiting to be written, the position is 1050.
int64_t CTQFile::GetPosition()
{
    if (!IsOpen())
        return -1;
    int64_t p = platform::SeekFile(m_handle, 0, platform::SeekFrom::Current);
    if (p < 0)
        return -1;
    if (m_mode == TQFILE_READ)
        return p - static_cast<int64_t>(m_fill - m_readIndex);
    return p + static_cast<int64_t>(m_fill);
}

void CTQFile::Seek(int64_t distance, int origin)
{
    SeekTell(distance, origin);
}

// Returns the new position or -1. Pending output is flushed first, since it belongs at the old
// position. In read mode a short move forward stays within the read-ahead and costs no seek of the
// system's pointer to a new place.
int64_t CTQFile::SeekTell(int64_t distance, int origin)
{
    if (!IsOpen())
        return -1;
    if (m_mode == TQFILE_WRITE || m_mode == TQFILE_APPEND) {
        if (Flush() == 0)
            return -1;
    } else if (m_mode == TQFILE_READ) {
        const int64_t unread = static_cast<int64_t>(m_fill - m_readIndex);
        if (origin == TQFILE_CURRENT) {
            if (distance == 0)
                return GetPosition();
            // With 800 bytes unread, a distance of 300 just moves the index. A distance of 800 or
            // more, or a negative one, goes on below.
            if (distance > 0 && distance < unread) {
                m_readIndex += static_cast<size_t>(distance);
                return GetPosition();
            }
            // The system's pointer is not where the caller is, so a relative move is turned into
            // an absolute one before the buffer is dropped.
            int64_t here = GetPosition();
            if (here < 0)
                return -1;
            distance += here;
            origin = TQFILE_BEGIN;
        }
        // An absolute target strictly inside the unread bytes is reached by index alone. At
        // position 200 with 800 unread, target 500 adds 300 to the index.
        if (origin == TQFILE_BEGIN && unread > 0) {
            int64_t here = GetPosition();
            if (here >= 0 && distance > here && distance < here + unread) {
                m_readIndex += static_cast<size_t>(distance - here);
                return distance;
            }
        }
        DropReadBuffer();
    }
    return platform::SeekFile(m_handle, distance, ToSeekFrom(origin));
}

// All or nothing in its result: 1 means n bytes arrived. Leftover read-ahead is used first and the
// remainder is read straight into dest, so with 10 bytes unread a read of 30 copies 10 and fetches
// 20. Mixing it with ReadBuffered therefore keeps the bytes in order. After a failure dest may be
// partly filled.
int CTQFile::Read(void* dest, size_t n)
{
    if (!IsOpen() || m_mode != TQFILE_READ || (dest == nullptr && n > 0))
        return 0;
    uint8_t* out = static_cast<uint8_t*>(dest);
    size_t unread = m_fill - m_readIndex;
    size_t take = unread < n ? unread : n;
    if (take > 0) {
        std::memcpy(out, m_buffer + m_readIndex, take);
        m_readIndex += take;
    }
    if (take == n)
        return 1;
    size_t rest = n - take;
    return platform::ReadFile(m_handle, out + take, rest) == static_cast<int64_t>(rest) ? 1 : 0;
}

// Refills the buffer as needed, which suits many small reads. Each round hands over what is
// buffered and reduces n to what is still missing, so a refill shorter than the request just leads
// to another round. A remainder larger than the buffer bypasses it. After a failure the bytes
// already copied remain in dest and count as consumed.
int CTQFile::ReadBuffered(void* dest, size_t n)
{
    if (!IsOpen() || m_mode != TQFILE_READ || m_buffer == nullptr || (dest == nullptr && n > 0))
        return 0;
    uint8_t* out = static_cast<uint8_t*>(dest);
    for (;;) {
        size_t unread = m_fill - m_readIndex;
        if (unread >= n) {
            std::memcpy(out, m_buffer + m_readIndex, n);
            m_readIndex += n;
            return 1;
        }
        if (unread > 0) {
            std::memcpy(out, m_buffer + m_readIndex, unread);
            out += unread;
            n -= unread;
        }
        m_fill = 0;
        m_readIndex = 0;
        if (n > static_cast<size_t>(kBufferSize)) {
            // A short read at the end of the file is a failure, not success.
            return platform::ReadFile(m_handle, out, n) == static_cast<int64_t>(n) ? 1 : 0;
        }
        int64_t got = platform::ReadFile(m_handle, m_buffer, kBufferSize);
        if (got <= 0)
            return 0;
        m_fill = static_cast<size_t>(got);
    }
}

// Keeps m_fill within kBufferSize: data that would fill the buffer or pass its end forces a flush
// first, and data larger than the whole buffer then go directly to the file. That order keeps
// earlier bytes in front of later ones. Exactly kBufferSize bytes still fit the emptied buffer. A
// return of 1 may mean buffered, not yet written.
int CTQFile::Write(const void* src, size_t n)
{
    if (m_buffer == nullptr || !IsOpen() || (m_mode != TQFILE_WRITE && m_mode != TQFILE_APPEND))
        return 0;
    if (src == nullptr && n > 0)
        return 0;
    if (m_fill + n >= static_cast<size_t>(kBufferSize)) {
        if (Flush() == 0)
            return 0;
        if (n > static_cast<size_t>(kBufferSize))
            return platform::WriteFile(m_handle, src, n) == static_cast<int64_t>(n) ? 1 : 0;
    }
    if (n > 0)
        std::memcpy(m_buffer + m_fill, src, n);
    m_fill += n;
    return 1;
}

int CTQFile::WriteBytes(const void* src, size_t n)
{
    return IsOpen() ? Write(src, n) : 0;
}

int CTQFile::ReadValue(double* v)
{
    return ReadPlain(this, v);
}
int CTQFile::ReadValue(int64_t* v)
{
    return ReadPlain(this, v);
}
int CTQFile::ReadValue(uint64_t* v)
{
    return ReadPlain(this, v);
}
int CTQFile::ReadValue(float* v)
{
    return ReadPlain(this, v);
}
int CTQFile::ReadValue(int32_t* v)
{
    return ReadPlain(this, v);
}
int CTQFile::ReadValue(uint32_t* v)
{
    return ReadPlain(this, v);
}
int CTQFile::ReadValue(int8_t* v)
{
    return ReadPlain(this, v);
}
int CTQFile::ReadValue(uint8_t* v)
{
    return ReadPlain(this, v);
}

int CTQFile::WriteValue(double v)
{
    return WriteBytes(&v, sizeof v);
}
int CTQFile::WriteValue(int64_t v)
{
    return WriteBytes(&v, sizeof v);
}
int CTQFile::WriteValue(uint64_t v)
{
    return WriteBytes(&v, sizeof v);
}
int CTQFile::WriteValue(float v)
{
    return WriteBytes(&v, sizeof v);
}
int CTQFile::WriteValue(int32_t v)
{
    return WriteBytes(&v, sizeof v);
}
int CTQFile::WriteValue(uint32_t v)
{
    return WriteBytes(&v, sizeof v);
}
int CTQFile::WriteValue(int8_t v)
{
    return WriteBytes(&v, sizeof v);
}
int CTQFile::WriteValue(uint8_t v)
{
    return WriteBytes(&v, sizeof v);
}

// Succeeds only if the position really moved by n; a memory file stops at the end of its written
// data, so skipping past that yields 0.
int CTQFile::SkipBytes(uint32_t n)
{
    int64_t here = GetPosition();
    if (here < 0)
        return 0;
    return SeekTell(n, TQFILE_CURRENT) == here + static_cast<int64_t>(n) ? 1 : 0;
}

// The layout is a u32 length word, with bit 31 marking UTF-16 and the rest giving the byte count,
// then the text without padding. A null target still consumes the string. An oversized string is
// emptied and skipped in both checks, but passing kTQFileMaxStringBytes counts as success and not
// fitting a CTQString as failure.
int CTQFile::ReadString(CTQString* target)
{
    CTQString scratch;
    if (target == nullptr)
        target = &scratch;
    uint32_t word = 0;
    if (!ReadValue(&word))
        return 0;
    const bool wide = (word & 0x80000000u) != 0;
    const uint32_t bytes = word & 0x7FFFFFFFu;

    if (bytes == 0) {
        target->Empty();
        return 1;
    }
    if (bytes > kTQFileMaxStringBytes) {
        // Read as empty; the text is passed over so that the fields after it
        // are read from their own place.
        target->Empty();
        SkipBytes(bytes);
        DebugTraceError("tqfile: string of %u bytes (limit %u) read as empty\n", bytes, kTQFileMaxStringBytes);
        return 1;
    }
    if (bytes > (wide ? kMaxWideBytes : kMaxAnsiBytes)) {
        // More than a string can hold: never read into a refused buffer.
        target->Empty();
        SkipBytes(bytes);
        DebugTraceError("tqfile: string of %u bytes does not fit a string (%d bytes)\n", bytes, kTQStringMaxBytes);
        return 0;
    }

    const int width = wide ? TQSTR_WIDE : TQSTR_ANSI;
    // The word 0x8000000A gives 10 bytes, 5 characters and 12 bytes of room with the terminator.
    // With 11 bytes it is still 5 characters and 12 bytes, so the odd byte fits.
    const int chars = static_cast<int>(wide ? bytes / 2 : bytes);
    const int size = wide ? 2 * chars + 2 : chars + 1;
    target->Empty();
    if (!target->Alloc(width, size)) {
        SkipBytes(bytes);
        return 0;
    }
    char* buf = target->GetBuffer(chars);
    if (buf == nullptr) {
        target->Empty();
        SkipBytes(bytes);
        return 0;
    }
    // An odd UTF-16 byte count leaves one byte in the terminator's place; the
    // terminator written by ReleaseBuffer replaces it.
    if (!Read(buf, bytes)) {
        target->Empty();
        return 0;
    }
    target->ReleaseBuffer(chars);
    return 1;
}

// Writes the form ReadString expects, in the string's own width. Three UTF-16 characters give the
// word 0x80000006 followed by 6 bytes; an empty string is the word alone.
int CTQFile::WriteString(const CTQString& text)
{
    const uint32_t chars = static_cast<uint32_t>(text.GetLength());
    const bool wide = text.GetWidth() == TQSTR_WIDE;
    const uint32_t bytes = wide ? 2 * chars : chars;
    const uint32_t word = wide ? (bytes | 0x80000000u) : bytes;
    int ok = WriteValue(word);
    int okText = bytes == 0 ? 1 : WriteBytes(text.GetRawData(), bytes);
    return ok && okText ? 1 : 0;
}

// ---- CMemoryFile ------------------------------------------------------------

CMemoryFile::CMemoryFile(int64_t initialCapacity, int64_t growthStep, int64_t declaredSize)
    : m_growthStep(growthStep < 0 ? 0 : growthStep), m_declaredSize(declaredSize < 0 ? 0 : declaredSize)
{
    // If this allocation fails the capacity is 0, and the first Write tries to allocate again.
    int64_t capacity = initialCapacity < 1024 ? 1024 : initialCapacity;
    m_memory = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity)));
    m_capacity = m_memory != nullptr ? capacity : 0;
}

CMemoryFile::~CMemoryFile()
{
    std::free(m_memory);
}

// Tells whether a read has asked for bytes that were not written yet. It returns to 0 once writing
// catches up with the furthest end asked for.
int CMemoryFile::HasOverrun() const
{
    return m_highWater > m_written ? 1 : 0;
}

// Measures what has been read, not what has been written. A declared size of 0 means none was
// given, and then the answer stays 0.
int CMemoryFile::IsComplete() const
{
    return m_declaredSize != 0 && m_position >= m_declaredSize ? 1 : 0;
}

// A declared size wins even while fewer bytes have been written, so this is not a bound on what
// can be read now.
int64_t CMemoryFile::GetLength()
{
    return m_declaredSize != 0 ? m_declaredSize : m_written;
}

// Rewinds reading and keeps the contents, so data written before can be read from the start. Close
// leaves them in place too.
int CMemoryFile::Open(int, int, int, int)
{
    m_position = 0;
    return 1;
}

int CMemoryFile::Close()
{
    return 1;
}

int CMemoryFile::IsOpen() const
{
    return 1;
}

int64_t CMemoryFile::GetPosition()
{
    return m_position;
}

void CMemoryFile::Seek(int64_t distance, int origin)
{
    SeekTell(distance, origin);
}

int64_t CMemoryFile::SeekTell(int64_t distance, int origin)
{
    int64_t target;
    switch (origin) {
    case TQFILE_CURRENT:
        // Saturating, so that a huge distance cannot wrap around.
        if (distance > 0 && m_position > INT64_MAX - distance)
            target = INT64_MAX;
        else
            target = m_position + distance;
        break;
    // From the end, the distance counts backwards: with 100 bytes written, 10 gives position 90. A
    // negative distance points past the end and is cut back to 100 below.
    case TQFILE_END:
        target = distance < 0 && m_written > INT64_MAX + distance ? INT64_MAX : m_written - distance;
        break;
    default:
        target = distance;
        break;
    }
    // Only what was written can be read: the position stays inside it.
    if (target < 0)
        target = 0;
    if (target > m_written)
        target = m_written;
    m_position = target;
    return m_position;
}

// A read that does not fit copies nothing and leaves the position, so it can be repeated after
// more data are written. With 100 bytes written and the position at 90, reading 20 sets
// m_highWater to 110 and returns 0.
int CMemoryFile::Read(void* dest, size_t n)
{
    const int64_t want = static_cast<int64_t>(n);
    const int64_t end = want > INT64_MAX - m_position ? INT64_MAX : m_position + want;
    if (end > m_highWater)
        m_highWater = end;
    if (end > m_written || (dest == nullptr && n > 0))
        return 0;
    if (n > 0)
        std::memcpy(dest, m_memory + m_position, n);
    m_position = end;
    return 1;
}

int CMemoryFile::ReadBuffered(void* dest, size_t n)
{
    return Read(dest, n);
}

// Appends at m_written whatever the read position is, so one side can fill the memory while
// reading proceeds from its own place.
int CMemoryFile::Write(const void* src, size_t n)
{
    if (src == nullptr && n > 0)
        return 0;
    const int64_t want = static_cast<int64_t>(n);
    // A size_t above INT64_MAX turns negative here and is refused along with sums that would
    // overflow.
    if (want < 0 || want > INT64_MAX - m_written)
        return 0;
    const int64_t need = m_written + want;
    if (need >= m_capacity) {
        int64_t capacity = m_capacity;
        if (m_growthStep <= 0) {
            capacity = need;
        } else {
            // Rounds the shortfall up to whole steps. With capacity 1024, step 1000 and 2500 bytes
            // needed, 1476 are missing, which makes 2 steps and a capacity of 3024.
            int64_t steps = (need - capacity + m_growthStep - 1) / m_growthStep;
            if (steps > (INT64_MAX - capacity) / m_growthStep)
                return 0;
            capacity += steps * m_growthStep;
        }
        if (capacity < 1 || static_cast<uint64_t>(capacity) > SIZE_MAX)
            return 0;
        // The old block is released only after the new one holds its contents, so a failed
        // allocation leaves the data and the capacity as they were.
        uint8_t* p = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity)));
        if (p == nullptr)
            return 0;
        if (m_written > 0)
            std::memcpy(p, m_memory, static_cast<size_t>(m_written));
        std::free(m_memory);
        m_memory = p;
        m_capacity = capacity;
    }
    if (n > 0)
        std::memcpy(m_memory + m_written, src, n);
    m_written = need;
    return 1;
}

// ---- CTQFileFinder ----------------------------------------------------------

CTQFileFinder::CTQFileFinder(const CTQString& folder, const CTQString& pattern, int)
    : m_folder(folder), m_pattern(pattern)
{
    m_folder.MakeWide();
    m_folder.TrimRight(u"\\");
    m_folder.TrimRight(u"/");
}

CTQFileFinder::~CTQFileFinder()
{
    platform::CloseDirSearch(m_search);
    m_search = nullptr;
}

// The folder is opened on the first call, not in the constructor. Once the entries run out the
// search is closed while m_started stays set, so further calls return 0 instead of starting over.
int CTQFileFinder::FindNextEntry(TQFileEntry* entry)
{
    if (entry == nullptr)
        return 0;
    if (!m_started) {
        m_started = true;
        m_search = platform::OpenDirSearch(NativeOf(m_folder), NativeOf(m_pattern));
    }
    if (m_search == nullptr)
        return 0;
    platform::DirEntry e;
    if (!platform::NextDirEntry(m_search, &e)) {
        platform::CloseDirSearch(m_search);
        m_search = nullptr;
        return 0;
    }
    m_name = platform::NameFromNative(e.name);
    // Points into m_name, which the next call overwrites; a caller that needs the name for longer
    // must copy it.
    entry->name = m_name.c_str();
    // Names that begin with a dot do not get the visible flag.
    entry->flags =
        (e.name.empty() || e.name[0] != '.' ? TQFILE_ENTRY_VISIBLE : 0) | (e.isDirectory ? TQFILE_ENTRY_FOLDER : 0);
    entry->size = e.isDirectory ? 0 : static_cast<uint32_t>(e.size);
    entry->lastWrite = e.lastWrite;
    return 1;
}

// Passes over folders and dot names. When it returns 0, the entry may still hold the last one
// skipped.
int CTQFileFinder::FindNextFile(TQFileEntry* entry)
{
    while (FindNextEntry(entry)) {
        if ((entry->flags & TQFILE_ENTRY_FOLDER) == 0 && (entry->flags & TQFILE_ENTRY_VISIBLE) != 0)
            return 1;
    }
    return 0;
}

// Moves a file that is not regular or too large out of the way, to the path plus ".bad" or another
// free name, which leaves the original path unoccupied. Other results are passed on without
// touching the file. The caller gets the read result whether or not the rename worked, so it must
// not expect text after either of these two.
platform::FileRead ReadSettingsOrKeepAside(const char* name, const std::string& path, std::string* text)
{
    const platform::FileRead result = platform::ReadWholeFile(path, platform::kMaxSettingsFileBytes, text);
    if (result == platform::FileRead::NotRegular || result == platform::FileRead::TooLarge) {
        std::string aside;
        if (platform::RenameToFreeName(path, path + ".bad", &aside))
            DebugTraceError("%s: %s is %s; kept as %s\n", name, path.c_str(), platform::FileReadText(result),
                            aside.c_str());
        else
            DebugTraceError("%s: %s is %s\n", name, path.c_str(), platform::FileReadText(result));
    }
    return result;
}

/*
 * Builds, reads and copies message records: a header of sink id, code and data length, followed by
 * the data. A message either owns a heap buffer that grows as values are put, or borrows a
 * received record, which the puts refuse to extend. Puts and reads share one position; each put
 * here also sets the data length to that position. The length in the buffer's header goes stale
 * while writing, so a record's bytes must be taken through GetBuffer, which refreshes it. A read
 * that runs short sets an error flag, so a reader can check once after a series of reads.
 */
#include "tq_core/msg/tqmsg.h"

#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr const char* kSource = "tqmsg";
constexpr int kLineBorrowedWrite = 2193;
constexpr int kLineTooLong = 2196;
constexpr int kLineBadBlock = 2170;

// Buffers grow in whole pages: a typical message is one allocation.
constexpr int64_t kGrowStep = 4096;

// Top bit of a string's length word: set for two-byte characters. The other 31 bits count bytes,
// not characters.
constexpr uint32_t kWideStringBit = 0x80000000u;

// 5 becomes 8, while 0 and 8 stay as they are. In 64 bits the sum cannot overflow for an int near
// its maximum.
int64_t RoundUp4(int64_t n)
{
    return (n + 3) & ~static_cast<int64_t>(3);
}

// The length counts the data alone, without the header. Fields are copied in host byte order,
// which matches the little-endian read in CutTQRecord on a little-endian machine.
void WriteHeader(uint8_t* p, uint16_t sinkId, uint16_t code, int32_t length)
{
    std::memcpy(p, &sinkId, 2);
    std::memcpy(p + 2, &code, 2);
    std::memcpy(p + 4, &length, 4);
}

} // namespace

// Looks at the record starting at offset at and takes nothing from the buffer. With only part of a
// record there, the cut keeps its initial kind: a data length of 20 needs 28 bytes, so 27 are not
// yet enough.
TQRecordCut CutTQRecord(const uint8_t* buffer, size_t at, size_t fill, int64_t maxDataLength)
{
    TQRecordCut cut;
    // The order matters: the sizes are unsigned, so fill - at would wrap to a huge number if at
    // lay beyond fill.
    if (fill < at || fill - at < static_cast<size_t>(kTQMsgHeaderBytes))
        return cut;
    const size_t size = fill - at;
    cut.dataLength = int32_t(tqbytes::GetLE32(buffer + at + 4));
    // Judged as soon as the header is there, so a bad length is reported at once instead of being
    // waited for. It also keeps a negative length out of the unsigned sum below.
    if (cut.dataLength < 0 || cut.dataLength > maxDataLength) {
        cut.kind = TQ_CUT_BAD;
        return cut;
    }
    const size_t total = static_cast<size_t>(cut.dataLength) + kTQMsgHeaderBytes;
    if (size >= total) {
        cut.kind = TQ_CUT_RECORD;
        cut.total = total;
    }
    return cut;
}

// A refused length or a failed allocation leaves the message with no buffer and length 0; a later
// put may still allocate one. The position starts at 0 whatever the initial length, so puts
// overwrite from the start of the data.
CTQMSG::CTQMSG(uint16_t sinkId, uint16_t code, int initialLength, int keptValue)
    : m_sinkId(sinkId), m_code(code), m_length(0), m_buffer(nullptr), m_capacity(0), m_position(0), m_owns(1),
      m_error(0), m_stream(0), m_keptValue(keptValue), m_writeLimit(0), m_bareHeader{}
{
    // Compared unsigned, so a negative length is refused as well.
    if (static_cast<uint32_t>(initialLength) > static_cast<uint32_t>(kTQMsgMaxDataLength)) {
        DebugTraceError("tqmsg: code %u refused initial length %d (limit %d)\n", code, initialLength,
                        kTQMsgMaxDataLength);
        return;
    }
    if (Grow(initialLength))
        m_length = initialLength;
}

// Borrows the bytes, which must outlive the message. The write limit of 0 makes Reserve refuse any
// put that adds data. A refused record keeps 0xFFFF as sink id and code and has length 0, so reads
// fail.
CTQMSG::CTQMSG(std::span<uint8_t> received)
    : m_sinkId(0xFFFF), m_code(0xFFFF), m_length(0), m_buffer(nullptr), m_capacity(0), m_position(0), m_owns(0),
      m_error(0), m_stream(0), m_keptValue(0), m_writeLimit(0), m_bareHeader{}
{
    if (received.data() == nullptr || received.size() < static_cast<size_t>(kTQMsgHeaderBytes)) {
        DebugTraceError("tqmsg: received %zu bytes, a header needs %d\n", received.size(), kTQMsgHeaderBytes);
        return;
    }
    int32_t length;
    std::memcpy(&length, received.data() + 4, 4);
    int64_t available = static_cast<int64_t>(received.size()) - kTQMsgHeaderBytes;
    if (length < 0 || length > kTQMsgMaxDataLength || length > available) {
        DebugTraceError("tqmsg: received data length %d refused (limit %d, %lld bytes present)\n", length,
                        kTQMsgMaxDataLength, static_cast<long long>(available));
        return;
    }
    std::memcpy(&m_sinkId, received.data(), 2);
    std::memcpy(&m_code, received.data() + 2, 2);
    m_buffer = received.data();
    m_length = length;
    m_capacity = length + kTQMsgHeaderBytes;
}

CTQMSG::~CTQMSG()
{
    if (m_owns)
        std::free(m_buffer);
}

// On a borrowed record this changes the receiver's own bytes too.
void CTQMSG::SetFirstWord(uint16_t sinkId)
{
    if (m_buffer == nullptr)
        return;
    m_sinkId = sinkId;
    std::memcpy(m_buffer, &sinkId, 2);
}

// The pointer is good only until the next put, which may move the buffer. A message without a
// buffer answers with a bare header held in the object itself.
const uint8_t* CTQMSG::GetBuffer()
{
    if (m_buffer == nullptr) {
        WriteHeader(m_bareHeader, m_sinkId, m_code, m_length);
        return m_bareHeader;
    }
    std::memcpy(m_buffer, &m_sinkId, 2);
    std::memcpy(m_buffer + 4, &m_length, 4);
    return m_buffer;
}

// ---- growth ---------------------------------------------------------------------

int CTQMSG::Grow(int64_t dataEnd)
{
    // For example, 100 data bytes need 108 and get 4096; 4088 data bytes need exactly 4096 and get
    // 8192.
    int64_t needed = dataEnd + kTQMsgHeaderBytes;
    if (m_buffer != nullptr && m_capacity >= needed)
        return 1;
    // The next multiple of the step strictly above what is needed.
    int64_t capacity = (needed & ~(kGrowStep - 1)) + kGrowStep;
    if (m_buffer == nullptr) {
        auto* p = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity)));
        if (p == nullptr) {
            DebugTraceError("tqmsg: no memory for %lld bytes\n", static_cast<long long>(capacity));
            return 0;
        }
        std::memset(p, 0xFF, static_cast<size_t>(capacity));
        WriteHeader(p, m_sinkId, m_code, m_length);
        m_buffer = p;
    } else {
        // On failure realloc leaves the old block valid, so the message keeps its contents and
        // only the put fails.
        auto* p = static_cast<uint8_t*>(std::realloc(m_buffer, static_cast<size_t>(capacity)));
        if (p == nullptr) {
            DebugTraceError("tqmsg: no memory for %lld bytes\n", static_cast<long long>(capacity));
            return 0;
        }
        // Added space looks like a fresh buffer, so pad bytes never carry
        // stale heap contents onto the wire.
        std::memset(p + m_capacity, 0xFF, static_cast<size_t>(capacity - m_capacity));
        m_buffer = p;
    }
    m_capacity = static_cast<int>(capacity);
    m_writeLimit = std::min(m_capacity - kTQMsgHeaderBytes, kTQMsgMaxDataLength);
    return 1;
}

int CTQMSG::Reserve(int64_t dataEnd)
{
    // The quick way out for owned buffers with room. After a growth to 4096 bytes the limit is
    // 4088, or the largest data length if that is smaller.
    if (dataEnd <= m_writeLimit)
        return 1;
    if (!m_owns) {
        // The receiver's buffer is never written, grown or freed here.
        ReportAssert(kSource, kLineBorrowedWrite, 1);
        return 0;
    }
    if (dataEnd > kTQMsgMaxDataLength) {
        ReportAssert(kSource, kLineTooLong, 1);
        DebugTraceError("tqmsg: code %u would hold %lld data bytes (limit %d)\n", m_code,
                        static_cast<long long>(dataEnd), kTQMsgMaxDataLength);
        return 0;
    }
    return Grow(dataEnd);
}

// ---- writing --------------------------------------------------------------------

int CTQMSG::PutSlow(const void* value, int size)
{
    if (!Reserve(static_cast<int64_t>(m_position) + size))
        return 0;
    std::memcpy(m_buffer + kTQMsgHeaderBytes + m_position, value, static_cast<size_t>(size));
    m_position += size;
    m_length = m_position;
    return 1;
}

// Writes the length word, the text without a terminator, and zeros up to a multiple of 4. Five
// one-byte characters give the word 5, 5 text bytes and 3 zeros, 12 bytes in all; three wide ones
// give 0x80000006, 6 bytes and 2 zeros.
int CTQMSG::PutString(const CTQString& text)
{
    int64_t chars = text.GetLength();
    int64_t bytes = text.GetWidth() == TQSTR_ANSI ? chars : 2 * chars;
    int64_t padded = RoundUp4(bytes);
    if (!Reserve(m_position + 4 + padded))
        return 0;
    uint32_t word =
        text.GetWidth() == TQSTR_ANSI ? static_cast<uint32_t>(bytes) : static_cast<uint32_t>(bytes) | kWideStringBit;
    uint8_t* p = m_buffer + kTQMsgHeaderBytes + m_position;
    std::memcpy(p, &word, 4);
    std::memcpy(p + 4, text.GetRawData(), static_cast<size_t>(bytes));
    std::memset(p + 4 + bytes, 0, static_cast<size_t>(padded - bytes));
    m_position += static_cast<int>(4 + padded);
    m_length = m_position;
    return 1;
}

// No length is written, so the reader must know n. The pad bytes are not cleared here.
int CTQMSG::PutBytes(const void* data, int n)
{
    if (n < 0 || (data == nullptr && n > 0)) {
        ReportAssert(kSource, kLineBadBlock, 1);
        return 0;
    }
    // Room for the padded size: the position moves past the pad, and the
    // data length with it, so those bytes are sent too.
    int64_t padded = RoundUp4(n);
    if (!Reserve(m_position + padded))
        return 0;
    if (n > 0)
        std::memcpy(m_buffer + kTQMsgHeaderBytes + m_position, data, static_cast<size_t>(n));
    m_position += static_cast<int>(padded);
    m_length = m_position;
    return 1;
}

// ---- reading --------------------------------------------------------------------

// Moves the position forward; a block whose padding is missing at the end of
// the data leaves it at the end rather than past it.
void CTQMSG::Advance(int64_t n)
{
    int64_t to = static_cast<int64_t>(m_position) + n;
    m_position = static_cast<int>(std::min<int64_t>(to, m_length));
}

// A short read moves nothing and sets the error flag, which later successful reads do not clear. A
// null dest skips the value.
int CTQMSG::Read16(void* dest)
{
    if (m_length - m_position < 2) {
        m_error = 1;
        return 0;
    }
    if (dest != nullptr)
        std::memcpy(dest, m_buffer + kTQMsgHeaderBytes + m_position, 2);
    m_position += 2;
    return 1;
}

int CTQMSG::Read32(void* dest)
{
    if (m_length - m_position < 4) {
        m_error = 1;
        return 0;
    }
    if (dest != nullptr)
        std::memcpy(dest, m_buffer + kTQMsgHeaderBytes + m_position, 4);
    m_position += 4;
    return 1;
}

uint32_t CTQMSG::GetColor()
{
    if (m_error)
        return 0;
    // Separate statements fix the order of the reads; inside one expression the compiler could
    // choose it. Red ends in the low byte: 1, 2, 3 gives 0x030201.
    uint32_t r = GetU8();
    uint32_t g = GetU8();
    uint32_t b = GetU8();
    return r | g << 8 | b << 16;
}

CDXYRect CTQMSG::GetRect()
{
    // Read into locals first, because the evaluation order of constructor arguments is not fixed.
    int x = GetS32();
    int y = GetS32();
    int dx = GetS32();
    int dy = GetS32();
    return CDXYRect(x, y, dx, dy);
}

CDXYRect CTQMSG::GetRect16()
{
    int x = GetS16();
    int y = GetS16();
    int dx = GetS16();
    int dy = GetS16();
    return CDXYRect(x, y, dx, dy);
}

int CTQMSG::GetBytes(void* dest, int n)
{
    if (n < 0 || m_length - m_position < n) {
        m_error = 1;
        return 0;
    }
    if (dest != nullptr && n > 0)
        std::memcpy(dest, m_buffer + kTQMsgHeaderBytes + m_position, static_cast<size_t>(n));
    Advance(RoundUp4(n));
    return 1;
}

// Leaves out untouched if an error was already set. A length beyond the remaining data fails with
// the position just after the length word.
int CTQMSG::GetString(CTQString& out)
{
    if (m_error)
        return 0;
    // Set now, cleared only when the whole string was read.
    m_error = 1;
    uint32_t word;
    if (!Read32(&word))
        return 0;
    bool wide = (word & kWideStringBit) != 0;
    int64_t bytes = wide ? (word & ~kWideStringBit) : word;
    int64_t chars = wide ? bytes / 2 : bytes;
    if (bytes > m_length || bytes > m_length - m_position)
        return 0;
    // An overlong string that is fully present is skipped and read as empty without an error, so
    // the values behind it stay readable.
    if (bytes == 0 || bytes > kTQMsgMaxStringBytes) {
        Advance(RoundUp4(bytes));
        out.Empty();
        m_error = 0;
        return 1;
    }
    int width = wide ? TQSTR_WIDE : TQSTR_ANSI;
    int unit = wide ? 2 : 1;
    out.Empty();
    // At most 10,000 text bytes: always within the string's own limit.
    if (!out.Alloc(width, static_cast<int>((chars + 1) * unit)))
        return 0;
    char* p = out.GetBuffer(static_cast<int>(chars));
    if (p == nullptr)
        return 0;
    std::memcpy(p, m_buffer + kTQMsgHeaderBytes + m_position, static_cast<size_t>(bytes));
    // An odd wide byte count of 7 gives 3 characters and 8 bytes of room; the terminator then
    // overwrites the stray seventh byte.
    std::memset(p + chars * unit, 0, static_cast<size_t>(unit));
    Advance(RoundUp4(bytes));
    m_error = 0;
    return 1;
}

CTQString CTQMSG::GetStringValue()
{
    CTQString s;
    if (!GetString(s))
        return CTQString();
    return s;
}

// ---- copies ---------------------------------------------------------------------

CTQMSG* CTQMSG::NewCopy(int from, int extra) const
{
    // The caller owns the copy, which has its own buffer even when this message borrows one. It
    // starts at position 0 with no error set.
    int64_t bytes = static_cast<int64_t>(m_length) - from;
    int64_t total = bytes + extra;
    if (extra < 0 || total > kTQMsgMaxDataLength) {
        DebugTraceError("tqmsg: copy of code %u would hold %lld data bytes (limit %d)\n", m_code,
                        static_cast<long long>(total), kTQMsgMaxDataLength);
        return nullptr;
    }
    auto* copy = new CTQMSG(m_sinkId, m_code, static_cast<int>(total), m_keptValue);
    // Even a copy with no data gets a buffer, so null here means the allocation failed.
    if (copy->m_buffer == nullptr) {
        delete copy;
        return nullptr;
    }
    uint8_t* data = copy->m_buffer + kTQMsgHeaderBytes;
    if (bytes > 0)
        std::memcpy(data, m_buffer + kTQMsgHeaderBytes + from, static_cast<size_t>(bytes));
    if (extra > 0)
        std::memset(data + bytes, 0, static_cast<size_t>(extra));
    copy->m_stream = m_stream;
    return copy;
}

CTQMSG* CTQMSG::Clone() const
{
    return NewCopy(0, 0);
}

CTQMSG* CTQMSG::CloneExtended(int n) const
{
    return NewCopy(0, n);
}

// For a partly read message this is the unread rest: length 20 at position 12 gives 8 data bytes.
CTQMSG* CTQMSG::CloneFromPosition() const
{
    return NewCopy(m_position, 0);
}

// Sink ids are not compared, so equal records for different listeners match.
bool CTQMSG::IsEqual(const CTQMSG& other) const
{
    if (m_length != other.m_length || m_code != other.m_code)
        return false;
    if (m_length == 0)
        return true;
    return std::memcmp(GetData(), other.GetData(), static_cast<size_t>(m_length)) == 0;
}

// CTQMSG: one record of the controller protocol.
//
// Every message between the viewer and the controller, in both directions
// and over every transport, is one record. On the wire (little-endian):
//
//   offset 0  u16  sink id (the listener it is for or from)
//   offset 2  u16  message code
//   offset 4  i32  data length (bytes after this 8-byte header)
//   offset 8       the data: fields one after another, untagged
//
// Field encodings: u8 (1 byte), u16/i16 (2), u32/i32 (4), colour (3 bytes
// r, g, b, read as 0x00BBGGRR), rectangle (four i32 x, y, dx, dy), short
// rectangle (four i16), string (u32 length word, the text bytes without
// terminator, zero bytes up to a multiple of 4 of the text), byte block
// (n bytes, the position then moves to the next multiple of 4). A string's
// length word has bit 31 set for UTF-16 text, with the byte count in bits
// 0-30; clear for 8-bit text, the word being the byte count.
//
// One cursor (the position) serves reading and writing. A write puts the
// value at the position, moves past it and sets the data length to the
// position. A read checks that the whole value lies between the position
// and the data length; a read that would pass the end yields 0, leaves the
// position and sets the error flag. The flag is sticky: GetColor and
// GetString refuse to read while it is set, the other readers simply keep
// yielding 0, so a caller reads its fields in sequence and checks GetError()
// once (and before trusting a count it is about to loop over).
//
// Limits: a record's total size on the wire is at most 1,000,000 bytes
// (kTQMsgMaxTotalSize), so its data hold at most 999,992 bytes. Records
// beyond that cannot be built, wrapped or grown. Strings of more than
// 10,000 bytes are skipped and read as empty.
//
// A record either owns its buffer or borrows a received one; a borrowed
// record is read-only (every write is reported and refused).
//
// Threads: a record belongs to one thread at a time.
#pragma once

#include "tq_core/util/tqrect.h"
#include "tq_core/util/tqstring.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

static_assert(std::endian::native == std::endian::little, "the wire form is little-endian and copied as is");

constexpr int kTQMsgHeaderBytes = 8;
constexpr int kTQMsgMaxTotalSize = 1000000;
constexpr int kTQMsgMaxDataLength = kTQMsgMaxTotalSize - kTQMsgHeaderBytes;
// Strings longer than this (in bytes) are skipped and read as empty.
constexpr int kTQMsgMaxStringBytes = 10000;

// Cutting a received byte stream into records: what the bytes at the front
// of a receive buffer hold.
enum TQRecordCutKind : int {
    TQ_CUT_NEED_MORE = 0, // the header or the data are not all there yet
    TQ_CUT_RECORD = 1,    // a whole record starts the bytes
    TQ_CUT_BAD = -1,      // a data length no record can have: the stream cannot be cut further
};
struct TQRecordCut {
    TQRecordCutKind kind = TQ_CUT_NEED_MORE;
    int64_t dataLength = 0; // as the header gives it, once a header is there
    size_t total = 0;       // header + data bytes of a whole record
};
// The record at offset `at` of a buffer holding `fill` bytes (nothing
// there when at >= fill). A data length below 0 or above maxDataLength
// (kTQMsgMaxDataLength, or less where the reader's buffer is smaller) is
// TQ_CUT_BAD, even before the data are there.
TQRecordCut CutTQRecord(const uint8_t* buffer, size_t at, size_t fill, int64_t maxDataLength);

class CTQMSG {
public:
    // An owned record with room for `initialLength` data bytes (filled with
    // 0xFF), data length = initialLength, position 0. Senders pass 0 and
    // append fields. A length outside 0..kTQMsgMaxDataLength gives a record
    // without buffer and data length 0. `keptValue` is stored for the
    // record's owner (GetKeptValue); reports are built as (0, code, 0, 1).
    CTQMSG(uint16_t sinkId, uint16_t code, int initialLength = 0, int keptValue = 0);

    // Borrows a received record (header + data, contiguous) without copying;
    // `received` is every byte available there. A header whose length is
    // negative, above kTQMsgMaxDataLength or beyond the bytes available
    // gives an empty record: sink id and code 0xFFFF, data length 0, no
    // buffer. The buffer must outlive the record.
    explicit CTQMSG(std::span<uint8_t> received);

    CTQMSG(const CTQMSG&) = delete;
    CTQMSG& operator=(const CTQMSG&) = delete;
    virtual ~CTQMSG();

    // ---- header -----------------------------------------------------------
    uint16_t GetFirstWord() const { return m_sinkId; }
    uint16_t GetCode() const { return m_code; }
    int GetLength() const { return m_length; }
    int GetTotalSize() const { return m_length + kTQMsgHeaderBytes; }
    // Sets the sink id in the record and its buffer's header; nothing
    // happens when the record has no buffer.
    void SetFirstWord(uint16_t sinkId);

    // ---- buffers and cursor ----------------------------------------------
    // Header + data for sending (GetTotalSize bytes), header brought up to
    // date first. A record without buffer yields its 8 header bytes alone.
    const uint8_t* GetBuffer();
    // The data (null without buffer).
    const uint8_t* GetData() const { return m_buffer ? m_buffer + kTQMsgHeaderBytes : nullptr; }
    // The data at the position; GetRemaining() bytes may be read there.
    const uint8_t* GetReadPointer() const { return m_buffer ? m_buffer + kTQMsgHeaderBytes + m_position : nullptr; }
    int GetPosition() const { return m_position; }
    int GetRemaining() const { return m_length - m_position; }
    void Rewind() { m_position = 0; }
    // Bytes allocated, header included (0 without buffer).
    int GetCapacity() const { return m_capacity; }
    bool IsOwned() const { return m_owns != 0; }

    // ---- flags ------------------------------------------------------------
    // Set by a failed read; never cleared.
    int GetError() const { return m_error; }
    // 1 when the record arrived over a relayed stream (set by the stream
    // pool before delivery).
    int GetStreamFlag() const { return m_stream; }
    void SetStreamFlag(int stream) { m_stream = stream; }
    int GetKeptValue() const { return m_keptValue; }

    // ---- writing (1 on success; 0 when refused: borrowed record, data
    // ---- beyond kTQMsgMaxDataLength, memory exhausted) ---------------------
    int PutByte(uint8_t value) { return PutFixed(&value, 1); }
    int PutU16(uint16_t value) { return PutFixed(&value, 2); }
    int PutU32(uint32_t value) { return PutFixed(&value, 4); }
    // Length word, the text in the string's own width, zero padding.
    int PutString(const CTQString& text);
    // n bytes; the position then moves by n rounded up to 4 (pad bytes are
    // not written: they hold 0xFF in fresh space).
    int PutBytes(const void* data, int n);

    // ---- reading ----------------------------------------------------------
    uint8_t GetU8()
    {
        uint8_t v = 0;
        GetFixed(&v, 1);
        return v;
    }
    uint16_t GetU16()
    {
        uint16_t v = 0;
        GetFixed(&v, 2);
        return v;
    }
    int16_t GetS16() { return static_cast<int16_t>(GetU16()); }
    int32_t GetS32() { return static_cast<int32_t>(GetU32()); }
    uint32_t GetU32()
    {
        uint32_t v = 0;
        GetFixed(&v, 4);
        return v;
    }
    // Copy 2 or 4 raw bytes to `dest`, or skip them when dest is null.
    int Read16(void* dest);
    int Read32(void* dest);
    // r | g << 8 | b << 16; 0 without reading when the error flag is set.
    uint32_t GetColor();
    // Four i32 x, y, dx, dy.
    CDXYRect GetRect();
    // Four i16 x, y, dx, dy, sign-extended.
    CDXYRect GetRect16();
    // Copies n bytes (skips them for a null dest) and moves the position by
    // n rounded up to 4, never past the data length.
    int GetBytes(void* dest, int n);
    // 1 with the string read (a string above kTQMsgMaxStringBytes is
    // skipped and gives an empty string of unchanged width); 0 with the
    // string untouched when the flag was set or the text is not all there.
    int GetString(CTQString& out);
    // The same by value; an empty UTF-16 string when nothing could be read.
    CTQString GetStringValue();

    // ---- copies (new owned records, position 0; the caller deletes them) --
    CTQMSG* Clone() const;
    // Data followed by n zero bytes; null when that passes the limit.
    CTQMSG* CloneExtended(int n) const;
    // The data from the position to the end.
    CTQMSG* CloneFromPosition() const;
    // Same code, data length and data bytes (the sink id is not compared).
    bool IsEqual(const CTQMSG& other) const;

private:
    // Hot paths: one compare each; everything else goes the slow way.
    int PutFixed(const void* value, int size)
    {
        if (m_position > m_writeLimit - size)
            return PutSlow(value, size);
        std::memcpy(m_buffer + kTQMsgHeaderBytes + m_position, value, static_cast<size_t>(size));
        m_position += size;
        m_length = m_position;
        return 1;
    }
    void GetFixed(void* value, int size)
    {
        if (m_length - m_position < size) {
            m_error = 1;
            return;
        }
        std::memcpy(value, m_buffer + kTQMsgHeaderBytes + m_position, static_cast<size_t>(size));
        m_position += size;
    }
    int PutSlow(const void* value, int size);
    // Makes room for data up to `dataEnd` bytes; 0 when refused.
    int Reserve(int64_t dataEnd);
    int Grow(int64_t dataEnd);
    void Advance(int64_t n);
    // A new owned record holding the data from `from` on plus `extra` zero
    // bytes; null beyond the limit.
    CTQMSG* NewCopy(int from, int extra) const;

    uint16_t m_sinkId;
    uint16_t m_code;
    int32_t m_length;                        // data bytes
    uint8_t* m_buffer;                       // header + data
    int m_capacity;                          // bytes of m_buffer, header included
    int m_position;                          // the cursor, an offset into the data; <= m_length
    int m_owns;                              // 1: allocated here and freed here
    int m_error;                             // sticky read error
    int m_stream;                            // arrived over a relayed stream
    int m_keptValue;                         // last constructor argument, for the owner
    int m_writeLimit;                        // data bytes writable without growing (0 when borrowed)
    uint8_t m_bareHeader[kTQMsgHeaderBytes]; // GetBuffer of a record without buffer
};

/*
 * Turns a palette-indexed, run-length coded image held in memory into 32-bit pixels in a buffer
 * the caller owns. DecodeECF checks the header, the stride and the palette size before it touches
 * that buffer, then loops: NibbleReader supplies a 4-bit code and its operands, and Decoder turns
 * them into pixels while it keeps the write position and the base index. Read faults show up as a
 * sticky flag, which has to be tested before an operand is used. Write faults come back as false
 * and end the loop.
 */
#include "tq_graphics/ecf.h"

#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"

#include <vector>

namespace {

// Report lines of the decoder's checks; the controller's report texts name
// them, so they stay fixed.
constexpr int kLineRunPastEnd = 795;
constexpr int kLineRunIndex = 816;
constexpr int kLineLiteralPastEnd = 855;
constexpr int kLineLiteralIndex = 891;
constexpr int kLineEndColumn = 919;
constexpr int kLineEndRow = 920;

// The code stream as 4-bit units, high half of each byte first. Reading
// past the last byte sets the sticky `failed` flag and yields 0.
class NibbleReader {
public:
    NibbleReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    // The position moves on only after the low half, so the bytes 3A 5C come out as 3, A, 5, C,
    // and m_pos is still 0 between the 3 and the A.
    unsigned Nibble()
    {
        if (m_pos >= m_size) {
            m_failed = true;
            return 0;
        }
        unsigned value;
        if (m_low) {
            value = m_data[m_pos] & 0xF;
            ++m_pos;
        } else {
            value = m_data[m_pos] >> 4;
        }
        m_low = !m_low;
        return value;
    }
    // Consecutive units, the first as the high bits: at a byte boundary an
    // 8-bit read is the next byte, and a 12-bit read in mid-byte is the low
    // half followed by the whole next byte.
    unsigned Bits8()
    {
        // The first half needs its own statement: the operands of | have no fixed evaluation
        // order, so two calls in one expression could swap the halves.
        unsigned high = Nibble();
        return (high << 4) | Nibble();
    }
    unsigned Bits12()
    {
        // Units 1, 2, 3 give 0x12 and then 0x123, so the result lies in 0..4095.
        unsigned high = Bits8();
        return (high << 4) | Nibble();
    }
    bool Failed() const { return m_failed; }
    size_t Position() const { return m_pos; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_low = false;
    bool m_failed = false;
};

// Keeps the write position as a row pointer plus a column, with m_column in 0..m_width-1 and m_row
// in 0..m_height. The width must be at least 1, because Put looks for the row end by equality
// after the increment. The palette is borrowed and has to outlive the object.
class Decoder {
public:
    Decoder(uint32_t* dest, int stride, int width, int height, const uint32_t* palette, unsigned paletteCount)
        : m_out(dest), m_stride(stride), m_width(width), m_height(height), m_palette(palette), m_count(paletteCount)
    {}

    bool Full() const { return m_row >= m_height; }

    // One pixel; false when the image is already complete.
    bool Put(uint32_t pixel)
    {
        if (Full())
            return false;
        m_out[m_column] = pixel;
        // A row end advances by the stride, not the width, so padding pixels stay untouched. With
        // width 3 and stride 4, the fourth pixel lands at dest[4].
        if (++m_column == m_width) {
            m_out += m_stride;
            m_column = 0;
            ++m_row;
        }
        return true;
    }

    // A run may cross row ends, since Put does the wrapping. A count of 0 writes nothing, but the
    // checks for a full image and for the index still apply to it.
    bool Run(unsigned count, unsigned index)
    {
        if (Full()) {
            DebugTraceError("ECF: run of %u after the last row (height %d)\n", count, m_height);
            ReportAssert("ecf", kLineRunPastEnd, 1);
            return false;
        }
        if (index >= m_count) {
            DebugTraceError("ECF: run index %u, palette holds %u\n", index, m_count);
            ReportAssert("ecf", kLineRunIndex, 1);
            return false;
        }
        // A run that is too long fills what is left before it fails: with 2 pixels free, a run of
        // 5 writes both and stops at i = 2.
        for (unsigned i = 0; i < count; ++i) {
            if (!Put(m_palette[index])) {
                DebugTraceError("ECF: run of %u passes the image end after %u pixels\n", count, i);
                ReportAssert("ecf", kLineRunPastEnd, 1);
                return false;
            }
        }
        return true;
    }

    bool Literal(unsigned offset)
    {
        // Base 0x120 with offset 5 selects entry 0x125 (293). The mask only keeps the sum within
        // 16 bits; the comparison with m_count is what bounds the palette access.
        unsigned index = (m_base + offset) & 0xFFFF;
        if (Full()) {
            DebugTraceError("ECF: literal after the last row (height %d)\n", m_height);
            ReportAssert("ecf", kLineLiteralPastEnd, 1);
            return false;
        }
        if (index >= m_count) {
            DebugTraceError("ECF: literal index %u (base %u), palette holds %u\n", index, m_base, m_count);
            ReportAssert("ecf", kLineLiteralIndex, 1);
            return false;
        }
        // The result needs no test, because Full() was checked above and nothing has moved the row
        // since.
        Put(m_palette[index]);
        return true;
    }

    // A literal code met when the image is complete fails even when its
    // list is empty.
    bool LiteralCode()
    {
        if (!Full())
            return true;
        DebugTraceError("ECF: literal code after the last row (height %d)\n", m_height);
        ReportAssert("ecf", kLineLiteralPastEnd, 1);
        return false;
    }

    // The base stays in force for all later literals until the next base code. It is not compared
    // with the palette here; a base that is too high fails only when a literal uses it.
    void SetBase(unsigned base) { m_base = base & 0xFFFF; }

    // Only reports a mismatch. DecodeECF returns true after it either way, and pixels that were
    // not reached keep what dest held before.
    void Finish() const
    {
        if (m_column != 0) {
            DebugTraceError("ECF: end code at column %d of %d\n", m_column, m_width);
            ReportAssert("ecf", kLineEndColumn, 1);
        }
        if (m_row != m_height) {
            DebugTraceError("ECF: end code after %d rows, expected %d\n", m_row, m_height);
            ReportAssert("ecf", kLineEndRow, 1);
        }
    }

private:
    uint32_t* m_out;
    int m_stride;
    int m_width;
    int m_height;
    const uint32_t* m_palette;
    unsigned m_count;
    unsigned m_base = 0;
    int m_column = 0;
    int m_row = 0;
};

// Reads n literals of `bits` bits each (4 or 8).
bool Literals(Decoder& decoder, NibbleReader& reader, unsigned n, int bits)
{
    if (!decoder.LiteralCode())
        return false;
    for (unsigned i = 0; i < n; ++i) {
        unsigned offset = bits == 4 ? reader.Nibble() : reader.Bits8();
        // Tested for each literal, because a read past the end yields 0, which would otherwise be
        // drawn as offset 0 from the base.
        if (reader.Failed())
            return false;
        if (!decoder.Literal(offset))
            return false;
    }
    return true;
}

} // namespace

bool ReadECFHeader(const uint8_t* data, size_t size, int& width, int& height)
{
    width = 0;
    height = 0;
    if (data == nullptr || size < kECFHeaderBytes)
        return false;
    // Low byte first: the bytes 40 01 give a width of 320. Locals hold the sides so that the
    // outputs stay 0 unless both pass.
    int w = tqbytes::GetLE16(data);
    int h = tqbytes::GetLE16(data + 2);
    if (w < 1 || w > kMaxECFSide || h < 1 || h > kMaxECFSide)
        return false;
    width = w;
    height = h;
    return true;
}

bool DecodeECF(uint32_t* dest, int stride, const uint8_t* data, size_t size)
{
    int width = 0;
    int height = 0;
    if (dest == nullptr || !ReadECFHeader(data, size, width, height)) {
        DebugTraceError("ECF: header refused (%zu bytes)\n", size);
        return false;
    }
    // A smaller stride would make rows overlap. This also refuses zero and negative strides, so
    // bottom-up destinations are not supported.
    if (stride < width) {
        DebugTraceError("ECF: destination stride %d below width %d\n", stride, width);
        return false;
    }

    const unsigned count = tqbytes::GetLE16(data + 6);
    const size_t paletteBytes = static_cast<size_t>(count) * 4;
    // The subtraction cannot wrap, since ReadECFHeader has refused data shorter than the header. A
    // count of 256 needs 1024 bytes here, so at least 1032 in all.
    if (paletteBytes > size - kECFHeaderBytes) {
        DebugTraceError("ECF: palette of %u entries needs %zu bytes, %zu remain\n", count, paletteBytes,
                        size - kECFHeaderBytes);
        return false;
    }
    // Decoder points into this vector, so it must not be resized while decoding. With a count of
    // 0, every run and literal fails its index check.
    std::vector<uint32_t> palette(count);
    for (unsigned i = 0; i < count; ++i)
        palette[i] = tqbytes::GetLE32(data + kECFHeaderBytes + 4 * static_cast<size_t>(i));

    const size_t streamStart = kECFHeaderBytes + paletteBytes;
    NibbleReader reader(data + streamStart, size - streamStart);
    Decoder decoder(dest, stride, width, height, palette.data(), count);

    for (;;) {
        const unsigned code = reader.Nibble();
        // Has to come before the switch: the 0 returned past the end would be taken for code 0, a
        // run.
        if (reader.Failed())
            break;
        bool ok = true;
        unsigned n = 0;
        unsigned index = 0;
        // Codes 0 to 4 are runs that differ in the widths of count and index, 5 to 11 are literal
        // lists, 12 to 14 set the base and 15 ends the image. The units 0 5 3 draw five pixels of
        // entry 3; 3 1 4 2 draw twenty (0x14) of entry 2.
        switch (code) {
        case 0:
            n = reader.Nibble();
            index = reader.Nibble();
            ok = !reader.Failed() && decoder.Run(n, index);
            break;
        case 1:
            n = reader.Nibble();
            index = reader.Bits8();
            ok = !reader.Failed() && decoder.Run(n, index);
            break;
        case 2:
            n = reader.Nibble();
            index = reader.Bits12();
            ok = !reader.Failed() && decoder.Run(n, index);
            break;
        case 3:
            n = reader.Bits8();
            index = reader.Nibble();
            ok = !reader.Failed() && decoder.Run(n, index);
            break;
        case 4:
            n = reader.Bits8();
            index = reader.Bits12();
            ok = !reader.Failed() && decoder.Run(n, index);
            break;
        case 5:
            ok = Literals(decoder, reader, 1, 4);
            break;
        case 6:
            ok = Literals(decoder, reader, 2, 4);
            break;
        case 7:
            ok = Literals(decoder, reader, 1, 8);
            break;
        case 8:
            ok = Literals(decoder, reader, 2, 8);
            break;
        case 9:
            n = reader.Nibble();
            ok = !reader.Failed() && Literals(decoder, reader, n, 4);
            break;
        case 10:
            n = reader.Nibble();
            ok = !reader.Failed() && Literals(decoder, reader, n, 8);
            break;
        case 11:
            n = reader.Bits8();
            ok = !reader.Failed() && Literals(decoder, reader, n, 8);
            break;
        case 12:
            decoder.SetBase(0);
            break;
        case 13:
            // A cut-off operand may store a wrong base, but the check on the next line ends
            // decoding before a literal can use it.
            decoder.SetBase(reader.Bits8());
            ok = !reader.Failed();
            break;
        case 14:
            decoder.SetBase(reader.Bits12());
            ok = !reader.Failed();
            break;
        default: // 15: end of image
            decoder.Finish();
            // Whatever follows the end code is not looked at, so an unused low half or trailing
            // bytes do no harm.
            return true;
        }
        if (!ok)
            return false;
    }
    // Reached only when the code itself could not be read; a stream cut inside an operand returns
    // false from the loop without this trace.
    DebugTraceError("ECF: code stream of %zu bytes ends without an end code\n", size - streamStart);
    return false;
}

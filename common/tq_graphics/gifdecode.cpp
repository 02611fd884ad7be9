#include "tq_graphics/gifdecode.h"

#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/dibdc32.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace {

// GIF data: reads never go past the end. A read that runs out marks the
// reader as overrun; the parser then stops instead of using bytes that were
// never there.
class CGifReader {
public:
    CGifReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool AtEnd() const { return m_pos >= m_size; }
    bool Overrun() const { return m_overrun; }
    size_t Position() const { return m_pos; }
    // Back to a position read before (never past the end).
    void Seek(size_t pos)
    {
        m_pos = std::min(pos, m_size);
        m_overrun = false;
    }

    uint8_t Byte()
    {
        if (m_pos >= m_size) {
            m_overrun = true;
            return 0;
        }
        return m_data[m_pos++];
    }

    bool Skip(size_t n)
    {
        if (n > m_size - m_pos) {
            m_overrun = true;
            m_pos = m_size;
            return false;
        }
        m_pos += n;
        return true;
    }

    bool Block(uint8_t* dest, size_t n)
    {
        if (n > m_size - m_pos) {
            m_overrun = true;
            m_pos = m_size;
            return false;
        }
        std::memcpy(dest, m_data + m_pos, n);
        m_pos += n;
        return true;
    }

    // Skips data sub-blocks (a size byte, that many bytes) up to the empty
    // one that ends them.
    void SkipSubBlocks()
    {
        for (;;) {
            uint8_t n = Byte();
            if (n == 0 || m_overrun) {
                return;
            }
            if (n > m_size - m_pos) {
                m_overrun = true;
                m_pos = m_size;
                return;
            }
            m_pos += n;
        }
    }

    // Appends the bytes of the data sub-blocks to `out`. A stream cut short
    // keeps the bytes that are there.
    void GatherSubBlocks(std::vector<uint8_t>& out)
    {
        for (;;) {
            uint8_t n = Byte();
            if (n == 0 || m_overrun) {
                return;
            }
            size_t take = std::min<size_t>(n, m_size - m_pos);
            out.insert(out.end(), m_data + m_pos, m_data + m_pos + take);
            m_pos += take;
            if (take < n) {
                m_overrun = true;
                return;
            }
        }
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_overrun = false;
};

// Reads `count` entries of r, g, b into 0x00BBGGRR colours.
bool ReadPalette(CGifReader& reader, uint32_t* palette, int count)
{
    uint8_t rgb[256 * 3];
    if (!reader.Block(rgb, size_t(count) * 3)) {
        return false;
    }
    for (int i = 0; i < count; i++) {
        palette[i] = uint32_t(rgb[i * 3 + 2]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3];
    }
    return true;
}

// Places decoded pixels: row after row, or in the four passes of an
// interlaced image (every 8th row from 0, every 8th from 4, every 4th from 2,
// every 2nd from 1). Pixels beyond the last row are dropped.
class CGifPixelWriter {
public:
    CGifPixelWriter(uint8_t* out, int stride, int width, int height, bool interlaced)
        : m_out(out), m_stride(stride), m_width(width), m_height(height), m_interlaced(interlaced),
          m_done(width <= 0 || height <= 0)
    {}

    bool IsDone() const { return m_done; }

    void Put(const uint8_t* s, int n)
    {
        while (n > 0 && !m_done) {
            int k = std::min(n, m_width - m_x);
            std::memcpy(m_out + ptrdiff_t(m_row) * m_stride + m_x, s, size_t(k));
            m_x += k;
            s += k;
            n -= k;
            if (m_x == m_width) {
                NextRow();
            }
        }
    }

private:
    void NextRow()
    {
        static const int kStart[4] = {0, 4, 2, 1};
        static const int kStep[4] = {8, 8, 4, 2};
        m_x = 0;
        m_row += m_interlaced ? kStep[m_pass] : 1;
        while (m_row >= m_height) {
            if (!m_interlaced || ++m_pass >= 4) {
                m_done = true;
                return;
            }
            m_row = kStart[m_pass];
        }
    }

    uint8_t* m_out;
    int m_stride;
    int m_width;
    int m_height;
    bool m_interlaced;
    bool m_done;
    int m_pass = 0;
    int m_row = 0;
    int m_x = 0;
};

} // namespace

int DecodeGIFLZW(const uint8_t* data, size_t size, uint8_t* out, int minCodeSize, int stride, int width, int height,
                 bool interlaced)
{
    // Sizes below 2 do not occur (a 1-bit image still uses 2) and sizes above
    // 8 would address more colours than a palette holds.
    if (minCodeSize < 2 || minCodeSize > 8 || (data == nullptr && size > 0) || out == nullptr) {
        DebugTraceError("GIF: minimum code size %d (expected 2..8)\n", minCodeSize);
        return 0;
    }
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    const int firstFree = clearCode + 2;

    uint16_t prefix[kGifMaxCodes];
    uint8_t suffix[kGifMaxCodes];
    uint8_t stack[kGifMaxString];
    for (int i = 0; i < clearCode; i++) {
        prefix[i] = 0;
        suffix[i] = static_cast<uint8_t>(i);
    }

    CGifPixelWriter writer(out, stride, width, height, interlaced);
    int codeWidth = minCodeSize + 1;
    int nextFree = firstFree;
    int previous = -1; // no previous code: nothing to add to the table
    uint8_t firstByte = 0;
    uint32_t bits = 0;
    int bitCount = 0;
    size_t pos = 0;
    int64_t consumed = 0;

    while (!writer.IsDone()) {
        // Codes are packed least-significant bit first.
        while (bitCount < codeWidth) {
            if (pos >= size) {
                goto finished; // the data ended without an end code
            }
            bits |= uint32_t(data[pos++]) << bitCount;
            bitCount += 8;
        }
        int code = static_cast<int>(bits & ((1u << codeWidth) - 1));
        bits >>= codeWidth;
        bitCount -= codeWidth;
        consumed += codeWidth;

        if (code == endCode) {
            break;
        }
        if (code == clearCode) {
            codeWidth = minCodeSize + 1;
            nextFree = firstFree;
            previous = -1;
            continue;
        }

        int sp = kGifMaxString;
        int cur = code;
        if (code >= nextFree) {
            // Only the code about to be added may be used before it exists
            // (previous string + its own first byte); anything else means the
            // rest of the stream is damaged.
            if (code > nextFree || previous < 0) {
                DebugTraceError("GIF: code %d with next free code %d\n", code, nextFree);
                break;
            }
            stack[--sp] = firstByte;
            cur = previous;
        }
        while (cur >= firstFree) {
            if (sp == 0) {
                DebugTraceError("GIF: string longer than %d bytes\n", kGifMaxString);
                return 0;
            }
            stack[--sp] = suffix[cur];
            cur = prefix[cur];
        }
        if (sp == 0) {
            DebugTraceError("GIF: string longer than %d bytes\n", kGifMaxString);
            return 0;
        }
        stack[--sp] = static_cast<uint8_t>(cur);
        firstByte = stack[sp];

        // A full table stays as it is until the next clear code; encoders
        // may keep sending 12-bit codes against it.
        if (previous >= 0 && nextFree < kGifMaxCodes) {
            prefix[nextFree] = static_cast<uint16_t>(previous);
            suffix[nextFree] = firstByte;
            nextFree++;
            if (nextFree == (1 << codeWidth) && codeWidth < 12) {
                codeWidth++;
            }
        }
        previous = code;
        writer.Put(stack + sp, kGifMaxString - sp);
    }
finished:
    if (consumed <= 0) {
        DebugTraceError("GIF: no code in %zu bytes of image data\n", size);
        return 0;
    }
    return static_cast<int>(std::min<int64_t>(consumed, INT_MAX));
}

CGIFDecoder::CGIFDecoder(int width, int height, int bits) : m_width(width), m_height(height), m_bits(bits), m_stride(0)
{
    std::memset(m_palette, 0, sizeof(m_palette));
    if (width < 1 || width > kMaxDibSide || height < 1 || height > kMaxDibSide) {
        return;
    }
    m_stride = (width + 3) / 4 * 4;
    size_t bytes = size_t(m_stride) * size_t(height);
    m_indices.reset(new (std::nothrow) uint8_t[bytes]());
    if (!m_indices) {
        DebugTraceError("GIF: cannot allocate %zu bytes for %d x %d\n", bytes, width, height);
    }
}

CGIFDecoder::~CGIFDecoder() = default;

int CGIFDecoder::Decode(const uint8_t* data, size_t size, int minCodeSize, bool interlaced)
{
    if (!IsValid()) {
        return 0;
    }
    return DecodeGIFLZW(data, size, m_indices.get(), minCodeSize, m_stride, m_width, m_height, interlaced);
}

void CGIFDecoder::WidenToStride(bool alpha)
{
    if (!IsValid()) {
        return;
    }
    uint8_t fill = (alpha && m_transparent > 0) ? static_cast<uint8_t>(m_transparent) : 0;
    if (m_stride > m_width) {
        for (int y = 0; y < m_height; y++) {
            std::memset(m_indices.get() + ptrdiff_t(y) * m_stride + m_width, fill, size_t(m_stride - m_width));
        }
    }
    m_width = m_stride;
}

namespace {

struct GifControl {
    bool present = false;
    uint8_t packed = 0;
    uint8_t transparent = 0;
};

// Where the last image of the file starts (just after its ','), and the
// graphic control block in force for it.
struct GifLastImage {
    bool found = false;
    size_t position = 0;
    GifControl control;
};

// Walks the blocks after the header without decoding anything. Only the last
// image is the result, so only it is decoded: a file of many images that
// each declare thousands of pixels then costs what its last image costs,
// never the sum of them all.
GifLastImage FindLastImage(CGifReader& reader, int globalBits)
{
    GifLastImage last;
    GifControl control;
    while (!reader.AtEnd()) {
        uint8_t b = reader.Byte();
        if (b == '!') {
            uint8_t label = reader.Byte();
            if (label == 0xF9) {
                // Graphic control: size, packed, delay (2), transparent index.
                uint8_t block[255];
                uint8_t n = reader.Byte();
                if (!reader.Block(block, n)) {
                    break;
                }
                if (n >= 4) {
                    control.present = true;
                    control.packed = block[0];
                    control.transparent = block[3];
                }
            }
            reader.SkipSubBlocks();
        } else if (b == ',') {
            last.found = true;
            last.position = reader.Position();
            last.control = control;
            control = GifControl();
            // Descriptor, local colour table, minimum code size, data.
            uint8_t d[9];
            if (!reader.Block(d, sizeof(d))) {
                break;
            }
            int bits = (d[8] & 0x80) ? (d[8] & 7) + 1 : globalBits;
            if ((d[8] & 0x80) && !reader.Skip(size_t(3) << bits)) {
                break;
            }
            reader.Byte();
            reader.SkipSubBlocks();
        } else if (b == ';') {
            break;
        }
    }
    return last;
}

// Reads one image (after its ',') and decodes it. Null when it cannot be
// used; the reader is then past the image's data either way.
std::unique_ptr<CGIFDecoder> ReadImage(CGifReader& reader, const uint32_t* global, int globalBits,
                                       const GifControl& control, bool alpha)
{
    uint8_t d[9];
    if (!reader.Block(d, sizeof(d))) {
        DebugTraceError("GIF: image descriptor cut short\n");
        return nullptr;
    }
    int width = tqbytes::GetLE16(d + 4);
    int height = tqbytes::GetLE16(d + 6);
    uint8_t packed = d[8];
    bool local = (packed & 0x80) != 0;
    int bits = local ? (packed & 7) + 1 : globalBits;
    if (width < 1 || width >= kGifReportSide) {
        DebugTraceError("GIF: image width %d\n", width);
        ReportAssert("gifdecode", 956, 1);
    }
    if (height < 1 || height >= kGifReportSide) {
        DebugTraceError("GIF: image height %d\n", height);
        ReportAssert("gifdecode", 957, 1);
    }

    uint32_t palette[256] = {};
    if (local) {
        if (!ReadPalette(reader, palette, 1 << bits)) {
            DebugTraceError("GIF: local colour table cut short\n");
            return nullptr;
        }
    } else {
        std::memcpy(palette, global, sizeof(uint32_t) << bits);
    }
    int transparent = (control.present && (control.packed & 1)) ? control.transparent : -1;
    if (alpha && transparent >= 0 && transparent < (1 << bits)) {
        palette[transparent] = 0;
    }

    int minCodeSize = reader.Byte();
    std::vector<uint8_t> codes;
    reader.GatherSubBlocks(codes);
    if (width < 1 || width > kMaxDibSide || height < 1 || height > kMaxDibSide) {
        return nullptr;
    }
    if (codes.empty()) {
        DebugTraceError("GIF: image of %d x %d without data\n", width, height);
        return nullptr;
    }
    // Refused before the image is allocated: a stream that cannot decode
    // costs nothing of its declared size.
    if (minCodeSize < 2 || minCodeSize > 8) {
        DebugTraceError("GIF: minimum code size %d (expected 2..8)\n", minCodeSize);
        return nullptr;
    }

    std::unique_ptr<CGIFDecoder> image(new (std::nothrow) CGIFDecoder(width, height, bits));
    if (!image || !image->IsValid()) {
        return nullptr;
    }
    std::memcpy(image->GetPalette(), palette, sizeof(palette));
    image->SetTransparent(transparent);
    if (image->Decode(codes.data(), codes.size(), minCodeSize, (packed & 0x40) != 0) == 0) {
        return nullptr;
    }
    return image;
}

} // namespace

std::unique_ptr<CGIFDecoder> ParseGIF(const uint8_t* data, size_t size, bool alpha)
{
    if (data == nullptr) {
        return nullptr;
    }
    CGifReader reader(data, size);
    uint8_t signature[6];
    if (!reader.Block(signature, sizeof(signature)) || signature[0] != 'G' || signature[1] != 'I') {
        DebugTraceError("GIF: not a GIF signature (%zu bytes)\n", size);
        return nullptr;
    }
    uint8_t screen[7];
    if (!reader.Block(screen, sizeof(screen))) {
        DebugTraceError("GIF: screen descriptor cut short\n");
        return nullptr;
    }
    int globalBits = (screen[4] & 7) + 1;
    uint32_t global[256] = {};
    if (screen[4] & 0x80) {
        if (!ReadPalette(reader, global, 1 << globalBits)) {
            DebugTraceError("GIF: global colour table cut short\n");
            return nullptr;
        }
    } else {
        for (uint32_t i = 0; i < 256; i++) {
            global[i] = i << 16 | i << 8 | i;
        }
    }

    GifLastImage last = FindLastImage(reader, globalBits);
    if (!last.found) {
        return nullptr;
    }
    reader.Seek(last.position);
    std::unique_ptr<CGIFDecoder> image = ReadImage(reader, global, globalBits, last.control, alpha);
    if (image) {
        image->WidenToStride(alpha);
    }
    return image;
}

CTQDibDC* GIFToDIB(const uint8_t* data, size_t size, int alpha)
{
    std::unique_ptr<CGIFDecoder> gif = ParseGIF(data, size, alpha != 0);
    if (!gif) {
        return nullptr;
    }
    int width = gif->GetWidth();
    int height = gif->GetHeight();
    CTQDibDC* dib;
    if (alpha) {
        CAlphaDIB* alphaDib = new (std::nothrow) CAlphaDIB(width, height);
        if (alphaDib != nullptr) {
            alphaDib->SetAlphaFlags(1);
        }
        dib = alphaDib;
    } else {
        dib = new (std::nothrow) CTQDibDC(width, height);
    }
    if (dib == nullptr || !dib->IsValid()) {
        delete dib;
        return nullptr;
    }

    uint32_t colours[256];
    const uint32_t* palette = gif->GetPalette();
    int transparent = gif->GetTransparent();
    for (int i = 0; i < 256; i++) {
        if (!alpha) {
            colours[i] = palette[i];
        } else if (i == transparent) {
            colours[i] = 0;
        } else {
            colours[i] = palette[i] | 0xFF000000u;
        }
    }
    const uint8_t* src = gif->GetIndices();
    for (int y = 0; y < height; y++) {
        uint32_t* dst = dib->GetBits() + ptrdiff_t(y) * dib->GetStride();
        const uint8_t* row = src + ptrdiff_t(y) * width;
        for (int x = 0; x < width; x++) {
            dst[x] = colours[row[x]];
        }
    }
    return dib;
}

CDIBDC32* LoadGIF(const uint8_t* data, size_t size)
{
    return NewStoredImage(GIFToDIB(data, size, 1));
}

CRGBBuf::CRGBBuf(int width, int height, int bytesPerPixel)
    : m_bytesPerPixel(bytesPerPixel), m_width(width), m_stride(0), m_height(height)
{
    if (width < 1 || width > kMaxDibSide || height < 1 || height > kMaxDibSide ||
        (bytesPerPixel != 1 && bytesPerPixel != 3 && bytesPerPixel != 4)) {
        DebugTraceError("CRGBBuf: %d x %d, %d bytes a pixel refused\n", width, height, bytesPerPixel);
        return;
    }
    m_stride = (width + 3) / 4 * 4;
    size_t bytes = size_t(m_stride) * size_t(height) * size_t(bytesPerPixel);
    m_pixels.reset(new (std::nothrow) uint8_t[bytes]());
    if (!m_pixels) {
        DebugTraceError("CRGBBuf: cannot allocate %zu bytes\n", bytes);
    }
}

CRGBBuf::~CRGBBuf() = default;

uint8_t* CRGBBuf::GetPixelPtr(int x, int y) const
{
    if (!m_pixels) {
        return nullptr;
    }
    return m_pixels.get() + (ptrdiff_t(x) + ptrdiff_t(y) * m_stride) * m_bytesPerPixel;
}

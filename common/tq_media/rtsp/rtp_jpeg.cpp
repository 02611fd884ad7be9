/*
 * Builds the JPEG marker segments that a decoder expects in front of bare scan data. The
 * quantisation tables come either from a quality value, by scaling the two constant tables, or
 * from bytes the sender supplied; both routes end in the writer that takes 16-bit entries. The
 * writer moves one pointer through the caller's buffer, and each Put helper returns the position
 * behind what it wrote. Nothing here checks the size of that buffer, and no state is kept between
 * calls.
 */
#include "tq_media/rtsp/rtp_jpeg.h"

#include <algorithm>
#include <cstring>

namespace {

// The example tables of the JPEG standard (Annex K, K.1 and K.2), in zig-zag
// order, as RFC 2435 scales them for Q below 128.
constexpr uint8_t kLumaQuantizer[64] = {
    16, 11,  12, 14, 12, 10, 16,  14,  13,  14, 18, 17,  16,  19,  24,  40,  26, 24,  22,  22, 24, 49,
    35, 37,  29, 40, 58, 51, 61,  60,  57,  51, 56, 55,  64,  72,  92,  78,  64, 68,  87,  69, 55, 56,
    80, 109, 81, 87, 95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99,
};
constexpr uint8_t kChromaQuantizer[64] = {
    17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

// The standard Huffman tables (Annex K.3): code counts per length 1-16,
// then the symbols.
constexpr uint8_t kLumaDcCodes[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kLumaDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kChromaDcCodes[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kChromaDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kLumaAcCodes[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t kLumaAcSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};
constexpr uint8_t kChromaAcCodes[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kChromaAcSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};

// Big-endian, as JPEG stores its lengths and sizes; only the low 16 bits of v survive.
uint8_t* Put16(uint8_t* p, int v)
{
    *p++ = uint8_t(v >> 8);
    *p++ = uint8_t(v);
    return p;
}

// A DQT segment for one table: 8-bit entries when they all fit, else
// 16-bit ones (precision 1). Sets *wide for a 16-bit table.
uint8_t* PutQuantTable(uint8_t* p, const uint16_t table[kJPEGTableEntries], int id, bool* wide)
{
    const bool sixteen = std::any_of(table, table + kJPEGTableEntries, [](uint16_t v) { return v > 255; });
    *wide = *wide || sixteen;
    const int entryBytes = sixteen ? 2 : 1;
    *p++ = 0xFF;
    *p++ = 0xDB;
    // The length counts its own two bytes and the id byte but not the marker: 67 with 8-bit
    // entries, 131 with 16-bit ones.
    p = Put16(p, 3 + entryBytes * kJPEGTableEntries);
    *p++ = uint8_t((sixteen ? 0x10 : 0) | id);
    for (int i = 0; i < kJPEGTableEntries; i++) {
        if (sixteen)
            *p++ = uint8_t(table[i] >> 8);
        *p++ = uint8_t(table[i]);
    }
    return p;
}

// tableClass is 0 for DC and 1 for AC, and shares a byte with the id: AC table 1 gives 0x11. count
// must match the sum of codes.
uint8_t* PutHuffmanTable(uint8_t* p, const uint8_t codes[16], const uint8_t* symbols, int count, int tableClass, int id)
{
    *p++ = 0xFF;
    *p++ = 0xC4;
    p = Put16(p, 3 + 16 + count);
    *p++ = uint8_t((tableClass << 4) | id);
    std::memcpy(p, codes, 16);
    p += 16;
    std::memcpy(p, symbols, size_t(count));
    return p + count;
}

} // namespace

void MakeJPEGTables(int q, uint8_t luma[kJPEGTableBytes], uint8_t chroma[kJPEGTableBytes])
{
    // Limiting q to 1 at the low end also keeps the division below from dividing by zero.
    const int factor = std::clamp(q, 1, 99);
    // At q 50 the scale is 100 and the tables come out unchanged; q 25 gives 200, so an entry of
    // 16 becomes 32.
    const int scale = q < 50 ? 5000 / factor : 200 - factor * 2;
    for (int i = 0; i < kJPEGTableBytes; i++) {
        // Adding 50 rounds to the nearest. At q 99 the scale is 2 and 16 would round to 0, which
        // is no valid divisor, hence the lower limit of 1; at q 10 the scale is 500 and 99 would
        // give 495, hence 255.
        luma[i] = uint8_t(std::clamp((kLumaQuantizer[i] * scale + 50) / 100, 1, 255));
        chroma[i] = uint8_t(std::clamp((kChromaQuantizer[i] * scale + 50) / 100, 1, 255));
    }
}

// On false, out may already hold part of the data, so the caller must not use it then.
bool ReadJPEGTables(const uint8_t* data, int length, int precision, JPEGTables* out)
{
    uint16_t* const tables[2] = {out->luma, out->chroma};
    int count = 0;
    int at = 0;
    // The precision field has a bit for each of at most 8 tables.
    while (at < length && count < 8) {
        // The shift binds tighter than the mask: this is bit `count` of precision. With precision
        // 2 and 192 bytes, table 0 takes 64 bytes and table 1 the other 128.
        const bool sixteen = (precision >> count & 1) != 0;
        const int bytes = kJPEGTableEntries * (sixteen ? 2 : 1);
        if (at + bytes > length)
            return false;
        // Tables after the second are still stepped over, so that the final length check covers
        // them.
        if (count < 2) {
            for (int i = 0; i < kJPEGTableEntries; i++)
                tables[count][i] = sixteen ? uint16_t(data[at + 2 * i] << 8 | data[at + 2 * i + 1]) : data[at + i];
        }
        at += bytes;
        ++count;
    }
    // An empty input leaves count at 0; bytes behind an eighth table leave at short of length.
    if (count == 0 || at != length)
        return false;
    if (count == 1)
        std::copy(out->luma, out->luma + kJPEGTableEntries, out->chroma);
    return true;
}

int MakeJPEGHeaders(uint8_t* out, int type, int widthBlocks, int heightBlocks, const JPEGTables& tables,
                    int restartInterval)
{
    static const uint8_t kApp0[18] = {0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                                      0x01, 0x01, 0x01, 0x00, 0x60, 0x00, 0x60, 0x00, 0x00};
    // Component 0 decodes with Huffman tables 0, components 1 and 2 with tables 1 (0x11). The ids
    // must agree with the frame header and the Huffman segments written below.
    static const uint8_t kScan[14] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x00, 0x00,
                                      0x01, 0x11, 0x02, 0x11, 0x00, 0x3F, 0x00};
    uint8_t* p = out;
    *p++ = 0xFF;
    *p++ = 0xD8;
    std::memcpy(p, kApp0, sizeof kApp0);
    p += sizeof kApp0;
    // Both tables are written before the frame header, because its marker depends on whether
    // either one turned out wide.
    bool wide = false;
    p = PutQuantTable(p, tables.luma, 0, &wide);
    p = PutQuantTable(p, tables.chroma, 1, &wide);
    if (restartInterval != 0) {
        *p++ = 0xFF;
        *p++ = 0xDD;
        p = Put16(p, 4);
        p = Put16(p, restartInterval);
    }
    *p++ = 0xFF;
    // Baseline, unless a table needs 16-bit entries: baseline allows only
    // 8-bit ones.
    *p++ = wide ? 0xC1 : 0xC0;
    p = Put16(p, 17);
    *p++ = 8;
    // Height goes before width in a frame header. The sizes arrive in 8-pixel blocks: 135 and 240
    // become 1080 and 1920.
    p = Put16(p, heightBlocks * 8);
    p = Put16(p, widthBlocks * 8);
    *p++ = 3;
    // Three bytes per component: id, sampling factors, quantisation table. 0x21 makes luma two
    // blocks wide and one high per unit, 0x22 two by two; any type other than 0 gets 0x22.
    const uint8_t components[9] = {0, uint8_t(type == 0 ? 0x21 : 0x22), 0, 1, 0x11, 1, 2, 0x11, 1};
    std::memcpy(p, components, sizeof components);
    p += sizeof components;
    p = PutHuffmanTable(p, kLumaDcCodes, kLumaDcSymbols, sizeof kLumaDcSymbols, 0, 0);
    p = PutHuffmanTable(p, kLumaAcCodes, kLumaAcSymbols, sizeof kLumaAcSymbols, 1, 0);
    p = PutHuffmanTable(p, kChromaDcCodes, kChromaDcSymbols, sizeof kChromaDcSymbols, 0, 1);
    p = PutHuffmanTable(p, kChromaAcCodes, kChromaAcSymbols, sizeof kChromaAcSymbols, 1, 1);
    std::memcpy(p, kScan, sizeof kScan);
    p += sizeof kScan;
    return int(p - out);
}

// Widens the entries and hands over to the other overload. No entry can exceed 255 here, so the
// frame is always baseline.
int MakeJPEGHeaders(uint8_t* out, int type, int widthBlocks, int heightBlocks, const uint8_t* luma,
                    const uint8_t* chroma, int restartInterval)
{
    JPEGTables tables;
    std::copy(luma, luma + kJPEGTableEntries, tables.luma);
    std::copy(chroma, chroma + kJPEGTableEntries, tables.chroma);
    return MakeJPEGHeaders(out, type, widthBlocks, heightBlocks, tables, restartInterval);
}

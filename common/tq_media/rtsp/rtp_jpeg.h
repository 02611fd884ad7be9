// Rebuilding whole JPEG images from RTP/JPEG payloads (RFC 2435).
//
// An RTP/JPEG sender strips the JPEG headers and sends only the scan data
// with a small header of its own (type, Q, size in 8-pixel blocks, and the
// quantisation tables when Q is 128 or more). The receiver writes the
// headers back in front of the scan data: the quantisation tables (from Q
// when the sender did not send them), the standard Huffman tables of the
// JPEG standard (RFC 2435 senders use only those), a restart interval when
// the sender uses restart markers, and the frame and scan headers for
// three components (4:2:2 for type 0, 4:2:0 for type 1).
//
// Threads: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>

// Entries of a quantisation table, and its bytes with 8-bit entries.
constexpr int kJPEGTableEntries = 64;
constexpr int kJPEGTableBytes = kJPEGTableEntries;
// Bytes MakeJPEGHeaders writes at most (two tables of 16-bit entries and a
// restart interval).
constexpr size_t kJPEGHeaderMaxBytes = 629 + 2 * kJPEGTableBytes;

// The two quantisation tables of a picture, 64 entries each in zig-zag
// order. Senders may send 16-bit entries (RFC 2435's precision bits).
struct JPEGTables {
    uint16_t luma[kJPEGTableEntries];
    uint16_t chroma[kJPEGTableEntries];
};

// The luminance and chrominance tables for quality q (1-99; values outside
// are limited to that range), in zig-zag order as a DQT segment holds them.
void MakeJPEGTables(int q, uint8_t luma[kJPEGTableBytes], uint8_t chroma[kJPEGTableBytes]);

// Reads the table data of a quantisation table header: `length` bytes at
// `data`, whose table i has 16-bit entries (128 bytes, big-endian) when bit
// i of `precision` is set, else 8-bit ones (64 bytes). One table serves
// luminance and chrominance alike (a sender whose encoder quantises both
// the same sends one); of more than two, the first two are used. false
// when the length holds no table or does not end where a table ends.
bool ReadJPEGTables(const uint8_t* data, int length, int precision, JPEGTables* out);

// Writes the headers (SOI up to and including SOS) to out, which must hold
// kJPEGHeaderMaxBytes; the scan data goes behind them. Returns the number
// of bytes written. restartInterval 0 writes no DRI segment. A table with
// an entry above 255 is written with 16-bit entries, and the frame header
// is then an extended one (SOF1), as JPEG encoders write such pictures.
int MakeJPEGHeaders(uint8_t* out, int type, int widthBlocks, int heightBlocks, const JPEGTables& tables,
                    int restartInterval);
// The same with two 8-bit tables.
int MakeJPEGHeaders(uint8_t* out, int type, int widthBlocks, int heightBlocks, const uint8_t* luma,
                    const uint8_t* chroma, int restartInterval);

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

// Bytes MakeJPEGHeaders writes at most (with a restart interval).
constexpr size_t kJPEGHeaderMaxBytes = 629;
constexpr int kJPEGTableBytes = 64;

// The luminance and chrominance tables for quality q (1-99; values outside
// are limited to that range), in zig-zag order as a DQT segment holds them.
void MakeJPEGTables(int q, uint8_t luma[kJPEGTableBytes], uint8_t chroma[kJPEGTableBytes]);

// Writes the headers (SOI up to and including SOS) to out, which must hold
// kJPEGHeaderMaxBytes; the scan data goes behind them. Returns the number
// of bytes written. restartInterval 0 writes no DRI segment.
int MakeJPEGHeaders(uint8_t* out, int type, int widthBlocks, int heightBlocks, const uint8_t* luma,
                    const uint8_t* chroma, int restartInterval);

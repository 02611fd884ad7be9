// ECF: the controller's compact palette raster format.
//
//   offset 0  u16 width (1..4096)     offset 4  u16 not used
//   offset 2  u16 height (1..4096)    offset 6  u16 palette count N
//   offset 8  N x u32 palette entries, finished 32-bit pixels (alpha on top)
//   then      the code stream, 4-bit units, high half of each byte first
//
// The code stream holds runs (count, palette index) and literals (offsets
// from a base index); see DecodeECF in ecf.cpp for the code table.
//
// Every read is bounded by the data: the palette must fit in the data, a
// stream that ends before its end code fails, and no code writes a pixel
// beyond width x height, whichever code it comes from.
//
// Threads: none of these functions keep state; decoders run on the thread
// that handles the controller's image messages.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest width or height of an ECF image; the format has no room for more
// in the controller's encoder.
constexpr int kMaxECFSide = 4096;
// The fixed header ahead of the palette.
constexpr size_t kECFHeaderBytes = 8;

// Width and height from the header. False (and 0, 0) when the data is
// shorter than the header or a side is outside 1..kMaxECFSide, so that no
// destination is ever made for such an image.
bool ReadECFHeader(const uint8_t* data, size_t size, int& width, int& height);

// Decodes the image into width x height pixels at dest, rows `stride`
// pixels apart (the caller made dest from ReadECFHeader's sizes). Returns
// false on any fault; pixels written before it stay.
bool DecodeECF(uint32_t* dest, int stride, const uint8_t* data, size_t size);

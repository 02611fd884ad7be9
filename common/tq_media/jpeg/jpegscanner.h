// Reads a JPEG's picture size from its frame header without decoding it.
//
// The image surf uses it to notice a change of picture size before it hands
// a picture to its YUV decoder. Only baseline and extended-sequential frame
// headers (SOF0, SOF1) count: a progressive picture answers false, so that
// surf does not decode it as raw planes. Sides must be 1..8192.
//
// Threads: no state.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest side ReadJPEGSize accepts (the images' own cap).
constexpr int kJpegScanMaxSide = 8192;

bool ReadJPEGSize(const uint8_t* data, size_t length, int* width, int* height);

// G.711 expansion (ITU-T G.711): mu-law and A-law bytes to 16-bit linear
// samples. Used for the controller's mu-law audio, mu-law and A-law WAV
// sounds and the G.711 decoders.
//
// Threads: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>

int16_t ULawToLinear(uint8_t value);
int16_t ALawToLinear(uint8_t value);

// n bytes to n samples; the result is the byte count written (2n).
size_t ULawBlockToLinear(const uint8_t* in, size_t n, int16_t* out);
size_t ALawBlockToLinear(const uint8_t* in, size_t n, int16_t* out);

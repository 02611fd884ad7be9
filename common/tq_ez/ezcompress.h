// One-shot zlib compression, exported by name from the shared library
// tq_ez so that other programs can call it; the font code uses
// ezuncompress itself.
//
// Lengths are 32-bit signed; *destLength holds the destination's size on
// entry and receives the number of bytes the whole result needs. Results are
// zlib's: 0 success, -5 destination too small (the length still tells the
// full size, the destination holds nothing usable), -3 damaged or
// incomplete input, -2 for bad arguments (null buffers, negative lengths),
// other negative zlib codes passed through.
//
// Threads: no shared state; callable from any thread.
#pragma once

#if defined(__GNUC__)
#define TQ_EZ_EXPORT __attribute__((visibility("default")))
#else
#define TQ_EZ_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

TQ_EZ_EXPORT int ezcompress(unsigned char* dest, int* destLength, const unsigned char* source, int sourceLength);
// The same operation and results as ezcompress.
TQ_EZ_EXPORT int ezcompressTS2(unsigned char* dest, int* destLength, const unsigned char* source, int sourceLength);
TQ_EZ_EXPORT int ezuncompress(unsigned char* dest, int* destLength, const unsigned char* source, int sourceLength);

#ifdef __cplusplus
}
#endif

// The length of one MPEG audio frame from its 4-byte header, so that the
// clip player hands the decoder whole frames.
//
// Threads: pure function.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of the frame that starts with `header` (at least 4 bytes), padding
// included; 0 when the header is not a valid MPEG-1, -2 or -2.5 header of
// Layer I, II or III with a known bit rate and sample rate.
int MP3FrameLength(const uint8_t* header);

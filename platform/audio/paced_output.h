// The paced card stand-in as the process's sound output, for whole-program
// tests and benchmarks: with KESTREL_PACED_CARD set to "<pace>:<file>"
// (pace: the card's clock against the system's, 1.02 is 2% faster), every
// output of 16-bit mono PCM plays on a platform::PacedCard in real time
// instead of the sound system: a ring of two of the device's blocks
// (OutputBlockFrames), one played each block period divided by the pace,
// refilled by a device thread of its own, at the priority the sound system
// gives its playback thread: a block that thread fills late plays as
// silence (an underrun), as on a real card. What the card plays is appended
// to <file> (16-bit little-endian at the output's rate), and <file>.stats
// is rewritten as it plays: "underruns N", "zeros N" (samples the device
// thread wrote for an empty queue), "zero_runs N" and "played N", one a
// line, counted from the first buffer queued; "rate N" (the output's) and
// "start_ns N": the steady clock's time (CLOCK_MONOTONIC, in ns) at which
// the card began to play its first sample (the tick of its thread it
// began on), so that sample i of <file> was heard at start_ns +
// i / (rate * pace) seconds (-1 before the first buffer).
//
// Threads: as AudioOutput's.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/audio_device.h"

namespace platform {

// The card stand-in for `format` when KESTREL_PACED_CARD asks for one and
// the format is 16-bit mono; null otherwise (the sound system's device is
// then opened as ever).
std::unique_ptr<AudioOutput> OpenPacedCardOutput(const PcmFormat& format, AudioOutput::DoneFn done);

} // namespace platform

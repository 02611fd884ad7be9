// libFuzzer target: the WAVE chunk walk of the sounds (see sound_fuzz.h).
//
//   make fuzz
//   build/fuzz/wav_fuzz <copy of tests/fuzz/corpus/wav>
#include "fuzz/sound_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sound_fuzz::Wave(data, size);
    return 0;
}

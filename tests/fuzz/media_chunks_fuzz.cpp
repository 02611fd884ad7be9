// libFuzzer target: a media file sent in chunks into the cache (see
// sound_fuzz.h).
//
//   make fuzz
//   build/fuzz/media_chunks_fuzz <copy of tests/fuzz/corpus/media_chunks>
#include "fuzz/sound_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sound_fuzz::MediaChunks(data, size);
    return 0;
}

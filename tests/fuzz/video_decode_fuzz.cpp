// libFuzzer program: the decoders' input path through media_fuzz::VideoDecode.
#include "tests/fuzz/media_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    media_fuzz::VideoDecode(data, size);
    return 0;
}

// libFuzzer program: gif input through decodefuzz::Gif.
#include "tests/fuzz/decode_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    decodefuzz::Gif(data, size);
    return 0;
}

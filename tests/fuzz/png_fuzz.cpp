// libFuzzer program: png input through decodefuzz::Png.
#include "tests/fuzz/decode_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    decodefuzz::Png(data, size);
    return 0;
}

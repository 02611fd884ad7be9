// libFuzzer program: jpeg input through decodefuzz::Jpeg.
#include "tests/fuzz/decode_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    decodefuzz::Jpeg(data, size);
    return 0;
}

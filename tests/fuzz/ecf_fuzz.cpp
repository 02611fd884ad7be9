// libFuzzer program: ECF images, stored primitives and their shading through decodefuzz::Ecf (decode_fuzz.h).
#include "fuzz/decode_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    decodefuzz::Ecf(data, size);
    return 0;
}

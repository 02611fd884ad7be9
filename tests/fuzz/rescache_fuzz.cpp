// libFuzzer program: rescache input through decodefuzz::ResourceFile.
#include "tests/fuzz/decode_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    decodefuzz::ResourceFile(data, size);
    return 0;
}

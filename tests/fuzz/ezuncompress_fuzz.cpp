// libFuzzer program: the exported one-shot decompression through utilfuzz::EzUncompress (util_fuzz.h).
#include "fuzz/util_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    utilfuzz::EzUncompress(data, size);
    return 0;
}

// libFuzzer program: Base64 decoding through utilfuzz::Base64 (util_fuzz.h).
#include "fuzz/util_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    utilfuzz::Base64(data, size);
    return 0;
}

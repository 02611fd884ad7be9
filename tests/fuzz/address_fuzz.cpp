// libFuzzer program: address and hexadecimal texts through utilfuzz::AddressAndHex (util_fuzz.h).
#include "fuzz/util_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    utilfuzz::AddressAndHex(data, size);
    return 0;
}

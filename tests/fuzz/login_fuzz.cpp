// libFuzzer program: the login exchange through commfuzz::Login (comm_fuzz.h).
#include "fuzz/comm_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    commfuzz::Login(data, size);
    return 0;
}

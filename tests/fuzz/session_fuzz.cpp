// libFuzzer program: the session's record cutting through commfuzz::Session (comm_fuzz.h).
#include "fuzz/comm_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    commfuzz::Session(data, size);
    return 0;
}

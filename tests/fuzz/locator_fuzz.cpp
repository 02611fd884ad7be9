// libFuzzer program: local-search replies through commfuzz::Locator (comm_fuzz.h).
#include "fuzz/comm_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    commfuzz::Locator(data, size);
    return 0;
}

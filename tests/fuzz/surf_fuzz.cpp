// libFuzzer target: the controller's records that build and change the surf
// tree (see surf_fuzz.h for the input's layout).
//
//   make fuzz
//   build/fuzz/surf_fuzz <copy of tests/fuzz/corpus/surf> -timeout=10
#include "fuzz/surf_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    surf_fuzz::RunInput(data, size);
    return 0;
}

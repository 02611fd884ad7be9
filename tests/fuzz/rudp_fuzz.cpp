// libFuzzer target: the reliable-UDP receive path (see rudp_fuzz.h for the
// input's layout).
//
//   make fuzz
//   build/fuzz/rudp_fuzz <copy of tests/fuzz/corpus/rudp>
#include "fuzz/rudp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rudp_fuzz::RunInput(data, size);
    return 0;
}

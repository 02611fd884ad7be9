// libFuzzer target: the floor-plan reader (see planlayout_fuzz.h for the
// input's layout and what is checked).
//
//   make fuzz
//   build/fuzz/planlayout_fuzz <copy of tests/fuzz/corpus/planlayout> -timeout=10
#include "fuzz/planlayout_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    planlayout_fuzz::RunInput(data, size);
    return 0;
}

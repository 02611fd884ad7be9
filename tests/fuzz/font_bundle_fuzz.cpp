// libFuzzer target: the bitmap-font bundle reader and the bundle server's
// measuring and drawing (see font_fuzz.h for the input's layout).
//
//   make fuzz
//   build/fuzz/font_bundle_fuzz <copy of tests/fuzz/corpus/font_bundle> -max_len=1100000
#include "fuzz/font_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fontfuzz::Bundle(data, size);
    return 0;
}

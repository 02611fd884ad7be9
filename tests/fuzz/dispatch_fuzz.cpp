// libFuzzer target: the main window's dispatcher of controller UI records
// (see dispatch_fuzz.h for the input's layout).
//
//   make fuzz
//   build/fuzz/dispatch_fuzz <copy of tests/fuzz/corpus/dispatch> -timeout=10
#include "fuzz/dispatch_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dispatch_fuzz::RunInput(data, size);
    return 0;
}

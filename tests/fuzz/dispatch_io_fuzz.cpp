// libFuzzer target: the dispatcher's text entry, sound, audio, PCM, file
// exchange and echo-cancel records (see dispatch_io_fuzz.h for the input's
// layout).
//
//   make fuzz
//   build/fuzz/dispatch_io_fuzz <copy of tests/fuzz/corpus/dispatch_io> -timeout=10
#include "fuzz/dispatch_io_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dispatch_io_fuzz::RunInput(data, size);
    return 0;
}

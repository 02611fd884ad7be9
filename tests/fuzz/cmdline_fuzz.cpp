// libFuzzer program: the command line through cmdlinefuzz::CommandLineText (cmdline_fuzz.h).
#include "fuzz/cmdline_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cmdlinefuzz::CommandLineText(data, size);
    return 0;
}

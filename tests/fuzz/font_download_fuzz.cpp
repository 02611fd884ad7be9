// libFuzzer target: the font transfers, TrueType chunks (8301) and bundle
// chunks (20123), as a script of records (see font_fuzz.h).
//
//   make fuzz
//   build/fuzz/font_download_fuzz <copy of tests/fuzz/corpus/font_download>
#include "fuzz/font_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fontfuzz::Download(data, size);
    return 0;
}

// libFuzzer program: the image surf's chunked pictures and data items
// through media_fuzz::ImageLocal.
#include "tests/fuzz/media_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    media_fuzz::ImageLocal(data, size);
    return 0;
}

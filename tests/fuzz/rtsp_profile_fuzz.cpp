// libFuzzer target: the stream profile reader (rtsp_fuzz.h).
//
// Built by `make fuzz`; run it as
//   build/fuzz/rtsp_profile_fuzz tests/fuzz/corpus/rtsp_profile -max_total_time=600
// The seed corpus comes from tests/fuzz/make_rtsp_corpus.py.
#include "fuzz/rtsp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rtsp_fuzz::Profile(data, size);
    return 0;
}

// libFuzzer target: the RTSP reply reader (rtsp_fuzz.h).
//
// Built by `make fuzz`; run it as
//   build/fuzz/rtsp_reply_fuzz tests/fuzz/corpus/rtsp_reply -max_total_time=600
// The seed corpus comes from tests/fuzz/make_rtsp_corpus.py.
#include "fuzz/rtsp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rtsp_fuzz::Reply(data, size);
    return 0;
}

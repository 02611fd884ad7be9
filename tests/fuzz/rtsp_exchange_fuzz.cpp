// libFuzzer target: the RTSP client's session against a camera that answers
// with the input (rtsp_exchange_fuzz.h).
//
// Built by `make fuzz`; run it as
//   build/fuzz/rtsp_exchange_fuzz tests/fuzz/corpus/rtsp_exchange -max_total_time=600
// The seed corpus comes from tests/fuzz/make_rtsp_corpus.py.
#include "fuzz/rtsp_exchange_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rtsp_exchange_fuzz::Run(data, size);
    return 0;
}

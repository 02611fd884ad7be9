// libFuzzer target: the stream server's 20300 sub-code readers
// (stream_data_fuzz.h).
//
// Built by `make fuzz`; run it as
//   build/fuzz/stream_data_fuzz tests/fuzz/corpus/stream_data -max_total_time=600
// The seed corpus comes from tests/fuzz/make_stream_corpus.py.
#include "fuzz/stream_data_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    stream_fuzz::StreamData(data, size);
    return 0;
}

// libFuzzer target: MP3 clips through the clip player's decoder (mp3_fuzz.h).
//
// Built by `make fuzz`; run it as
//   build/fuzz/mp3_fuzz tests/fuzz/corpus/mp3 -max_total_time=600
// The seed corpus comes from tests/fuzz/make_mp3_corpus.py.
#include "fuzz/mp3_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mp3_fuzz::Run(data, size);
    return 0;
}

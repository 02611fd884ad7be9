// libFuzzer target: the voice configuration reader (voice_config_fuzz.h).
//
// Built by `make fuzz`; run it as
//   build/fuzz/voice_config_fuzz tests/fuzz/corpus/voice_config -max_total_time=600
// The seed corpus comes from tests/fuzz/make_voice_corpus.py.
#include "fuzz/voice_config_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    voice_fuzz::Config(data, size);
    return 0;
}

// libFuzzer target: the relay reply reader (relay_reply_fuzz.h).
//
// Built by `make fuzz`; run it as
//   build/fuzz/relay_reply_fuzz tests/fuzz/corpus/relay_reply -max_total_time=600
// The seed corpus comes from tests/fuzz/make_relay_corpus.py.
#include "fuzz/relay_reply_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return relay_fuzz::Run(data, size);
}

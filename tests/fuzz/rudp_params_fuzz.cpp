// libFuzzer target: the reliable-UDP client with a parameter set from the
// peer (rudp_params_fuzz.h).
//
// Built by `make fuzz`; run it as
//   build/fuzz/rudp_params_fuzz tests/fuzz/corpus/rudp_params -max_total_time=600
// The seed corpus comes from tests/fuzz/make_rudp_corpus.py.
#include "fuzz/rudp_params_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rudp_params_fuzz::Run(data, size);
    return 0;
}

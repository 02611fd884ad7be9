// libFuzzer target: the relayed-stream record reader (turn_record_fuzz.h).
//
// Built by `make fuzz`; run it as
//   build/fuzz/turn_record_fuzz tests/fuzz/corpus/turn_record -max_total_time=600
// The seed corpus comes from tests/fuzz/make_turn_corpus.py.
#include "fuzz/turn_record_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return turn_fuzz::Run(data, size);
}

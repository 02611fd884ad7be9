// libFuzzer target: RTP reassembly of Motion JPEG, VP8 and H.264/H.265
// packets in any order (rtp_reassembly_fuzz.h).
//
// Built by `make fuzz`; run it as
//   build/fuzz/rtp_reassembly_fuzz tests/fuzz/corpus/rtp_reassembly -max_total_time=600
// The seed corpus comes from tests/fuzz/make_rtp_reassembly_corpus.py.
#include "fuzz/rtp_reassembly_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rtp_reassembly_fuzz::Run(data, size);
    return 0;
}

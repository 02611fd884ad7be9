// libFuzzer target: the controller-audio receive path (RTP header, packet
// decoders, block gathering; rtp_audio_fuzz.h).
//
// Built by `make fuzz`; run it as
//   build/fuzz/rtp_audio_fuzz tests/fuzz/corpus/rtp_audio -max_total_time=600
// The seed corpus comes from tests/fuzz/make_rtp_audio_corpus.py.
#include "fuzz/rtp_audio_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rtp_audio_fuzz::Receive(data, size);
    return 0;
}

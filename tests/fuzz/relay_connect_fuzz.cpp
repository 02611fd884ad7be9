// libFuzzer target: the receive loops of the relay set-up against scripted
// relay servers and controller (relay_connect_fuzz.h). It may open TCP
// connections the answers ask for: run it in a network namespace that has
// only the loopback device.
//
// Built by `make fuzz`; run it as
//   unshare -n sh -c 'ip link set lo up; build/fuzz/relay_connect_fuzz \
//     tests/fuzz/corpus/relay_connect -max_total_time=600'
// The seed corpus comes from tests/fuzz/make_relay_corpus.py.
#include "fuzz/relay_connect_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    relay_connect_fuzz::Run(data, size);
    return 0;
}

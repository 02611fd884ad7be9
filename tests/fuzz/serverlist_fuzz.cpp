// libFuzzer program: servers.txt and the relay servers' list replies through commfuzz::ServerList (comm_fuzz.h).
#include "fuzz/comm_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    commfuzz::ServerList(data, size);
    return 0;
}

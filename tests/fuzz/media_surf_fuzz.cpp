// libFuzzer target: the camera view and media playback records and what
// follows them (media_surf_fuzz.h). It draws, and a camera view may connect
// to the camera its record names: run it under xvfb-run in a network
// namespace that has only the loopback device.
//
// Built by `make fuzz`; run it as
//   unshare -n sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX" \
//     build/fuzz/media_surf_fuzz tests/fuzz/corpus/media_surf -max_total_time=600'
// The seed corpus comes from tests/fuzz/make_media_surf_corpus.py.
#include "fuzz/media_surf_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    media_surf_fuzz::RunInput(data, size);
    return 0;
}

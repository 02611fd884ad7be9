// libFuzzer target: video metadata boxes read and drawn
// (video_metadata_fuzz.h). It draws: run it under xvfb-run.
//
// Built by `make fuzz`; run it as
//   xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX" \
//     build/fuzz/video_metadata_fuzz tests/fuzz/corpus/video_metadata -max_total_time=600
// The seed corpus comes from tests/fuzz/make_video_metadata_corpus.py.
#include "fuzz/video_metadata_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    video_metadata_fuzz::Run(data, size);
    return 0;
}

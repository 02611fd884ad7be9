// libFuzzer target: surf trees built from the controller's records and
// drawn (surf_draw_fuzz.h). It draws: run it under xvfb-run.
//
// Built by `make fuzz`; run it as
//   xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX" \
//     build/fuzz/surf_draw_fuzz tests/fuzz/corpus/surf_draw -max_total_time=600
// The seed corpus comes from tests/fuzz/make_surf_corpus.py.
#include "fuzz/surf_draw_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    surf_draw_fuzz::RunInput(data, size);
    return 0;
}

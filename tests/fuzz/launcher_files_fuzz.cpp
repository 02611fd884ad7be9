// libFuzzer target: the saved-systems and pass-code readers (see
// launcher_files_fuzz.h for the input's layout and what is checked).
//
//   make fuzz
//   build/fuzz/launcher_files_fuzz <copy of tests/fuzz/corpus/launcher_files> -timeout=10
#include "fuzz/launcher_files_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    launcher_files_fuzz::RunInput(data, size);
    return 0;
}

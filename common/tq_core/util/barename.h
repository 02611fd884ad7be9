// The one check for a file name that came from outside (the controller, a
// download request): it may only name a file in the folder the caller
// chose for it.
//
// Threads: any.
#pragma once

#include <string_view>

// A bare file name: not empty, no '/' or '\', not starting with '.' (so
// neither ".." nor a hidden file), no control character. `units` are the
// name's UTF-16 units as the caller will use them for the path.
bool IsBareFileName(std::u16string_view units);

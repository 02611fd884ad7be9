// kGLNoName without the GL headers, for the headers of classes that keep GL
// names as plain 32-bit members and are included far beyond the code that
// calls GL.
#pragma once

#include <cstdint>

// The value a GL name holds while nothing was made for it (a program slot
// never built, a buffer never generated). GL itself never hands it out.
constexpr uint32_t kGLNoName = 0xFFFFFFFFu;

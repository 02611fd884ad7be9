// The one place the OpenGL headers come in. Everything that calls GL
// includes this instead of the system headers, so the entry points above
// 1.1 always come from the loader that GfxWindow initialises.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <type_traits>

#include "platform/gfx/gl_name.h"

static_assert(std::is_same_v<GLuint, uint32_t>, "kGLNoName is a GL name");

// True when the calling thread has a GL context current. GL objects are
// made and deleted only on such a thread (the main thread, while the window
// is current); owners destroyed elsewhere queue their names instead.
bool GfxIsContextCurrent();

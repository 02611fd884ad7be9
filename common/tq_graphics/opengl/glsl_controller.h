// GLSL texts that the controller sends (background effects, particle
// programs), made ready for this platform's compiler.
//
// The controller writes its shaders for OpenGL ES 2.0 (GLSL ES 1.00): a
// "#version 100" line, precision statements and lowp/mediump/highp
// qualifiers. A desktop OpenGL 2.0 context compiles GLSL 1.10, which knows
// none of them, so the text is changed before it is compiled:
//   - a first line "#version 100" is dropped (the text is then 1.10);
//   - every precision statement is blanked with spaces: from the word
//     "precision" to its ';', or to the end of the line (or the start of a
//     closing "*/") when the ';' is not on that line;
//   - lowp, mediump and highp are defined as nothing, by lines put before
//     the text, and a #line directive keeps the compiler's line numbers
//     those of the controller's text, so the logs it reads back point at
//     its own lines.
// A text that names another version keeps its version line first and gets
// no definitions (its dialect has its own rules); its precision statements
// are blanked all the same.
//
// No GL; callable from any thread.
#pragma once

#include <string>
#include <string_view>

std::string PrepareControllerGLSL(std::string_view text);

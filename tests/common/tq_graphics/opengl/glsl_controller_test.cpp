// The controller's GLSL ES texts made ready for the desktop compiler: the
// rewrite itself, and that the results compile and keep their line numbers.
#include <gtest/gtest.h>

#include <string>

#include "support/gl_harness.h"
#include "tq_graphics/opengl/glsl_controller.h"
#include "tq_graphics/opengl/shaders.h"

namespace {

TEST(ControllerGLSL, VersionPrecisionAndQualifiersGo)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const std::string defs = "#define lowp\n#define mediump\n#define highp\n#line 0\n";
    const Case cases[] = {
        {"#version 100\nvoid main(){}", "\nvoid main(){}"},
        {"precision mediump float;\nx", "                        \nx"},
        {"precision highp float; int a;", "                       int a;"},
        // No ';' on the line: blanked to the end of the line only.
        {"precision lowp\nfloat;", "              \nfloat;"},
        // A comment closing on the line stays closed.
        {"/* precision lowp */ y", "/*                */ y"},
        // Only the word itself.
        {"myprecision x; precision_2 y;", "myprecision x; precision_2 y;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(PrepareControllerGLSL(c.in), defs + c.out);
    }
    // Another version keeps its line first and gets no definitions.
    EXPECT_EQ(PrepareControllerGLSL("#version 120\nprecision lowp float;\n"), "#version 120\n                     \n");
}

class ControllerGLSLBuild : public GLTest {};

TEST_F(ControllerGLSLBuild, EsTextsCompileAndTheLogNamesTheControllersLine)
{
    const char* vs = "attribute vec4 Position;\nvoid main() { gl_Position = Position; }\n";
    const std::string good = PrepareControllerGLSL("#version 100\nprecision mediump float;\n"
                                                   "uniform lowp float time;\n"
                                                   "void main() { gl_FragColor = vec4(time); }\n");
    const CGLAttribute attributes[] = {{0, "Position"}};
    std::string log;
    GLuint program = BuildGLProgram(vs, good.c_str(), attributes, 1, &log);
    EXPECT_NE(program, kGLNoName) << log;
    DeleteGLProgram(&program);

    // An error on the controller's fourth line is reported on line 4.
    const std::string bad = PrepareControllerGLSL("#version 100\nprecision mediump float;\n\n"
                                                  "void main() { gl_FragColor = undefinedThing; }\n");
    log.clear();
    program = BuildGLProgram(vs, bad.c_str(), attributes, 1, &log);
    EXPECT_EQ(program, kGLNoName);
    EXPECT_NE(log.find("4"), std::string::npos) << log;
    EXPECT_NE(log.find("undefinedThing"), std::string::npos) << log;
}

} // namespace

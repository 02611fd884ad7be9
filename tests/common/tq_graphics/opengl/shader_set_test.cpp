/*
 * Checks the shader programs as one set: which slots link, when each class is made, what deletion
 * leaves behind, and that a set without programs draws nothing. The fixture tests share the
 * g_pShader globals, so a test that needs a fresh set deletes and creates it first, and TheSet()
 * copies the globals into a table for loops. The GLSL tests need no context: they write the shader
 * texts to a temporary folder and run glslangValidator on them, and are skipped at that step where
 * the tool is not installed.
 */
#include "tq_graphics/opengl/glsl_texts.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_graphics/opengl/shaders_shape.h"

#include "program_fixture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One class of the set: its name for failure messages, its program object, and the slots that must
// be usable. A slot not listed must be unusable, so an empty list means none is.
struct Entry {
    const char* name;
    const CGLProgram* program;
    std::vector<int> slots;
};

// The pointers are copied at the call, so a table taken before DeleteShaderPrograms() or
// CreateShaderPrograms() is stale; the tests call this again after each.
std::vector<Entry> TheSet()
{
    return {
        {"CShaderAddMode", g_pShaderAddMode, {0}},
        {"CShaderTexture", g_pShaderTexture, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"CShaderTextureColors", g_pShaderTextureColors, {0, 1}},
        {"CShaderTextureColorSwap", g_pShaderTextureColorSwap, {0}},
        {"CShaderText", g_pShaderText, {0, 1}},
        {"CShaderTextAlphaMap", g_pShaderTextAlphaMap, {0}},
        {"CShaderColor", g_pShaderColor, {0, 1}},
        {"CShaderFill", g_pShaderFill, {0, 1, 2, 3, 4}},
        {"CShaderYUV422", g_pShaderYUV422, {0, 1, 2, 3, 4}},
        {"CShaderRGBA", g_pShaderRGBA, {0}},
        {"CShaderColorSat", g_pShaderColorSat, {0}},
        {"CShaderPanel", g_pShaderPanel, {0}},
        {"CShaderPanelFade", g_pShaderPanelFade, {0}},
        {"CShaderDisc", g_pShaderDisc, {0, 1}},
        {"CShaderRoundRect", g_pShaderRoundRect, {2, 3, 4, 5, 6, 7, 8}},
        {"CShaderLight", g_pShaderLight, {0}},
        {"CShaderEffects", g_pShaderEffects, {}},
        {"CShaderLED", g_pShaderLED, {0, 1}},
        {"CShaderSoftFrame", g_pShaderSoftFrame, {0}},
        {"CShaderOES", g_pShaderOES, {}},
    };
}

TEST_F(ProgramSetTest, EveryProgramCompilesAndLinks)
{
    const std::vector<Entry> set = TheSet();
    // A class added to the set needs a row here, and the count of 19 idle builds further down
    // changes with it.
    ASSERT_EQ(set.size(), 20u);
    for (const Entry& e : set) {
        // ASSERT, not EXPECT: the slot loop dereferences the pointer.
        ASSERT_NE(e.program, nullptr) << e.name;
        for (int slot = 0; slot < CGLProgram::kSlots; ++slot) {
            // Checked both ways, so an unexpected program fails as a missing one does. For
            // CShaderRoundRect slot 2 must be usable and slot 0 must not.
            const bool expected = std::find(e.slots.begin(), e.slots.end(), slot) != e.slots.end();
            EXPECT_EQ(e.program->IsUsable(slot), expected) << e.name << " slot " << slot;
        }
    }
    // The arc programs are not reported by IsUsable(), whose slots 0 and 1 are expected false for
    // this class, so they are asked for separately.
    EXPECT_TRUE(g_pShaderRoundRect->IsArcUsable(0));
    EXPECT_TRUE(g_pShaderRoundRect->IsArcUsable(1));
    EXPECT_FALSE(g_pShaderOES->IsAvailable());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ProgramSetTest, DeletionClearsEveryGlobalAndMayRepeat)
{
    // The video programs kept for a conversion go with the set.
    const GLuint quad = Quad(0, 0, 8, 8), plane = Solid(0xFFFFFFFFu);
    // With no conversion passed, alpha 255 and no obscuring, this draws with a program that has
    // the default conversion written in, and leaves it current so that its name can be read back.
    g_pShaderYUV422->DrawTwoPlane(nullptr, mvp, 255, quad, plane, plane, 0, GL_TRIANGLE_STRIP, 4);
    GLint kept = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &kept);
    // glIsProgram(0) is always false, so a zero here would let the deletion check below pass
    // without proving anything.
    ASSERT_NE(kept, 0);
    EXPECT_NE(GLuint(kept), g_pShaderYUV422->GetProgram(CShaderYUV422::kTwoPlaneOpaque));
    // GL only flags a program for deletion while it is current, and glIsProgram() would still
    // report it; unbinding first makes the deletion take effect at once.
    glUseProgram(0);
    DeleteShaderPrograms();
    EXPECT_FALSE(glIsProgram(GLuint(kept)));
    for (const Entry& e : TheSet())
        EXPECT_EQ(e.program, nullptr) << e.name;
    DeleteShaderPrograms();
    CreateShaderPrograms();
    for (const Entry& e : TheSet())
        EXPECT_NE(e.program, nullptr) << e.name;
}

// Creating the set compiles nothing: a class is made at its first use, and
// the idle builder makes the others one at a time, then warms the programs
// (shader_warmup_test.cpp) until nothing is left.
TEST_F(ProgramSetTest, ClassesAreMadeAtFirstUseAndTheRestWhenIdle)
{
    DeleteShaderPrograms();
    CreateShaderPrograms();
    // Comparing with nullptr and testing as a bool must not count as a first use; the IsMade()
    // checks after them prove it.
    EXPECT_FALSE(g_pShaderDisc == nullptr);
    EXPECT_TRUE(g_pShaderDisc);
    EXPECT_FALSE(g_pShaderDisc.IsMade());
    EXPECT_FALSE(g_pShaderTexture.IsMade());

    // Calling through the arrow is a first use: it makes the disc class and no other.
    EXPECT_TRUE(g_pShaderDisc->IsUsable(CShaderDisc::kHardDisc));
    EXPECT_TRUE(g_pShaderDisc.IsMade());
    EXPECT_FALSE(g_pShaderTexture.IsMade());

    int built = 0;
    // BuildPendingShaderProgram() also returns true for warm-up steps. IsMade() is tested first,
    // so the loop ends as soon as the last class exists and only classes are counted.
    while (!g_pShaderOES.IsMade() && BuildPendingShaderProgram())
        ++built;
    EXPECT_EQ(built, 19); // the set's 20 classes but the disc, the last one last
    while (BuildPendingShaderProgram()) {
    }
    // IsMade() reports without making the class, so asking cannot hide one that the idle builder
    // left out. The index in a failure message follows this order.
    const bool made[] = {
        g_pShaderAddMode.IsMade(),       g_pShaderTexture.IsMade(),
        g_pShaderTextureColors.IsMade(), g_pShaderTextureColorSwap.IsMade(),
        g_pShaderText.IsMade(),          g_pShaderTextAlphaMap.IsMade(),
        g_pShaderColor.IsMade(),         g_pShaderFill.IsMade(),
        g_pShaderYUV422.IsMade(),        g_pShaderRGBA.IsMade(),
        g_pShaderColorSat.IsMade(),      g_pShaderPanel.IsMade(),
        g_pShaderPanelFade.IsMade(),     g_pShaderDisc.IsMade(),
        g_pShaderRoundRect.IsMade(),     g_pShaderLight.IsMade(),
        g_pShaderEffects.IsMade(),       g_pShaderLED.IsMade(),
        g_pShaderSoftFrame.IsMade(),     g_pShaderOES.IsMade(),
    };
    for (size_t i = 0; i < std::size(made); ++i)
        EXPECT_TRUE(made[i]) << "class " << i << " of the set";
    EXPECT_FALSE(BuildPendingShaderProgram());
    EXPECT_TRUE(g_pShaderTexture->IsUsable(0));

    // Deleted, the set neither makes nor builds anything.
    DeleteShaderPrograms();
    EXPECT_TRUE(g_pShaderDisc == nullptr);
    EXPECT_EQ(g_pShaderDisc.Get(), nullptr);
    EXPECT_FALSE(BuildPendingShaderProgram());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A set made while no context is current has no program; once a context is
// current again nothing is drawn with it and no GL error arises.
TEST_F(ProgramSetTest, RefusedProgramsAreNeverDrawnWith)
{
    DeleteShaderPrograms();
    // The set is created between releasing the context and making it current again; gl.Bind() then
    // restores the render target for the pixel checks.
    gl.Window().ReleaseCurrent();
    CreateShaderPrograms();
    ASSERT_TRUE(gl.Window().MakeCurrent());
    gl.Bind();
    for (const Entry& e : TheSet())
        for (int slot = 0; slot < CGLProgram::kSlots; ++slot)
            EXPECT_FALSE(e.program->IsUsable(slot)) << e.name << " slot " << slot;

    gl.Clear(0, 0, 0, 0);
    const GLuint texture = Solid(0xFFFFFFFFu);
    const GLuint quad = Quad(0, 0, 64, 64);
    // A known starting point: if any draw below bound a program, the query at the end would not
    // read 0.
    glUseProgram(0);
    g_pShaderTexture->Draw(nullptr, mvp, 255, quad, texture, GL_TRIANGLE_STRIP, 4, GL_ONE, GL_ZERO);
    g_pShaderText->Draw(nullptr, mvp, 255, 0xFFFFFF, quad, texture, GL_ONE, GL_ZERO);
    g_pShaderFill->DrawRect(nullptr, mvp, 255, 64, 64, 0xFFFFFF, GL_ONE, GL_ZERO);
    g_pShaderRoundRect->DrawSolid(nullptr, mvp, -1, 64, 64, 4.0f, 0);
    g_pShaderDisc->Draw(nullptr, mvp, 255, 0xFFFFFF, 100.0f, 0);
    g_pShaderLED->BindTexture(4, 255);
    g_pShaderLED->Draw(mvp, 255, 64, 64, 1.0f, 0xFFFFFF, GL_ONE, GL_ZERO);
    g_pShaderYUV422->DrawTwoPlane(nullptr, mvp, 255, quad, texture, texture, 0, GL_TRIANGLE_STRIP, 4);
    EXPECT_EQ(gl.Pixel(32, 32), 0u) << PixelText(gl.Pixel(32, 32));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Starts at -1 so that a query that writes nothing is not mistaken for program 0.
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
}

// Every shader text is checked as GLSL 1.10 by the reference compiler, each
// vertex shader linked with its fragment shader so the varyings must agree.
TEST(GLSLTexts, EveryPairIsValidGLSL110)
{
    if (std::system("command -v glslangValidator > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "glslangValidator not installed";
    kestrel_test::TempFolder folder("kestrel-glsl");
    const std::string dir = folder.Path().string();
    for (int i = 0; i < glsl::kPairCount; ++i) {
        const glsl::Pair& pair = glsl::kPairs[i];
        // #version may appear only once and must come before the code, and the test puts its own
        // in front, so the texts must not carry one.
        for (const char* text : {pair.vertex, pair.fragment})
            EXPECT_EQ(std::string(text).find("#version"), std::string::npos) << pair.name;
        const std::string base = dir + "/" + std::to_string(i);
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the validator reads it. The extensions .vert and .frag tell the
        // validator the stage.
        std::ofstream(base + ".vert") << "#version 110\n" << pair.vertex;
        std::ofstream(base + ".frag") << "#version 110\n" << pair.fragment;
        const std::string command = "glslangValidator -l " + base + ".vert " + base + ".frag > " + base + ".log 2>&1";
        const int status = std::system(command.c_str());
        std::stringstream log;
        log << std::ifstream(base + ".log").rdbuf();
        EXPECT_EQ(status, 0) << pair.name << ":\n" << log.str();
    }
}

// The video programs with a conversion written in: valid GLSL 1.10 in
// place of the uniforms, and each float written so that it reads back as
// the same float (whole numbers, signed zero, tiny and huge values too).
TEST(GLSLTexts, YUVConstantsAreValidAndExact)
{
    // 0.1 and 1/3 have no exact binary form, so they read back equal only if enough digits are
    // written.
    const float matrix[9] = {1.0f, 1.1643835f, -0.0f, 0.0f, 1e-10f, 3.4e38f, 0.1f, -0.53290933f, 1.0f / 3.0f};
    const float offset[3] = {16.0f / 255.0f, 128.0f / 255.0f, 7.0f};
    const char* const fragments[] = {glsl::kYUVThreePlaneFS, glsl::kYUVThreePlaneOpaqueFS, glsl::kYUVTwoPlaneFS,
                                     glsl::kYUVTwoPlaneOpaqueFS, glsl::kYUVTwoPlaneObscuredFS};
    std::vector<std::string> texts;
    for (const char* fragment : fragments) {
        texts.push_back(glsl::YUVFragmentWithConstants(fragment, matrix, offset));
        const std::string& text = texts.back();
        EXPECT_EQ(text.find("uniform mat3"), std::string::npos) << text;
        EXPECT_EQ(text.find("uniform vec3"), std::string::npos) << text;
        // The formula must keep using both names, now as constants in place of the uniforms.
        EXPECT_NE(text.find("YUVMatrix * (ycc - YUVOffset)"), std::string::npos) << text;
    }
    EXPECT_EQ(glsl::YUVFragmentWithConstants(glsl::kTextureOpaqueFS, matrix, offset), "");

    // The literals read back bit for bit, each one written as a float.
    auto literals = [](const std::string& text, const char* constructor) {
        std::vector<std::string> out;
        // Reads from the first occurrence of the constructor to the next closing bracket. For
        // "vec3(0.5, 7.0)" at is 5 and end 13: the comma at 8 gives "0.5", then " 7.0" loses its
        // space and at becomes 14, which ends the loop.
        size_t at = text.find(constructor) + std::strlen(constructor);
        const size_t end = text.find(')', at);
        while (at < end) {
            // The last literal has no comma before the bracket; the limit keeps a later comma in
            // the shader from being taken.
            const size_t comma = std::min(text.find(',', at), end);
            std::string literal = text.substr(at, comma - at);
            literal.erase(0, literal.find_first_not_of(' '));
            out.push_back(literal);
            at = comma + 1;
        }
        return out;
    };
    const std::vector<std::string> m = literals(texts[0], "mat3("), o = literals(texts[0], "vec3(");
    ASSERT_EQ(m.size(), 9u);
    ASSERT_EQ(o.size(), 3u);
    // Indices 0 to 8 are the matrix and 9 to 11 the offset, so 10 compares o[1] with offset[1].
    // The size checks above keep the indexing in range.
    for (int i = 0; i < 12; ++i) {
        const std::string& literal = i < 9 ? m[size_t(i)] : o[size_t(i - 9)];
        const float want = i < 9 ? matrix[i] : offset[i - 9];
        const float got = std::strtof(literal.c_str(), nullptr);
        // Compared as bytes because -0.0f == 0.0f is true and a lost sign would go unnoticed.
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << literal;
        // "1" would read back as the right float here and yet be an integer literal in GLSL.
        EXPECT_NE(literal.find_first_of(".e"), std::string::npos) << literal;
    }

    // Placed after the text checks so that they run even without the validator.
    if (std::system("command -v glslangValidator > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "glslangValidator not installed";
    kestrel_test::TempFolder folder("kestrel-glsl-yuv");
    const std::string dir = folder.Path().string();
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string base = dir + "/" + std::to_string(i);
        // Each fragment is linked with the same vertex shader, so its varyings must still match
        // after the constants are written in.
        std::ofstream(base + ".vert") << "#version 110\n" << glsl::kTextureVS;
        std::ofstream(base + ".frag") << "#version 110\n" << texts[i];
        const std::string command = "glslangValidator -l " + base + ".vert " + base + ".frag > " + base + ".log 2>&1";
        const int status = std::system(command.c_str());
        std::stringstream log;
        log << std::ifstream(base + ".log").rdbuf();
        EXPECT_EQ(status, 0) << texts[i] << ":\n" << log.str();
    }
}

} // namespace

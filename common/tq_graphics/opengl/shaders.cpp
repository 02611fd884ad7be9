/*
 * Compiles and links GLSL texts into programs, keeps them in the numbered slots of CGLProgram, and
 * creates, completes and deletes the whole program set. BuildGLProgram sends one text per stage
 * through CompileShader and links the results; BuildVariant stores the program in a slot and lists
 * it for the warm-up. A failure on that path ends as kGLNoName, which the lookups and Use() then
 * refuse. With a context current, CreateShaderPrograms only marks the globals as created, and
 * BuildPendingShaderProgram makes one class a call before it hands over to the warm-up. Deleting a
 * program also clears it from the draw-state cache and the warm-up list.
 */
#include "tq_graphics/opengl/shaders.h"

#include "tq_graphics/opengl/shader_draw.h"
#include "tq_graphics/opengl/shader_warmup.h"

#include "tq_graphics/opengl/shaders_image.h"
#include "tq_graphics/opengl/shaders_shape.h"

#include "tq_core/util/tqtrace.h"

#include <chrono>

int g_PanelAlpha = 0;

namespace {

// Programs BuildGLProgram linked: the start-up trace reports how many the
// program set took.
int g_programsLinked = 0;

// Info logs are cut to this many characters; the first lines carry the
// error, and a trace line holds no more.
constexpr GLsizei kInfoLogChars = 1024;

void LogProgramError(GLuint program)
{
    char log[kInfoLogChars + 1] = {};
    GLsizei length = 0;
    glGetProgramInfoLog(program, kInfoLogChars, &length, log);
    log[length >= 0 && length <= kInfoLogChars ? length : kInfoLogChars] = 0;
    DebugTraceError("ERROR: %u:program:\n%s\n", program, log);
}

// Appends the whole info log of a shader or program (what the driver
// says, however long) to `log`.
void AppendInfoLog(GLuint object, bool program, std::string* log)
{
    GLint length = 0;
    if (program)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // GL counts the terminating zero in this length, so 1 means an empty log just as 0 does.
    if (length <= 1)
        return;
    std::string text(static_cast<size_t>(length), '\0');
    GLsizei written = 0;
    if (program)
        glGetProgramInfoLog(object, length, &written, text.data());
    else
        glGetShaderInfoLog(object, length, &written, text.data());
    // The buffer had room for the terminator, which is cut off here: a reported length of 21 gives
    // 20 characters written and a 20-character text. A count of 0, or one that does not fit,
    // leaves the text empty and nothing is appended.
    text.resize(written > 0 && written < length ? static_cast<size_t>(written) : 0);
    log->append(text);
    if (!text.empty() && text.back() != '\n')
        log->push_back('\n');
}

bool CanBuild()
{
    // Without a current context (or before the entry points are loaded)
    // there is nothing to build with; the variants stay refused.
    return GfxIsContextCurrent() && glCreateShader != nullptr && glCreateProgram != nullptr;
}

} // namespace

// Does not ask CanBuild itself, so a direct caller needs a current context with the entry points
// loaded; BuildGLProgram checks before it calls. The caller owns the returned shader object.
GLuint CompileShader(GLenum type, const char* text, std::string* log)
{
    GLuint shader = glCreateShader(type);
    if (shader == 0) {
        DebugTraceError("ERROR: glCreateShader(0x%04x) failed\n", type);
        if (log)
            log->append("glCreateShader failed\n");
        return 0;
    }
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (log)
        AppendInfoLog(shader, false, log);
    // The trace reads the info log from the shader object, so it has to come before the delete.
    if (compiled != GL_TRUE) {
        LogShaderError(shader);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

void LogShaderError(GLuint shader)
{
    char log[kInfoLogChars + 1] = {};
    GLsizei length = 0;
    glGetShaderInfoLog(shader, kInfoLogChars, &length, log);
    log[length >= 0 && length <= kInfoLogChars ? length : kInfoLogChars] = 0;
    DebugTraceError("ERROR: %d:shader:\n%s\n", static_cast<int>(shader), log);
}

GLuint BuildGLProgram(const char* vertexText, const char* fragmentText, const CGLAttribute* attributes,
                      int attributeCount, std::string* log)
{
    if (!CanBuild())
        return kGLNoName;
    GLuint vertex = CompileShader(GL_VERTEX_SHADER, vertexText, log);
    GLuint fragment = CompileShader(GL_FRAGMENT_SHADER, fragmentText, log);
    // Both stages are compiled before either is judged, so one bad build reports the errors of
    // both. Whichever one did compile is released here.
    if (vertex == 0 || fragment == 0) {
        if (vertex != 0)
            glDeleteShader(vertex);
        if (fragment != 0)
            glDeleteShader(fragment);
        return kGLNoName;
    }

    GLuint program = glCreateProgram();
    if (program == 0) {
        DebugTraceError("ERROR: glCreateProgram failed\n");
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        return kGLNoName;
    }
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // A bound index only takes effect at the next link, so this loop has to run before
    // glLinkProgram.
    for (int i = 0; i < attributeCount; ++i)
        glBindAttribLocation(program, attributes[i].index, attributes[i].name);
    glLinkProgram(program);

    // The linked program keeps what it needs; the shader objects go now.
    glDetachShader(program, vertex);
    glDetachShader(program, fragment);
    glDeleteShader(vertex);
    glDeleteShader(fragment);

    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (log)
        AppendInfoLog(program, true, log);
    if (linked != GL_TRUE) {
        LogProgramError(program);
        glDeleteProgram(program);
        return kGLNoName;
    }
    ++g_programsLinked;
    return program;
}

void CheckShaderContext()
{
    if (!CanBuild())
        DebugTraceError("ERROR: a shader class is made without a current GL context: its programs are refused\n");
}

void DeleteGLProgram(GLuint* program)
{
    if (*program != kGLNoName && GfxIsContextCurrent())
        glDeleteProgram(*program);
    // Runs without a context too. GL may give a deleted name to a later program, and what the draw
    // cache or the warm-up list still held under it would then be taken for the new one.
    if (*program != kGLNoName) {
        shaderdraw::ForgetProgram(*program);
        ForgetShaderWarmUp(*program);
    }
    *program = kGLNoName;
}

CGLProgram::CGLProgram()
{
    for (GLuint& p : m_program)
        p = kGLNoName;
}

CGLProgram::~CGLProgram()
{
    for (GLuint& p : m_program)
        DeleteGLProgram(&p);
}

// The range check that the const lookups share: slot -1 or 9 answers kGLNoName, so IsUsable, Use,
// GetUniform and GetAttrib treat a wrong slot like a refused variant.
GLuint CGLProgram::GetProgram(int slot) const
{
    return slot >= 0 && slot < kSlots ? m_program[slot] : kGLNoName;
}

bool CGLProgram::Use(int slot) const
{
    if (!IsUsable(slot))
        return false;
    // Held draws go out first, while the program they were made for is still current.
    shaderdraw::FlushHeldDraws();
    shaderdraw::UseProgram(m_program[slot]);
    return true;
}

bool CGLProgram::BuildVariant(int slot, const char* vertexText, const char* fragmentText,
                              const CGLAttribute* attributes, int attributeCount)
{
    if (slot < 0 || slot >= kSlots) {
        DebugTraceError("ERROR: program slot %d outside 0..%d\n", slot, kSlots - 1);
        return false;
    }
    // Empties the slot first, so a rebuild releases the old program, and a failed rebuild leaves
    // the slot refused instead of holding the earlier program.
    DeleteGLProgram(&m_program[slot]);
    m_program[slot] = BuildGLProgram(vertexText, fragmentText, attributes, attributeCount);
    // The texture format is handed over at this moment, which is why a class has to set
    // m_warmUpTexture before its first BuildVariant.
    QueueShaderWarmUp(m_program[slot], m_warmUpTexture);
    return m_program[slot] != kGLNoName;
}

GLint CGLProgram::GetUniform(int slot, const char* name) const
{
    // GL ignores a uniform set at location -1, so a class can ask every variant for the same names
    // and keep what each one has.
    return IsUsable(slot) ? glGetUniformLocation(m_program[slot], name) : -1;
}

GLint CGLProgram::GetAttrib(int slot, const char* name) const
{
    return IsUsable(slot) ? glGetAttribLocation(m_program[slot], name) : -1;
}

void SetBlendKind(int kind)
{
    shaderdraw::FlushHeldDraws();
    shaderdraw::SetBlendEnabled(true);
    switch (kind) {
    case BLEND_KIND_NORMAL:
        shaderdraw::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case BLEND_KIND_ADDITIVE:
        shaderdraw::BlendFunc(GL_SRC_ALPHA, GL_ONE);
        break;
    case BLEND_KIND_DARKEN:
        // The result is target x (1 - source) per channel: a target of 0.8 under a source of 0.25
        // becomes 0.6, and a black source leaves the target as it was.
        shaderdraw::BlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_COLOR);
        break;
    default:
        break;
    }
}

void ColorToFloats3(int color, float* rgb)
{
    // Unsigned, so the shifts bring in zeros when bit 31 is set. Example: 0x00FF8000 gives red 0,
    // green 128 / 255 = 0.502 and blue 1.
    const unsigned c = static_cast<unsigned>(color);
    rgb[0] = static_cast<float>(c & 0xFF) / 255.0f;
    rgb[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
    rgb[2] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
}

void ColorToFloats4(int color, float* rgba)
{
    ColorToFloats3(color, rgba);
    rgba[3] = static_cast<float>((static_cast<unsigned>(color) >> 24) & 0xFF) / 255.0f;
}

// The set, in the order BuildPendingShaderProgram makes what a page has
// not used yet: CShaderAddMode, CShaderTexture, CShaderTextureColors,
// CShaderTextureColorSwap, CShaderText, CShaderTextAlphaMap, CShaderColor,
// CShaderFill, CShaderYUV422, CShaderRGBA, CShaderColorSat, CShaderPanel,
// CShaderPanelFade, CShaderDisc, CShaderRoundRect, CShaderLight,
// CShaderEffects, CShaderLED, CShaderSoftFrame, CShaderOES. Each program class adds its
// global to the three lists as it arrives: CreateShaderProgram(g_pX) and
// BuildShaderProgram(g_pX) here, DeleteShaderProgram(g_pX) below.
void CreateShaderPrograms()
{
    CreateShaderProgram(g_pShaderAddMode);
    CreateShaderProgram(g_pShaderTexture);
    CreateShaderProgram(g_pShaderTextureColors);
    CreateShaderProgram(g_pShaderTextureColorSwap);
    CreateShaderProgram(g_pShaderText);
    CreateShaderProgram(g_pShaderTextAlphaMap);
    CreateShaderProgram(g_pShaderColor);
    CreateShaderProgram(g_pShaderFill);
    CreateShaderProgram(g_pShaderYUV422);
    CreateShaderProgram(g_pShaderRGBA);
    CreateShaderProgram(g_pShaderColorSat);
    CreateShaderProgram(g_pShaderPanel);
    CreateShaderProgram(g_pShaderPanelFade);
    CreateShaderProgram(g_pShaderDisc);
    CreateShaderProgram(g_pShaderRoundRect);
    CreateShaderProgram(g_pShaderLight);
    CreateShaderProgram(g_pShaderEffects);
    CreateShaderProgram(g_pShaderLED);
    CreateShaderProgram(g_pShaderSoftFrame);
    CreateShaderProgram(g_pShaderOES);
    // With nothing to build with, each call makes one class with its programs refused; the loop
    // ends when all are made and the warm-up has no state left to draw.
    if (!CanBuild()) {
        while (BuildPendingShaderProgram()) {
        }
    }
}

bool BuildPendingShaderProgram()
{
    const auto start = std::chrono::steady_clock::now();
    const int linkedBefore = g_programsLinked;
    // The || chain stops at the first class that was made, so a call makes at most one, and the
    // listed order is the order of preference.
    const bool made = BuildShaderProgram(g_pShaderAddMode) || BuildShaderProgram(g_pShaderTexture) ||
                      BuildShaderProgram(g_pShaderTextureColors) || BuildShaderProgram(g_pShaderTextureColorSwap) ||
                      BuildShaderProgram(g_pShaderText) || BuildShaderProgram(g_pShaderTextAlphaMap) ||
                      BuildShaderProgram(g_pShaderColor) || BuildShaderProgram(g_pShaderFill) ||
                      BuildShaderProgram(g_pShaderYUV422) || BuildShaderProgram(g_pShaderRGBA) ||
                      BuildShaderProgram(g_pShaderColorSat) || BuildShaderProgram(g_pShaderPanel) ||
                      BuildShaderProgram(g_pShaderPanelFade) || BuildShaderProgram(g_pShaderDisc) ||
                      BuildShaderProgram(g_pShaderRoundRect) || BuildShaderProgram(g_pShaderLight) ||
                      BuildShaderProgram(g_pShaderEffects) || BuildShaderProgram(g_pShaderLED) ||
                      BuildShaderProgram(g_pShaderSoftFrame) || BuildShaderProgram(g_pShaderOES);
    if (!made)
        return WarmUpPendingShaderState();
    // A class can be made without linking anything, as CShaderOES is; such a call traces nothing.
    // CShaderTexture, when its eight variants all link, counts 8.
    if (g_programsLinked != linkedBefore) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        DebugTrace("shader programs: %d more linked in %d ms (%d in all)\n", g_programsLinked - linkedBefore,
                   static_cast<int>(ms.count()), g_programsLinked);
    }
    return made;
}

void DeleteShaderPrograms()
{
    DeleteShaderWarmUp();
    DeleteShaderProgram(g_pShaderAddMode);
    DeleteShaderProgram(g_pShaderTexture);
    DeleteShaderProgram(g_pShaderTextureColors);
    DeleteShaderProgram(g_pShaderTextureColorSwap);
    DeleteShaderProgram(g_pShaderText);
    DeleteShaderProgram(g_pShaderTextAlphaMap);
    DeleteShaderProgram(g_pShaderColor);
    DeleteShaderProgram(g_pShaderFill);
    DeleteShaderProgram(g_pShaderYUV422);
    DeleteShaderProgram(g_pShaderRGBA);
    DeleteShaderProgram(g_pShaderColorSat);
    DeleteShaderProgram(g_pShaderPanel);
    DeleteShaderProgram(g_pShaderPanelFade);
    DeleteShaderProgram(g_pShaderDisc);
    DeleteShaderProgram(g_pShaderRoundRect);
    DeleteShaderProgram(g_pShaderLight);
    DeleteShaderProgram(g_pShaderEffects);
    DeleteShaderProgram(g_pShaderLED);
    DeleteShaderProgram(g_pShaderSoftFrame);
    DeleteShaderProgram(g_pShaderOES);
}

// GLSL program objects: the base every program class derives from, the
// compile and link procedure, the conventions their draw operations share,
// and the creation and deletion of the program set.
//
// Texts are GLSL 1.10 as a desktop OpenGL 2.0 context takes them: no
// version line, no precision qualifiers, no implicit int-to-float
// conversion (write 1.0, not 1). A variant whose shaders do not compile or
// whose program does not link is logged with its info log and refused: its
// slot stays kGLNoName, every location it is asked for is -1 and Use()
// returns false, so it is never drawn with.
//
// Threads: main thread only, with the GL context current. Destructors may
// run without a current context (the shell deletes the set after the
// context, which took the programs with it); they then make no GL call.
#pragma once

#include "platform/gfx/gl.h"

#include <cstddef>
#include <string>

// One attribute bound to a fixed index before linking: the position to 0,
// the texture coordinate or colour to 1, a third attribute to 2.
struct CGLAttribute {
    GLuint index;
    const char* name;
};

class CGLProgram {
public:
    static constexpr int kSlots = 9;

    CGLProgram();
    virtual ~CGLProgram();
    CGLProgram(const CGLProgram&) = delete;
    CGLProgram& operator=(const CGLProgram&) = delete;

    // The program in a variant slot; kGLNoName when it was not built.
    GLuint GetProgram(int slot) const;
    bool IsUsable(int slot) const { return GetProgram(slot) != kGLNoName; }
    // glUseProgram on the slot's program; false (and no GL call) when the
    // slot holds none.
    bool Use(int slot) const;

protected:
    // Builds one variant into a slot (0-8). False when it was refused.
    bool BuildVariant(int slot, const char* vertexText, const char* fragmentText, const CGLAttribute* attributes,
                      int attributeCount);
    // Locations of the slot's program; -1 when the name is absent or the
    // slot holds no program.
    GLint GetUniform(int slot, const char* name) const;
    GLint GetAttrib(int slot, const char* name) const;

    GLuint m_program[kSlots];
    // The format of the textures the class's samplers read (GL_ALPHA for
    // glyph coverage, GL_LUMINANCE for video planes): what the warm-up
    // (shader_warmup.h) binds when it draws a variant ahead of its use. Set
    // before the variants are built.
    GLenum m_warmUpTexture = GL_RGBA;
};

// Compiles, binds the attributes and links one program; kGLNoName when a
// shader does not compile or the program does not link (both logged). For
// the programs a class keeps outside its nine slots. With `log`, the
// compile logs of both stages and the link log are appended to it as well,
// for texts whose author must learn what went wrong (the controller's).
GLuint BuildGLProgram(const char* vertexText, const char* fragmentText, const CGLAttribute* attributes,
                      int attributeCount, std::string* log = nullptr);
// Deletes a program built above (when a context is current) and sets the
// name to kGLNoName.
void DeleteGLProgram(GLuint* program);

// A compiled shader name, or 0 when it failed (logged with LogShaderError;
// the failed shader object is deleted). With `log`, the shader's whole info
// log is appended to it, warnings of a shader that compiled included.
GLuint CompileShader(GLenum type, const char* text, std::string* log = nullptr);
// Traces "ERROR: <name>:shader:\n<info log>\n" with up to 1024 characters
// of the shader's info log.
void LogShaderError(GLuint shader);

// Panel alpha, 0-255 (0 at start), by which the panel programs scale their
// alpha: alpha x g_PanelAlpha / 255. Set by the surf drawing.
extern int g_PanelAlpha;

// Blend kinds of the draw operations. Blending is enabled in every case;
// any other value keeps the blend function the previous draw set.
enum {
    BLEND_KIND_NORMAL = 0,   // source alpha, one minus source alpha
    BLEND_KIND_ADDITIVE = 1, // source alpha, one
    BLEND_KIND_DARKEN = 2,   // zero, one minus source colour
};
void SetBlendKind(int kind);

// A colour 0x00BBGGRR as floats byte / 255 (red first). The four-channel
// form reads alpha from bits 24-31, for the operations whose colours carry
// their own alpha.
void ColorToFloats3(int color, float* rgb);
void ColorToFloats4(int color, float* rgba);

// The program set: one global per program class, null before creation and
// after deletion. CreateShaderPrograms runs once after the context is
// current and the entry points are loaded; DeleteShaderPrograms may run any
// number of times (later calls find every global null).
//
// A global of the set is a CShaderGlobal: created, it compares unequal to
// null at once, but its class (and with it every program the class
// compiles) is only made at its first use through ->, with the context
// current as every draw has it. Compiling the whole set took more than the
// rest of the first frame on a software driver, and a page uses a few of
// its classes; BuildPendingShaderProgram makes the others one at a time
// when the main loop has nothing else to do, so a page that needs one later
// finds it ready. A set created while no context is current is made at
// once, every program refused, as it would be at any later use.
void CreateShaderPrograms();
void DeleteShaderPrograms();
// Makes one class of the created set that is not made yet (with the context
// current); when every class is made, draws one program in one state it
// will be drawn in, ahead of its use (shader_warmup.h). False when nothing
// is left of either.
bool BuildPendingShaderProgram();

// Traces an error when no context is current to make a shader class with:
// its programs would be refused for good.
void CheckShaderContext();

template <class T>
class CShaderGlobal {
public:
    CShaderGlobal() = default;
    CShaderGlobal(const CShaderGlobal&) = delete;
    CShaderGlobal& operator=(const CShaderGlobal&) = delete;

    // Whether the set was created (not whether the class is made yet). The
    // non-const form wins over the conversion to T* below for a test such
    // as `if (g_pShaderX)`, which must not make the class.
    explicit operator bool() const { return m_created; }
    explicit operator bool() { return m_created; }
    friend bool operator==(const CShaderGlobal& global, std::nullptr_t) { return !global.m_created; }

    // The class, made now if need be; null when the set is not created.
    T* Get()
    {
        if (m_created && m_object == nullptr)
            CheckShaderContext();
        Make();
        return m_object;
    }
    T* operator->() { return Get(); }
    operator T*() { return Get(); }
    bool IsMade() const { return m_object != nullptr; }
    // Makes the class of a created set now, context or not.
    void Make()
    {
        if (m_created && m_object == nullptr)
            m_object = new T();
    }

    void Create() { m_created = true; }
    void Delete()
    {
        delete m_object;
        m_object = nullptr;
        m_created = false;
    }

private:
    bool m_created = false;
    T* m_object = nullptr;
};

// How a global of the set is made and deleted.
template <class T>
void CreateShaderProgram(T*& global)
{
    if (global == nullptr)
        global = new T();
}

template <class T>
void DeleteShaderProgram(T*& global)
{
    delete global;
    global = nullptr;
}

template <class T>
void CreateShaderProgram(CShaderGlobal<T>& global)
{
    global.Create();
}

template <class T>
void DeleteShaderProgram(CShaderGlobal<T>& global)
{
    global.Delete();
}

// Makes the global's class if it is created and not made yet; true when it
// made it.
template <class T>
bool BuildShaderProgram(CShaderGlobal<T>& global)
{
    if (!global || global.IsMade())
        return false;
    global.Make();
    return true;
}

/* The floor of the viewer's start-up: a bare SDL2 + OpenGL 2.0 program that
 * opens a window as the viewer does, compiles and links a number of shader
 * programs, draws one frame and shows it, then says so on standard error
 * ("floor frame drawn") and waits to be killed. bench/startup_bench.cpp
 * times it beside the viewer.
 *
 *   startup_floor <programs> <width> <height>
 *
 * Each program is a textured, tinted quad of the size of the viewer's
 * common ones; each text differs by a constant so that no program is a copy
 * of another to the driver. */
#define GL_GLEXT_PROTOTYPES 1
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <stdio.h>
#include <stdlib.h>

static const char* const kVertex = "uniform mat4 u_matrix;\n"
                                   "attribute vec4 a_position;\n"
                                   "attribute vec2 a_texCoord;\n"
                                   "varying vec2 v_texCoord;\n"
                                   "void main() {\n"
                                   "    gl_Position = u_matrix * a_position;\n"
                                   "    v_texCoord = a_texCoord;\n"
                                   "}\n";

/* A macro, so that the compiler checks the format against its arguments. */
#define FRAGMENT_FORMAT                                                                                                \
    "uniform sampler2D s_texture;\n"                                                                                   \
    "uniform vec4 u_color;\n"                                                                                          \
    "varying vec2 v_texCoord;\n"                                                                                       \
    "void main() {\n"                                                                                                  \
    "    vec4 c = texture2D(s_texture, v_texCoord) * u_color;\n"                                                       \
    "    gl_FragColor = vec4(c.rgb, c.a * %d.0 / %d.0);\n"                                                             \
    "}\n"

static GLuint Compile(GLenum type, const char* text)
{
    GLuint shader = glCreateShader(type);
    GLint ok = GL_FALSE;
    glShaderSource(shader, 1, &text, NULL);
    glCompileShader(shader);
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    return ok == GL_TRUE ? shader : 0;
}

static GLuint Build(int index)
{
    char fragment[1024];
    snprintf(fragment, sizeof fragment, FRAGMENT_FORMAT, index + 1, index + 2);
    GLuint vs = Compile(GL_VERTEX_SHADER, kVertex);
    GLuint fs = Compile(GL_FRAGMENT_SHADER, fragment);
    if (vs == 0 || fs == 0)
        return 0;
    GLuint program = glCreateProgram();
    GLint ok = GL_FALSE;
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glBindAttribLocation(program, 0, "a_position");
    glBindAttribLocation(program, 1, "a_texCoord");
    glLinkProgram(program);
    glDetachShader(program, vs);
    glDetachShader(program, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    return ok == GL_TRUE ? program : 0;
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: startup_floor <programs> <width> <height>\n");
        return 2;
    }
    const int count = atoi(argv[1]);
    const int width = atoi(argv[2]);
    const int height = atoi(argv[3]);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_Window* window = SDL_CreateWindow("floor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    SDL_GLContext context = window != NULL ? SDL_GL_CreateContext(window) : NULL;
    if (context == NULL) {
        fprintf(stderr, "no GL context: %s\n", SDL_GetError());
        return 1;
    }
    GLuint first = 0;
    for (int i = 0; i < count; ++i) {
        GLuint program = Build(i);
        if (program == 0) {
            fprintf(stderr, "program %d did not build\n", i);
            return 1;
        }
        if (first == 0)
            first = program;
    }

    /* One frame: a cleared window and one textured quad. */
    static const GLubyte texel[4] = {255, 255, 255, 255};
    static const GLfloat quad[] = {-0.5f, -0.5f, 0, 0, 0.5f, -0.5f, 1, 0, -0.5f, 0.5f, 0, 1, 0.5f, 0.5f, 1, 1};
    static const GLfloat identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    GLuint texture = 0;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glUseProgram(first);
    glUniformMatrix4fv(glGetUniformLocation(first, "u_matrix"), 1, GL_FALSE, identity);
    glUniform4f(glGetUniformLocation(first, "u_color"), 0.2f, 0.4f, 0.6f, 1.0f);
    glUniform1i(glGetUniformLocation(first, "s_texture"), 0);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), quad);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), quad + 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glFinish();
    SDL_GL_SwapWindow(window);
    fprintf(stderr, "floor frame drawn\n");
    fflush(stderr);

    /* Held open until the benchmark kills it, as the viewer is. */
    while (SDL_WaitEvent(&event)) {
        if (event.type == SDL_QUIT)
            break;
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

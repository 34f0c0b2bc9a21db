// The OpenGL entry points the program uses, looked up at run time once a context exists.
// No OpenGL library is linked: SDL loads one when the main window opens, so the headless
// runner and the tool window start on a machine that has none. Code calls GL only
// through `gl` (gl.Clear(...)); a direct call to a gl* function fails to link.
#pragma once
#define GL_GLEXT_PROTOTYPES 1   // declarations only: they give each entry point its type
#include <SDL3/SDL_opengl.h>

// Fixed-function drawing, textures and read-back: the window needs every one of them.
#define GL_CORE_ENTRIES(X)                                                                             \
    X(BindTexture) X(Begin) X(BlendFunc) X(Clear) X(ClearColor) X(Color4f) X(DeleteTextures) X(Disable) \
    X(Enable) X(End) X(Finish) X(GenTextures) X(LoadIdentity) X(MatrixMode) X(PixelStorei)             \
    X(ReadBuffer) X(ReadPixels) X(TexCoord2f) X(TexImage2D) X(TexParameteri) X(TexSubImage2D)          \
    X(Vertex2f) X(Viewport)

// The GLSL programs and the movie's texture units: all of them or none, and without them
// the picture is drawn with fixed-function filtering.
#define GL_SHADER_ENTRIES(X)                                                                         \
    X(ActiveTexture) X(AttachShader) X(CompileShader) X(CreateProgram) X(CreateShader)               \
    X(DeleteProgram) X(DeleteShader) X(GetProgramiv) X(GetShaderInfoLog) X(GetShaderiv)              \
    X(GetUniformLocation) X(LinkProgram) X(ShaderSource) X(Uniform1f) X(Uniform1i) X(Uniform2f)      \
    X(Uniform4f) X(UseProgram)

struct gl_table {
#define GL_ENTRY_FIELD(name) decltype(&::gl##name) name;
    GL_CORE_ENTRIES(GL_ENTRY_FIELD)
    GL_SHADER_ENTRIES(GL_ENTRY_FIELD)
#undef GL_ENTRY_FIELD
    bool ready;     // every core entry point is there
    bool shaders;   // every shader entry point is there too
};

extern gl_table gl;

// Looks one entry point up by its name ("glClear"); null when there is none.
typedef void (*gl_proc)();
typedef gl_proc (*gl_lookup_fn)(const char* name);

// Fills the table through lookup (SDL_GL_GetProcAddress with the context current). False
// when a core entry point is missing: the table is then left empty and why names it.
bool gl_load(gl_lookup_fn lookup, char* why, int why_size);
// Empties the table (the context is gone).
void gl_unload();

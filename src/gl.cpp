// The OpenGL entry-point table: filled through SDL once the main window's context exists.
#include "gl.h"

#include <cstdio>

gl_table gl;

bool gl_load(gl_lookup_fn lookup, char* why, int why_size) {
    gl_unload();
    const char* missing = nullptr;
#define GL_ENTRY_CORE(name)                                                   \
    gl.name = reinterpret_cast<decltype(gl.name)>(lookup("gl" #name));        \
    if (!gl.name && !missing) missing = "gl" #name;
    GL_CORE_ENTRIES(GL_ENTRY_CORE)
#undef GL_ENTRY_CORE
    if (missing) {   // a half-filled table would crash at its first empty entry
        gl_unload();
        if (why && why_size > 0) snprintf(why, size_t(why_size), "the OpenGL function %s is missing", missing);
        return false;
    }
    bool shaders = true;
#define GL_ENTRY_SHADER(name)                                                 \
    gl.name = reinterpret_cast<decltype(gl.name)>(lookup("gl" #name));        \
    shaders = shaders && gl.name;
    GL_SHADER_ENTRIES(GL_ENTRY_SHADER)
#undef GL_ENTRY_SHADER
    if (!shaders) {
#define GL_ENTRY_CLEAR(name) gl.name = nullptr;
        GL_SHADER_ENTRIES(GL_ENTRY_CLEAR)
#undef GL_ENTRY_CLEAR
    }
    gl.ready = true;
    gl.shaders = shaders;
    return true;
}

void gl_unload() { gl = gl_table{}; }

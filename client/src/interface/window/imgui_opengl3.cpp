// The distribution's ImGui OpenGL 3 renderer, compiled with a loader of our own. The loader
// bundled with the renderer (1.86) writes its last function pointer through an array one slot
// too short, which is undefined behaviour and stops the sanitized builds. Here every function the
// renderer calls is a pointer with internal linkage named like the OpenGL function, filled by
// name through glfwGetProcAddress (which also finds OpenGL 1.1 functions on Windows).
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
// Types and constants only: without GL_GLEXT_PROTOTYPES it declares no functions.
#include <GL/glcorearb.h>

#include <string>

#include "window/gl_loader.hpp"

// OpenGL 3.0 functions the renderer needs.
#define BRENMOOR_GL_REQUIRED(X)                                       \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                        \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                          \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                              \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                            \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                    \
    X(PFNGLBLENDEQUATIONPROC, glBlendEquation)                        \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)        \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                \
    X(PFNGLBUFFERDATAPROC, glBufferData)                              \
    X(PFNGLBUFFERSUBDATAPROC, glBufferSubData)                        \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                        \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                        \
    X(PFNGLCREATESHADERPROC, glCreateShader)                          \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                        \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                        \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                          \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                      \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)              \
    X(PFNGLDETACHSHADERPROC, glDetachShader)                          \
    X(PFNGLDISABLEPROC, glDisable)                                    \
    X(PFNGLDRAWELEMENTSPROC, glDrawElements)                          \
    X(PFNGLENABLEPROC, glEnable)                                      \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)    \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                              \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                            \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                    \
    X(PFNGLGETATTRIBLOCATIONPROC, glGetAttribLocation)                \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)                            \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                          \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                  \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                            \
    X(PFNGLGETSTRINGPROC, glGetString)                                \
    X(PFNGLGETSTRINGIPROC, glGetStringi)                              \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)              \
    X(PFNGLISENABLEDPROC, glIsEnabled)                                \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                            \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)                            \
    X(PFNGLPOLYGONMODEPROC, glPolygonMode)                            \
    X(PFNGLSCISSORPROC, glScissor)                                    \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                          \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                              \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                        \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                \
    X(PFNGLUNIFORMMATRIX4FVPROC, glUniformMatrix4fv)                  \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                              \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)            \
    X(PFNGLVIEWPORTPROC, glViewport)

// Newer functions the renderer calls only when the context's version has them.
#define BRENMOOR_GL_OPTIONAL(X)                                       \
    X(PFNGLDRAWELEMENTSBASEVERTEXPROC, glDrawElementsBaseVertex)      \
    X(PFNGLBINDSAMPLERPROC, glBindSampler)

// Internal linkage: global symbols with these names would take the place of the system
// library's functions.
namespace {
#define BRENMOOR_GL_POINTER(type, name) type name = nullptr;
BRENMOOR_GL_REQUIRED(BRENMOOR_GL_POINTER)
BRENMOOR_GL_OPTIONAL(BRENMOOR_GL_POINTER)
#undef BRENMOOR_GL_POINTER
}  // namespace

namespace brenmoor {

Status load_gl_functions() {
#define BRENMOOR_GL_LOAD(type, name) name = reinterpret_cast<type>(glfwGetProcAddress(#name));
    BRENMOOR_GL_REQUIRED(BRENMOOR_GL_LOAD)
    BRENMOOR_GL_OPTIONAL(BRENMOOR_GL_LOAD)
#undef BRENMOOR_GL_LOAD
#define BRENMOOR_GL_CHECK(type, name) \
    if (name == nullptr) return make_error("the OpenGL driver offers no " #name);
    BRENMOOR_GL_REQUIRED(BRENMOOR_GL_CHECK)
#undef BRENMOOR_GL_CHECK
    return Ok{};
}

}  // namespace brenmoor

#define IMGUI_IMPL_OPENGL_LOADER_CUSTOM
#include <imgui_impl_opengl3.cpp>

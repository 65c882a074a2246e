// Loads the OpenGL entry points of the ImGui OpenGL 3 renderer (compiled in imgui_opengl3.cpp).
#pragma once

#include "lib/error.hpp"

namespace brenmoor {

// Resolves the renderer's OpenGL functions through GLFW; needs a current context and must run
// before ImGui_ImplOpenGL3_Init. Fails naming the first function the driver does not offer.
Status load_gl_functions();

}  // namespace brenmoor

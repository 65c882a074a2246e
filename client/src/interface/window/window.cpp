#include "window/window.hpp"

#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <GLFW/glfw3.h>

#include <mutex>
#include <string>
#include <utility>

#include "screens/widgets.hpp"
#include "window/assets.hpp"
#include "window/gl_loader.hpp"
#include "window/ui_scale_rules.hpp"
#include "window/window_size_rules.hpp"

namespace brenmoor {
namespace {

// GLFW reports errors through a callback; the latest one explains a failed call.
std::string& last_glfw_error() {
    static std::string text;
    return text;
}

void remember_glfw_error(int code, const char* description) {
    last_glfw_error() = "GLFW error " + std::to_string(code) + ": " + (description ? description : "unknown");
}

Error glfw_error(const std::string& what) {
    const std::string& cause = last_glfw_error();
    return with_context(make_error(cause.empty() ? "no further detail" : cause), what);
}

// Guards GLFW's start and end against wake_window, which other threads call.
std::mutex& glfw_lifetime_mutex() {
    static std::mutex mutex;
    return mutex;
}

bool& glfw_running() {
    static bool running = false;
    return running;
}

GuiWindow& window_of(GLFWwindow* handle) {
    return *static_cast<GuiWindow*>(glfwGetWindowUserPointer(handle));
}

// Installed before the ImGui back-end, which chains to them; they only note that the next
// frame should follow at once (ImGui settles hover and layout changes one frame late).
void install_input_callbacks(GLFWwindow* handle) {
    glfwSetCursorPosCallback(handle, [](GLFWwindow* w, double, double) { window_of(w).input_seen = true; });
    glfwSetMouseButtonCallback(handle, [](GLFWwindow* w, int, int, int) { window_of(w).input_seen = true; });
    glfwSetScrollCallback(handle, [](GLFWwindow* w, double, double) { window_of(w).input_seen = true; });
    glfwSetKeyCallback(handle, [](GLFWwindow* w, int, int, int, int) { window_of(w).input_seen = true; });
    glfwSetCharCallback(handle, [](GLFWwindow* w, unsigned int) { window_of(w).input_seen = true; });
    glfwSetWindowFocusCallback(handle, [](GLFWwindow* w, int) { window_of(w).input_seen = true; });
    glfwSetCursorEnterCallback(handle, [](GLFWwindow* w, int) { window_of(w).input_seen = true; });
    glfwSetFramebufferSizeCallback(handle, [](GLFWwindow* w, int, int) { window_of(w).input_seen = true; });
    // Moved to a monitor of another scale, or the system's scale setting changed.
    glfwSetWindowContentScaleCallback(handle, [](GLFWwindow* w, float x, float y) {
        GuiWindow& window = window_of(w);
        window.new_ui_scale = ui_scale_for(x, y);
        window.input_seen = true;
    });
}

// Holds the new window's content and frame within the work area of the monitor it opened on
// (the primary one): GLFW_SCALE_TO_MONITOR grows it with the monitor's scale, past a small
// screen's edge.
void fit_window_to_work_area(GLFWwindow* handle) {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (monitor == nullptr) return;
    ScreenBox work;
    glfwGetMonitorWorkarea(monitor, &work.x, &work.y, &work.width, &work.height);
    ScreenBox window;
    glfwGetWindowSize(handle, &window.width, &window.height);
    WindowFrame frame;
    glfwGetWindowFrameSize(handle, &frame.left, &frame.top, &frame.right, &frame.bottom);
    if (const auto fitted = window_box_within(window, frame, work)) {
        glfwSetWindowSize(handle, fitted->width, fitted->height);
        glfwSetWindowPos(handle, fitted->x, fitted->y);
    }
}

float content_scale_of(GLFWwindow* handle) {
    float x = 1.0f;
    float y = 1.0f;
    glfwGetWindowContentScale(handle, &x, &y);
    return ui_scale_for(x, y);
}

// The GLFW back-end measures the window in pixels; the interface is laid out in points, drawn
// at `scale` pixels each. The pointer is moved into points too.
void measure_in_points(float scale) {
    ImGuiIO& io = ImGui::GetIO();
    if (scale == 1.0f) return;
    const ImVec2 pixels = io.DisplaySize;
    io.DisplaySize = ImVec2(pixels.x / scale, pixels.y / scale);
    io.DisplayFramebufferScale = ImVec2(io.DisplayFramebufferScale.x * scale, io.DisplayFramebufferScale.y * scale);
    if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX) {
        io.MousePos = ImVec2(io.MousePos.x / scale, io.MousePos.y / scale);
    }
}

void set_icon(GLFWwindow* handle, const Icon& icon) {
    GLFWimage image;
    image.width = static_cast<int>(icon.width);
    image.height = static_cast<int>(icon.height);
    image.pixels = const_cast<unsigned char*>(icon.rgba.data());  // GLFW copies the pixels
    glfwSetWindowIcon(handle, 1, &image);
}

}  // namespace

GuiWindow::~GuiWindow() {
    if (imgui_ready) {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
    }
    if (handle != nullptr) glfwDestroyWindow(handle);
    std::lock_guard lock(glfw_lifetime_mutex());
    glfw_running() = false;
    glfwTerminate();
}

Result<std::unique_ptr<GuiWindow>> open_window(const WindowOptions& options) {
    glfwSetErrorCallback(remember_glfw_error);
    {
        std::lock_guard lock(glfw_lifetime_mutex());
        if (glfwInit() == GLFW_FALSE) return glfw_error("initialising GLFW");
        glfw_running() = true;
    }
    auto window = std::make_unique<GuiWindow>();

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    // The size is given in logical points; on a scaled display the window grows with it.
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    window->handle = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (window->handle == nullptr) return glfw_error("creating the window");
    fit_window_to_work_area(window->handle);
    glfwSetWindowUserPointer(window->handle, window.get());
    if (options.icon) set_icon(window->handle, *options.icon);
    glfwMakeContextCurrent(window->handle);
    glfwSwapInterval(1);
    install_input_callbacks(window->handle);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // Window positions are not remembered: nothing but client.ini is written to the folder.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;
    ImGui::StyleColorsDark();
    if (!ImGui_ImplGlfw_InitForOpenGL(window->handle, true)) {
        ImGui::DestroyContext();
        return make_error("initialising ImGui for GLFW failed");
    }
    if (Status loaded = load_gl_functions(); !loaded) {
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
        return with_context(std::move(loaded.error()), "initialising the OpenGL 3 renderer");
    }
    if (!ImGui_ImplOpenGL3_Init("#version 130")) {
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
        return make_error("initialising the OpenGL 3 renderer failed");
    }
    window->imgui_ready = true;
    if (Status scaled = set_ui_scale(*window, content_scale_of(window->handle)); !scaled) return scaled.error();
    // Uploads the font texture too; from now on set_ui_scale replaces it.
    if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) return make_error("creating the OpenGL 3 renderer's objects failed");
    window->fonts_uploaded = true;
    return window;
}

Status set_ui_scale(GuiWindow& window, float scale) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    if (window.fonts_uploaded) ImGui_ImplOpenGL3_DestroyFontsTexture();
    atlas.Clear();
    Result<Fonts> built = build_fonts(atlas, embedded_fonts(), scale);
    if (!built) return context(std::move(built), "loading the fonts").error();
    window.fonts = *built;
    window.ui_scale = scale;
    // Glyphs rasterised `scale` times larger, drawn at `scale` pixels per point: crisp, and as
    // large in points as at scale 1.
    ImGui::GetIO().FontGlobalScale = 1.0f / scale;
    if (window.fonts_uploaded && !ImGui_ImplOpenGL3_CreateFontsTexture()) {
        return make_error("uploading the font texture failed");
    }
    return Ok{};
}

void draw_frame(GuiWindow& window, const std::function<void()>& build) {
    if (window.new_ui_scale) {
        const float scale = *window.new_ui_scale;
        window.new_ui_scale.reset();
        // The files built the fonts at start-up already: only want of memory fails here.
        if (ui_scale_changed(window.ui_scale, scale)) (void)set_ui_scale(window, scale);
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    measure_in_points(window.ui_scale);
    ImGui::NewFrame();
    build();
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window.handle, &width, &height);
    glViewport(0, 0, width, height);
    const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(background.x, background.y, background.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void present_frame(GuiWindow& window) {
    glfwSwapBuffers(window.handle);
}

Status run_window(const WindowOptions& options, const std::function<Status()>& on_create,
                  const std::function<void(const Fonts&)>& on_frame) {
    Result<std::unique_ptr<GuiWindow>> opened = open_window(options);
    if (!opened) return opened.error();
    GuiWindow& window = **opened;
    if (Status created = on_create(); !created) return created;

    bool frame_now = true;
    while (glfwWindowShouldClose(window.handle) == GLFW_FALSE) {
        window.input_seen = false;
        if (frame_now) {
            glfwPollEvents();
        } else {
            glfwWaitEventsTimeout(kMaxFrameIntervalSeconds);
        }
        draw_frame(window, [&] { on_frame(window.fonts); });
        // A frame that handled input, or one whose screen asked for it, is followed by another
        // one straight away.
        frame_now = window.input_seen || take_frame_request();
        present_frame(window);
        // The first frame uploaded the font texture: its CPU copies (one byte and four bytes a
        // pixel) are no longer needed.
        if (ImFontAtlas* atlas = ImGui::GetIO().Fonts; atlas->TexPixelsAlpha8 != nullptr || atlas->TexPixelsRGBA32 != nullptr) {
            atlas->ClearTexData();
        }
    }
    return Ok{};
}

void wake_window() {
    std::lock_guard lock(glfw_lifetime_mutex());
    if (glfw_running()) glfwPostEmptyEvent();
}

void request_window_attention() {
    if (GLFWwindow* current = glfwGetCurrentContext(); current != nullptr) glfwRequestWindowAttention(current);
}

void request_window_close() {
    if (GLFWwindow* current = glfwGetCurrentContext(); current != nullptr) {
        glfwSetWindowShouldClose(current, GLFW_TRUE);
    }
}

}  // namespace brenmoor

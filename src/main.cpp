#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#if defined(GLFW_PLATFORM_WAYLAND)
#define GLFW_EXPOSE_NATIVE_WAYLAND
#include <GLFW/glfw3native.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "shader.h"

// one triangle, a colour at each corner
float vertices[] = {
    // positions         // colors
     0.5f, -0.5f, 0.0f,  1.0f, 0.0f, 0.0f,  // bottom right
    -0.5f, -0.5f, 0.0f,  0.0f, 1.0f, 0.0f,  // bottom left
     0.0f,  0.5f, 0.0f,  0.0f, 0.0f, 1.0f,  // top
};

void framebuffer_size_callback(GLFWwindow* /*window*/, int width, int height)
{
    glViewport(0, 0, width, height);
}

// Whether the environment variable names something: set, and not empty.
bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// GLFW 3.4 and later try Wayland first, and with no Wayland display named
// libwayland still connects to wayland-0 in XDG_RUNTIME_DIR. After ssh -X,
// or startx beside a Wayland session, that is another session's
// compositor: an X display named alone is the one the user is on.
void preferANamedX11Display()
{
#if defined(GLFW_PLATFORM_X11)
    if (isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("WAYLAND_SOCKET")
        && glfwPlatformSupported(GLFW_PLATFORM_X11))
        glfwInitHint(GLFW_PLATFORM, GLFW_PLATFORM_X11);
#endif
}

// Fills *window with a live window whose GL 3.3 core context is current,
// or ends the process with status 255.
void setupGLFW(GLFWwindow** window)
{
    preferANamedX11Display();
    glfwInit();  // a failure shows up as a null window below
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);

    *window = glfwCreateWindow(800, 600, "Brambleview", nullptr, nullptr);
    if (*window == nullptr) {
        std::cout << "Failed to create GLFW window" << std::endl;
        glfwTerminate();
        exit(-1);
    }
    glfwMakeContextCurrent(*window);
    // A press is kept until processInput reads it, so a tap that comes and
    // goes between two frames still acts (a compositor can deliver both at
    // once, and over ssh -X they arrive together).
    glfwSetInputMode(*window, GLFW_STICKY_KEYS, GLFW_TRUE);

    if (!gladLoadGL(glfwGetProcAddress)) {
        std::cout << "Failed to init GLAD" << std::endl;
        exit(-1);
    }

    // The viewport is in pixels. On a scaled desktop the framebuffer can be
    // larger than the window from the start, and no resize event follows.
    int width, height;
    glfwGetFramebufferSize(*window, &width, &height);
    glViewport(0, 0, width, height);
    glfwSetFramebufferSizeCallback(*window, framebuffer_size_callback);
}

#if defined(GLFW_PLATFORM_WAYLAND)
// The Wayland display GLFW runs on; null where it runs on X11.
wl_display* waylandDisplay()
{
    return glfwGetPlatform() == GLFW_PLATFORM_WAYLAND ? glfwGetWaylandDisplay() : nullptr;
}

void sayTheDisplayIsLost(int error)
{
    std::cerr << "Lost the connection to the Wayland display: " << std::strerror(error) << std::endl;
}
#endif

// Whether the window closed because its Wayland display went away, said so
// on standard error. GLFW closes every window without a word when the
// connection ends, whether the compositor quit or refused a request; a
// compositor still there answers at once. (On X11, Xlib's own handler ends
// the program with status 1 and a line of its own.)
bool lostTheDisplay()
{
#if defined(GLFW_PLATFORM_WAYLAND)
    wl_display* display = waylandDisplay();
    if (display == nullptr || wl_display_roundtrip(display) >= 0)
        return false;
    sayTheDisplayIsLost(wl_display_get_error(display));
    return true;
#else
    return false;
#endif
}

// GLFW can also spin at full CPU on a Wayland display in error, and never
// return: events that another reader (Mesa's swap, libdecor) queued for it
// just before the connection failed can no longer be dispatched, and it
// tries again without end. So while the loop runs, a second thread looks
// at the display's error state and, once there is one, ends the program
// as lostTheDisplay would. It returns once *stop is set.
std::thread watchTheDisplay(const std::atomic<bool>* stop)
{
#if defined(GLFW_PLATFORM_WAYLAND)
    wl_display* display = waylandDisplay();
    if (display != nullptr)
        return std::thread([display, stop] {
            while (!*stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (int error = wl_display_get_error(display)) {
                    sayTheDisplayIsLost(error);
                    std::_Exit(1);
                }
            }
        });
#else
    (void)stop;
#endif
    return std::thread();
}

void processInput(GLFWwindow* window)
{
    if (glfwGetKey(window, GLFW_KEY_ESCAPE) == GLFW_PRESS)
        glfwSetWindowShouldClose(window, GLFW_TRUE);
    if (glfwGetKey(window, GLFW_KEY_ENTER) == GLFW_PRESS)
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    if (glfwGetKey(window, GLFW_KEY_BACKSPACE) == GLFW_PRESS)
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

// Uploads the triangle; VAO and VBO stay bound afterwards.
void setupTriangle(unsigned int& VAO, unsigned int& VBO)
{
    glGenVertexArrays(1, &VAO);
    glGenBuffers(1, &VBO);
    glBindVertexArray(VAO);
    glBindBuffer(GL_ARRAY_BUFFER, VBO);
    glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);

    const GLsizei stride = 6 * sizeof(float);
    // position
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, (void*)0);
    glEnableVertexAttribArray(0);
    // colour
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, (void*)(3 * sizeof(float)));
    glEnableVertexAttribArray(1);
}

void drawTriangle(Shader& shader, unsigned int VAO)
{
    shader.use();
    shader.setFloat("hOffset", 1.0f);
    glBindVertexArray(VAO);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
}

int main()
{
    GLFWwindow* window;
    setupGLFW(&window);

    Shader myShader("src/shaders/shader.vs", "src/shaders/shader.fs");

    unsigned int VAO, VBO;
    setupTriangle(VAO, VBO);

    std::atomic<bool> stopWatching{false};
    std::thread watch = watchTheDisplay(&stopWatching);

    // draw loop
    while (!glfwWindowShouldClose(window)) {
        processInput(window);

        glClearColor(0.2f, 0.3f, 0.3f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);

        drawTriangle(myShader, VAO);

        glfwSwapBuffers(window);
        glfwPollEvents();
    }

    stopWatching = true;
    if (watch.joinable())
        watch.join();
    const bool lost = lostTheDisplay();
    glfwTerminate();
    return lost ? 1 : 0;
}

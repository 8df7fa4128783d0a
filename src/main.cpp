#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdlib>
#include <iostream>

// the program's care for the display it runs on; built against GLFW 3.3
// (Debian 12), which runs on X11 alone, it does nothing
#include "display_watch.h"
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

// GLFW and a window with a GL 3.3 core context; null where there is none.
GLFWwindow* createWindow()
{
    // where only an X display is named, as after ssh -X, the window opens there
    preferANamedX11Display();
    // until this function returns: where the display goes while GLFW
    // starts, and GLFW would hang, the program ends as a start that failed
    const EndTheStartIfTheDisplayGoes untilTheWindowIsMade;

    glfwInit();  // a failure shows up as a null window
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    return glfwCreateWindow(800, 600, "Brambleview", nullptr, nullptr);
}

// Fills *window with a live window whose GL 3.3 core context is current,
// or ends the process with status 255.
void setupGLFW(GLFWwindow** window)
{
    *window = createWindow();
    if (*window == nullptr) {
        std::cout << "Failed to create GLFW window" << std::endl;
        // on a display that has gone, glfwTerminate would wait for good for
        // an answer that can no longer come; the process ends here anyway
        if (!waylandConnectionEnded())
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

    // until main returns: where the display goes between frames, and GLFW
    // would spin for good, the program ends, saying so
    DisplayWatch watch;

    // draw loop
    while (!glfwWindowShouldClose(window)) {
        processInput(window);

        glClearColor(0.2f, 0.3f, 0.3f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);

        drawTriangle(myShader, VAO);

        glfwSwapBuffers(window);
        glfwPollEvents();
    }

    // The loop ends on a close request, and also where the display went,
    // which GLFW takes for one without a word: the watch asks the
    // compositor, which answers at once, and gives one that does not a
    // second. The status is 1 where the display went, said on standard
    // error, else 0.
    const int status = watch.waitForTheCompositorsAnswer();
    // Safe now: the compositor has answered, or the display is in error and
    // every call on it fails at once; a frozen one, which would hold
    // glfwTerminate, has had the watch end the program with 0 already.
    glfwTerminate();
    return status;
}

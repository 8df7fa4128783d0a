/* Preloaded into the program: after BRAMBLEVIEW_CLOSE_AFTER_FRAMES frames
 * have been swapped, it sets the window's close flag through GLFW's own
 * call, as a close request from the window system would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>

typedef struct GLFWwindow GLFWwindow;

void glfwSwapBuffers(GLFWwindow* window)
{
    static void (*swapBuffers)(GLFWwindow*);
    static void (*setWindowShouldClose)(GLFWwindow*, int);
    static long frames;
    static long limit;
    if (swapBuffers == NULL) {
        swapBuffers = (void (*)(GLFWwindow*))dlsym(RTLD_NEXT, "glfwSwapBuffers");
        setWindowShouldClose = (void (*)(GLFWwindow*, int))dlsym(RTLD_NEXT, "glfwSetWindowShouldClose");
        const char* setting = getenv("BRAMBLEVIEW_CLOSE_AFTER_FRAMES");
        limit = setting != NULL ? atol(setting) : 0;
    }
    swapBuffers(window);
    if (++frames == limit)
        setWindowShouldClose(window, 1);
}

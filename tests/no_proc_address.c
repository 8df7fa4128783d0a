/* Preloaded into the program to stand for a driver whose GL entry points
 * cannot be found: every lookup through GLFW comes back empty. */
#include <stddef.h>

typedef void (*GLFWglproc)(void);

GLFWglproc glfwGetProcAddress(const char* procname)
{
    (void)procname;
    return NULL;
}

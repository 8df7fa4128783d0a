/* Preloaded into the program, around glfwSwapBuffers:
 *
 * BRAMBLEVIEW_CLOSE_AFTER_FRAMES  after this many frames, set the window's
 *                                 close flag through GLFW's own call, as a
 *                                 close request from the window system would
 * BRAMBLEVIEW_FRAME_COUNTER       a file of at least 8 bytes that holds the
 *                                 number of frames swapped so far, so that a
 *                                 test can pace its work in frames, not time
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

typedef struct GLFWwindow GLFWwindow;

static long* sharedCounter(void)
{
    const char* path = getenv("BRAMBLEVIEW_FRAME_COUNTER");
    int fd = path != NULL ? open(path, O_RDWR | O_CLOEXEC) : -1;
    if (fd < 0)
        return NULL;
    void* counter = mmap(NULL, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return counter != MAP_FAILED ? counter : NULL;
}

void glfwSwapBuffers(GLFWwindow* window)
{
    static void (*swapBuffers)(GLFWwindow*);
    static void (*setWindowShouldClose)(GLFWwindow*, int);
    static long frames;
    static long limit;
    static long* counter;
    if (swapBuffers == NULL) {
        swapBuffers = (void (*)(GLFWwindow*))dlsym(RTLD_NEXT, "glfwSwapBuffers");
        setWindowShouldClose = (void (*)(GLFWwindow*, int))dlsym(RTLD_NEXT, "glfwSetWindowShouldClose");
        const char* setting = getenv("BRAMBLEVIEW_CLOSE_AFTER_FRAMES");
        limit = setting != NULL ? atol(setting) : 0;
        counter = sharedCounter();
    }
    swapBuffers(window);
    if (++frames == limit)
        setWindowShouldClose(window, 1);
    if (counter != NULL)
        __atomic_store_n(counter, frames, __ATOMIC_RELEASE);
}

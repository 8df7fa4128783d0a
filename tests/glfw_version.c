/* Prints the version of the GLFW library that the dynamic loader picks, so
 * that the test command can say which GLFW a run was against. With
 * --has-wayland, it prints nothing and tells by its status whether that
 * library can run on Wayland, as GLFW 3.4 and Debian's Wayland build of
 * 3.3 can. */
#define _GNU_SOURCE
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--has-wayland") == 0)
        return dlsym(RTLD_DEFAULT, "glfwGetWaylandDisplay") != NULL ? 0 : 1;
    int major, minor, revision;
    glfwGetVersion(&major, &minor, &revision);
    printf("%d.%d.%d\n", major, minor, revision);
    return 0;
}

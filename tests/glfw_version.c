/* Prints the version of the GLFW library that the dynamic loader picks, so
 * that the test command can say which GLFW a run was against. */
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <stdio.h>

int main(void)
{
    int major, minor, revision;
    glfwGetVersion(&major, &minor, &revision);
    printf("%d.%d.%d\n", major, minor, revision);
    return 0;
}

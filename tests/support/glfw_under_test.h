// Which GLFW the program runs against, and which of them runs on Wayland.
#ifndef BRAMBLEVIEW_TESTS_GLFW_UNDER_TEST_H
#define BRAMBLEVIEW_TESTS_GLFW_UNDER_TEST_H

#include <optional>
#include <string>

// The directory of the libglfw.so.3 that the program runs against, given
// by the test command in BRAMBLEVIEW_GLFW_LIBDIR; empty for the system's.
std::string glfwUnderTest();

// The version of the libglfw.so.3 in a directory, or the system's, as
// "3.4.0"; empty when there is none.
std::string glfwVersionIn(const std::string& dir);

// Whether the libglfw.so.3 in a directory, or the one the dynamic loader
// finds, can run on Wayland, as GLFW 3.4 and Debian's Wayland build of 3.3 can.
bool glfwCarriesWayland(const std::string& dir);

// Where the program finds a GLFW that runs on Wayland, as a directory for
// LD_LIBRARY_PATH, empty for the system's own: the GLFW under test, else
// the system's when it carries Wayland (GLFW 3.4 does), else Debian's
// Wayland build of 3.3 where the test command unpacked it. Nothing, with
// the reason, when there is none.
std::optional<std::string> glfwWithWayland(std::string* reason);

// Whether a program that ended with this status and standard error
// crashed inside glfwInit, as GLFW 3.4 does where its Wayland connection
// ends in the middle of it: SIGSEGV, or under the sanitizers, their report
// of it and status 1.
bool crashedInGlfwInit(int status, const std::string& standardError);

#endif

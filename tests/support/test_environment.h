// The environment of what the tests start: the user's session left out,
// Mesa's software renderer and a locale of the tests' own put in.
#ifndef BRAMBLEVIEW_TESTS_TEST_ENVIRONMENT_H
#define BRAMBLEVIEW_TESTS_TEST_ENVIRONMENT_H

#include <map>
#include <string>
#include <vector>

// What a desktop session gives the programs started in it, each a way to
// the user's own display, compositor or bus (session-variables, beside this file).
const std::vector<std::string>& sessionVariables();

// The environment of anything that runs on a server the test started
// itself: this process's, without any variable of the user's session,
// with the given variables (that server, a runtime directory of its own)
// added or replaced, on Mesa's software renderer, in the C.UTF-8 locale.
std::vector<std::string> testEnvironment(const std::map<std::string, std::string>& extra = {});

// This process's environment without any variable of the user's session,
// with the given variables added or replaced, and nothing else changed.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra);

// The same as testEnvironment for this process itself, for a test that
// runs GLFW in it: to be called before glfwInit.
void useTestEnvironmentHere(const std::map<std::string, std::string>& extra);

// A file the tests leave for a person to open, by the path their own
// machine has for it: where the tests run in a throwaway system of
// tools/test --debian, which names its root on the host in
// BRAMBLEVIEW_SYSTEM_ON_HOST, that root before it.
std::string pathOnHost(const std::string& path);

#endif

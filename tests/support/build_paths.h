// Where the build put what the tests run, and the checkout they test: in
// one source file, built with them, so that every other source compiles
// the same in any clone, and comes out of a compiler cache there.
#ifndef BRAMBLEVIEW_TESTS_BUILD_PATHS_H
#define BRAMBLEVIEW_TESTS_BUILD_PATHS_H

#include <string>

const std::string& projectDir();      // the checkout's top folder
const std::string& brambleviewExe();  // the built program
const std::string& frameHooksLib();   // the frame hooks, to preload

#endif

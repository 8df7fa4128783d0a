// Linked into every executable of a sanitizer build.
#include <dlfcn.h>

#include <initializer_list>

// The preloaded stand-in libraries of the tests load before the sanitizer
// runtime; any report fails the run.
extern "C" const char* __asan_default_options()
{
    return "verify_asan_link_order=0:detect_leaks=1";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

// Mesa's GLX library from version 25 (Debian 13) never frees what it
// allocates for the display's GL configurations: about 105 KiB at exit in
// a program that only opens a display and picks a configuration, with no
// code of ours involved. A frame in that library is the narrowest thing a
// suppression can name, as Mesa ships without symbols; a leak of our own
// has no such frame in its stack, and still fails the run.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libGLX_mesa.so.0\n";
}

// GLFW unloads the GL driver and the libraries it opened itself when it
// terminates, before the leak check runs, and what they still held would
// show up as leaks of an unknown module. Keeping them mapped leaves those
// blocks reachable, and a real leak in one would still name the library.
__attribute__((constructor)) static void keepDriverMapped()
{
    for (const char* library : {"libGLX_mesa.so.0", "libEGL_mesa.so.0", SWRAST_DRIVER, "libxkbcommon.so.0",
                                "libwayland-cursor.so.0", "libwayland-egl.so.1"})
        dlopen(library, RTLD_LAZY | RTLD_NODELETE);
}

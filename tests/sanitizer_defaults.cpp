// Linked into every executable of a sanitizer build.
#include <dlfcn.h>

#include <initializer_list>

// The preloaded stand-in libraries of the tests load before the sanitizer
// runtime; any report fails the run. No leak is suppressed.
extern "C" const char* __asan_default_options()
{
    return "verify_asan_link_order=0:detect_leaks=1";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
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

// Linked into every executable of a sanitizer build.
#include <dlfcn.h>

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

// GLFW unloads the GL driver when it terminates, before the leak check
// runs, and what the driver still held would show up as leaks of an
// unknown module. Keeping it mapped leaves those blocks reachable, and a
// real leak in it would still name the library.
__attribute__((constructor)) static void keepDriverMapped()
{
    dlopen("libGLX_mesa.so.0", RTLD_LAZY | RTLD_NODELETE);
    dlopen(SWRAST_DRIVER, RTLD_LAZY | RTLD_NODELETE);
}

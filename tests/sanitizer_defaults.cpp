// Linked into every executable of a sanitizer build.
#include <dlfcn.h>
#include <errno.h>

#include <cstring>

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

// Three libraries never free what they allocate, with no code of ours
// involved, and a frame inside them is the narrowest thing a suppression
// can name, as they ship without symbols; a leak of our own has no such
// frame in its stack, and still fails the run.
// - Mesa's GLX library from version 25 (Debian 13), what it allocates for
//   the display's GL configurations: about 105 KiB at exit in a program
//   that only opens a display and picks a configuration.
// - fontconfig, the configuration that libdecor's plugin loads through
//   pango to draw the window's title under GLFW 3.4 on Wayland: 17 KiB.
// - GLib, in the program alone, what GTK keeps when libdecor's GTK plugin
//   starts it and gives up, where GDK finds no display of its own (a
//   Wayland socket handed over): under 1 KiB. The program never calls GLib
//   itself; the tests' own support does, and its leaks still count.
extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";  // what the program prints is checked
}

extern "C" const char* __lsan_default_suppressions()
{
    if (std::strcmp(program_invocation_short_name, "brambleview") == 0)
        return "leak:libGLX_mesa.so.0\n"
               "leak:libfontconfig.so.1\n"
               "leak:libglib-2.0.so.0\n";
    return "leak:libGLX_mesa.so.0\n"
           "leak:libfontconfig.so.1\n";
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

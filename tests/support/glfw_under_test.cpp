// Which GLFW the program runs against, and which of them runs on Wayland.
#include "glfw_under_test.h"

#include <dlfcn.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>

// Finds a GLFW for the program by loading candidate libraries into the test process and looking up
// their symbols. glfwWithWayland tries the candidates in order and fills in the reason only when
// it returns nullopt. crashedInGlfwInit stands apart and judges a finished run by its status and
// standard error.
std::string glfwUnderTest()
{
    const char* dir = std::getenv("BRAMBLEVIEW_GLFW_LIBDIR");
    return dir != nullptr ? dir : "";
}

bool glfwCarriesWayland(const std::string& dir)
{
    // A bare name goes through the loader's search path, a name with a slash opens just that file.
    // RTLD_LOCAL keeps its symbols from resolving those of libraries loaded later.
    void* library = dlopen(dir.empty() ? "libglfw.so.3" : (dir + "/libglfw.so.3").c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    bool found = dlsym(library, "glfwGetWaylandDisplay") != nullptr;
    dlclose(library);
    return found;
}


std::string glfwVersionIn(const std::string& dir)
{
    void* library = dlopen(dir.empty() ? "libglfw.so.3" : (dir + "/libglfw.so.3").c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr)
        return "";
    auto getVersion = reinterpret_cast<void (*)(int*, int*, int*)>(dlsym(library, "glfwGetVersion"));
    int major = 0, minor = 0, revision = 0;
    // glfwGetVersion may be called before glfwInit. Where the symbol is absent the result is
    // "0.0.0", distinct from no library at all.
    if (getVersion != nullptr)
        getVersion(&major, &minor, &revision);
    dlclose(library);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
}

std::optional<std::string> glfwWithWayland(std::string* reason)
{
    // The GLFW under test is taken as given, without asking whether it carries Wayland.
    if (!glfwUnderTest().empty())
        return glfwUnderTest();
    if (glfwCarriesWayland(""))
        return "";
    const std::string unpacked = GLFW_WAYLAND_LIBDIR;
    if (unpacked.empty())
        *reason = "the system's GLFW has no Wayland, and no Wayland build was given: configure with "
                  "BRAMBLEVIEW_GLFW_WAYLAND_DIR, as the test presets do";
    else if (!std::filesystem::exists(unpacked + "/libglfw.so.3"))
        *reason = "the system's GLFW has no Wayland, and its Wayland build is not in " + unpacked
                  + "; tools/test unpacks it there";
    else if (!glfwCarriesWayland(unpacked))
        *reason = "the GLFW in " + unpacked + " has no Wayland";
    else
        return unpacked;
    return std::nullopt;
}

bool crashedInGlfwInit(int status, const std::string& standardError)
{
    // The shell's form of a death by signal: 128 + 11 = 139 on Linux.
    if (status == 128 + SIGSEGV)
        return true;
    // Status 1 alone could be an ordinary failure, so the report must also show both the SEGV and
    // a stack frame in glfwInit.
    return status == 1 && standardError.find("ERROR: AddressSanitizer: SEGV") != std::string::npos
           && standardError.find(" in glfwInit ") != std::string::npos;
}

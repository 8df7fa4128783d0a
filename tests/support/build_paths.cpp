// Where the build put what the tests run, and the checkout they test.
#include "build_paths.h"

const std::string& projectDir()
{
    static const std::string path = PROJECT_DIR;
    return path;
}

const std::string& brambleviewExe()
{
    static const std::string path = BRAMBLEVIEW_EXE;
    return path;
}

const std::string& frameHooksLib()
{
    static const std::string path = FRAME_HOOKS_LIB;
    return path;
}

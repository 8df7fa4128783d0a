// Scratch and runtime directories, removed with the test.
#include "temp_dir.h"

#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <utility>
#include <sstream>
#include <stdexcept>

namespace {

// The creating process's id is in the name, so that a later run can tell
// what a run that was killed left behind.
std::string pattern()
{
    // mkdtemp needs the six X's as the last characters, so nothing may follow them.
    return "brambleview-test-" + std::to_string(getpid()) + "-XXXXXX";
}

std::filesystem::path makeBelow(const std::filesystem::path& base)
{
    std::string path = (base / pattern()).string();
    // mkdtemp puts the chosen letters over the X's in the string itself, so afterwards path names
    // the new directory. It makes that one directory only; the base must exist already.
    if (mkdtemp(path.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch directory below " + base.string());
    return path;
}

// Where a runtime directory can go: TMPDIR while its sockets' paths fit.
std::filesystem::path runtimeBase()
{
    std::filesystem::path tmpdir = std::filesystem::temp_directory_path();
    const size_t longest = sizeof(sockaddr_un::sun_path) - 1;
    // The 2 is for the slashes before the directory and before the socket. With a four-digit
    // process id the pattern has 28 bytes, so 62 are needed, and a limit of 107 leaves TMPDIR at
    // most 45.
    const size_t needed = pattern().size() + 2 + RuntimeDir::socketNameRoom;
    if (tmpdir.string().size() + needed <= longest)
        return tmpdir;
    if (access("/tmp", W_OK | X_OK) == 0)
        return "/tmp";
    throw std::runtime_error("no room for a runtime directory: below TMPDIR (" + tmpdir.string()
                             + ", " + std::to_string(tmpdir.string().size())
                             + " bytes) a socket's path would pass the " + std::to_string(longest)
                             + " bytes a Unix socket allows, and /tmp is not writable");
}

}  // namespace

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& base) : path_(makeBelow(base)) {}

TempDir::~TempDir()
{
    std::error_code ignored;
    // With an error code given, a failed removal leaves files behind instead of throwing out of a
    // destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& relativePath, const std::string& content) const
{
    std::filesystem::path file = path_ / relativePath;
    writeFile(file, content);
    return file.string();
}

void TempDir::writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    // A file that did not open fails here too. The flush brings out write errors that the stream's
    // destructor would swallow.
    if (!(file << content).flush())
        throw std::runtime_error("cannot write " + path.string());
}

std::string TempDir::read(const std::string& relativePath) const
{
    // A file that is missing or cannot be opened reads as an empty string, with no exception.
    std::ifstream file(path_ / relativePath, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

RuntimeDir::RuntimeDir() : TempDir(runtimeBase()) {}


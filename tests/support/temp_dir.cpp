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
    return "brambleview-test-" + std::to_string(getpid()) + "-XXXXXX";
}

std::filesystem::path makeBelow(const std::filesystem::path& base)
{
    std::string path = (base / pattern()).string();
    if (mkdtemp(path.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch directory below " + base.string());
    return path;
}

// Where a runtime directory can go: TMPDIR while its sockets' paths fit.
std::filesystem::path runtimeBase()
{
    std::filesystem::path tmpdir = std::filesystem::temp_directory_path();
    const size_t longest = sizeof(sockaddr_un::sun_path) - 1;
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
    if (!(file << content).flush())
        throw std::runtime_error("cannot write " + path.string());
}

std::string TempDir::read(const std::string& relativePath) const
{
    std::ifstream file(path_ / relativePath, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

RuntimeDir::RuntimeDir() : TempDir(runtimeBase()) {}

namespace {

bool processRuns(const std::string& pid)
{
    return !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos
           && std::filesystem::exists("/proc/" + pid);
}

// The process id in a name such as "brambleview-test-1234-abcdef" after
// the prefix; empty where the name has none.
std::string pidAfter(const std::string& name, const std::string& prefix, char end)
{
    if (name.rfind(prefix, 0) != 0)
        return "";
    const std::string rest = name.substr(prefix.size());
    return rest.substr(0, rest.find(end));
}

}  // namespace

void removeLeftoversOfEndedRuns()
{
    std::error_code ignored;
    for (const std::filesystem::path& base : {std::filesystem::temp_directory_path(), std::filesystem::path("/tmp")}) {
        for (const auto& entry : std::filesystem::directory_iterator(base, ignored)) {
            const std::string name = entry.path().filename().string();
            // valgrind's gdbserver pipes end in "-from-PID-by-USER-on-HOST" and the like
            const std::size_t by = name.find("-by-");
            if (name.rfind("vgdb-pipe-", 0) == 0 && by != std::string::npos) {
                const std::string pid = name.substr(name.rfind('-', by - 1) + 1, by - name.rfind('-', by - 1) - 1);
                if (pid.find_first_not_of("0123456789") == std::string::npos && !processRuns(pid))
                    std::filesystem::remove(entry.path(), ignored);
            }
            for (const auto& [prefix, end] : {std::pair{"brambleview-test-", '-'}, {"brambleview-runtime.", '.'}}) {
                const std::string pid = pidAfter(name, prefix, end);
                if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos && !processRuns(pid))
                    std::filesystem::remove_all(entry.path(), ignored);
            }
        }
    }
    // X displays whose lock names a process that has ended, as X servers
    // themselves take such a lock to be stale, and their sockets
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", ignored)) {
        const std::string name = entry.path().filename().string();
        const std::string display = pidAfter(name, ".X", '-');
        // a lock that a killed run had written but not yet linked in place
        const std::string writer = pidAfter(name, ".X" + display + "-lock.brambleview-", '\0');
        if (!display.empty() && !writer.empty() && !processRuns(writer))
            std::filesystem::remove(entry.path(), ignored);
        if (display.empty() || name != ".X" + display + "-lock")
            continue;
        std::ifstream lock(entry.path());
        std::string pid;
        lock >> pid;
        if (!processRuns(pid)) {
            std::filesystem::remove(entry.path(), ignored);
            std::filesystem::remove("/tmp/.X11-unix/X" + display, ignored);
        }
    }
}

// What runs that were killed left behind, found and removed.
#include "leftovers.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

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

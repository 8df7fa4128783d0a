// Debian's versions: a package's, compared as dpkg compares them, and the
// release of the system the tests run on.
#include "debian_version.h"

#include <climits>
#include <fstream>

#include "spawn.h"
#include "temp_dir.h"
#include "test_environment.h"

using namespace std::chrono_literals;

namespace {

// What dpkg says of a command of its own, by status, and what it printed.
std::optional<int> dpkg(const std::vector<std::string>& argv, std::string* printed = nullptr)
{
    TempDir scratch;
    SpawnOptions options;
    options.argv = argv;
    options.env = testEnvironment();
    options.stdoutPath = (scratch.path() / "out").string();
    std::optional<int> status = waitForChild(spawnChild(options), 20s);
    if (printed != nullptr)
        *printed = scratch.read("out");
    return status;
}

std::string withoutEpoch(const std::string& version)
{
    return version.substr(version.find(':') == std::string::npos ? 0 : version.find(':') + 1);
}

}  // namespace

bool Version::atLeast(const std::string& other) const
{
    return !text_.empty()
           && dpkg({"/usr/bin/dpkg", "--compare-versions", withoutEpoch(text_), "ge", withoutEpoch(other)}) == 0;
}

Version installedVersion(const std::string& package)
{
    std::string version;
    if (dpkg({"/usr/bin/dpkg-query", "--showformat=${Version}", "--show", package}, &version) != 0)
        return Version();
    return Version(version);
}

int debianRelease()
{
    static const int release = [] {
        std::ifstream osRelease("/etc/os-release");
        std::string id, number;
        for (std::string line; std::getline(osRelease, line);) {
            if (line.rfind("ID=", 0) == 0)
                id = line.substr(3);
            if (line.rfind("VERSION_ID=", 0) == 0)
                number = line.substr(line.find('"') + 1, line.rfind('"') - line.find('"') - 1);
        }
        return id == "debian" && !number.empty() ? std::stoi(number) : INT_MAX;
    }();
    return release;
}

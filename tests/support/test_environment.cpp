// The environment of what the tests start: the user's session left out,
// Mesa's software renderer and a locale of the tests' own put in.
#include "test_environment.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

extern char** environ;

const std::vector<std::string>& sessionVariables()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        std::istringstream words(SESSION_VARIABLES);
        for (std::string name; words >> name;)
            list.push_back(name);
        return list;
    }();
    return names;
}

namespace {

// The tests run on Mesa's software renderer by design, and say so to the
// driver: from Mesa 26 on, a driver left to look for a GPU where there is
// none prints each step of its search on standard error. They run in a
// locale of their own too: in the user's, xkbcommon reads the compose
// file of a Latin-1 locale, say, and complains on standard error that it
// is not UTF-8.
std::map<std::string, std::string> withTestDefaults(std::map<std::string, std::string> env)
{
    env.emplace("LIBGL_ALWAYS_SOFTWARE", "1");
    env.emplace("LANG", "C.UTF-8");
    return env;
}

// The locale's other variables, which would override LANG.
const char* const localeVariables[] = {"LC_ALL",     "LC_CTYPE",   "LC_MESSAGES", "LC_COLLATE", "LC_NUMERIC",
                                       "LC_TIME",    "LC_MONETARY", "LANGUAGE"};

std::vector<std::string> withoutLocale(std::vector<std::string> env)
{
    env.erase(std::remove_if(env.begin(), env.end(),
                             [](const std::string& item) {
                                 const std::string name = item.substr(0, item.find('='));
                                 return std::find(std::begin(localeVariables), std::end(localeVariables), name)
                                        != std::end(localeVariables);
                             }),
              env.end());
    return env;
}

}  // namespace

std::vector<std::string> testEnvironment(const std::map<std::string, std::string>& given)
{
    return withoutLocale(environmentWith(withTestDefaults(given)));
}

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra)
{
    const std::vector<std::string>& session = sessionVariables();
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string item = *entry;
        std::string name = item.substr(0, item.find('='));
        if (extra.count(name) == 0 && std::find(session.begin(), session.end(), name) == session.end())
            env.push_back(item);
    }
    for (const auto& [name, value] : extra)
        env.push_back(name + "=" + value);
    return env;
}

void useTestEnvironmentHere(const std::map<std::string, std::string>& given)
{
    for (const std::string& name : sessionVariables())
        unsetenv(name.c_str());
    for (const char* name : localeVariables)
        unsetenv(name);
    for (const auto& [name, value] : withTestDefaults(given))
        setenv(name.c_str(), value.c_str(), 1);
}

std::string pathOnHost(const std::string& path)
{
    const char* root = std::getenv("BRAMBLEVIEW_SYSTEM_ON_HOST");
    return root != nullptr && *root != '\0' ? root + path : path;
}

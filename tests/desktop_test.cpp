// The same executable on the desktops people use, at the output scales
// of each row of the table (tests/support/desktops/), against a GLFW that
// has Wayland where the desktop is a Wayland one; its checks are in the
// files tests/desktop_*_test.cpp, one family of checks a file. Each test's
// name begins with the suite of its row: EveryRun/, whose rows run with
// the rest of the suite, or Desktops/.
//
// With --packages REGEX, it prints the Debian packages of the rows of the
// tests whose names the regex finds; with --table, the tables as
// docs/desktops.md shows them; with --x11-rows, a regex for the X11
// desktops' rows.
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <set>
#include <string>

#include "desktop_checks.h"
#include "desktop_docs.h"
#include "desktop_rows.h"

namespace {

// Every row of every check, at its scale and ending, as the tests' names end.
std::vector<DesktopAtScale> everyRowOfEveryCheck()
{
    std::vector<DesktopAtScale> rows;
    for (const Check& check : checks()) {
        const std::vector<DesktopAtScale> taken = check.rows();
        rows.insert(rows.end(), taken.begin(), taken.end());
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--table") {
        std::cout << describeDesktops() << "\n" << describeChecks() << "\n" << describeLacks();
        return 0;
    }
    // the packages of the rows of the tests here whose names the regex
    // finds, as ctest's --tests-regex finds them
    if (argc >= 2 && std::string(argv[1]) == "--packages") {
        const std::regex wanted(argc == 3 ? argv[2] : "");
        int none = 1;
        ::testing::InitGoogleTest(&none, argv);
        const ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
        std::set<std::string> packages;
        for (int i = 0; i < tests.total_test_suite_count(); ++i) {
            const ::testing::TestSuite& suite = *tests.GetTestSuite(i);
            for (int j = 0; j < suite.total_test_count(); ++j) {
                const std::string name = std::string(suite.name()) + "." + suite.GetTestInfo(j)->name();
                if (!std::regex_search(name, wanted))
                    continue;
                for (const DesktopAtScale& row : everyRowOfEveryCheck()) {
                    const std::string end = "/" + rowName(row);
                    if (name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
                        packages.insert(row.compositor->packages.begin(), row.compositor->packages.end());
                }
            }
        }
        for (const std::string& package : packages)
            std::cout << package << " ";
        std::cout << "\n";
        return 0;
    }
    // a regex for the rows of the X11 desktops
    if (argc == 2 && std::string(argv[1]) == "--x11-rows") {
        std::string rows;
        for (const Compositor& compositor : desktops())
            if (compositor.kind == Kind::X11WindowManager)
                rows += (rows.empty() ? "" : "|") + std::string(compositor.name);
        std::cout << "/(" << rows << ")AtScale\n";
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

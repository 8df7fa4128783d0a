// The checks of the table of desktops: each says, beside its test, what
// it checks and which rows take it at which of their scales.
#ifndef BRAMBLEVIEW_TESTS_DESKTOP_CHECKS_H
#define BRAMBLEVIEW_TESTS_DESKTOP_CHECKS_H

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "desktop_rows.h"

// How the desktop's session ends under the program, in the checks where it does.
enum class Ending {
    Killed,          // the compositor killed, as a crash ends it; on X11, the X server
    Ended,           // the compositor ended (SIGTERM), as a logout ends it
    ClosedAndEnded,  // its close request, and at once its end, as a logout does both
    RouteCut,        // what the program reaches it through cut, as a dropped ssh link cuts waypipe's
};

// A row at one of its scales, as a test takes it.
struct DesktopAtScale {
    const Compositor* compositor;
    double scale;
    Ending ending = Ending::Killed;
};

void PrintTo(const DesktopAtScale& row, std::ostream* os);

// "labwcAtScale2", "labwcAtScale1_25", "kwinAtScale1Ended"
std::string rowName(const DesktopAtScale& row);

// Which rows take a check, and how.
struct Takes {
    // The rows that take it, by what they are (their kind, never their
    // name); where only the rows that name the check in their takesPartIn
    // take it, optIn says so instead.
    std::function<bool(const Compositor&)> rows = nullptr;
    bool optIn = false;
    // At which of a row's scales.
    std::function<bool(const Compositor&, double)> at = nullptr;
    // What the rows must be able to do for it.
    std::vector<Ability> needs = {};
    // Where the check ends the session, the ways a row's can end.
    std::function<std::vector<Ending>(const Compositor&)> endings = nullptr;
    // On Wayland, only where the program is built against GLFW 3.4 or
    // later, which names its platform and sees its display go; the X11
    // rows take it wherever.
    bool onWaylandFromGlfw34 = false;
    bool listsChanges = false;  // the docs list each row's changes beside it
};

// Scales a check takes a row at.
bool atFirstScale(const Compositor& compositor, double scale);
bool atEveryScale(const Compositor& compositor, double scale);

struct Check {
    std::string name;  // its test fixture's, as the tests' names have it
    std::string what;  // in the docs' words
    Takes takes;
    std::string file = "";  // where it is declared, which orders the docs' list

    // Every row that takes it, at each scale it is taken at, wherever it runs.
    std::vector<DesktopAtScale> rows() const;
};

// The checks, in the order they were declared, file by file as the
// program happened to start them.
const std::deque<Check>& checks();
const Check& declareCheck(Check check);

// Of a check's rows, those of this suite that run here: on a Debian
// release they run on, built against a GLFW the check needs.
std::vector<DesktopAtScale> rowsHere(const Check& check, Suite suite);

std::string testName(const ::testing::TestParamInfo<DesktopAtScale>& info);

// Declares a check: its test fixture, what it checks, and which rows take
// it (a Takes), and runs its tests on those rows of each suite, named by
// the suite first: EveryRun/... or Desktops/...
#define DESKTOP_CHECK(Fixture, what, ...)                                                                        \
    const Check* const Fixture##Check = &declareCheck({#Fixture, what, Takes __VA_ARGS__, __FILE__});            \
    INSTANTIATE_TEST_SUITE_P(EveryRun, Fixture, ::testing::ValuesIn(rowsHere(*Fixture##Check, Suite::EveryRun)), \
                             testName);                                                                          \
    INSTANTIATE_TEST_SUITE_P(Desktops, Fixture, ::testing::ValuesIn(rowsHere(*Fixture##Check, Suite::Desktops)), \
                             testName);                                                                          \
    GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Fixture)

#endif

// Which rows of the table of desktops take part in which checks, at which
// scales; and which of those this build runs here.
#ifndef BRAMBLEVIEW_TESTS_DESKTOP_CHECKS_H
#define BRAMBLEVIEW_TESTS_DESKTOP_CHECKS_H

#include <ostream>
#include <string>
#include <vector>

#include "desktop_rows.h"

// How the desktop's session ends under the program, in the rows where it does.
enum class Ending {
    Killed,          // the compositor killed, as a crash ends it; on X11, the X server
    Ended,           // the compositor ended (SIGTERM), as a logout ends it
    ClosedAndEnded,  // its close request, and at once its end, as a logout does both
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

// The checks that some rows take part in.
enum class CheckOf { Tap, CloseRequest, SessionEnding, EndedAtStart, Watch, BesideX11, ToolsRun, Changes, Maximized, Latin1Locale };

struct Check {
    CheckOf id;
    const char* what;
    std::vector<DesktopAtScale> rows;   // wherever they run
    bool needsGlfw34OnWayland = false;  // the program names its platform, and sees its display go
    bool showsChanges = false;          // each row's changes are listed beside it
};

// The checks, in the order the docs list them.
const std::vector<Check>& checks();

// Every row at each of its scales, which the main checks run on.
std::vector<DesktopAtScale> everyRowAtEveryScale();

// Of these rows, those that run here: built against a GLFW that the check
// needs, on a Debian release they run on.
std::vector<DesktopAtScale> rowsHere(const std::vector<DesktopAtScale>& rows, bool needsGlfw34OnWayland = false);
std::vector<DesktopAtScale> rowsHere(CheckOf check);

#endif

// Which rows of the table of desktops take part in which checks, at which
// scales; and which of those this build runs here.
#include "desktop_checks.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>

namespace {

// "", "Ended", "ClosedAndEnded"
std::string endingName(Ending ending)
{
    return ending == Ending::Ended ? "Ended" : ending == Ending::ClosedAndEnded ? "ClosedAndEnded" : "";
}

// Each row at each of its scales that the check wants.
std::vector<DesktopAtScale> atTheirScales(const std::function<bool(const Compositor&, double)>& wanted)
{
    std::vector<DesktopAtScale> rows;
    for (const Compositor& compositor : desktops()) {
        std::set<double> seen;
        for (const Scale& entry : compositor.scales)
            if (seen.insert(entry.scale).second && wanted(compositor, entry.scale))
                rows.push_back({&compositor, entry.scale});
    }
    return rows;
}

bool whole(double scale)
{
    return scale == std::floor(scale);
}

bool firstScale(const Compositor& compositor, double scale)
{
    return scale == compositor.scales.front().scale;
}

// The rows that say they take part, at scale 1.
std::vector<DesktopAtScale> takingPart(Part part)
{
    return atTheirScales([part](const Compositor& compositor, double scale) {
        return compositor.takesPartIn.count(part) && scale == 1;
    });
}

// Each row at its first scale, where a session ends each way it can: on
// X11 the X server killed, which has always ended the program with Xlib's
// line; on Wayland, the compositor killed, ended, and ended right after
// its close request, where it has one.
std::vector<DesktopAtScale> sessionEndings()
{
    std::vector<DesktopAtScale> rows;
    for (const DesktopAtScale& row : atTheirScales(firstScale))
        for (Ending ending : {Ending::Killed, Ending::Ended, Ending::ClosedAndEnded})
            if ((ending == Ending::Killed || !row.compositor->onX11())
                && (ending != Ending::ClosedAndEnded || row.compositor->close))
                rows.push_back({row.compositor, row.scale, ending});
    return rows;
}

// A program built against GLFW 3.3 has neither mend: it cannot name the
// platform, nor see its Wayland display go.
#ifdef PROGRAM_CHOOSES_ITS_PLATFORM
constexpr bool programChoosesItsPlatform = true;
#else
constexpr bool programChoosesItsPlatform = false;
#endif

}  // namespace

void PrintTo(const DesktopAtScale& row, std::ostream* os)
{
    *os << row.compositor->name << " at scale " << row.scale;
    if (row.ending != Ending::Killed)
        *os << ", " << endingName(row.ending);
}

std::string rowName(const DesktopAtScale& row)
{
    std::string name = std::string(row.compositor->name) + "AtScale" + scaleText(row.scale);
    std::replace(name.begin(), name.end(), '.', '_');
    return name + endingName(row.ending);
}

const std::vector<Check>& checks()
{
    static const std::vector<Check> list = {
        {CheckOf::Tap, "a tap of Enter, Backspace and Escape, each pressed and released within one frame",
         atTheirScales(firstScale)},
        {CheckOf::CloseRequest, "the compositor's own close request, ending the program with status 0",
         atTheirScales([](const Compositor& compositor, double scale) {
             return compositor.close && whole(scale) && scale <= 2;
         })},
        {CheckOf::SessionEnding,
         "the session ending under the program: the compositor killed, ended, and ended right after its close "
         "request; on X11, the X server killed",
         sessionEndings(), true},
        {CheckOf::EndedAtStart,
         "the session ending as the program starts: the compositor ended at moments spread over its start-up, "
         "to a little past its first frame",
         atTheirScales([](const Compositor& compositor, double scale) {
             return compositor.takesPartIn.count(Part::EndedAtStart) && firstScale(compositor, scale);
         }),
         true},
        {CheckOf::Watch,
         "the program's watch on its display: a connection GLFW spins on ends it within a second, held still it "
         "spends next to no CPU, and a frozen compositor holds its last question for a second at most",
         takingPart(Part::Watch), true},
        {CheckOf::BesideX11,
         "beside an X display: named alone, the window opens there; with the compositor named too, handed over as "
         "`WAYLAND_SOCKET`, or on `wayland-0` beside an empty `DISPLAY`, it opens on the compositor",
         takingPart(Part::BesideX11), true},
        {CheckOf::ToolsRun, "`tools/run` typed in a terminal of the desktop's session", takingPart(Part::ToolsRun)},
        {.id = CheckOf::Changes,
         .what = "the desktop changing under the window, as its user changes it",
         .rows = atTheirScales([](const Compositor& compositor, double scale) {
             return !compositor.changes.empty() && scale == compositor.changesFrom;
         }),
         .showsChanges = true},
        {CheckOf::Maximized, "a maximized window's buffer at fractional scales",
         atTheirScales([](const Compositor& compositor, double scale) { return compositor.maximize && !whole(scale); })},
        {CheckOf::Latin1Locale, "a Latin-1 locale, in which nothing is printed", takingPart(Part::Latin1Locale)},
    };
    return list;
}

std::vector<DesktopAtScale> everyRowAtEveryScale()
{
    return atTheirScales([](const Compositor&, double) { return true; });
}

std::vector<DesktopAtScale> rowsHere(const std::vector<DesktopAtScale>& rows, bool needsGlfw34OnWayland)
{
    std::vector<DesktopAtScale> here;
    for (const DesktopAtScale& row : rows)
        if ((programChoosesItsPlatform || !needsGlfw34OnWayland || row.compositor->onX11())
            && row.compositor->fromDebian <= debianRelease())
            here.push_back(row);
    return here;
}

std::vector<DesktopAtScale> rowsHere(CheckOf id)
{
    for (const Check& check : checks())
        if (check.id == id)
            return rowsHere(check.rows, check.needsGlfw34OnWayland);
    throw std::logic_error("no such check");
}

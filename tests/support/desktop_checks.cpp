// The checks of the table of desktops, as their tests declare them, and
// the rows each takes.
#include "desktop_checks.h"

#include <algorithm>
#include <set>

namespace {

// "", "Ended", "ClosedAndEnded"
std::string endingName(Ending ending)
{
    switch (ending) {
    case Ending::Ended:
        return "Ended";
    case Ending::ClosedAndEnded:
        return "ClosedAndEnded";
    case Ending::RouteCut:
        return "RouteCut";
    // A killed desktop is the plain case, so it falls through to the empty suffix and its row
    // names carry no ending.
    case Ending::Killed:
        break;
    }
    return "";
}

// A program built against GLFW 3.3 can neither name its platform nor see
// its Wayland display go.
#ifdef PROGRAM_CHOOSES_ITS_PLATFORM
constexpr bool programChoosesItsPlatform = true;
#else
constexpr bool programChoosesItsPlatform = false;
#endif

// The list is built on first use, so a check declared during another file's static initialisation
// still finds it ready. A deque keeps references to its elements valid as more are pushed at the
// back, which declareCheck() relies on.
std::deque<Check>& declared()
{
    static std::deque<Check> list;
    return list;
}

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
    // GoogleTest takes only letters, digits and underscores in a parameter's name, so a scale
    // written 1.5 ends up as "AtScale1_5".
    std::replace(name.begin(), name.end(), '.', '_');
    return name + endingName(row.ending);
}

std::string testName(const ::testing::TestParamInfo<DesktopAtScale>& info)
{
    return rowName(info.param);
}

// Exact comparison works because the scale comes from the same list; that list must not be empty.
bool atFirstScale(const Compositor& compositor, double scale)
{
    return scale == compositor.scales.front().scale;
}

bool atEveryScale(const Compositor&, double)
{
    return true;
}

std::vector<DesktopAtScale> Check::rows() const
{
    std::vector<DesktopAtScale> rows;
    for (const Compositor& compositor : desktops()) {
        // An opt-in check takes only rows that list its name, and its own row filter is then
        // ignored. Otherwise the filter decides, and without one every row passes. The needed
        // abilities are required either way.
        const bool taken = (takes.optIn ? compositor.takesPartIn.count(name) > 0 : !takes.rows || takes.rows(compositor))
                           && std::all_of(takes.needs.begin(), takes.needs.end(),
                                          [&](Ability ability) { return compositor.can(ability); });
        if (!taken)
            continue;
        std::set<double> seen;
        for (const Scale& entry : compositor.scales) {
            // A scale listed twice counts once: 1, 2, 1 gives 1 and 2. Without a rule of its own,
            // a check runs at the first scale only.
            if (!seen.insert(entry.scale).second || !(takes.at ? takes.at : atFirstScale)(compositor, entry.scale))
                continue;
            // Without an endings function there is one row per scale, with the default ending; a
            // function that returns no endings yields no row.
            if (!takes.endings)
                rows.push_back({&compositor, entry.scale});
            else
                for (Ending ending : takes.endings(compositor))
                    rows.push_back({&compositor, entry.scale, ending});
        }
    }
    return rows;
}

const std::deque<Check>& checks()
{
    return declared();
}

const Check& declareCheck(Check check)
{
    declared().push_back(std::move(check));
    return declared().back();
}

// Whether this row's desktop, as installed here, can all the check needs.
bool canHere(const Check& check, const Compositor& compositor)
{
    // Where no lack is tied to a version, the installed one is not looked up. This relies on
    // rows() having already tested the needs with can().
    if (std::none_of(compositor.lacks.begin(), compositor.lacks.end(), [](const Lack& lack) { return !lack.before.empty(); }))
        return true;
    const Version installed = installedVersion(compositor.packages.front());
    return std::all_of(check.takes.needs.begin(), check.takes.needs.end(),
                       [&](Ability ability) { return compositor.canHere(ability, installed); });
}

// Narrows rows() to this suite and machine. canHere() comes last, so the package version is looked
// up only for rows that passed the cheaper tests.
std::vector<DesktopAtScale> rowsHere(const Check& check, Suite suite)
{
    std::vector<DesktopAtScale> here;
    for (const DesktopAtScale& row : check.rows())
        if (row.compositor->suite == suite && row.compositor->fromDebian <= debianRelease()
            && (programChoosesItsPlatform || !check.takes.onWaylandFromGlfw34 || row.compositor->onX11())
            && canHere(check, *row.compositor))
            here.push_back(row);
    return here;
}

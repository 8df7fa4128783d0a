// The table of desktops, assembled from its families' files in
// tests/support/desktops/, each with the rows of its desktops and how they
// are started and driven as their users drive them.
#include "desktop_rows.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "desktop_family.h"

// The families, in the order the table lists them, each a file of its own
// and a line here: the function in its file that returns its rows.
#define DESKTOP_FAMILIES(FAMILY) \
    FAMILY(westonRows)           \
    FAMILY(swayRows)             \
    FAMILY(labwcAndCageRows)     \
    FAMILY(gnomeRows)            \
    FAMILY(kwinRows)             \
    FAMILY(x11WindowManagerRows) \
    FAMILY(phocRows)

#define DECLARE_FAMILY(rows) std::vector<Compositor> rows();
#define LIST_FAMILY(rows) rows,
DESKTOP_FAMILIES(DECLARE_FAMILY)

const std::vector<Compositor>& desktops()
{
    static const std::vector<Compositor> table = [] {
        std::vector<Compositor> rows;
        for (const auto& family : {DESKTOP_FAMILIES(LIST_FAMILY)}) {
            std::vector<Compositor> more = family();
            rows.insert(rows.end(), more.begin(), more.end());
        }
        return rows;
    }();
    return table;
}

bool Compositor::can(Ability ability) const
{
    switch (ability) {
    case Ability::Close:
        return bool(close);
    case Ability::ResizeWindow:
        return bool(resizeWindow);
    case Ability::Maximize:
        return bool(maximize);
    case Ability::Change:
        return !changes.empty();
    case Ability::ListWindows:
        return bool(listWindows);
    }
    return false;
}

bool Compositor::canHere(Ability ability, const Version& version) const
{
    for (const Lack& lack : lacks)
        if (lack.ability == ability && !lack.before.empty() && !version.atLeast(lack.before))
            return false;
    return can(ability);
}

const char* Compositor::whyItLacks(Ability ability) const
{
    for (const Lack& lack : lacks)
        if (lack.ability == ability)
            return lack.why;
    return nullptr;
}

Setup Compositor::setupFor(const Version& version) const
{
    Setup setup = {"", start, companions, configure};
    for (const Setup& variant : later)
        if (version.atLeast(variant.since))
            setup = variant;
    return setup;
}

const Scale& expectationAt(const Compositor& compositor, double scale, const Version& version)
{
    const Scale* found = nullptr;
    for (const Scale& entry : compositor.scales)
        if (entry.scale == scale && (entry.since.empty() || version.atLeast(entry.since)))
            found = &entry;
    if (found == nullptr)
        throw std::logic_error(std::string(compositor.name) + " has no row at this scale");
    return *found;
}

std::string scaleText(double scale)
{
    std::ostringstream text;
    text << scale;
    return text.str();
}

int Session::pixels(int units) const
{
    return static_cast<int>(std::lround(units * scale));
}

std::string Session::scaleText() const
{
    return ::scaleText(scale);
}

// The table of desktops, and which rows take part in which checks, as
// docs/desktops.md shows them, in Markdown.
#include "desktop_docs.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "desktop_checks.h"
#include "desktop_rows.h"

namespace {

// What an entry expects, in words: "from frame 2", "may be refused".
std::string describe(const Shown& shown)
{
    // FromFrame leaves the switch for the return below it, so a value that matches no case still
    // gets a text.
    switch (shown.way) {
    case Shown::Way::MayBeRefused:
        return "may be refused";
    case Shown::Way::OnceSettled:
        return "once settled";
    case Shown::Way::ScaledUp:
        return "frame 1 scaled up";
    case Shown::Way::FromFrame:
        break;
    }
    // Frame 1 is the plain case and gives an empty string, which describeScales takes as nothing
    // to note; frame 2 gives "from frame 2".
    return shown.frame > 1 ? "from frame " + std::to_string(shown.frame) : "";
}

// "1 · 2 (from frame 2; from mutter 50: once settled)"
std::string describeScales(const Compositor& compositor)
{
    // A scale can have several entries, which differ by the version they hold from. Each scale is
    // gathered once, in the order of its first entry, so that its entries end up in one pair of
    // parentheses.
    std::vector<double> scales;
    for (const Scale& entry : compositor.scales)
        if (std::find(scales.begin(), scales.end(), entry.scale) == scales.end())
            scales.push_back(entry.scale);
    std::string text;
    for (double scale : scales) {
        std::string notes;
        for (const Scale& entry : compositor.scales) {
            // Comparing doubles exactly is sound here, since each scale was copied from one of
            // these same entries.
            if (entry.scale != scale)
                continue;
            std::string note = describe(entry.shown);
            // The version is that of the row's first package, so a row with such an entry needs at
            // least one package, and the one it is versioned by must come first.
            if (!entry.since.empty())
                note = "from " + compositor.packages.front() + " " + entry.since + ": " + note;
            if (!note.empty())
                notes += (notes.empty() ? "" : "; ") + note;
        }
        text += (text.empty() ? "" : " · ") + scaleText(scale) + (notes.empty() ? "" : " (" + notes + ")");
    }
    return text;
}

std::string describe(Kind kind)
{
    switch (kind) {
    case Kind::NestedWayland:
        return "Wayland, nested";
    case Kind::HeadlessWayland:
        return "Wayland, headless";
    case Kind::RootfulXwayland:
        return "X11 in Wayland, nested";
    case Kind::X11WindowManager:
        break;
    }
    return "X11";
}

std::string describe(Ability ability)
{
    switch (ability) {
    case Ability::Close:
        return "a close request";
    case Ability::ResizeWindow:
        return "a resize";
    case Ability::Maximize:
        return "maximizing";
    case Ability::Change:
        return "changes under the window";
    case Ability::ListWindows:
        break;
    }
    return "a list of its windows";
}

// "every run, from Debian 12", "the desktops' step, from Debian 13"
std::string describeRuns(const Compositor& compositor)
{
    // The choice between the two literals is a plain pointer, which has to become a std::string
    // before text can be appended with +.
    return std::string(compositor.suite == Suite::EveryRun ? "every run" : "the desktops' step") + ", from Debian "
           + std::to_string(compositor.fromDebian);
}

// "sway 1, 2; kwin 1 (killed, ended, closed and ended)"; with the rows'
// changes, "sway 2 (scale 1, scale 2)"
std::string describeRows(const std::vector<DesktopAtScale>& rows, bool showsChanges)
{
    struct Listed {
        std::string name;
        std::vector<std::string> scales, endings;
    };
    // Adds an item only if the list lacks it, and keeps the order of first appearance. Rows at
    // scales 1 and 2, each killed and ended, come to "1, 2" and "killed, ended", not to four of
    // each.
    auto add = [](std::vector<std::string>* list, const std::string& item) {
        if (std::find(list->begin(), list->end(), item) == list->end())
            list->push_back(item);
    };
    auto joined = [](const std::vector<std::string>& list) {
        std::string text;
        for (const std::string& item : list)
            text += (text.empty() ? "" : ", ") + item;
        return text;
    };
    std::vector<Listed> listed;
    for (const DesktopAtScale& row : rows) {
        // Only the last entry is compared, so the rows of one compositor must follow each other;
        // one that came back after another would be listed a second time.
        if (listed.empty() || listed.back().name != row.compositor->name)
            listed.push_back({row.compositor->name, {}, {}});
        add(&listed.back().scales, scaleText(row.scale));
        // Where changes are shown they take the place of the endings in the same list, and how the
        // session ends is not told.
        if (showsChanges)
            for (const Change& change : row.compositor->changes)
                add(&listed.back().endings, change.what);
        else
            add(&listed.back().endings, row.ending == Ending::Ended            ? "ended"
                                       : row.ending == Ending::ClosedAndEnded ? "closed and ended"
                                       : row.ending == Ending::RouteCut       ? "its route cut"
                                                                              : "killed");
    }
    std::string text;
    // A single ending is left out: a row has Killed by default, even in a check that ends no
    // session, and "killed" would then mislead. Two or more are named, as in "kwin 1 (killed,
    // ended)".
    for (const Listed& row : listed)
        text += (text.empty() ? "" : "; ") + row.name + " " + joined(row.scales)
                + (row.endings.size() > 1 || showsChanges ? " (" + joined(row.endings) + ")" : "");
    return text;
}

}  // namespace

std::string describeDesktops()
{
    std::string table = "| Row | Desktop | Kind | Runs in | Debian packages | How it runs | Close request | Scales |\n"
                        "|---|---|---|---|---|---|---|---|\n";
    for (const Compositor& compositor : desktops()) {
        std::string packages;
        for (const std::string& package : compositor.packages)
            packages += (packages.empty() ? "`" : ", `") + package + "`";
        // The cells must keep the order and number of the header's columns. The row's texts go in
        // as they are, so a "|" in one would split its cell.
        table += std::string("| ") + compositor.name + " | " + compositor.desktop + " | " + describe(compositor.kind)
                 + " | " + describeRuns(compositor) + " | " + packages + " | " + compositor.howItRuns + " | "
                 + compositor.close.what + " | " + describeScales(compositor) + " |\n";
    }
    return table;
}

std::string describeLacks()
{
    std::string table = "| Row | Does not offer | Why |\n|---|---|---|\n";
    // A desktop that lacks nothing adds no line. A lack with a version reads like "a resize,
    // before mutter 50", again by the first package.
    for (const Compositor& compositor : desktops())
        for (const Lack& lack : compositor.lacks)
            table += std::string("| ") + compositor.name + " | " + describe(lack.ability)
                     + (lack.before.empty() ? "" : ", before " + compositor.packages.front() + " " + lack.before) + " | "
                     + lack.why + " |\n";
    return table;
}

std::string describeChecks()
{
    // by the file that declares them, as they are declared there
    std::vector<const Check*> ordered;
    for (const Check& check : checks())
        ordered.push_back(&check);
    // The order in which files declare their checks depends on how the program starts them, so
    // sorting by file keeps the docs the same from build to build. The sort must be stable to keep
    // the order of declaration within a file. Only the file's name counts, as __FILE__ can carry a
    // path that depends on the build.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Check* a, const Check* b) {
        return std::filesystem::path(a->file).filename() < std::filesystem::path(b->file).filename();
    });
    std::string table = "| Check | Rows |\n|---|---|\n";
    for (const Check* each : ordered) {
        const Check& check = *each;
        // Takes rows(), not rowsHere(), so that the table does not depend on the Debian release or
        // the GLFW of the machine that writes it.
        table += "| " + check.what + (check.takes.onWaylandFromGlfw34 ? " (on Wayland, from GLFW 3.4)" : "") + " | "
                 + describeRows(check.rows(), check.takes.listsChanges) + " |\n";
    }
    return table;
}

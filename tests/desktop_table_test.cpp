// The table of desktops itself: its rows and checks hold together, and
// docs/desktops.md shows them as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "build_paths.h"
#include "desktop_checks.h"
#include "desktop_docs.h"
#include "desktop_rows.h"
#include "test_environment.h"

namespace {

// A row's later versions are picked as dpkg orders versions: a beta comes
// before its release, and a package's epoch orders its own releases only.
TEST(DesktopTable, VersionsCompareAsDpkgDoes)
{
    const struct {
        const char* installed;
        const char* since;
        bool atLeast;
    } cases[] = {{"50.1-2", "50", true},       {"50~beta-1", "50", false}, {"6.3.6-1", "6.10", false},
                 {"4:6.3.6-1", "6.10", false}, {"1:50.0-1", "50", true},   {"", "1", false}};
    for (const auto& entry : cases)
        EXPECT_EQ(Version(entry.installed).atLeast(entry.since), entry.atLeast)
            << entry.installed << " against " << entry.since;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream split(text);
    for (std::string line; std::getline(split, line);)
        lines.push_back(line);
    return lines;
}

// The lines of a Markdown table of the docs that begins with this header
// line; none where there is no such table.
std::vector<std::string> tableInDocs(const std::string& docs, const std::string& header)
{
    std::vector<std::string> lines;
    bool in = false;
    for (const std::string& line : linesOf(docs)) {
        in = in ? line.rfind("|", 0) == 0 : line == header;
        if (in)
            lines.push_back(line);
    }
    return lines;
}

// What to do to the lines shown to make them the lines wanted, a line
// each: "- LINE" to remove, "+ LINE, after: PREVIOUS" to add, "moved
// LINE, after: PREVIOUS" to move, every line that is out of place named,
// by way of the longest run of lines the two have in order in common.
std::string editsFrom(const std::vector<std::string>& shown, const std::vector<std::string>& wanted)
{
    const size_t n = shown.size(), m = wanted.size();
    std::vector<std::vector<size_t>> common(n + 1, std::vector<size_t>(m + 1, 0));
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            common[i][j] = shown[i] == wanted[j] ? common[i + 1][j + 1] + 1
                                                 : std::max(common[i + 1][j], common[i][j + 1]);
    std::vector<bool> shownKept(n, false), wantedKept(m, false);
    for (size_t i = 0, j = 0; i < n && j < m;) {
        if (shown[i] == wanted[j]) {
            shownKept[i++] = wantedKept[j++] = true;
        } else if (common[i + 1][j] >= common[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    std::string edits;
    for (size_t i = 0; i < n; ++i)
        if (!shownKept[i] && std::find(wanted.begin(), wanted.end(), shown[i]) == wanted.end())
            edits += "- " + shown[i] + "\n";
    for (size_t j = 0; j < m; ++j) {
        if (wantedKept[j])
            continue;
        const bool there = std::find(shown.begin(), shown.end(), wanted[j]) != shown.end();
        edits += (there ? "moved " : "+ ") + wanted[j] + "\n    after: " + (j == 0 ? "(the top)" : wanted[j - 1]) + "\n";
    }
    return edits;
}

// The docs show the table as it is, and which rows take which checks;
// where they do not, every line to remove, add or move, and where. The
// tables as they are are kept beside the test too, to paste in.
TEST(DesktopTable, DocsShowTheTableAsItIs)
{
    std::ifstream file(projectDir() + "/docs/desktops.md");
    std::ostringstream read;
    read << file.rdbuf();
    const std::string docs = read.str();
    std::string edits;
    for (const std::string& table : {describeDesktops(), describeChecks(), describeLacks()}) {
        const std::vector<std::string> wanted = linesOf(table);
        edits += editsFrom(tableInDocs(docs, wanted.front()), wanted);
    }
    if (edits.empty())
        return;
    const std::string kept = std::filesystem::absolute("desktops-tables.md").string();
    std::ofstream(kept) << describeDesktops() << "\n" << describeChecks() << "\n" << describeLacks();
    ADD_FAILURE() << "docs/desktops.md does not show the tables as they are; to make it so:\n"
                  << edits << "The tables as they are: " << pathOnHost(kept)
                  << " (or desktop_test --table, in the test tree)";
}

// The edits name whatever is out of place: a line to move, however many
// lines differ beside it, as well as those to add and remove.
TEST(DesktopTable, EditsNameEveryLineOutOfPlace)
{
    EXPECT_EQ(editsFrom({"a", "b", "c"}, {"a", "b", "c"}), "");
    EXPECT_EQ(editsFrom({"a", "x", "c"}, {"a", "b", "c"}), "- x\n+ b\n    after: a\n");
    const std::string swapped = editsFrom({"a", "c", "b"}, {"a", "b", "c"});
    EXPECT_TRUE(swapped == "moved b\n    after: a\n" || swapped == "moved c\n    after: b\n") << swapped;
    const std::string both = editsFrom({"x", "c", "b"}, {"b", "c", "d"});
    EXPECT_NE(both.find("- x\n"), std::string::npos) << both;
    EXPECT_NE(both.find("+ d\n"), std::string::npos) << both;
    EXPECT_NE(both.find("moved "), std::string::npos) << both;
}

// A row that takes part in a check names a check that rows opt into.
TEST(DesktopTable, RowsTakePartInChecksThatExist)
{
    for (const Compositor& compositor : desktops())
        for (const std::string& name : compositor.takesPartIn)
            EXPECT_TRUE(std::any_of(checks().begin(), checks().end(),
                                    [&](const Check& check) { return check.name == name && check.takes.optIn; }))
                << compositor.name << " takes part in " << name << ", which is no check that rows opt into";
}

// Every check takes some row: one whose rows came out empty would run
// nowhere, and stay green.
TEST(DesktopTable, EveryCheckTakesARow)
{
    for (const Check& check : checks())
        EXPECT_FALSE(check.rows().empty()) << check.name << " (" << check.what << ") takes no row";
}

// Each row names the first Debian release it runs on, and of what every
// row is asked, what it can do or why it cannot.
TEST(DesktopTable, RowsSayWhatTheyCanDo)
{
    for (const Compositor& compositor : desktops()) {
        EXPECT_GE(compositor.fromDebian, 12) << compositor.name << " names no first Debian release";
        for (Ability ability : {Ability::Close, Ability::ListWindows}) {
            const bool lacksItBeforeAVersion = compositor.whyItLacks(ability) != nullptr
                                               && std::any_of(compositor.lacks.begin(), compositor.lacks.end(),
                                                              [&](const Lack& lack) { return !lack.before.empty(); });
            EXPECT_TRUE(compositor.can(ability) != (compositor.whyItLacks(ability) != nullptr)
                        || (compositor.can(ability) && lacksItBeforeAVersion))
                << compositor.name << ": an ability every row says it has, or why not";
        }
    }
}

}  // namespace

// The table of desktops, and which rows take part in which checks, as
// docs/desktops.md shows them, in Markdown.
#ifndef BRAMBLEVIEW_TESTS_DESKTOP_DOCS_H
#define BRAMBLEVIEW_TESTS_DESKTOP_DOCS_H

#include <string>

std::string describeDesktops();
std::string describeChecks();
// What rows' desktops do not offer that checks need, and why.
std::string describeLacks();

#endif

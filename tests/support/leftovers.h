// What runs that were killed left behind, found and removed.
#ifndef BRAMBLEVIEW_TESTS_LEFTOVERS_H
#define BRAMBLEVIEW_TESTS_LEFTOVERS_H

// Removes what runs that were killed left below TMPDIR and /tmp: the tests'
// scratch directories and the commands' runtime directories whose process
// has ended, and X display locks naming a process that has ended, with
// their sockets.
void removeLeftoversOfEndedRuns();

#endif

// What the files of the table of desktops share: the helpers that more
// than one family of desktops uses. A family's own helpers, and its rows,
// are in its file in tests/support/desktops/, which desktops.cpp lists.
#ifndef BRAMBLEVIEW_TESTS_DESKTOP_FAMILY_H
#define BRAMBLEVIEW_TESTS_DESKTOP_FAMILY_H

#include <functional>
#include <string>
#include <vector>

#include "desktop.h"
#include "desktop_rows.h"

std::string number(int value);

// The output's mode in pixels, as "WIDTHxHEIGHT".
std::string modeInPixels(const Session& session);

// The output's scale changed at run time, with the desktop's own command.
Change scaleChange(double scale, std::function<void(Desktop&, const std::string&)> setScale);

// The window made full screen, or back, with the desktop's own command.
Change fullScreen(std::function<void(Desktop&, bool)> fullscreen, bool on);

// Alt+F4, the shortcut for closing a window in GNOME, labwc and Xfce.
extern const Action altF4;

// Where the compositor hands a window its scale before the first frame,
// at every scale above 1 the first whole frame is the second.
extern const std::vector<Scale> scaleBeforeFrame1;

// Mesa's zink, GL on Vulkan, here on lavapipe, Vulkan drawn by the CPU:
// picked with the loader's override where software is asked for.
extern const Driver zinkOnLavapipe;

// The windows an X11 window manager lists, by title.
std::vector<std::string> listedByTheWindowManager(Desktop& desktop);

// The first output of a compositor on wlroots' X11 backend, as it names it.
extern const std::string wlrootsX11Output;

// A wlroots compositor's output given its mode and scale with wlr-randr,
// as the users of one that keeps no output settings of its own set them.
void scaleWithWlrRandr(Desktop& desktop);

// A program asks its window manager for another size with a
// ConfigureRequest, which a stacking window manager grants.
void resizeOnRequest(Desktop& desktop);

#endif

// What the program's command line asks before any window exists: help, the
// version, or the window; and whether there is a display to put the window
// on, so that a run without one ends with a message naming the terminal
// front end instead of the toolkit's abort.
//
// Plain functions, free of the toolkit: they run before it starts.
#ifndef ORVEL_GUI_ENTRYOPTIONS_H
#define ORVEL_GUI_ENTRYOPTIONS_H

#include <string>
#include <vector>

enum class EntryAction {
    Window,       // build the application and run it
    Help,         // "--help" or "-h": usage, status 0
    Version,      // "--version": "orvelmfa VERSION", status 0
    VersionLine,  // "-V" alone: "Version: VERSION", status 0
};

// args: the arguments after the program name.
EntryAction entryAction(const std::vector<std::string> &args);

const char *entryVersion();
std::string entryHelpText();
std::string entryNoDisplayText();

// What the toolkit would find: the "-platform NAME" argument or else
// QT_QPA_PLATFORM names the plugin (its options after ':', several
// separated by ';'); without either it is xcb. xcb needs DISPLAY, a wayland
// plugin WAYLAND_DISPLAY; the others (offscreen, vnc, ...) need none. Null
// or empty values count as unset.
bool displayAvailable(const std::vector<std::string> &args, const char *platformVar,
                      const char *displayVar, const char *waylandVar);

#endif  // ORVEL_GUI_ENTRYOPTIONS_H

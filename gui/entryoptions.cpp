/*
 * Decides from plain strings what a run should do before the toolkit starts. entryAction maps the
 * arguments to one action, and displayAvailable tells whether a window could open, splitting the
 * platform text into entries that pluginHasDisplay judges one by one. Environment values come in
 * as parameters, so nothing here reads the environment itself.
 */
#include "gui/entryoptions.h"

namespace {

bool isSet(const char *value) {
    return value && *value;
}

// One plugin name of the platform text, without its options.
bool pluginHasDisplay(const std::string &entry, bool display, bool wayland) {
    // Without a colon, find gives npos and substr keeps the whole entry; "xcb:opt" becomes "xcb".
    // An empty name is judged as xcb.
    const std::string name = entry.substr(0, entry.find(':'));
    if (name.empty() || name == "xcb") return display;
    // Only the first seven characters are compared, so "wayland-egl" matches too.
    if (name.compare(0, 7, "wayland") == 0) return wayland;
    return true;
}

}  // namespace

EntryAction entryAction(const std::vector<std::string> &args) {
    // With any other argument beside it, "-V" is ignored here and the later checks decide.
    if (args.size() == 1 && args[0] == "-V") return EntryAction::VersionLine;
    // Help is searched for first, so "--version -h" shows help.
    for (const std::string &a : args)
        if (a == "--help" || a == "-h") return EntryAction::Help;
    for (const std::string &a : args)
        if (a == "--version") return EntryAction::Version;
    return EntryAction::Window;
}

const char *entryVersion() {
    return ORVEL_PROGRAM_VERSION;
}

std::string entryHelpText() {
    return "Usage: orvelmfa [ADDRESS [USER]]\n"
           "Complete the second-factor login of USER on the server at ADDRESS in a window;\n"
           "a dialog asks for whichever of the two is missing.\n"
           "\n"
           "  -h, --help     show this help and exit\n"
           "      --version  show the version and exit\n"
           "  -V             show the version as \"Version: ...\" and exit (as the only "
           "argument)\n"
           "\n"
           "The window needs a display; in a terminal, use orvelmfa-cli ADDRESS USER.\n"
           "\n"
           "Exit status: 0 when the second factor is approved, 1 otherwise.\n";
}

std::string entryNoDisplayText() {
    return "orvelmfa: there is no display to open the window on (DISPLAY is not set).\n"
           "In a terminal, use orvelmfa-cli ADDRESS USER instead.\n";
}

bool displayAvailable(const std::vector<std::string> &args, const char *platformVar,
                      const char *displayVar, const char *waylandVar) {
    std::string platform;
    bool fromArgs = false;
    // Stopping one short keeps args[i + 1] in range, so a trailing "-platform" is ignored. When
    // the option is repeated, the last one wins.
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-platform" || args[i] == "--platform") {
            platform = args[i + 1];
            fromArgs = true;
        }
    // The flag, not emptiness, decides: an explicit empty name still overrides the variable.
    if (!fromArgs && isSet(platformVar)) platform = platformVar;
    const bool display = isSet(displayVar);
    const bool wayland = isSet(waylandVar);
    // Without a choice the toolkit picks xcb; a wayland session may still
    // offer an X server.
    if (platform.empty()) return display || wayland;
    size_t start = 0;
    for (;;) {
        const size_t end = platform.find(';', start);
        // One usable entry is enough. For "xcb;wayland" with only the wayland variable set, "xcb"
        // fails, start moves to 4 and "wayland" succeeds. On the last entry end is npos, and
        // substr clamps the length.
        const std::string entry = platform.substr(start, end - start);
        if (pluginHasDisplay(entry, display, wayland)) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// The terminal program's translations: the catalog of the user's language
// (orvelmfa_<lang>.catalog, made at build time from the same translation
// sources as the window's) installed as the flow's translation hook, so the
// terminal shows the window's words for every text of the flow.
//
// The language comes from LANGUAGE, LC_ALL, LC_MESSAGES or LANG, as gettext
// reads them ("de_DE.UTF-8" tries "de_DE", then "de"; "C" and "POSIX" mean
// English). Catalogs are looked for beside the program
// (../share/orvelmfa/translations, as in the build tree and an installed
// prefix), then in the configured install folder.
//
// Threads: loaded once at start-up, before any worker runs.
#ifndef ORVEL_CLI_CLITRANSLATIONS_H
#define ORVEL_CLI_CLITRANSLATIONS_H

#include <string>
#include <vector>

namespace clitranslations {

// The languages to try, best first, from the environment.
std::vector<std::string> WantedLanguages();

// Loads the first catalog found for the wanted languages and installs the
// hook; returns its path ("" when none: the English texts stand).
std::string Install();

// Loads one catalog file as the hook's table; false when it cannot be read.
bool Load(const std::string &path);

}  // namespace clitranslations

#endif  // ORVEL_CLI_CLITRANSLATIONS_H

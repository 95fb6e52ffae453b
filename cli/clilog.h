// The terminal front end's log writer: the runner's lines go to the log file
// "orvelmfa.log" in the home folder, with the window's line format, and only
// when that file exists at start-up (creating it switches logging on, as for
// the window). Never onto the terminal the user is answering prompts on.
//
// Threads: lines may come from any thread; one lock covers each append.
#ifndef ORVEL_CLI_CLILOG_H
#define ORVEL_CLI_CLILOG_H

#include <string>

#include "flow/flowlog.h"

namespace clilog {

// "<home>/orvelmfa.log", or "" without a home folder.
std::string LogFilePath();

// Installs the writer as the flow's log hook when the log file exists;
// returns whether it did.
bool InstallIfWanted();

// The text of a line as the log shows it (items separated by spaces,
// quoted items in double quotes with backslash escapes).
std::string Format(const LogLine &line);

}  // namespace clilog

#endif  // ORVEL_CLI_CLILOG_H

// Where the running program lives, for files installed beside it.
#ifndef ORVEL_CLI_CLIPROGRAM_H
#define ORVEL_CLI_CLIPROGRAM_H

#include <string>

namespace cliprogram {

// The folder of the running executable ("" when the system does not say).
std::string ProgramFolder();

}  // namespace cliprogram

#endif  // ORVEL_CLI_CLIPROGRAM_H

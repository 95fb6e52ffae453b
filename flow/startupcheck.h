// What the start-up check-auth run means for the user, without widgets:
// trust the server, log in, change the password, go on to the second
// factor, or stop with a critical error.
//
// Texts are UTF-8, through the translation hook in the application's context.
//
// Threads: plain functions.
#ifndef ORVEL_FLOW_STARTUPCHECK_H
#define ORVEL_FLOW_STARTUPCHECK_H

#include <string>

#include "flow/runresults.h"

struct StartupStep {
    enum Kind { Critical, Trust, Login, ChangePassword, Verify };
    Kind kind = Verify;
    // Critical: the message; Trust: the fingerprint text.
    std::string text;
};

StartupStep decideStartup(int result, const RunResults &results);

namespace StartupText {
std::string initFailed();
std::string missingPortUser();
std::string portUserRequired();
std::string criticalTitle();
std::string trustTitle(const std::string &user, const std::string &port);
std::string notTrusted();
std::string loginPrompt(const std::string &user, const std::string &port);
std::string changePrompt(const std::string &user, const std::string &port);
std::string cannotAuthenticate();
}  // namespace StartupText

#endif  // ORVEL_FLOW_STARTUPCHECK_H

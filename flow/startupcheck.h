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

// A check that stopped at the server's key: which refusal, and the
// fingerprint of the key the server shows now.
struct ServerKeyRefusal {
    enum Kind { None, Unknown, Changed };
    Kind kind = None;
    std::string fingerprint;
};
ServerKeyRefusal serverKeyRefusal(const RunResults &results);

// Whether text is a key fingerprint: hexadecimal pairs separated by colons.
bool isFingerprint(const std::string &text);
// Whether two fingerprints name the same key (letter case does not count).
bool sameFingerprint(const std::string &a, const std::string &b);

// text as one word for a POSIX shell: as it stands when that is safe,
// otherwise in single quotes.
std::string shellWord(const std::string &text);

namespace StartupText {
std::string initFailed();
// initFailed() and, on the next line, why the connection failed (as the
// client library put it; nothing more when reason is empty).
std::string initFailedBecause(const std::string &reason);
// "Connecting to ADDRESS...", while the connection opens.
std::string connecting(const std::string &address);
// The line under the library's message about a key seen for the first time.
std::string newKeyHint();
// The line under the library's warning about a changed key: how to replace
// it here (the terminal program's --replace-key, address and user filled in).
std::string changedKeyHint(const std::string &address, const std::string &user);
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

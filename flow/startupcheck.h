// What the start-up check-auth run means for the user, without widgets:
// trust the server, log in, change the password, go on to the second
// factor, or stop with a critical error.
//
// Threads: plain functions.
#ifndef ORVEL_APP_STARTUPCHECK_H
#define ORVEL_APP_STARTUPCHECK_H

#include <QString>

#include "app/runresults.h"

struct StartupStep {
    enum Kind { Critical, Trust, Login, ChangePassword, Verify };
    Kind kind = Verify;
    // Critical: the message; Trust: the fingerprint text.
    QString text;
};

StartupStep decideStartup(int result, const RunResults &results);

namespace StartupText {
QString initFailed();
QString missingPortUser();
QString portUserRequired();
QString criticalTitle();
QString trustTitle(const QString &user, const QString &port);
QString notTrusted();
QString loginPrompt(const QString &user, const QString &port);
QString changePrompt(const QString &user, const QString &port);
QString cannotAuthenticate();
}  // namespace StartupText

#endif  // ORVEL_APP_STARTUPCHECK_H

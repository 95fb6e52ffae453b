#include "app/startupcheck.h"

#include <QCoreApplication>

#include "app/mfaflow.h"

namespace {
QString tr(const char *text) {
    return QCoreApplication::translate("MFAApplication", text);
}
}  // namespace

StartupStep decideStartup(int result, const RunResults &r) {
    StartupStep step;
    if (result == 0) {
        // Nothing ran: the connection is gone and cannot be made again.
        step.kind = StartupStep::Critical;
        step.text = StartupText::initFailed();
        return step;
    }
    if (!r.hasError) return step;
    const QString text = QString::fromStdString(r.errorText());
    if (result != -1) {
        step.kind = StartupStep::Critical;
        step.text = text;
        return step;
    }
    switch (classifyError(r.error)) {
        case TrustRequired:
            step.kind = StartupStep::Trust;
            step.text = text;
            break;
        case LoginRequired:
            step.kind = StartupStep::Login;
            break;
        case PasswordChangeRequired:
            step.kind = StartupStep::ChangePassword;
            break;
        default:
            break;
    }
    return step;
}

namespace StartupText {
QString initFailed() {
    return tr("Error initializing the VQ Api. Exiting...");
}
QString missingPortUser() {
    return tr("Must provide a valid port and user. Exiting...");
}
QString portUserRequired() {
    return tr("User and port must be provided. Exiting...");
}
QString criticalTitle() {
    return tr("Orvel MFA Critial Error. Exiting");
}
QString trustTitle(const QString &user, const QString &port) {
    return tr("Approve trust for \"%1\" on server \"%2\"").arg(user).arg(port);
}
QString notTrusted() {
    return tr("Connection not trusted. Exiting...");
}
QString loginPrompt(const QString &user, const QString &port) {
    return tr("A password is required for user \"%1\" on server \"%2\"\n\nPlease enter the "
              "password: ")
        .arg(user)
        .arg(port);
}
QString changePrompt(const QString &user, const QString &port) {
    return tr("Reset password for user \"%1\" on server \"%2\"\n\n Enter old password: ")
        .arg(user)
        .arg(port);
}
QString cannotAuthenticate() {
    return tr("Can not authenticate. Exiting...");
}
}  // namespace StartupText

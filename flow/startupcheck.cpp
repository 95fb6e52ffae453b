#include "flow/startupcheck.h"

#include "flow/flowtext.h"
#include "flow/mfaflow.h"

StartupStep decideStartup(int result, const RunResults &r) {
    StartupStep step;
    if (result == 0) {
        // Nothing ran: the connection is gone and cannot be made again.
        step.kind = StartupStep::Critical;
        step.text = StartupText::initFailed();
        return step;
    }
    if (!r.hasError) return step;
    const std::string text = r.errorText();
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
std::string initFailed() {
    return flowText("MFAApplication", "Error initializing the VQ Api. Exiting...");
}
std::string missingPortUser() {
    return flowText("MFAApplication", "Must provide a valid port and user. Exiting...");
}
std::string portUserRequired() {
    return flowText("MFAApplication", "User and port must be provided. Exiting...");
}
std::string criticalTitle() {
    return flowText("MFAApplication", "Orvel MFA Critical Error. Exiting");
}
std::string trustTitle(const std::string &user, const std::string &port) {
    return flowArgs(flowText("MFAApplication", "Approve trust for \"%1\" on server \"%2\""),
                    {user, port});
}
std::string notTrusted() {
    return flowText("MFAApplication", "Connection not trusted. Exiting...");
}
std::string loginPrompt(const std::string &user, const std::string &port) {
    return flowArgs(flowText("MFAApplication",
                             "A password is required for user \"%1\" on server \"%2\"\n\nPlease "
                             "enter the password: "),
                    {user, port});
}
std::string changePrompt(const std::string &user, const std::string &port) {
    return flowArgs(
        flowText("MFAApplication",
                 "Reset password for user \"%1\" on server \"%2\"\n\n Enter old password: "),
        {user, port});
}
std::string cannotAuthenticate() {
    return flowText("MFAApplication", "Can not authenticate. Exiting...");
}
}  // namespace StartupText

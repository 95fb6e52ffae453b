/*
 * Maps the outcome of the start-up check to the next step for the user and builds the texts shown
 * along the way. decideStartup picks the step from the run's result and error, and
 * serverKeyRefusal looks closer at a refusal over the server's key. The fingerprint helpers
 * validate and compare what the user supplies or the server shows. The functions keep no state, so
 * they can be called in whatever order the front end needs.
 */
#include "flow/startupcheck.h"

#include "flow/flowtext.h"
#include "flow/mfaflow.h"
#include "support/msgrpc.h"
#include "support/strdict.h"

// result follows CommandRunner::run: 0 when no command ran, -1 when it failed, 1 otherwise. The
// step starts as Verify, so a path that sets no kind leads on to the second factor.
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
    // VQClient::run gives -1 only from SeverityFailed upwards, so a milder error, such as a
    // warning, arrives with 1 and ends here with its text.
    if (result != -1) {
        step.kind = StartupStep::Critical;
        step.text = text;
        return step;
    }
    // Only Trust carries the error text, because the user has to see the fingerprint in it. Other
    // error classes leave the kind at Verify.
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

// Decides by the first message of the error alone; a key message further down does not count, and
// kind stays None.
ServerKeyRefusal serverKeyRefusal(const RunResults &r) {
    ServerKeyRefusal refusal;
    const MessageId *first = r.firstMessage();
    if (!first) return refusal;
    if (first->SameMessage(MsgRpc::ServerKeyUnknown))
        refusal.kind = ServerKeyRefusal::Unknown;
    else if (first->SameMessage(MsgRpc::ServerKeyChanged))
        refusal.kind = ServerKeyRefusal::Changed;
    else
        return refusal;
    // The fingerprint comes from the parameter named "key". Without it the kind is still reported
    // and the fingerprint is empty, which isFingerprint rejects.
    StrDict *params = r.error.Params();
    const StrPtr *key = params ? params->Fetch("key") : nullptr;
    if (key) refusal.fingerprint.assign(key->Text(), key->Length());
    return refusal;
}

namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool isFingerprint(const std::string &text) {
    // "AB", "AB:CD", ...: a pair, then a colon and a pair as often as needed.
    if (text.size() < 2 || text.size() % 3 != 2) return false;
    // n pairs with their colons take 3n - 1 characters, hence the remainder 2 above: "AB:CD" has
    // 5. Indexes 2, 5, 8 and so on must be colons, and "AB:" fails on its length already.
    for (size_t i = 0; i < text.size(); ++i) {
        if (i % 3 == 2 ? text[i] != ':' : !isHex(text[i])) return false;
    }
    return true;
}

// Both sides must be well formed first, so two empty strings do not count as the same key. "ab:01"
// equals "AB:01".
bool sameFingerprint(const std::string &a, const std::string &b) {
    if (!isFingerprint(a) || !isFingerprint(b) || a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

std::string shellWord(const std::string &text) {
    // An empty text has to be quoted as well: unquoted it would vanish from the command line
    // instead of being an empty argument.
    bool safe = !text.empty();
    for (char c : text) {
        // A list of allowed characters, so whatever is not on it, including spaces, $ and the
        // bytes of non-ASCII UTF-8, leads to quoting.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') ||
                           std::string("_@%+=:,./-").find(c) != std::string::npos;
        if (!plain) safe = false;
    }
    if (safe) return text;
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

namespace StartupText {
std::string initFailed() {
    return flowText("MFAApplication", "Error initializing the VQ Api. Exiting...");
}
std::string initFailedBecause(const std::string &reason) {
    size_t end = reason.size();
    // Drops trailing line feeds, carriage returns and spaces, so "refused\r\n" adds just
    // "refused". A reason made only of these counts as empty.
    while (end > 0 &&
           (reason[end - 1] == '\n' || reason[end - 1] == ' ' || reason[end - 1] == '\r'))
        --end;
    if (end == 0) return initFailed();
    return initFailed() + "\n" + reason.substr(0, end);
}
std::string connecting(const std::string &address) {
    return flowArgs(flowText("MFAApplication", "Connecting to %1..."), {address});
}
std::string newKeyHint() {
    return flowText("MFAApplication",
                    "Trust the key only if this fingerprint is the one your administrator gives "
                    "for the server.");
}
// The user may paste this command into a shell, so address and user go through shellWord: a user
// named "a b" appears as 'a b' and remains one argument.
std::string changedKeyHint(const std::string &address, const std::string &user) {
    return flowArgs(flowText("MFAApplication",
                             "If the key was changed on purpose, compare the fingerprint above "
                             "with the one your administrator gives, then replace the trusted key "
                             "with: orvelmfa-cli --replace-key FINGERPRINT %1 %2"),
                    {shellWord(address), shellWord(user)});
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

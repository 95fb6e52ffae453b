#include "flow/mfaflow.h"

#include <algorithm>
#include <cstring>

#include "support/msgrpc.h"
#include "support/msgserver.h"

namespace {

bool startsWith(const std::string &text, const char *prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool isOneOf(const MessageId &id, std::initializer_list<MessageId> ids) {
    for (const MessageId &other : ids)
        if (id.SameMessage(other)) return true;
    return false;
}

// A poll or code outcome that ended the attempt with a refusal.
bool isRejection(const MessageId &id) {
    return isOneOf(id, {MsgServer::SecondFactorRejected, MsgServer::TriggerRejectedExternal,
                        MsgServer::TriggerRejectedOtp, MsgServer::TriggerValidationFailed});
}

}  // namespace

// Whether a poll or code outcome that is not pending says no. The message
// decides, whatever its severity: an approval message is an approval (also
// "already approved" sent as a failure), a second-factor message in a
// warning still refuses, and any other warning leaves a command that ran
// without failing, which the server only allows once the factor is met.
bool MfaFlow::isRefusal(int result, const RunResults &r) {
    if (!r.hasError) return false;
    const ErrorClass cls = classifyError(r.error);
    if (cls == Approved) return false;
    return result != 1 || cls == SecondFactorRequired;
}

ErrorClass classifyError(const ErrorState &error) {
    if (error.IsEmpty()) return OtherError;
    const MessageId *first = error.MessageAt(0);
    if (!first) return OtherError;
    if (isOneOf(*first, {MsgServer::SessionExpired, MsgServer::UserSessionExpired,
                         MsgServer::SessionLoggedOut, MsgServer::PasswordUnset,
                         MsgServer::PasswordInvalid, MsgServer::PasswordsDontMatch}))
        return LoginRequired;
    if (isOneOf(*first, {MsgServer::PasswordMustBeSet, MsgServer::UserPasswordMustBeSet,
                         MsgServer::PasswordResetRequired, MsgServer::UserPasswordTooWeak,
                         MsgServer::PasswordExpired, MsgServer::UserPasswordExpired}))
        return PasswordChangeRequired;
    if (first->SameMessage(MsgRpc::ServerKeyUnknown)) return TrustRequired;
    if (isOneOf(*first,
                {MsgServer::MustInitAuth, MsgServer::EnterOtp, MsgServer::TriggerRejectedExternal,
                 MsgServer::TriggerRejectedOtp, MsgServer::SecondFactorRejected,
                 MsgServer::SecondFactorPending, MsgServer::SecondFactorRetrying,
                 MsgServer::TriggerValidationFailed, MsgServer::SecondFactorRequired}))
        return SecondFactorRequired;
    if (isOneOf(*first, {MsgServer::AlreadyApproved, MsgServer::TriggerApprovedOtp,
                         MsgServer::SecondFactorApproved, MsgServer::TriggerApprovedExternal,
                         MsgServer::ApprovedBySuper, MsgServer::NoSecondFactor}))
        return Approved;
    return OtherError;
}

std::string MethodList::methodFor(const std::string &description) const {
    for (const auto &entry : methods)
        if (entry.second == description) return entry.first;
    return std::string();
}

MethodList parseMethodList(const std::vector<std::pair<std::string, std::string>> &stat) {
    MethodList list;
    size_t longest = 0;
    for (size_t i = 0; i < stat.size(); ++i) {
        const std::string &name = stat[i].first;
        if (startsWith(name, "methodName")) {
            const std::string description =
                i + 1 < stat.size() ? stat[i + 1].second : std::string();
            list.methods[stat[i].second] = description;
            list.descriptions.push_back(description);
            list.names.push_back(stat[i].second);
            longest = std::max<size_t>(longest, utf16Length(description));
        }
        if (startsWith(name, "persist")) {
            const std::string &value = stat[i].second;
            if (startsWith(value, "disabled"))
                list.persistMode = PersistDisabled;
            else if (startsWith(value, "enforced"))
                list.persistMode = PersistEnforced;
            else
                list.persistMode = PersistOptional;
        }
    }
    list.useCombo = list.methods.size() > 5 || longest > 100;
    return list;
}

InitAuthAnswer parseInitAuth(const std::vector<std::pair<std::string, std::string>> &stat) {
    InitAuthAnswer answer;
    for (const auto &var : stat) {
        if (startsWith(var.first, "challenge")) {
            answer.challenge = var.second;
            answer.hasChallenge = true;
        } else if (startsWith(var.first, "successMsg")) {
            answer.successMsg = var.second;
            answer.hasSuccessMsg = true;
        } else if (startsWith(var.first, "responseMethod")) {
            answer.response = startsWith(var.second, "poll") ? 1 : 2;
        }
    }
    return answer;
}

bool isPendingPoll(int result, const RunResults &results) {
    const MessageId *first = results.firstMessage();
    if (first && isOneOf(*first, {MsgServer::SecondFactorPending, MsgServer::SecondFactorRetrying}))
        return true;
    // "Pending. Retrying..." arrives as an info message: not an approval.
    if (result == 1 && !results.hasError) {
        for (int code : results.infoCodes)
            if (code == MsgServer::SecondFactorPending.UniqueCode() ||
                code == MsgServer::SecondFactorRetrying.UniqueCode())
                return true;
    }
    return false;
}

namespace MfaText {
std::string loading() {
    return flowText("MFADialog", "Loading Authenticator...");
}
std::string processing() {
    return flowText("MFADialog", "Processing...");
}
std::string success() {
    return flowText("MFADialog", "Success! Completing login...");
}
std::string canceled() {
    return flowText("MFADialog", "Authentication request canceled");
}
std::string denied() {
    return flowText("MFADialog", "Login request denied");
}
std::string unknownState() {
    return flowText("MFADialog", "Unknown State. Try again or Close to restart.");
}
std::string noResult() {
    return flowText("MFADialog", "The server sent no result. Try again or Close to restart.");
}
std::string connectionLost() {
    return flowText("MFADialog",
                    "The connection to the server was lost. Try again or Close to restart.");
}
std::string noApproval(int ms) {
    if (ms >= 60000 && ms < 90000)
        return flowText("MFADialog",
                        "No approval arrived in 1 minute. Try again or Close to restart.");
    if (ms >= 60000)
        return flowArgs(
            flowText("MFADialog",
                     "No approval arrived in %1 minutes. Try again or Close to restart."),
            {std::to_string((ms + 30000) / 60000)});
    if (ms <= 1000)
        return flowText("MFADialog",
                        "No approval arrived in 1 second. Try again or Close to restart.");
    return flowArgs(
        flowText("MFADialog", "No approval arrived in %1 seconds. Try again or Close to restart."),
        {std::to_string((ms + 999) / 1000)});
}
}  // namespace MfaText

std::vector<std::string> MfaFlow::Request::args() const {
    switch (command) {
        case ListMethods:
            return {"login2", "-S", "list-methods"};
        case InitAuth: {
            std::vector<std::string> a = {"login2", "-S", "init-auth", "-m", method};
            if (persist) a.push_back("-p");
            return a;
        }
        case CheckAuth:
            return {"login2", "-S", "check-auth"};
        case CheckAuthCode:
            return {"login2", "-S", "check-auth", "-m", method};
    }
    return {};
}

MfaFlow::MfaFlow() {
    shown.loadingText = MfaText::loading();
    shown.okText = flowText("MFADialog", "Continue");
    shown.cancelText = flowText("MFADialog", "Cancel");
}

void MfaFlow::issue(Command command, Request::Kind kind, const std::string &method,
                    const std::string &code) {
    if (hasPending) std::fill(pending.code.begin(), pending.code.end(), '\0');
    pending = Request();
    pending.ticket = nextTicket++;
    pending.command = command;
    pending.kind = kind;
    pending.method = method;
    pending.persist = shown.persistChecked;
    pending.code = code;
    hasPending = true;
    awaited = pending.ticket;
}

bool MfaFlow::takeRequest(Request &out) {
    if (!hasPending) return false;
    out = pending;
    std::fill(pending.code.begin(), pending.code.end(), '\0');
    pending = Request();
    hasPending = false;
    return true;
}

void MfaFlow::begin(const RunResults &startup) {
    if (startup.hasError) {
        const ErrorClass cls = classifyError(startup.error);
        if (cls == Approved) {
            showApproved(startup);
            return;
        }
        if (cls == SecondFactorRequired) {
            startListMethods();
            return;
        }
    }
    issue(CheckAuth, Request::FirstCheck, std::string());
}

void MfaFlow::startListMethods() {
    current = SelectMethod;
    issue(ListMethods, Request::List, std::string());
}

void MfaFlow::startInitAuth() {
    const std::string method = selectedMethod();
    current = MethodStarting;
    issue(InitAuth, Request::Init, method);
}

void MfaFlow::startPolling() {
    shown.persistVisible = false;
    shown.cancelVisible = true;
    shown.okVisible = false;
    shown.page = MfaView::LoadingPage;
    busy = false;
    current = Polling;
    polling = true;
}

void MfaFlow::stopPolling() {
    polling = false;
    busy = false;
}

std::string MfaFlow::selectedMethod() const {
    if (selectedIndex >= 0 && static_cast<size_t>(selectedIndex) < list.names.size())
        return list.names[static_cast<size_t>(selectedIndex)];
    return list.methodFor(shown.selectedDescription);
}

void MfaFlow::choose(const std::string &description) {
    shown.selectedDescription = description;
    selectedIndex = -1;
}

bool MfaFlow::chooseIndex(size_t index) {
    if (index >= list.names.size() || index >= shown.choices.size()) return false;
    shown.selectedDescription = shown.choices[index];
    selectedIndex = static_cast<long>(index);
    return true;
}

bool MfaFlow::chooseMethod(const std::string &name) {
    for (size_t i = 0; i < list.names.size(); ++i)
        if (list.names[i] == name) return chooseIndex(i);
    return false;
}

void MfaFlow::setPersistChecked(bool checked) {
    if (list.persistMode == PersistEnforced) return;
    shown.persistChecked = checked;
}

void MfaFlow::showApproved(const RunResults &r) {
    if (r.hasInfo) shown.message = r.infoJoined();
    showPage(Succeeded);
}

void MfaFlow::showFailure(const std::string &text) {
    shown.message = text;
    showPage(Failed);
}

void MfaFlow::showPage(State n) {
    shown.persistVisible = false;
    shown.cancelVisible = true;
    shown.okVisible = true;
    current = n;
    switch (n) {
        case SelectMethod:
            shown.persistVisible = list.persistMode != PersistDisabled;
            shown.cancelText = flowText("MFADialog", "Cancel");
            shown.okText = flowText("MFADialog", "Continue");
            shown.page = MfaView::SelectPage;
            break;
        case EnterCode:
            shown.cancelText = flowText("MFADialog", "Cancel");
            shown.okText = flowText("MFADialog", "Login");
            shown.page = MfaView::CodePage;
            break;
        case Succeeded:
            if (shown.message.empty()) shown.message = MfaText::success();
            shown.messageRed = false;
            shown.successIconVisible = true;
            shown.failIconVisible = false;
            shown.tryAgainVisible = false;
            shown.cancelVisible = false;
            shown.okText = flowText("MFADialog", "Close");
            shown.page = MfaView::ResultPage;
            break;
        case Failed:
            shown.messageRed = true;
            shown.successIconVisible = false;
            shown.failIconVisible = true;
            shown.tryAgainVisible = true;
            shown.cancelVisible = false;
            shown.okText = flowText("MFADialog", "Close");
            shown.page = MfaView::ResultPage;
            break;
        default:
            break;
    }
    if (n == Succeeded || n == Failed) {
        // The flow has ended: nothing still running is wanted any more.
        stopPolling();
        awaited = 0;
        hasPending = false;
    }
}

std::string MfaFlow::errorOr(const RunResults &r, const std::string &fallback) const {
    if (!r.hasError) return fallback;
    const MessageId *first = r.firstMessage();
    if (!keyHint.empty() && first && first->SameMessage(MsgRpc::ServerKeyChanged))
        return r.errorText() + keyHint;
    return r.errorText();
}

void MfaFlow::okClicked(const std::string &code) {
    if (current == Succeeded) {
        exit = 0;
        return;
    }
    if (current == Failed) {
        exit = 1;
        return;
    }
    if (current != SelectMethod && current != EnterCode) return;
    // Continue or Login only count while their page is up.
    if (current == SelectMethod && shown.page != MfaView::SelectPage) return;
    shown.persistVisible = false;
    shown.cancelVisible = true;
    shown.okVisible = false;
    shown.page = MfaView::LoadingPage;
    if (current == SelectMethod) {
        shown.loadingText = MfaText::processing();
        startInitAuth();
    } else {
        const std::string method = selectedMethod();
        if (method.empty()) {
            showFailure(MfaText::unknownState());
            return;
        }
        issue(CheckAuthCode, Request::Code, method, code);
    }
}

void MfaFlow::cancelClicked() {
    if (current == Succeeded || current == Failed) return;
    if (shown.message.empty()) shown.message = MfaText::canceled();
    showPage(Failed);
}

void MfaFlow::tryAgainClicked() {
    if (current != Failed) return;
    shown.message.clear();
    shown.loadingMessage.clear();
    shown.codeError.clear();
    shown.codeErrorVisible = false;
    shown.loadingText = MfaText::loading();
    ++shown.codeClears;
    if (!listFetched) {
        // Nothing to choose from yet: fetch the list again.
        shown.persistVisible = false;
        shown.cancelVisible = true;
        shown.okVisible = false;
        shown.page = MfaView::LoadingPage;
        startListMethods();
        return;
    }
    showPage(SelectMethod);
}

void MfaFlow::windowClosed() {
    if (exit >= 0) return;
    exit = current == Succeeded ? 0 : 1;
    stopPolling();
    awaited = 0;
    hasPending = false;
}

void MfaFlow::pollTick() {
    if (current != Polling || !polling || busy) return;
    busy = true;
    issue(CheckAuth, Request::Poll, std::string());
}

void MfaFlow::pollLimitReached(int limitMs) {
    if (current != Polling) return;
    showFailure(MfaText::noApproval(limitMs));
}

void MfaFlow::commandDone(int ticket, int result, const RunResults &results) {
    if (ticket == 0 || ticket != awaited) return;
    awaited = 0;
    // The state says which command the flow waits for.
    switch (current) {
        case Starting:
            firstCheckDone(result, results);
            break;
        case SelectMethod:
            listMethodsDone(result, results);
            break;
        case MethodStarting:
            initAuthDone(result, results);
            break;
        case Polling:
            pollDone(result, results);
            break;
        case EnterCode:
            codeDone(result, results);
            break;
        default:
            break;
    }
}

void MfaFlow::firstCheckDone(int result, const RunResults &r) {
    if (result == 0) {
        showFailure(MfaText::connectionLost());
        return;
    }
    if (r.hasError) {
        const ErrorClass cls = classifyError(r.error);
        if (cls == SecondFactorRequired)
            startListMethods();
        else if (cls == Approved)
            showApproved(r);
        else
            showFailure(errorOr(r, MfaText::noResult()));
        return;
    }
    showApproved(r);
}

void MfaFlow::listMethodsDone(int result, const RunResults &r) {
    if (result != 1 || !r.hasStat) {
        showFailure(result == 0 ? MfaText::connectionLost() : errorOr(r, MfaText::noResult()));
        return;
    }
    list = parseMethodList(r.stat);
    listFetched = true;
    shown.choices = list.descriptions;
    shown.useCombo = list.useCombo;
    shown.selectedDescription = shown.choices.empty() ? std::string() : shown.choices.front();
    selectedIndex = shown.choices.empty() ? -1 : 0;
    ++shown.methodsVersion;
    if (list.persistMode == PersistEnforced) {
        shown.persistChecked = true;
        shown.persistEnabled = false;
    } else {
        shown.persistEnabled = true;
        if (list.persistMode == PersistDisabled) shown.persistChecked = false;
    }
    const size_t count = list.methods.size();
    if (count > 1 || (count == 1 && list.persistMode == PersistOptional))
        showPage(SelectMethod);
    else
        startInitAuth();
}

void MfaFlow::initAuthDone(int result, const RunResults &r) {
    if (result != 1 || !r.hasStat) {
        showFailure(result == 0 ? MfaText::connectionLost() : errorOr(r, MfaText::noResult()));
        return;
    }
    const InitAuthAnswer answer = parseInitAuth(r.stat);
    if (answer.hasChallenge) shown.challenge = answer.challenge;
    if (answer.hasSuccessMsg) {
        shown.loadingMessage = answer.successMsg;
        shown.codeMessage = shown.loadingMessage;
    }
    if (answer.response == 1) {
        shown.loadingMessageVisible = true;
        startPolling();
    } else if (answer.response == 2) {
        shown.loadingMessageVisible = false;
        shown.codeError.clear();
        shown.codeErrorVisible = false;
        showPage(EnterCode);
    } else {
        showFailure(MfaText::noResult());
    }
}

void MfaFlow::pollDone(int result, const RunResults &r) {
    busy = false;
    if (isPendingPoll(result, r)) {
        // Not an error for the user: keep polling; the text waits on the
        // result page in case the user cancels.
        if (r.hasError) shown.message = r.errorText();
        return;
    }
    if (result == 0) {
        showFailure(MfaText::connectionLost());
        return;
    }
    const MessageId *first = r.firstMessage();
    if (isRefusal(result, r)) {
        shown.message = errorOr(r, std::string());
        if (first && isRejection(*first)) {
            if (r.hasInfo) shown.message = r.infoJoined();
            if (first->SameMessage(MsgServer::TriggerValidationFailed))
                shown.message = r.lastParamValue();
            if (shown.message.empty()) shown.message = MfaText::denied();
        }
        showPage(Failed);
        return;
    }
    shown.message.clear();
    showApproved(r);
}

void MfaFlow::codeDone(int result, const RunResults &r) {
    if (result == 0) {
        showFailure(MfaText::connectionLost());
        return;
    }
    const MessageId *first = r.firstMessage();
    if (isRefusal(result, r)) {
        if (first && first->SameMessage(MsgServer::TriggerValidationFailed)) {
            shown.codeError = r.lastParamValue();
            shown.codeErrorVisible = true;
            ++shown.codeClears;
            showPage(EnterCode);
        } else if (first && first->SameMessage(MsgServer::MustInitAuth)) {
            showFailure(MfaText::unknownState());
        } else {
            showFailure(errorOr(r, std::string()));
        }
        return;
    }
    showApproved(r);
}

// The verification flow without widgets: reading the server's results
// (method list, init-auth answer), classifying its errors, and the state
// machine that decides which page comes next and which command runs.
//
// MfaFlow keeps the whole visible state as plain fields (MfaView); a front
// end applies the view to its widgets after every call, starts the command
// that takeRequest() hands out, and reports the outcome back with
// commandDone(). Every request carries a ticket: an outcome whose ticket is
// no longer the one the flow waits for (after Cancel, a failure or Try
// Again) is dropped.
//
// Texts of the view are UTF-8.
//
// Threads: one thread (the GUI thread); no locking.
#ifndef ORVEL_FLOW_MFAFLOW_H
#define ORVEL_FLOW_MFAFLOW_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "flow/flowtext.h"
#include "flow/runresults.h"

class ErrorState;

enum ErrorClass {
    Approved = 0,
    LoginRequired = 1,
    PasswordChangeRequired = 2,
    TrustRequired = 3,
    SecondFactorRequired = 4,
    OtherError = 5,
};

// The class of the error's first message (OtherError when empty or unknown).
ErrorClass classifyError(const ErrorState &error);

// "Don't ask again" as the server allows it.
enum PersistMode { PersistDisabled = 0, PersistOptional = 1, PersistEnforced = 2 };

// The method list of "login2 -S list-methods".
struct MethodList {
    // name -> description; a repeated name replaces the earlier description.
    std::map<std::string, std::string> methods;
    // One entry per "methodName" variable, in order (the choices shown).
    std::vector<std::string> descriptions;
    // The method name of each entry of descriptions, at the same index.
    std::vector<std::string> names;
    int persistMode = PersistOptional;
    bool useCombo = false;

    // The method whose description is description (first in name order), or "".
    std::string methodFor(const std::string &description) const;
};
MethodList parseMethodList(const std::vector<std::pair<std::string, std::string>> &stat);

// The answer of "login2 -S init-auth".
struct InitAuthAnswer {
    std::string challenge;
    bool hasChallenge = false;
    std::string successMsg;
    bool hasSuccessMsg = false;
    // 0 no "responseMethod", 1 poll, 2 code.
    int response = 0;
};
InitAuthAnswer parseInitAuth(const std::vector<std::pair<std::string, std::string>> &stat);

// Whether a poll's outcome says the approval is still pending.
bool isPendingPoll(int result, const RunResults &results);

// The texts of the flow (UTF-8), through the translation hook, in the
// dialog's context.
namespace MfaText {
std::string loading();
std::string processing();
std::string success();
std::string canceled();
std::string denied();
std::string unknownState();
std::string noResult();
std::string connectionLost();
// "No approval arrived in N minutes. ..." for a limit of ms.
std::string noApproval(int ms);
}  // namespace MfaText

struct MfaView {
    enum Page { SelectPage = 0, CodePage = 1, LoadingPage = 2, ResultPage = 3 };
    Page page = LoadingPage;
    bool okVisible = false;
    std::string okText;
    bool cancelVisible = true;
    std::string cancelText;
    bool persistVisible = false;
    bool persistChecked = false;
    bool persistEnabled = true;
    std::string loadingText;
    std::string loadingMessage;
    bool loadingMessageVisible = true;
    std::string codeMessage;
    std::string challenge;
    std::string codeError;
    bool codeErrorVisible = false;
    std::string message;
    bool messageRed = false;
    bool successIconVisible = true;
    bool failIconVisible = false;
    bool tryAgainVisible = false;
    // Bumped when the method choices change (the select page is rebuilt).
    int methodsVersion = 0;
    std::vector<std::string> choices;
    bool useCombo = false;
    std::string selectedDescription;
    // Bumped when the code field must be emptied.
    int codeClears = 0;
};

class MfaFlow {
public:
    enum State {
        Starting = -1,  // before beginVerification: loading page
        SelectMethod = 0,
        MethodStarting = 1,
        Polling = 2,
        EnterCode = 3,
        Succeeded = 5,
        Failed = 6,
    };
    enum Command { ListMethods = 0, InitAuth = 1, CheckAuth = 2, CheckAuthCode = 3 };

    struct Request {
        int ticket = 0;
        Command command = CheckAuth;
        // What the outcome means: which handler reads it.
        enum Kind { FirstCheck, List, Init, Poll, Code } kind = FirstCheck;
        std::string method;
        bool persist = false;
        // The one-time code (Code only); wiped by the one who runs it.
        std::string code;

        // The argument list of the command.
        std::vector<std::string> args() const;
    };

    MfaFlow();

    // The start-up check handed over: its captured error (if any) decides.
    void begin(const RunResults &startup);
    void okClicked(const std::string &code);
    void cancelClicked();
    void tryAgainClicked();
    // The window was closed without Close: ends the flow (exit 1 unless
    // the success page was reached).
    void windowClosed();
    void pollTick();
    // The front end's clock says the wait for an approval has lasted longer
    // than the poll limit: the flow ends on the failure page.
    void pollLimitReached(int limitMs);
    void choose(const std::string &description);
    // Chooses the method shown at index of the choices, or the one named
    // name: by name, so a description that repeats or cannot be shown
    // (invalid UTF-8) still starts the right method. False when out of range
    // or not offered.
    bool chooseIndex(size_t index);
    bool chooseMethod(const std::string &name);
    void setPersistChecked(bool checked);
    // The line shown under the server's changed-key warning: how to replace
    // the key here (the front end knows the address and user).
    void setChangedKeyHint(const std::string &hint) { keyHint = hint; }
    // The outcome of a request; outcomes of stale tickets are dropped.
    void commandDone(int ticket, int result, const RunResults &results);

    // The next command to start, if any (at most one waits).
    bool takeRequest(Request &out);

    State state() const { return current; }
    const MfaView &view() const { return shown; }
    const MethodList &methodList() const { return list; }
    bool pollingWanted() const { return polling; }
    bool pollInFlight() const { return busy; }
    // -1 while running; 0 or 1 once the user has closed the result page.
    int exitStatus() const { return exit; }
    // The ticket whose outcome the flow waits for (0: none).
    int awaitedTicket() const { return awaited; }
    // The selected method's name (by index when chosen so, else the method
    // of the selected description; "" when none matches).
    std::string selectedMethod() const;

private:
    void issue(Command command, Request::Kind kind, const std::string &method,
               const std::string &code = std::string());
    void startListMethods();
    void startInitAuth();
    void startPolling();
    void stopPolling();
    void showApproved(const RunResults &r);
    void showFailure(const std::string &text);
    void showPage(State n);
    void firstCheckDone(int result, const RunResults &r);
    void listMethodsDone(int result, const RunResults &r);
    void initAuthDone(int result, const RunResults &r);
    void pollDone(int result, const RunResults &r);
    void codeDone(int result, const RunResults &r);
    static bool isRefusal(int result, const RunResults &r);
    std::string errorOr(const RunResults &r, const std::string &fallback) const;

    std::string keyHint;
    State current = Starting;
    MfaView shown;
    MethodList list;
    bool listFetched = false;
    bool polling = false;
    bool busy = false;
    int exit = -1;
    int nextTicket = 1;
    int awaited = 0;
    bool hasPending = false;
    Request pending;
    // Index of the chosen entry of the method list; -1 when chosen by
    // description.
    long selectedIndex = -1;
};

#endif  // ORVEL_FLOW_MFAFLOW_H

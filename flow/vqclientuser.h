// The callback object of the runner: captures what a command sends back
// (tagged records, info lines, the last text block, the last error) and
// answers the server's password prompts from answers stored beforehand.
//
// The captures of one command are bounded (fronttune CaptureRecords and
// CaptureBytes): past the budget the rest is dropped, overflowed() turns
// true and the command is told to stop, so a flooding server cannot exhaust
// memory. Partial records are taken at once as records of their own (the
// capture is flat, so it reads the same) and binary output counts against
// the same budget, never kept or printed. The server never gets input from
// this process: a request for it is refused and nothing is read.
//
// Stored answers live in buffers that are wiped when replaced or freed, and
// are forgotten when the next command finishes. The password answers only a
// prompt the library sends hashed (no echo, or "pass" in its text), so a
// prompt such as "Confirm: " never receives it in the clear.
//
// Threads: used by the thread running the command; the owner reads the
// results only after the command has finished.
#ifndef ORVEL_FLOW_VQCLIENTUSER_H
#define ORVEL_FLOW_VQCLIENTUSER_H

#include <memory>
#include <vector>

#include "client/clientuser.h"
#include "flow/runresults.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "support/vararray.h"

class VQClientUser : public ClientUser {
public:
    VQClientUser();
    ~VQClientUser() override;

    using ClientUser::AskUser;

    void ReportError(const ErrorState *e) override;
    void ShowMessage(ErrorState *e) override;
    void WriteErrorText(const StrPtr &text) override;
    void WriteInfoLine(char level, const StrPtr &text) override;
    void WriteText(const char *data, int length) override;
    void ShowRecord(StrDict *record) override;
    int ShowPartialRecord(StrDict *record) override;
    void WriteBinary(const char *data, int length) override;
    void SupplyInput(StrBuf *buf, ErrorState *e) override;
    void AskUser(const StrPtr &prompt, StrBuf *response, int noEcho, int noOutput,
                 ErrorState *e) override;
    void AskUser(const StrPtr &prompt, StrBuf *response, int noEcho, ErrorState *e) override;

    // Stored answers (copies; the earlier value is wiped).
    void setPassword(const char *text);
    void setNewPassword(const char *text);
    // An answer for the prompts of the next command only.
    void setOneTimeAnswer(const char *text);
    // Called when a command has finished: forgets every stored answer.
    void commandFinished();
    // Discards the four results (not the stored answers).
    void reset();
    // Writes the results to the log at warning level, secrets hidden.
    void logResults() const;

    bool overflowed() const { return overflow; }
    // The error to report for an overflow.
    void overflowError(ErrorState &out) const;

    const StrBufDict *statResults() const { return stat.get(); }
    const StrVarArray *infoResults() const { return info.get(); }
    const StrBuf *textResult() const { return text.get(); }
    const ErrorState *lastError() const { return error.get(); }
    const std::vector<int> &infoCodes() const { return codes; }

    // A copy of the four results.
    RunResults snapshot() const;

private:
    // Counts one capture of bytes; false (and overflow) past the budget.
    bool charge(int records, int bytes);

    std::unique_ptr<StrBuf> text;
    std::unique_ptr<StrVarArray> info;
    std::unique_ptr<StrBufDict> stat;
    std::unique_ptr<ErrorState> error;
    std::vector<int> codes;
    StrBuf password;
    bool hasPassword = false;
    StrBuf newPassword;
    bool hasNewPassword = false;
    StrBuf oneTime;
    bool hasOneTime = false;
    long long chargedRecords = 0;
    long long chargedBytes = 0;
    bool overflow = false;
    int overflowWhat = 0;
};

#endif  // ORVEL_FLOW_VQCLIENTUSER_H

// Progress reports the server drives through "client-Progress" calls.
//
// The command's callback object makes a ProgressReport (ClientUser::
// MakeProgress); while the server keeps updating it, a ProgressHandle holds
// it in the client's handle table (sys/errorlog.h) under the server's handle
// name, and destroying the handle destroys the report.
//
// Threads: reports and handles belong to the thread running the command.
#ifndef ORVEL_CLIENT_CLIENTPROGRESS_H
#define ORVEL_CLIENT_CLIENTPROGRESS_H

#include <cstdint>

#include "support/strbuf.h"
#include "sys/errorlog.h"

class ProgressReport {
public:
    enum DoneKind { DoneNormal = 1, DoneFailed = 2 };

    ProgressReport() = default;
    ProgressReport(const ProgressReport &) = delete;
    ProgressReport &operator=(const ProgressReport &) = delete;
    virtual ~ProgressReport();

    virtual void Description(const StrPtr &description, int units) = 0;
    virtual void Total(int64_t total) = 0;
    virtual void Update(int64_t position) = 0;
    virtual void Done(int kind) = 0;
};

// Keeps one progress report (owned) in the handle table.
class ProgressHandle : public LastChance {
public:
    explicit ProgressHandle(ProgressReport *r) : report(r) {}
    ~ProgressHandle() override;
    ProgressReport *Report() const { return report; }

private:
    ProgressReport *report;
};

#endif  // ORVEL_CLIENT_CLIENTPROGRESS_H

// The error log and the handle table.
//
// ReportLog writes an ErrorState where a person will see it when no caller is
// left to handle it: standard output, standard error (default), a log file, or
// the system log (the platform's event log). LibraryLog is the process-wide
// instance; the RPC layer reports orphaned server errors through it.
// Parameter values whose names mark secrets (passwords, tickets, tokens, ...)
// are never written: they print as "********".
//
// HandleTable keeps up to ten named objects alive across RPC calls; each
// derives from LastChance, whose destructor tells the table that the object is
// gone and whether it failed.
//
// Threads: ReportLog may be used from any thread; file writes are serialised
// by its lock, standard-stream writes by a byte-range lock on the descriptor.
// A HandleTable belongs to one connection and its thread.
#ifndef ORVEL_SUPPORT_ERRORLOG_H
#define ORVEL_SUPPORT_ERRORLOG_H

#include <mutex>

#include "support/error.h"
#include "support/strbuf.h"

class ReportLog {
public:
    enum Destination {
        ToStdout = 1,
        ToStderr = 2,
        ToEventLog = 3,
    };
    // Report options (bit flags).
    enum {
        ReportHeaded = 0x1,  // "<tag> <severity>:" line, messages tab-indented
        ReportHook = 0x2,    // call the hook afterwards
    };
    typedef void (*Hook)(void *context, const ErrorState *error);

    // Constant-initialised, so LibraryLog works during static initialisation.
    constexpr ReportLog() = default;
    ReportLog(const ReportLog &) = delete;
    ReportLog &operator=(const ReportLog &) = delete;
    ~ReportLog();

    // Does nothing for a null or empty error.
    void Report(const ErrorState *error, int options = 0);
    // Writes text as it is to the destination (file, event log or stream).
    void Write(const StrPtr &text);

    // The tag printed before the severity in headed reports and used as the
    // event source; copied, cut to 63 bytes.
    void SetTag(const char *name);
    const char *Tag() const { return tag; }
    void SetDestination(int where) { destination = where; }
    int GetDestination() const { return destination; }
    // Reports go to this file (appended, created owner-only) instead of the
    // standard streams. An empty path detaches the file.
    void SetLogFile(const StrPtr &path);
    bool HasLogFile() const { return logFile != nullptr; }
    void SetHook(Hook function, void *context) {
        hook = function;
        hookContext = context;
    }

    // "empty", "info", "warning", "error", "error".
    static const char *SeverityName(int severity);

private:
    const char *tag = "Error";  // tagStore once SetTag ran
    char tagStore[64] = {};
    int destination = ToStderr;
    StrBuf *logFile = nullptr;  // the path; owned
    std::mutex fileLock;
    Hook hook = nullptr;
    void *hookContext = nullptr;
};

extern ReportLog LibraryLog;

// Platform seam: where reports end up (errorlog_posix.cpp).
namespace ErrorLogPlatform {
enum EventType { EventError, EventWarning, EventInformation };
// One entry in the system log under source; failures are ignored.
void ReportEvent(const char *source, EventType type, const StrPtr &text);
// Writes to standard output (1) or standard error (2) under an exclusive
// byte-range lock of the descriptor, then flushes.
void WriteStream(int destination, const StrPtr &text);
}  // namespace ErrorLogPlatform

class LastChance;

struct HandleSlot {
    StrBuf name;
    int failed = 0;                // set when the object reported an error
    LastChance *object = nullptr;  // null once the object is destroyed
};

// Base of objects kept in a HandleTable. Objects are heap-allocated: the table
// deletes those still registered when it is destroyed.
class LastChance {
public:
    LastChance() = default;
    LastChance(const LastChance &) = delete;
    LastChance &operator=(const LastChance &) = delete;
    // When registered: clears the slot's object and ORs failed into the slot.
    virtual ~LastChance();

    void SetFailed(int bits = 1) { failed |= bits; }
    int Failed() const { return failed; }
    bool IsRegistered() const { return slot != nullptr; }

private:
    friend class HandleTable;
    HandleSlot *slot = nullptr;
    int failed = 0;
};

class HandleTable {
public:
    enum { MaxHandles = 10 };

    HandleTable() = default;
    HandleTable(const HandleTable &) = delete;
    HandleTable &operator=(const HandleTable &) = delete;
    // Deletes every registered object, then the names.
    ~HandleTable();

    // Registers object under name: the slot with that name, else the first
    // slot with neither an object nor a failure mark, else a new slot; with
    // ten slots in use and none reusable posts "%handle%: too many handles!".
    // A live object displaced from a reused slot is deleted.
    void Install(const StrPtr &name, LastChance *object, ErrorState *err);
    // The live object under name, or null: posts "no such handle" when no
    // slot has the name, or "deleted handled" (and marks the slot failed)
    // when its object is gone. err may be null.
    LastChance *Find(const StrPtr &name, ErrorState *err);
    // The slot's failure mark, reset to 0 (0 when no slot has the name).
    int TakeFailure(const StrPtr &name);

    int Count() const { return count; }

private:
    HandleSlot *Lookup(const StrPtr &name);

    int count = 0;
    HandleSlot slots[MaxHandles];
};

#endif

// The client's table of named handles, and the progress reports kept in it.
//
// The server names objects that live across its calls (a progress report, a
// file being transferred) by a handle text. The table holds at most ten
// entries, each a name, an error flag and an object it does not own. An
// object (a LastChance) detaches itself from its entry when destroyed and
// leaves its failure bits in the entry's error flag, so a later call can ask
// whether anything went wrong under that handle.
//
// Threads: the table and its objects belong to the thread running the
// command.
#ifndef ORVEL_CLIENT_CLIENTHANDLES_H
#define ORVEL_CLIENT_CLIENTHANDLES_H

#include <cstdint>

#include "support/strbuf.h"

class ErrorState;
struct ClientHandleEntry;

// An object that can sit in the handle table.
class LastChance {
public:
    LastChance() = default;
    LastChance(const LastChance &) = delete;
    LastChance &operator=(const LastChance &) = delete;
    // Detaches from the entry, merging the failure bits into its flag.
    virtual ~LastChance();

    // Failure bits the entry's flag receives at destruction.
    void SetFailure(int bits) { failure |= bits; }
    int Failure() const { return failure; }

private:
    friend class ClientHandles;
    ClientHandleEntry *entry = nullptr;
    int failure = 0;
};

struct ClientHandleEntry {
    StrBuf name;
    int error = 0;
    LastChance *object = nullptr;
};

class ClientHandles {
public:
    enum { MaxHandles = 10 };

    ClientHandles() = default;
    ClientHandles(const ClientHandles &) = delete;
    ClientHandles &operator=(const ClientHandles &) = delete;
    // Destroys the objects still in the table.
    ~ClientHandles();

    // The entry named name; none posts "%handle%: no such handle!" when e is
    // given.
    ClientHandleEntry *Find(const StrPtr &name, ErrorState *e);
    // The entry's object. An entry without one posts "%handle%: deleted
    // handled!" (when e is given) and counts an error in its flag.
    LastChance *Get(const StrPtr &name, ErrorState *e);
    // Puts object under name: the entry of that name, or the first free one,
    // or a new one; more than MaxHandles posts "%handle%: too many handles!".
    void Set(const StrPtr &name, LastChance *object, ErrorState *e);
    // The entry's error flag, reset to 0 (0 when there is no entry).
    int AnyError(const StrPtr &name);

    int Count() const { return count; }

private:
    ClientHandleEntry entries[MaxHandles];
    int count = 0;
};

// A progress report the callback object makes for the server's "client-
// Progress" calls.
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

#endif  // ORVEL_CLIENT_CLIENTHANDLES_H

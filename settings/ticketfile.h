// The ticket file and the trust file: small text files that remember
// credentials between runs.
//
// One line per entry, ended by a line feed:  address=user:secret
// The ticket file maps (server address, user) to the login ticket the server
// handed out; the trust file maps a server address to the fingerprint of the
// server key the user accepted, with one of the markers below as its user.
// Addresses compare without regard to letter case, and an address without a
// ":" names a server on this machine ("localhost:" is put in front of it).
//
// Every rewrite happens under the lock file (path + ".lck"), goes through a
// temporary file beside the target and ends with a rename, so readers see the
// old or the new file and never a partial one. The file is left readable by
// its owner only.
//
// A file is used only when it belongs to the user (or the administrator) and
// no other user may write to it; otherwise every operation refuses it with an
// error naming the file and the fix, and leaves it as it is. Files others may
// read are used, and are left owner-only by the next rewrite.
//
// A TicketFile is made for one operation and then destroyed: each operation
// reads the file afresh, and a second operation on the same object does
// nothing. An empty path, or a path naming a directory, makes every operation
// do nothing (lookups find nothing, no error).
//
// Threads: an object belongs to one thread. Writers in different processes are
// serialised by the lock file; readers take no lock.
#ifndef ORVEL_SETTINGS_TICKETFILE_H
#define ORVEL_SETTINGS_TICKETFILE_H

#include <memory>
#include <vector>

#include "support/strbuf.h"

class ErrorState;
class FileSys;

struct TicketEntry {
    StrBuf address;
    StrBuf user;
    StrBuf secret;
    bool deleted = false;

    TicketEntry() = default;
    TicketEntry(const TicketEntry &) = delete;
    TicketEntry &operator=(const TicketEntry &) = delete;
    ~TicketEntry();
};

class TicketFile {
public:
    // The largest file used, as for settings files: a larger one is refused
    // with "read: FILE: File too large" and left as it is.
    static const int MaxSize = 64 << 20;

    // User markers. A trust entry for the accepted key; a trust entry for a
    // replacement key accepted in advance; a ticket valid for any user (as a
    // lookup argument it matches every entry).
    static const char TrustMarker[];        // "**++**"
    static const char ReplacementMarker[];  // "++++++"
    static const char AnyUserMarker[];      // "******"

    // path is the caller's setting and must outlive the object.
    explicit TicketFile(const StrPtr &path);
    ~TicketFile();
    TicketFile(const TicketFile &) = delete;
    TicketFile &operator=(const TicketFile &) = delete;

    // The secret of the first entry matching (address, user), or null. The
    // result lives as long as this object.
    const StrBuf *Lookup(const StrPtr &address, const StrPtr &user);
    // The same; a file that cannot be read, or is refused, says why in e.
    const StrBuf *Lookup(const StrPtr &address, const StrPtr &user, ErrorState *e);

    // Replaces the secret of the first matching entry (which also takes user
    // as its user, so an entry stored for any user becomes the user's own), or
    // appends a new entry.
    void Store(const StrPtr &address, const StrPtr &user, const StrPtr &secret, ErrorState *e);

    // Drops the first matching entry; with none, the file is rewritten as it
    // was (a missing file becomes an empty one).
    void Remove(const StrPtr &address, const StrPtr &user, ErrorState *e);

    // Appends "address secret\n" for every entry whose user is exactly marker.
    void ListFor(const StrPtr &marker, StrBuf &out);
    void ListFor(const StrPtr &marker, StrBuf &out, ErrorState *e);

    // Line format. ParseLine is false for a line to skip (no "=", or no ":"
    // after it); FormatLine appends the line with its line feed.
    static bool ParseLine(const StrPtr &line, TicketEntry &entry);
    static void FormatLine(const TicketEntry &entry, StrBuf &out);
    // "localhost:" + address when address has no ":", else address.
    static void NormalizeAddress(const StrPtr &address, StrBuf &out);
    // Same address without regard to case, and same user (CompareText) or
    // either user the any-user marker.
    static bool Matches(const TicketEntry &entry, const StrPtr &address, const StrPtr &user);

private:
    // False when the path is empty or a directory, or the object was used.
    bool Usable();
    // Reads every entry; false with e set when the file exists but cannot be
    // read.
    bool Load(ErrorState *e);
    TicketEntry *FindMatch(const StrPtr &address, const StrPtr &user);
    void Rewrite(const StrPtr &address, const StrPtr &user, const StrPtr *secret, ErrorState *e);
    void WriteEntries(ErrorState *e);

    StrPtr path;
    std::vector<std::unique_ptr<TicketEntry>> entries;
    std::unique_ptr<FileSys> file;
    bool used = false;
};

#endif  // ORVEL_SETTINGS_TICKETFILE_H

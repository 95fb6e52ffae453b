// The ticket file and the trust file.
#include "settings/ticketfile.h"

#include <errno.h>

#include "settings/linereader.h"
#include "support/error.h"
#include "sys/filesys.h"

// StartsWithMarker compares exactly six bytes, so a marker has to be six characters long. It must
// also hold no "=" or ":", the two separators of a line.
const char TicketFile::TrustMarker[] = "**++**";
const char TicketFile::ReplacementMarker[] = "++++++";
const char TicketFile::AnyUserMarker[] = "******";

namespace {

bool IsMarker(const StrPtr &text) {
    return text == StrPtr(TicketFile::TrustMarker) ||
           text == StrPtr(TicketFile::ReplacementMarker) ||
           text == StrPtr(TicketFile::AnyUserMarker);
}

// A prefix is enough: ParseLine calls this before it knows where the user ends, with the secret
// still attached.
bool StartsWithMarker(const StrPtr &text) {
    if (text.Length() < 6) return false;
    return IsMarker(StrPtr(text.Text(), 6));
}

bool SameFolded(const StrPtr &a, const StrPtr &b) {
    return a.Length() == b.Length() && CompareFolded(a, b) == 0;
}

}  // namespace

// Entries are held by unique_ptr and cannot be copied, so clearing the list, skipping a bad line
// or destroying the TicketFile wipes each secret through here.
TicketEntry::~TicketEntry() {
    secret.Wipe();
}

TicketFile::TicketFile(const StrPtr &path) : path(path) {}

// Defined here because the header only declares FileSys, and unique_ptr needs the complete type to
// delete it.
TicketFile::~TicketFile() = default;

bool TicketFile::ParseLine(const StrPtr &line, TicketEntry &entry) {
    // The first "=" ends the address, so an address cannot hold one while the user and the secret
    // may.
    int eq = -1;
    for (int i = 0; i < line.Length(); i++) {
        if (line[i] == '=') {
            eq = i;
            break;
        }
    }
    if (eq < 0) return false;
    StrPtr rest(line.Text() + eq + 1, line.Length() - eq - 1);
    // Markers never hold ":", so a trust entry's user ends at the first one
    // and its fingerprint may hold colons; a user name may hold colons, a
    // ticket may not.
    int colon = -1;
    // "srv:1=**++**:AA:BB" gives user "**++**" and secret "AA:BB"; "srv:1=dom:ann:T1" gives user
    // "dom:ann" and secret "T1".
    if (StartsWithMarker(rest)) {
        for (int i = 0; i < rest.Length(); i++) {
            if (rest[i] == ':') {
                colon = i;
                break;
            }
        }
    } else {
        for (int i = rest.Length() - 1; i >= 0; i--) {
            if (rest[i] == ':') {
                colon = i;
                break;
            }
        }
    }
    if (colon < 0) return false;
    // The entry is filled only once both separators are found, so a false result leaves it
    // untouched.
    entry.address.Set(line.Text(), eq);
    entry.user.Set(rest.Text(), colon);
    entry.secret.Set(rest.Text() + colon + 1, rest.Length() - colon - 1);
    entry.deleted = false;
    return true;
}

void TicketFile::FormatLine(const TicketEntry &entry, StrBuf &out) {
    out << entry.address << "=" << entry.user << ":" << entry.secret << "\n";
}

void TicketFile::NormalizeAddress(const StrPtr &address, StrBuf &out) {
    for (int i = 0; i < address.Length(); i++) {
        if (address[i] == ':') {
            out.Set(address);
            return;
        }
    }
    // "1666" becomes "localhost:1666". Lookups and rewrites both normalize first, so either
    // spelling finds the same entry.
    out.Set("localhost:");
    out << address;
}

bool TicketFile::Matches(const TicketEntry &entry, const StrPtr &address, const StrPtr &user) {
    if (!SameFolded(entry.address, address)) return false;
    return CompareText(entry.user, user) == 0 || entry.user == StrPtr(AnyUserMarker) ||
           user == StrPtr(AnyUserMarker);
}

// Must succeed before Load or Rewrite, since it creates the file object they use. A missing file
// still counts as usable, which lets Store create it.
bool TicketFile::Usable() {
    if (used || path.IsEmpty()) return false;
    used = true;
    file.reset(FileSys::Create(FileTypeTextLFOrCRLF));
    if (!file) return false;
    file->SetPath(path);
    return !(file->Stat() & FileStatDir);
}

bool TicketFile::Load(ErrorState *e) {
    entries.clear();
    if (!(file->Stat() & FileStatExists)) return true;
    LineReader in;
    if (!in.Open(path, e)) return false;
    // Another user's file, or one others can change, could hand out their
    // ticket or make us trust any server: it is neither used nor rewritten.
    if (!CheckTrust(in, path, true, e)) return false;
    // A file past the bound (or one that grows past it while it is read) is
    // refused whole, and so never rewritten from what part of it said.
    int64_t size = in.Size(), read = 0;
    StrBuf line;
    while (size <= MaxSize && read <= MaxSize && in.Next(line, e)) {
        read += line.Length() + 1;
        auto entry = std::make_unique<TicketEntry>();
        if (ParseLine(line, *entry)) entries.push_back(std::move(entry));
        line.Wipe();
    }
    if (size > MaxSize || read > MaxSize) {
        entries.clear();
        errno = EFBIG;
        e->PostSystemError("read", path);
        return false;
    }
    return !e->IsSerious();
}

TicketEntry *TicketFile::FindMatch(const StrPtr &address, const StrPtr &user) {
    for (auto &entry : entries) {
        if (!entry->deleted && Matches(*entry, address, user)) return entry.get();
    }
    return nullptr;
}

const StrBuf *TicketFile::Lookup(const StrPtr &address, const StrPtr &user) {
    ErrorState ignored;
    return Lookup(address, user, &ignored);
}

const StrBuf *TicketFile::Lookup(const StrPtr &address, const StrPtr &user, ErrorState *e) {
    if (!Usable()) return nullptr;
    if (!Load(e)) return nullptr;
    StrBuf normal;
    NormalizeAddress(address, normal);
    TicketEntry *found = FindMatch(normal, user);
    return found ? &found->secret : nullptr;
}

void TicketFile::ListFor(const StrPtr &marker, StrBuf &out) {
    ErrorState ignored;
    ListFor(marker, out, &ignored);
}

void TicketFile::ListFor(const StrPtr &marker, StrBuf &out, ErrorState *e) {
    if (!Usable()) return;
    if (!Load(e)) return;
    // The user is compared exactly here, without the any-user matching that Matches does.
    for (auto &entry : entries) {
        if (entry->user == marker) out << entry->address << " " << entry->secret << "\n";
    }
}

void TicketFile::Store(const StrPtr &address, const StrPtr &user, const StrPtr &secret,
                       ErrorState *e) {
    if (!Usable()) return;
    // A separate state keeps errors already in e from being taken for a failure of this rewrite,
    // as Load and WriteEntries test IsSerious.
    ErrorState local;
    Rewrite(address, user, &secret, &local);
    ReportRewrite(local, e);
}

void TicketFile::Remove(const StrPtr &address, const StrPtr &user, ErrorState *e) {
    if (!Usable()) return;
    ErrorState local;
    Rewrite(address, user, nullptr, &local);
    ReportRewrite(local, e);
}

// A null secret means remove. Both cases share the order lock, load, change, write.
void TicketFile::Rewrite(const StrPtr &address, const StrPtr &user, const StrPtr *secret,
                         ErrorState *e) {
    StrBuf normal;
    NormalizeAddress(address, normal);
    if (secret) {
        // The new line must read back as exactly this entry: a field that
        // splits the line or moves its colon would store something else (or
        // plant a second entry).
        TicketEntry fresh, back;
        fresh.address.Set(normal);
        fresh.user.Set(user);
        fresh.secret.Set(*secret);
        StrBuf line;
        FormatLine(fresh, line);
        // ParseLine expects a line without its line feed. A ticket "T:1" for user "ann" would read
        // back as user "ann:T" and secret "1", and is refused.
        line.SetLength(line.Length() - 1);
        bool same = ParseLine(line, back) && back.address == fresh.address &&
                    back.user == fresh.user && back.secret == fresh.secret;
        line.Wipe();
        // ParseLine does not look for line ends, so a field holding one would pass the round trip;
        // BreaksLine tests for that separately.
        if (!same || BreaksLine(normal) || BreaksLine(user) || BreaksLine(*secret)) {
            errno = EINVAL;
            e->PostSystemError("write", path);
            return;
        }
    }

    // Taken before Load, so that no other writer can change the file between the read and the
    // rename; otherwise its entry would be lost.
    std::unique_ptr<FileSys> lock(file->Lock(e));
    if (!lock) return;
    if (!Load(e)) return;

    TicketEntry *found = FindMatch(normal, user);
    if (!secret) {
        // Only marked: WriteEntries leaves marked entries out of the new content.
        if (found) found->deleted = true;
    } else if (found) {
        found->secret.Wipe();
        found->secret.Set(*secret);
        found->user.Set(user);
    } else {
        auto entry = std::make_unique<TicketEntry>();
        entry->address.Set(normal);
        entry->user.Set(user);
        entry->secret.Set(*secret);
        entries.push_back(std::move(entry));
    }
    WriteEntries(e);
    // Destroying lock removes the lock file.
}

void TicketFile::WriteEntries(ErrorState *e) {
    // Sized up front (with the terminator): growing would leave copies of
    // the tickets in freed memory.
    int size = 1;
    // The 3 stands for "=", ":" and the line feed, so it must follow FormatLine. "localhost:1666",
    // "ann" and "T1" need 14 + 3 + 2 + 3 = 22, and 23 with the terminator.
    for (auto &entry : entries) {
        if (!entry->deleted)
            size += entry->address.Length() + entry->user.Length() + entry->secret.Length() + 3;
    }
    StrBuf content;
    content.Claim(size);
    content.SetLength(0);
    for (auto &entry : entries) {
        if (!entry->deleted) FormatLine(*entry, content);
    }
    ReplaceFile(file.get(), content, e);
    // Wiped before the error test, so a failed replace does not leave the tickets in memory.
    content.Wipe();
    if (e->IsSerious()) return;
    file->Chmod(FilePermOwnerRead, e);
}

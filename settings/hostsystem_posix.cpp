// The machine and the process on POSIX systems.
#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "settings/hostsystem.h"

namespace hostsystem {

namespace {

// The password-database entry of the real user; buffer holds its strings.
struct passwd *OwnEntry(struct passwd *pw, std::vector<char> &buffer) {
    // A result of -1 means the system names no limit, so the search starts at 4096 bytes. Each
    // ERANGE doubles the buffer until it has reached 1 MiB; an ERANGE at that size ends in null.
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.resize(hint > 0 ? static_cast<size_t>(hint) : 4096);
    for (;;) {
        struct passwd *found = nullptr;
        int rc = getpwuid_r(getuid(), pw, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A zero rc with found still null means the user has no entry. The result points into pw
        // and buffer, so callers must keep both alive while they use its strings.
        return rc == 0 ? found : nullptr;
    }
}

}  // namespace

bool Environment(const StrPtr &name, StrBuf &value) {
    // getenv wants a terminated name; a StrPtr need not be one.
    StrBuf key(name);
    const char *found = getenv(key.Text());
    if (!found) return false;
    value.Set(found);
    return true;
}

bool UserHome(StrBuf &out) {
    struct passwd pw;
    std::vector<char> buffer;
    struct passwd *found = OwnEntry(&pw, buffer);
    if (!found || !found->pw_dir || !*found->pw_dir) return false;
    out.Set(found->pw_dir);
    return true;
}

bool UserName(StrBuf &out) {
    struct passwd pw;
    std::vector<char> buffer;
    struct passwd *found = OwnEntry(&pw, buffer);
    if (!found || !found->pw_name || !*found->pw_name) return false;
    out.Set(found->pw_name);
    return true;
}

bool HostName(StrBuf &out) {
    char name[HOST_NAME_MAX + 1];
    if (gethostname(name, sizeof name) != 0) return false;
    // gethostname may leave a name it had to cut short without a terminator.
    name[sizeof name - 1] = '\0';
    if (!name[0]) return false;
    out.Set(name);
    return true;
}

bool IsSpecialFile(const StrPtr &path) {
    StrBuf name(path);
    struct stat st;
    // A failed stat also answers false, so LineReader::Open goes on to its real open and a missing
    // file is reported from there.
    if (stat(name.Text(), &st) != 0 || S_ISREG(st.st_mode)) return false;
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return true;
}

// Mode 0644 owned by the effective user passes, while 0664 gives FileOthersWrite. Ownership is
// tested first, so a foreign file that is also writable by others reports FileForeignOwner.
FileTrust OpenFileTrust(int descriptor) {
    struct stat st;
    if (descriptor < 0 || fstat(descriptor, &st) != 0) return FileUnknown;
    if (st.st_uid != geteuid() && st.st_uid != 0) return FileForeignOwner;
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return FileOthersWrite;
    return FileTrusted;
}

bool CurrentDirectory(StrBuf &out) {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size())) {
            out.Set(buffer.data());
            return true;
        }
        // Only ERANGE, a path longer than the buffer, is worth another try.
        if (errno != ERANGE || buffer.size() >= (1u << 20)) return false;
        buffer.resize(buffer.size() * 2);
    }
}

bool ReadToEnd(int descriptor, StrBuf &out, int64_t expected, int limit) {
    out.MakeEmpty();
    if (descriptor < 0) {
        errno = EBADF;
        return false;
    }
    if (expected > limit) {
        errno = EFBIG;  // not worth reading to find out
        return false;
    }
    // Room for the expected bytes and one more, so that the read which
    // meets the end needs no growth.
    int64_t want = expected >= 0 && expected < limit ? expected + 2 : 4096;
    // With limit 100, an expected 40 asks for 42 bytes, while an unknown size asks for 4096 and is
    // cut to 102.
    if (want > static_cast<int64_t>(limit) + 2) want = static_cast<int64_t>(limit) + 2;
    if (!out.TryReserve(static_cast<unsigned>(want))) {
        errno = ENOMEM;
        return false;
    }
    for (;;) {
        int used = out.Length();
        // One byte of the capacity stays unused: a capacity of 42 offers 41, so 40 bytes arrive
        // and one is left for the read that returns 0.
        int room = static_cast<int>(out.Capacity()) - used - 1;
        if (room <= 0) {
            if (used > limit) {
                out.Wipe();
                errno = EFBIG;
                return false;
            }
            // The file grew since it was measured.
            int64_t size = 2 * static_cast<int64_t>(out.Capacity());
            // The cap still leaves room for limit + 1 bytes, and that one extra byte is what
            // proves the file too large.
            if (size > static_cast<int64_t>(limit) + 2) size = static_cast<int64_t>(limit) + 2;
            StrBuf bigger;
            if (!bigger.TryReserve(static_cast<unsigned>(size))) {
                out.Wipe();
                errno = ENOMEM;
                return false;
            }
            bigger.Add(out);
            out.Wipe();
            out = std::move(bigger);
            continue;
        }
        char *into = out.Claim(room);
        ssize_t n = read(descriptor, into, static_cast<size_t>(room));
        if (n < 0) {
            // The cleanup calls may change errno, so it is kept for the EINTR test and the caller.
            int saved = errno;
            out.SetLength(used);
            if (saved == EINTR) continue;
            out.Wipe();
            errno = saved;
            return false;
        }
        out.SetLength(used + static_cast<int>(n));
        if (n > 0) continue;
        // The capacity may exceed what was asked for, so the limit is checked again at the end of
        // the file.
        if (out.Length() <= limit) return true;
        out.Wipe();
        errno = EFBIG;
        return false;
    }
}

}  // namespace hostsystem

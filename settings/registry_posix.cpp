// Registry locations as name=value files.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "settings/registry.h"

namespace {

// A writer that does not release the directory lock within this time is
// taken to be stuck; we fail instead of hanging with it.
constexpr int LockWaitMs = 5000;
constexpr int LockStepMs = 10;

bool SameName(const StrPtr &a, const char *b, int n) {
    if (a.Length() != n) return false;
    for (int i = 0; i < n; i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// True when text holds a zero byte or any of bytes.
bool HasByte(const StrPtr &text, const char *bytes) {
    for (int i = 0; i < text.Length(); i++) {
        if (text[i] == '\0' || std::strchr(bytes, text[i])) return true;
    }
    return false;
}

void ParentOf(const StrPtr &path, StrBuf &out) {
    int n = path.Length();
    while (n > 1 && path[n - 1] == '/') n--;
    while (n > 0 && path[n - 1] != '/') n--;
    while (n > 1 && path[n - 1] == '/') n--;
    if (n == 0) {
        out.Set(".");
        return;
    }
    out.Set(path.Text(), n);
}

// Creates dir and its missing parents, owner only.
bool MakeDirectories(const StrPtr &dir) {
    struct stat st;
    if (stat(dir.Text(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    if (errno != ENOENT) return false;
    StrBuf parent;
    ParentOf(dir, parent);
    if (parent != dir && !MakeDirectories(parent)) return false;
    if (mkdir(dir.Text(), 0700) == 0 || errno == EEXIST) return true;
    return false;
}

class RegistryFile : public RegistryKey {
public:
    explicit RegistryFile(RegistryScope scope) : scope(scope) {}
    ~RegistryFile() override { Close(); }

    bool Open() override {
        Close();
        Location(scope, path);
        return ReadLines();
    }

    bool OpenOrCreate() override {
        Close();
        Location(scope, path);
        if (scope != RegistryUser) {
            // The machine-wide values are maintained by the administrator.
            errno = EROFS;
            return false;
        }
        if (path.IsEmpty()) {
            errno = ENOENT;
            return false;
        }
        StrBuf dir;
        ParentOf(path, dir);
        if (!MakeDirectories(dir)) return false;
        dirFd = open(dir.Text(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) return false;
        if (!LockDirectory()) {
            int saved = errno;
            Close();
            errno = saved;
            return false;
        }
        // Only a regular file is replaced: a FIFO, a device or a symbolic
        // link at the location is someone else's arrangement (a link could
        // send the password to wherever it points), so writing fails.
        if (!LocationIsWritable()) {
            int saved = errno;
            Close();
            errno = saved;
            return false;
        }
        // Read under the lock, so that a value written by another process in
        // the meantime survives our rewrite.
        if (!ReadLines()) {
            int saved = errno;
            Close();
            errno = saved;
            return false;
        }
        writable = true;
        return true;
    }

    bool Read(const StrPtr &name, StrBuf &value) override {
        for (const StrBuf &line : lines) {
            int eq = NameEnd(line);
            if (eq < 0 || !SameName(name, line.Text(), eq)) continue;
            value.Set(line.Text() + eq + 1, line.Length() - eq - 1);
            return true;
        }
        return false;
    }

    bool Write(const StrPtr &name, const StrPtr &value) override {
        if (!writable) {
            errno = EBADF;
            return false;
        }
        // One line per value: a name or value that would break the line
        // format is refused rather than stored half.
        if (name.IsEmpty() || HasByte(name, "=\n\r") || HasByte(value, "\n\r")) {
            errno = EINVAL;
            return false;
        }
        std::vector<StrBuf> next;
        bool replaced = false;
        for (StrBuf &line : lines) {
            int eq = NameEnd(line);
            if (eq >= 0 && SameName(name, line.Text(), eq)) {
                if (replaced) continue;
                replaced = true;
                StrBuf entry;
                entry << name << "=" << value;
                next.push_back(std::move(entry));
                continue;
            }
            next.push_back(std::move(line));
        }
        if (!replaced) {
            StrBuf entry;
            entry << name << "=" << value;
            next.push_back(std::move(entry));
        }
        lines.swap(next);
        return Commit();
    }

    bool Delete(const StrPtr &name) override {
        if (!writable) {
            errno = EBADF;
            return false;
        }
        std::vector<StrBuf> next;
        bool dropped = false;
        for (StrBuf &line : lines) {
            int eq = NameEnd(line);
            if (eq >= 0 && SameName(name, line.Text(), eq)) {
                dropped = true;
                continue;
            }
            next.push_back(std::move(line));
        }
        if (!dropped) return true;
        lines.swap(next);
        return Commit();
    }

    void Close() override {
        for (StrBuf &line : lines) line.Wipe();
        lines.clear();
        writable = false;
        if (dirFd >= 0) {
            flock(dirFd, LOCK_UN);
            close(dirFd);
            dirFd = -1;
        }
    }

private:
    static int NameEnd(const StrBuf &line) {
        const char *eq = static_cast<const char *>(std::memchr(line.Text(), '=', line.Length()));
        return eq ? static_cast<int>(eq - line.Text()) : -1;
    }

    // True when the location is missing or a regular file (not followed
    // through a link); otherwise false with errno ELOOP for a link, EISDIR
    // for a directory and EINVAL for anything else.
    bool LocationIsWritable() {
        struct stat st;
        if (lstat(path.Text(), &st) != 0) return errno == ENOENT;
        if (S_ISREG(st.st_mode)) return true;
        errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }

    bool LockDirectory() {
        for (int waited = 0;; waited += LockStepMs) {
            if (flock(dirFd, LOCK_EX | LOCK_NB) == 0) return true;
            if (errno != EWOULDBLOCK || waited >= LockWaitMs) return false;
            usleep(LockStepMs * 1000);
        }
    }

    // A missing file (or no location at all) reads as empty. Anything but a
    // regular file is treated as missing, so a FIFO at the path cannot block
    // us.
    bool ReadLines() {
        lines.clear();
        if (path.IsEmpty()) return true;
        int fd = open(path.Text(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
        struct stat st;
        if (fstat(fd, &st) != 0) {
            int saved = errno;
            close(fd);
            errno = saved;
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            close(fd);
            return true;
        }
        StrBuf content;
        char block[4096];
        for (;;) {
            ssize_t n = read(fd, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                int saved = errno;
                close(fd);
                content.Wipe();
                errno = saved;
                return false;
            }
            if (n == 0) break;
            content.Add(block, static_cast<int>(n));
        }
        close(fd);
        const char *p = content.Text();
        const char *end = p + content.Length();
        while (p < end) {
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', end - p));
            const char *stop = nl ? nl : end;
            StrBuf line;
            line.Set(p, static_cast<int>(stop - p));
            if (line.Length() && line.Text()[line.Length() - 1] == '\r')
                line.SetLength(line.Length() - 1);
            lines.push_back(std::move(line));
            p = nl ? nl + 1 : end;
        }
        content.Wipe();
        return true;
    }

    // Writes the lines to a temporary file beside the target and renames it
    // into place: readers see the old or the new file, never a partial one.
    bool Commit() {
        StrBuf tmpl;
        tmpl << path << ".XXXXXX";
        int fd = mkstemp(tmpl.Text());
        if (fd < 0) return false;
        StrBuf content;
        for (const StrBuf &line : lines) content << line << "\n";
        bool ok = fchmod(fd, 0600) == 0;
        const char *p = content.Text();
        int left = content.Length();
        while (ok && left > 0) {
            ssize_t n = write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                break;
            }
            p += n;
            left -= static_cast<int>(n);
        }
        content.Wipe();
        if (ok && fsync(fd) != 0) ok = false;
        int saved = errno;
        if (close(fd) != 0 && ok) {
            ok = false;
            saved = errno;
        }
        if (ok && rename(tmpl.Text(), path.Text()) != 0) {
            ok = false;
            saved = errno;
        }
        if (!ok) {
            unlink(tmpl.Text());
            errno = saved;
            return false;
        }
        if (dirFd >= 0) fsync(dirFd);
        return true;
    }

    RegistryScope scope;
    StrBuf path;
    std::vector<StrBuf> lines;
    int dirFd = -1;
    bool writable = false;
};

const char *NonEmptyEnv(const char *name) {
    const char *value = getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

std::unique_ptr<RegistryKey> RegistryKey::Create(RegistryScope scope) {
    return std::make_unique<RegistryFile>(scope);
}

void RegistryKey::Location(RegistryScope scope, StrBuf &out) {
    out.MakeEmpty();
    if (scope == RegistryMachine) {
        const char *over = NonEmptyEnv("ORVEL_MACHINE_REGISTRY");
        out.Set(over ? over : "/etc/loomvale/environment");
        return;
    }
    if (const char *over = NonEmptyEnv("ORVEL_USER_REGISTRY")) {
        out.Set(over);
        return;
    }
    const char *config = NonEmptyEnv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {
        out << config << "/loomvale/environment";
        return;
    }
    const char *home = NonEmptyEnv("HOME");
    if (!home) {
        struct passwd pw, *found = nullptr;
        char buffer[4096];
        if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found &&
            found->pw_dir && *found->pw_dir) {
            out << found->pw_dir << "/.config/loomvale/environment";
        }
        return;
    }
    out << home << "/.config/loomvale/environment";
}

bool RegistryKey::SystemVersionValue(const StrPtr &name, StrBuf &value) {
    bool current = SameName(name, "CurrentVersion", 14);
    if (!current && !SameName(name, "CSDVersion", 10)) return false;
    struct utsname uts;
    if (uname(&uts) != 0) return false;
    if (!current) {
        value.Set(uts.release);
        return true;
    }
    // "6.1.0-18-amd64" gives "6.1".
    const char *p = uts.release;
    const char *q = p;
    while (*q >= '0' && *q <= '9') q++;
    if (*q == '.') {
        q++;
        while (*q >= '0' && *q <= '9') q++;
    }
    value.Set(p, static_cast<int>(q - p));
    return true;
}

// The parts of FileSys that talk to the operating system, and the platform
// services of the file layer.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "i18n/charsetvalid.h"
#include "support/error.h"
#include "support/vararray.h"
#include "sys/fileio.h"
#include "sys/filesys.h"
#include "sys/pathsys.h"

namespace FileOs {

int64_t ThreadId() {
    return static_cast<int64_t>(gettid());
}

bool CurrentDir(StrBuf &out) {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return false;
    out.Set(buf);
    return true;
}

// TMPDIR, else /tmp: what every POSIX program uses. Not the current folder,
// which may be anywhere (a workspace, a read-only folder, "/").
void TempDir(StrBuf &out) {
    if (!Environment("TMPDIR", out)) out.Set("/tmp");
}

bool Environment(const char *name, StrBuf &out) {
    const char *value = getenv(name);
    if (!value || !*value) return false;
    out.Set(value);
    return true;
}

int64_t Now() {
    return static_cast<int64_t>(time(nullptr));
}

void SleepMs(int ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

int Umask() {
    static int mask = -1;
    static std::once_flag once;
    std::call_once(once, [] {
        // /proc shows it without the race of setting and restoring it.
        if (FILE *f = fopen("/proc/self/status", "re")) {
            char line[256];
            while (fgets(line, sizeof line, f)) {
                if (strncmp(line, "Umask:", 6) == 0) {
                    mask = static_cast<int>(strtol(line + 6, nullptr, 8));
                    break;
                }
            }
            fclose(f);
        }
        if (mask < 0) {
            mode_t old = umask(022);
            umask(old);
            mask = static_cast<int>(old);
        }
    });
    return mask;
}

void RemoveName(const char *path) {
    unlink(path);
}

int KeepOffStandardSlots(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return fd;
    int nul = open("/dev/null", O_RDWR);
    if (nul >= 0 && nul != fd) {
        dup2(nul, fd);
        if (nul > 2) close(nul);
    } else if (nul < 0) {
        close(fd);
    }
    return moved;
}

}  // namespace FileOs

bool FileSys::IsSymlinkSupported() {
    // symlink(2) always exists here; a file system without links says so
    // when one is made.
    return true;
}

int64_t FileSys::OwnerId() {
    struct stat st;
    if (stat(path.Text(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_uid);
}

int64_t FileSys::Size() {
    struct stat st;
    if (stat(path.Text(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

StrVarArray *FileSys::ScanDir(ErrorState *e) {
    DIR *dir = opendir(path.Text());
    if (!dir) {
        e->PostSystemError("opendir", path);
        return nullptr;
    }
    StrVarArray *names = StrVarArray::Create();
    bool unicode = (nameFlags & FileNameUnicode) != 0;
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        if (unicode) {
            // Names that are not UTF-8 cannot be handed on in Unicode mode.
            CharSetUTF8Valid valid;
            if (valid.Check(name, static_cast<int>(strlen(name))) != CharSetValid::Valid) continue;
        }
        names->AddNew()->Set(name);
    }
    closedir(dir);
    return names;
}

void FileSys::MkDir(const StrPtr &file, ErrorState *e) {
    std::unique_ptr<PathSys> dir(PathSys::Create());
    dir->Set(file);
    if (!dir->ToParent(nullptr) || dir->Length() == 0) return;
    struct stat st;
    if (stat(dir->Text(), &st) == 0) return;

    // Parents first: the directories above dir the same way, then dir.
    StrBuf dirName(*dir);
    MkDir(dirName, e);
    if (e->IsSerious()) return;
    if (mkdir(dirName.Text(), 0777) != 0 && errno != EEXIST) e->PostSystemError("mkdir", dirName);
}

namespace {

// True when the directory's only entry is name.
bool OnlyEntryIs(const char *dir, const char *name) {
    DIR *d = opendir(dir);
    if (!d) return false;
    int others = 0;
    bool found = false;
    while (struct dirent *entry = readdir(d)) {
        const char *n = entry->d_name;
        if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0) continue;
        if (strcmp(n, name) == 0)
            found = true;
        else
            ++others;
    }
    closedir(d);
    return found && others == 0;
}

// Removes name inside the directory dirFd, a whole tree when it is a
// directory. Symbolic links are removed, never followed.
void PurgeAt(int dirFd, const char *name, const StrBuf &shown, ErrorState *e) {
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) e->PostSystemError("stat", shown);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            e->PostSystemError("opendir", shown);
            return;
        }
        DIR *d = fdopendir(fd);
        if (!d) {
            close(fd);
            e->PostSystemError("opendir", shown);
            return;
        }
        while (struct dirent *entry = readdir(d)) {
            const char *n = entry->d_name;
            if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0) continue;
            StrBuf child(shown);
            child << "/" << n;
            PurgeAt(dirfd(d), n, child, e);
            if (e->IsSerious()) break;
        }
        closedir(d);
        if (!e->IsSerious() && unlinkat(dirFd, name, AT_REMOVEDIR) != 0)
            e->PostSystemError("rmdir", shown);
        return;
    }
    if (unlinkat(dirFd, name, 0) != 0) e->PostSystemError("unlink", shown);
}

}  // namespace

void FileSys::RmDir(const StrPtr &file, ErrorState *e) {
    std::unique_ptr<PathSys> dir(PathSys::Create());
    dir->Set(file);
    StrBuf cwd;
    bool guardCwd = keepCwd && FileOs::CurrentDir(cwd);
    bool first = true;
    for (; dir->ToParent(nullptr) && dir->Length() > 0; first = false) {
        if (strcmp(dir->Text(), "/") == 0) break;
        struct stat st;
        // A linked directory is not ours to remove.
        if (lstat(dir->Text(), &st) != 0 || !S_ISDIR(st.st_mode)) break;
        if (guardCwd) {
            char *real = realpath(dir->Text(), nullptr);
            bool isCwd = real && cwd == StrPtr(real);
            free(real);
            if (isCwd) break;
        }
        if (rmdir(dir->Text()) == 0) continue;
        int err = errno;
        if ((err == ENOTEMPTY || err == EEXIST) && OnlyEntryIs(dir->Text(), ".DS_Store")) {
            StrBuf store(*dir);
            store.Add("/.DS_Store");
            unlink(store.Text());
            if (rmdir(dir->Text()) == 0) continue;
            err = errno;
        }
        // A directory still in use ends the walk; anything else is reported
        // for the directory the caller named.
        if (first && err != ENOTEMPTY && err != EEXIST && err != EBUSY) {
            errno = err;
            e->PostSystemError("rmdir", *dir);
        }
        break;
    }
}

void FileSys::PurgeDir(const StrPtr &dir, ErrorState *e) {
    if (dir.Length() == 0) return;
    StrBuf name(dir);
    PurgeAt(AT_FDCWD, name.Text(), name, e);
}

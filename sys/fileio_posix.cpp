// FileIO and the kinds that need nothing but descriptors: binary, append and
// symbolic-link files.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "support/debug.h"
#include "support/error.h"
#include "support/md5.h"
#include "sys/fileio.h"

namespace {

bool IsStdName(const StrPtr &path) {
    return path.Length() == 1 && path[0] == '-';
}

const char *OpenOperation(int mode) {
    switch (mode) {
        case FileOpenRead:
            return "open for read";
        case FileOpenWrite:
            return "open for write";
        default:
            return "open for read/write";
    }
}

// Errors that waiting can cure: the POSIX cousins of a sharing violation.
// Anything else (a missing folder, no permission, another file system) gives
// the same answer however long one waits, so it fails at once.
bool IsTransient(int err) {
    return err == EBUSY || err == ETXTBSY;
}

int RetryCount() {
    return debug::level(TUNE_SYS_RENAME_MAX);
}
int RetryWaitMs() {
    return debug::level(TUNE_SYS_RENAME_WAIT);
}

}  // namespace

FileIO::~FileIO() {
    CloseQuietly();
    if (deleteOnClose.load()) {
        Unlink(nullptr);
        deleteOnClose = false;
    }
}

void FileIO::CloseQuietly() {
    ErrorState ignored;
    Close(&ignored);
}

int FileIO::OpenFlags(int mode) const {
    switch (mode) {
        case FileOpenRead:
            return O_RDONLY;
        case FileOpenWrite:
            return O_WRONLY | O_CREAT | O_TRUNC;
        default:
            return O_RDWR | O_CREAT;
    }
}

void FileIO::OpenDescriptor(int mode, ErrorState *e) {
    if (e->IsSerious()) return;
    if (fd >= 0) CloseQuietly();
    openMode = mode;

    if (IsStdName(path)) {
        if (mode == FileOpenRead) {
            fd = 0;
        } else {
            fflush(stdout);
            fd = 1;
        }
        isStdStream = true;
        return;
    }

    int flags = OpenFlags(mode) | O_CLOEXEC;
    // A fresh temporary name is created, never reused: whatever appeared
    // there since the name was chosen belongs to someone else.
    bool exclusive = (flags & O_CREAT) && ((type & FileExclusive) || freshTemp);
    if (exclusive) flags |= O_EXCL;

    int got;
    do {
        got = open(path.Text(), flags, 0600);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        int err = errno;
        if (exclusive) ClearDeleteOnClose();
        errno = err;
        e->PostSystemError(OpenOperation(mode), path);
        return;
    }
    freshTemp = false;

    fd = FileOs::KeepOffStandardSlots(got);

    if (preallocSize > 0) {
        if (lseek(fd, preallocSize - 1, SEEK_SET) < 0) {
            e->PostSystemError("Seek", path);
            return;
        }
        char zero = 0;
        WriteRaw(&zero, 1, e);
        if (e->IsSerious()) return;
        if (lseek(fd, 0, SEEK_SET) < 0) e->PostSystemError("Seek", path);
    }
}

void FileIO::Open(int mode, ErrorState *e) {
    OpenDescriptor(mode, e);
}

int FileIO::ReadRaw(char *buf, int n, ErrorState *e) {
    if (fd < 0 || n <= 0) return 0;
    ssize_t got;
    do {
        got = read(fd, buf, static_cast<size_t>(n));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        e->PostSystemError("read", path);
        return 0;
    }
    return static_cast<int>(got);
}

void FileIO::WriteRaw(const char *bytes, int n, ErrorState *e) {
    if (fd < 0) {
        errno = EBADF;
        e->PostSystemError("write", path);
        return;
    }
    while (n > 0) {
        ssize_t put = write(fd, bytes, static_cast<size_t>(n));
        if (put < 0) {
            if (errno == EINTR) continue;
            e->PostSystemError("write", path);
            return;
        }
        bytes += put;
        n -= static_cast<int>(put);
    }
}

int FileIO::Read(char *buf, int n, ErrorState *e) {
    if (e->IsSerious()) return 0;
    return ReadRaw(buf, n, e);
}

void FileIO::Write(const char *bytes, int n, ErrorState *e) {
    if (e->IsSerious()) return;
    if (digest) digest->Update(bytes, static_cast<size_t>(n));
    WriteRaw(bytes, n, e);
}

void FileIO::CloseDescriptor(ErrorState *e) {
    if (fd < 0) return;
    bool written = openMode != FileOpenRead;
    if (isStdStream) {
        // Standard streams stay open; output is flushed so it shows at once.
        fd = -1;
        isStdStream = false;
        return;
    }
    if (written && (type & FileSyncOnClose)) SyncToDisk(e);
    int rc = close(fd);
    fd = -1;
    if (rc != 0 && errno != EINTR) e->PostSystemError("close", path);
    if (written) {
        if (modTime) ApplyModTime(e);
        Chmod(perms, e);
    }
}

void FileIO::Close(ErrorState *e) {
    CloseDescriptor(e);
}

int FileIO::Stat() {
    struct stat st;
    if (lstat(path.Text(), &st) != 0) return 0;
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        return FileStatSymlink | (stat(path.Text(), &target) == 0 ? FileStatExists : 0);
    }
    int flags = FileStatExists;
    if (st.st_mode & S_IWUSR) flags |= FileStatWritable;
    if (S_ISDIR(st.st_mode)) flags |= FileStatDir;
    if (!S_ISREG(st.st_mode)) flags |= FileStatSpecial;
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR)) flags |= FileStatExecutable;
    if (S_ISREG(st.st_mode) && st.st_size == 0) flags |= FileStatEmpty;
    return flags;
}

int64_t FileIO::StatModTime() {
    struct stat st;
    if (stat(path.Text(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_mtime);
}

Timestamp FileIO::StatModTimePrecise() {
    Timestamp t;
    struct stat st;
    if (stat(path.Text(), &st) != 0) {
        t.secs = -1;
        return t;
    }
    // Milliseconds, like every Timestamp of the library: a time read here and
    // set on another file reads back the same.
    t.secs = static_cast<int64_t>(st.st_mtim.tv_sec);
    t.nanos = static_cast<int32_t>(st.st_mtim.tv_nsec / 1000000 * 1000000);
    return t;
}

void FileIO::TruncateTo(int64_t size, ErrorState *e) {
    if (e->IsSerious()) return;
    int rc;
    if (fd >= 0 && !isStdStream) {
        rc = ftruncate(fd, size);
    } else {
        struct stat st;
        if (stat(path.Text(), &st) != 0) return;
        rc = truncate(path.Text(), size);
    }
    if (rc != 0) e->PostSystemError("truncate", path);
}

void FileIO::Truncate(ErrorState *e) {
    if (e->IsSerious()) return;
    if (fd >= 0 && !isStdStream) {
        if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) < 0)
            e->PostSystemError("truncate", path);
        return;
    }
    struct stat st;
    if (stat(path.Text(), &st) != 0) return;
    int t = open(path.Text(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (t < 0) {
        e->PostSystemError("truncate", path);
        return;
    }
    close(t);
}

void FileIO::Unlink(ErrorState *e) {
    if (path.Length() == 0 || IsStdName(path)) return;
    // Removing a name needs no write permission on the file here, so it is
    // not made writable first (which would follow a symbolic link).
    int rc = unlink(path.Text());
    for (int tries = RetryCount(); rc != 0 && IsTransient(errno) && tries > 0; --tries) {
        FileOs::SleepMs(RetryWaitMs());
        rc = unlink(path.Text());
    }
    if (rc != 0 && e && !e->IsSerious()) e->PostSystemError("unlink", path);
}

void FileIO::Rename(FileSys *target, ErrorState *e) {
    if (e->IsSerious()) return;
    Chmod(FilePermWritable, e);
    if (e->IsSerious()) return;

    // rename(2) replaces the target in one step, read-only or not, so readers
    // always find the old or the new file; the target is not removed first.
    const StrBuf &to = target->Path();
    int attempts = 1;
    int rc = rename(path.Text(), to.Text());
    for (int tries = RetryCount(); rc != 0 && IsTransient(errno) && tries > 0; --tries) {
        FileOs::SleepMs(RetryWaitMs());
        ++attempts;
        rc = rename(path.Text(), to.Text());
    }
    if (rc != 0) {
        StrBuf what;
        what << "failed to rename " << to << " after " << attempts << " attempts";
        e->PostSystemError("rename", what);
        return;
    }
    target->SetPerms(perms);
    target->Chmod(perms, e);
    ClearDeleteOnClose();
}

void FileIO::Chmod(int p, ErrorState *e) {
    if (path.Length() == 0 || IsStdName(path)) return;
    mode_t mode = static_cast<mode_t>(PermMode(p) & ~FileOs::Umask());
    if (chmod(path.Text(), mode) != 0 && e) e->PostSystemError("chmod", path);
}

void FileIO::ApplyModTime(ErrorState *e) {
    if (modTime) FileSys::SetModTime(modTime, e);
}

void FileIO::SetModTime(const Timestamp &time, ErrorState *e) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // only the last-write time, as asked
    // Whole milliseconds; nanoseconds outside one second carry into secs.
    int64_t ms = time.secs * 1000 + time.nanos / 1000000;
    if (time.nanos < 0 && time.nanos % 1000000 != 0) --ms;
    int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    times[1].tv_sec = static_cast<time_t>(secs);
    times[1].tv_nsec = static_cast<long>((ms - secs * 1000) * 1000000);
    if (utimensat(AT_FDCWD, path.Text(), times, timeFlags) != 0 && e)
        e->PostSystemError("utime", path);
}

void FileIO::SyncToDisk(ErrorState *e) {
    if (fd >= 0 && !isStdStream && fsync(fd) != 0 && errno != EINVAL)
        e->PostSystemError("fsync", path);
}

int64_t FileIO::OwnerId() {
    struct stat st;
    if (fd >= 0 ? fstat(fd, &st) != 0 : stat(path.Text(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_uid);
}

int64_t FileIO::Size() {
    struct stat st;
    if (fd >= 0 ? fstat(fd, &st) != 0 : stat(path.Text(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

void FileIO::Seek(int64_t offset, ErrorState *e) {
    if (e->IsSerious()) return;
    if (lseek(fd, offset, SEEK_SET) < 0) e->PostSystemError("Seek", path);
}

int64_t FileIO::Tell() {
    return fd >= 0 ? static_cast<int64_t>(lseek(fd, 0, SEEK_CUR)) : -1;
}

// Append files.

int FileIOAppend::OpenFlags(int mode) const {
    switch (mode) {
        case FileOpenRead:
            return O_RDONLY;
        case FileOpenWrite:
            return O_WRONLY | O_CREAT | O_APPEND;
        default:
            return O_RDWR | O_CREAT | O_APPEND;
    }
}

bool FileIOAppend::LockFile(int kind) {
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    struct flock lock = {};
    lock.l_whence = SEEK_SET;
    // One byte at the highest offset: beyond any data, so content reads and
    // writes are never blocked by it.
    lock.l_start = INT64_MAX;
    lock.l_len = 1;
    switch (kind) {
        case Unlock:
            lock.l_type = F_UNLCK;
            break;
        case Shared:
        case SharedNoWait:
            lock.l_type = F_RDLCK;
            break;
        default:
            lock.l_type = F_WRLCK;
            break;
    }
    bool wait = kind == Shared || kind == Exclusive;
#ifdef F_OFD_SETLKW
    // Locks of the open file, not of the process: threads holding their own
    // objects exclude each other too, and closing another descriptor of the
    // same file does not drop them.
    int command = wait ? F_OFD_SETLKW : F_OFD_SETLK;
#else
    int command = wait ? F_SETLKW : F_SETLK;
#endif
    int rc;
    do {
        rc = fcntl(fd, command, &lock);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void FileIOAppend::Write(const char *bytes, int n, ErrorState *e) {
    if (e->IsSerious()) return;
    if (!LockFile(Exclusive)) {
        e->PostSystemError("lock", path);
        return;
    }
    if (digest) digest->Update(bytes, static_cast<size_t>(n));
    WriteRaw(bytes, n, e);
    if (!LockFile(Unlock) && !e->IsSerious()) e->PostSystemError("unlock", path);
}

int64_t FileIOAppend::Size() {
    if (fd >= 0 && LockFile(Shared)) {
        struct stat st;
        int rc = fstat(fd, &st);
        LockFile(Unlock);
        if (rc == 0) return static_cast<int64_t>(st.st_size);
    }
    return FileIO::Size();
}

// Symbolic links.

FileIOSymlink::FileIOSymlink(int type) : FileIO(type) {
    timeFlags = AT_SYMLINK_NOFOLLOW;
}

FileIOSymlink::~FileIOSymlink() {
    CloseQuietly();
}

void FileIOSymlink::Open(int mode, ErrorState *e) {
    if (e->IsSerious()) return;
    openMode = mode;
    value.MakeEmpty();
    offset = 0;
    if (mode == FileOpenRead) {
        char target[4096];
        ssize_t n = readlink(path.Text(), target, sizeof target);
        if (n < 0) {
            e->PostSystemError("readlink", path);
            return;
        }
        value.Set(target, static_cast<int>(n));
        value.Add("\n", 1);
    }
    isOpen = true;
}

int FileIOSymlink::Read(char *buf, int n, ErrorState *e) {
    if (e->IsSerious() || !isOpen) return 0;
    int left = value.Length() - offset;
    if (n > left) n = left;
    memcpy(buf, value.Text() + offset, static_cast<size_t>(n));
    offset += n;
    return n;
}

void FileIOSymlink::Write(const char *bytes, int n, ErrorState *e) {
    if (e->IsSerious() || !isOpen) return;
    if (openMode == FileOpenRead) {
        errno = EBADF;
        e->PostSystemError("write", path);
        return;
    }
    if (digest) digest->Update(bytes, static_cast<size_t>(n));
    value.Add(bytes, n);
}

void FileIOSymlink::Close(ErrorState *e) {
    if (!isOpen) return;
    isOpen = false;
    if (openMode == FileOpenRead) return;
    const char *newline = static_cast<const char *>(memchr(value.Text(), '\n', value.Length()));
    StrBuf target;
    target.Set(value.Text(), newline ? static_cast<int>(newline - value.Text()) : value.Length());
    // Writing a link replaces what has the name, as writing a file does. The
    // link is made under a fresh name beside it and renamed over it, so a
    // link that cannot be made leaves what was there.
    std::unique_ptr<FileSys> temp(FileSys::Create(FileKindBinary));
    temp->MakeLocalTemp(path);
    temp->SetDeleteOnClose();
    if (symlink(target.Text(), temp->Path().Text()) != 0) {
        temp->ClearDeleteOnClose();
        e->PostSystemError("symlink", path);
        return;
    }
    if (rename(temp->Path().Text(), path.Text()) != 0) {
        e->PostSystemError("symlink", path);
        return;
    }
    temp->ClearDeleteOnClose();
    if (modTime) ApplyModTime(e);
}

void FileIOSymlink::Chmod(int, ErrorState *) {}

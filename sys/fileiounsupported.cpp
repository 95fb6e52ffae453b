// File kinds without a class on this platform: every operation is refused.
#include <errno.h>

#include "support/error.h"
#include "support/vararray.h"
#include "sys/fileio.h"

// Common path for the refusals. A serious error already in e is kept, and a null e is accepted. No
// system call has failed here, so errno is set by hand just before the error is posted.
void FileIOUnsupported::Refuse(const char *operation, const StrPtr &name, ErrorState *e) {
    if (!e || e->IsSerious()) return;
    errno = ENOTSUP;
    e->PostSystemError(operation, name);
}

// Records the mode although the open is refused; the mode also picks the wording of the error.
void FileIOUnsupported::Open(int mode, ErrorState *e) {
    openMode = mode;
    Refuse(mode == FileOpenRead    ? "open for read"
           : mode == FileOpenWrite ? "open for write"
                                   : "open for read/write",
           path, e);
}

void FileIOUnsupported::Write(const char *, int, ErrorState *e) {
    Refuse("write", path, e);
}

// Returning 0 as well as posting the error ends read loops such as the one in FileSys::Copy.
int FileIOUnsupported::Read(char *, int, ErrorState *e) {
    Refuse("read", path, e);
    return 0;
}

void FileIOUnsupported::Close(ErrorState *e) {
    Refuse("close", path, e);
}

void FileIOUnsupported::TruncateTo(int64_t, ErrorState *e) {
    Refuse("truncate", path, e);
}

void FileIOUnsupported::Truncate(ErrorState *e) {
    Refuse("truncate", path, e);
}

void FileIOUnsupported::Unlink(ErrorState *e) {
    Refuse("unlink", path, e);
}

// Names the target in the error, or this file's own path when target is null.
void FileIOUnsupported::Rename(FileSys *target, ErrorState *e) {
    Refuse("rename", target ? target->Path() : path, e);
}

void FileIOUnsupported::Chmod(int, ErrorState *e) {
    Refuse("chmod", path, e);
}

void FileIOUnsupported::ApplyModTime(ErrorState *e) {
    Refuse("utime", path, e);
}

void FileIOUnsupported::SetModTime(const Timestamp &, ErrorState *e) {
    Refuse("utime", path, e);
}

void FileIOUnsupported::SyncToDisk(ErrorState *e) {
    Refuse("fsync", path, e);
}

// Unlike the base class, whose Seek silently does nothing, this reports an error.
void FileIOUnsupported::Seek(int64_t, ErrorState *e) {
    Refuse("Seek", path, e);
}

// Null here means refused, not an empty directory.
StrVarArray *FileIOUnsupported::ScanDir(ErrorState *e) {
    Refuse("opendir", path, e);
    return nullptr;
}

void FileIOUnsupported::MkDir(const StrPtr &name, ErrorState *e) {
    Refuse("mkdir", name, e);
}

void FileIOUnsupported::PurgeDir(const StrPtr &dir, ErrorState *e) {
    Refuse("rmdir", dir, e);
}

void FileIOUnsupported::RmDir(const StrPtr &name, ErrorState *e) {
    Refuse("rmdir", name, e);
}

// Empties line first, so no text from an earlier call survives, and returns 0 as FileSys::ReadLine
// does when there is nothing to read.
int FileIOUnsupported::ReadLine(StrBuf &line, ErrorState *e) {
    line.MakeEmpty();
    Refuse("read", path, e);
    return 0;
}

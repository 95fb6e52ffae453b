/*
 * Creates file objects of the kind their type bits ask for and supplies the operations that do not
 * depend on the kind. Copying, comparing, reading or writing a whole file and digesting are built
 * on the Open, Read, Write and Close of the concrete class; these helpers open and close the files
 * themselves, so the path must be set beforehand. Temporary names come from one counter shared by
 * the process, and the lock protocol uses a file beside the one it guards. Objects made by the
 * factory are registered for interrupt cleanup until they are destroyed, so a file marked for
 * deletion goes away even if the process is interrupted.
 */
#include "sys/filesys.h"

#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "i18n/charset.h"
#include "support/debug.h"
#include "support/error.h"
#include "support/md5.h"
#include "support/msgsupp.h"
#include "sys/fileio.h"
#include "sys/interrupts.h"
#include "sys/pathsys.h"
#include "sys/randomname.h"

namespace {

// Windows' MAX_PATH: longer names need the long-path form there.
constexpr int NarrowPathLimit = 260;
// Paths at least this long get the long-path flag.
constexpr int LongPathThreshold = 256;
// Block size of the SHA digests.
constexpr int DigestBlock = 4096;
// How long one lock attempt waits for a held lock file to go away, and how
// often it looks.
constexpr int LockWaitMs = 1000;
constexpr int LockPollMs = 10;

// The temporary-name counter, process-wide.
std::atomic<int64_t> tempCounter{0};

// Where MakeGlobalTemp reads TEMP and TMP; null: the environment.
std::atomic<FileSys::SettingLookup> settingLookup{nullptr};

bool IsStdName(const StrPtr &path) {
    return path.Length() == 1 && path[0] == '-';
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Reads until buf is full or the file ends.
int ReadFully(FileSys *f, char *buf, int n, ErrorState *e) {
    // Differs compares block by block and needs equal positions in both files, but a single Read
    // may give less than asked. Here a short count means the end of the file or an error.
    int got = 0;
    while (got < n) {
        int r = f->Read(buf + got, n - got, e);
        if (r <= 0 || e->IsSerious()) break;
        got += r;
    }
    return got;
}

}  // namespace

FileSys::FileSys(int type)
    : type(type),
      nameCharset(CharSetApi::FileNameCharset()),
      contentCharset(CharSetApi::FileNameCharset()) {}

// Unregisters while deleteOnClose and path still exist: InterruptCleanup reads both from another
// thread, and they are destroyed right after this body.
FileSys::~FileSys() {
    Interrupts::Unregister(this);
}

// The caller owns the result, which is null for an unknown kind. Only the binary kind turns the
// compression bits into a class of its own; FileIOBuffer refuses them when it is opened.
FileSys *FileSys::Create(int type) {
    FileSys *f = nullptr;
    switch (type & FileKindMask) {
        case FileKindText:
            f = new FileIOBuffer(type);
            break;
        case FileKindBinary:
            if (type & FileCompressMask)
                f = new FileIOCompress(type);
            else
                f = new FileIOBinary(type);
            break;
        case FileKindSymlink:
            if (IsSymlinkSupported())
                f = new FileIOSymlink(type);
            else
                f = new FileIOBinary(type);
            break;
        case FileKindEmpty:
            f = new FileIOEmpty(type);
            break;
        case FileKindUnicode:
            f = new FileIOUnicode(type);
            break;
        case FileKindUTF16:
            f = new FileIOUTF16(type);
            break;
        case FileKindUTF8:
            f = new FileIOUTF8(type);
            break;
        case FileKindAppend:
            f = new FileIOAppend(type);
            break;
        case FileKindResource:
        case FileKindAppleText:
        case FileKindAppleFile:
            // Resource forks and Apple file formats do not exist here.
            f = new FileIOUnsupported(type);
            break;
        default:
            return nullptr;
    }
    Interrupts::Register(InterruptCleanup, f);
    return f;
}

void FileSys::InterruptCleanup(void *context) {
    // Runs on the interrupt watcher thread while the owner may be anywhere in
    // an operation: touch nothing but the flag and the name. The process
    // closes the descriptor when it ends, and a POSIX name can be removed
    // while it is open.
    FileSys *f = static_cast<FileSys *>(context);
    if (f->deleteOnClose.load() && f->path.Length() > 0 && !IsStdName(f->path))
        FileOs::RemoveName(f->path.Text());
}

void FileSys::SetBufferSize(int) {}

void FileSys::ComputeNameFlags(const StrPtr &name) {
    int lfn = debug::level(TUNE_FILESYS_WINDOWS_LFN);
    if (lfn != 0) {
        bool absolute =
            (name.Length() > 0 && IsSeparator(name[0])) ||
            (name.Length() >= 2 &&
             ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
             name[1] == ':');
        // Level 10 asks for the long form whatever the length; other nonzero levels go by the
        // threshold. An absolute name counts alone, so 255 characters stay short and 256 do not. A
        // relative name counts with the current directory: 200 + 60 = 260 gets the flag.
        bool longPath = lfn == 10;
        if (!longPath && absolute) longPath = name.Length() >= LongPathThreshold;
        if (!longPath && !absolute) {
            StrBuf cwd;
            if (FileOs::CurrentDir(cwd))
                longPath = cwd.Length() + name.Length() >= LongPathThreshold;
        }
        if (longPath) {
            nameFlags |= FileNameLongPath;
            // Two leading separators make a UNC name only if another one follows: \\host\share
            // qualifies, \\host does not.
            if (name.Length() > 2 && IsSeparator(name[0]) && IsSeparator(name[1])) {
                for (int i = 2; i < name.Length(); ++i) {
                    if (IsSeparator(name[i])) {
                        nameFlags |= FileNameUNC;
                        break;
                    }
                }
            }
        }
    }
    if (CharSetApi::IsUnicodeSet(nameCharset)) nameFlags |= FileNameUnicode;
}

void FileSys::SetPath(const StrPtr &name) {
    if (!IsStdName(name)) ComputeNameFlags(name);
    path.Assign(name);
    freshTemp = false;
}

void FileSys::SetPathChecked(const StrPtr &name, ErrorState *e) {
    SetPath(name);
    // A name of 260 characters still passes, 261 does not. The path has been set by now even if
    // the error is posted.
    if (!(nameFlags & FileNameLongPath) && name.Length() > NarrowPathLimit) {
        e->Post(MsgSupp::FileNameTooLong).Bind(name).Bind(name.Length()).Bind(NarrowPathLimit);
    }
}

Timestamp FileSys::StatModTimePrecise() {
    Timestamp t;
    t.secs = StatModTime();
    return t;
}

void FileSys::SetModTime(const Timestamp &, ErrorState *) {}

void FileSys::SetModTime(int64_t seconds, ErrorState *e) {
    Timestamp t;
    t.secs = seconds;
    SetModTime(t, e);
}

void FileSys::SyncToDisk(ErrorState *) {}

void FileSys::Seek(int64_t, ErrorState *) {}

int64_t FileSys::Tell() {
    return -1;
}

// The executable bit of the type matters only for the writable and the read-only cases, where it
// turns 0600 into 0700 and 0400 into 0500. The explicit owner modes ignore it.
int FileSys::PermMode(int p) const {
    bool exec = (type & FileExecutable) != 0;
    switch (p) {
        case FilePermWritable:
            return exec ? 0700 : 0600;
        case FilePermOwnerReadExec:
            return 0500;
        case FilePermOwnerReadWrite:
            return 0600;
        case FilePermOwnerAll:
            return 0700;
        case FilePermReadOnly:
        case FilePermOwnerRead:
        default:
            return exec ? 0500 : 0400;
    }
}

int FileSys::BufferSize() {
    int size = debug::level(TUNE_FILESYS_BUFSIZE);
    if (size < 4096) size = 4096;
    if (size > 10485760) size = 10485760;
    return size;
}

// Temporary names.

void FileSys::MakeTemp(const StrPtr &dir, int attempts) {
    // At least 1, because the counter is taken modulo this value.
    int64_t maxTemp = debug::level(TUNE_FILESYS_MAXTMP);
    if (maxTemp < 1) maxTemp = 1;
    if (attempts < 1) attempts = 1;
    std::unique_ptr<PathSys> name(PathSys::Create());
    for (int i = 0; i < attempts; ++i) {
        int64_t c = tempCounter.load();
        // With a limit of 1000, a counter at 990 and a step of 25 give 15. Load and store are
        // separate operations, so two threads may arrive at the same number; the thread id in the
        // name keeps their files apart.
        int64_t next = (c + SecureRandomInRange(1, 100)) % maxTemp;
        tempCounter.store(next);
        StrBuf file;
        file << "t" << FileOs::ThreadId() << "t" << next << ".tmp";
        if (dir.Length() > 0)
            name->SetFromLocal(dir, file);
        else
            name->Set(file);
        SetPath(*name);
        // A symbolic link counts as taken even if Stat does not report the file as existing.
        if (!(Stat() & (FileStatExists | FileStatSymlink))) break;
    }
    // Set after the loop, because SetPath clears it for each name tried.
    freshTemp = true;
}

void FileSys::SetSettingLookup(SettingLookup lookup) {
    settingLookup.store(lookup);
}

void FileSys::MakeGlobalTemp() {
    StrBuf dir;
    // Loaded once, so that both names are looked up in the same place even if another thread
    // changes the setting. A variable that is set but empty counts as not found.
    SettingLookup lookup = settingLookup.load();
    bool found = false;
    for (const char *name : {"TEMP", "TMP"}) {
        found = lookup ? lookup(name, dir) : FileOs::Environment(name, dir);
        if (found && dir.Length() > 0) break;
        found = false;
    }
    if (!found) FileOs::TempDir(dir);
    MakeTemp(dir, 10);
}

void FileSys::MakeLocalTemp(const StrPtr &near) {
    std::unique_ptr<PathSys> dir(PathSys::Create());
    dir->Set(near);
    // Without a parent the directory is empty, and MakeTemp then uses the bare file name. Staying
    // in the same directory lets CopyOver rename within one file system.
    if (!dir->ToParent(nullptr)) dir->MakeEmpty();
    MakeTemp(*dir, debug::level(TUNE_FILESYS_MAKETMP));
}

// The lock-file protocol.

FileSys *FileSys::Lock(ErrorState *e) {
    StrBuf lockPath(path);
    lockPath.Add(".lck");
    std::unique_ptr<FileSys> lock(Create(FileTypeBinaryExclusive));
    lock->SetPath(lockPath);
    // Not marked delete-on-close until the lock is ours: an interrupt while
    // we wait must not remove the holder's lock file.

    int attempts = debug::level(TUNE_FILESYS_LOCKTRY) - 1;
    int64_t staleAge = debug::level(TUNE_FILESYS_LOCKDELAY);
    for (int i = 0; i < attempts; ++i) {
        int64_t t = lock->StatModTime();
        if (t < 1) {
            // A failed open stays out of e: someone else may have created the file since the time
            // was read, and the next attempt looks again.
            ErrorState openError;
            lock->Open(FileOpenWrite, &openError);
            if (!openError.IsSerious()) {
                lock->SetDeleteOnClose();
                return lock.release();
            }
            continue;
        }
        // A time further ahead than the delay says nothing of the lock's
        // age (a clock set wrong, a planted file): such a lock counts as
        // stale too, or it would hold every writer off for good.
        int64_t age = FileOs::Now() - t;
        // With a delay of 300 seconds, ages from -300 to 300 count as held, while 301 and -301 are
        // stale. Removing the file uses up this attempt; the next one tries to create the lock.
        if (age > staleAge || age < -staleAge) {
            ErrorState unlinkError;
            lock->Unlink(&unlinkError);
            if (unlinkError.IsSerious()) {
                *e = unlinkError;
                return nullptr;
            }
            continue;
        }
        // Wait for the holder, but start the next attempt as soon as the lock
        // file is gone rather than after the full second.
        for (int waited = 0; waited < LockWaitMs; waited += LockPollMs) {
            FileOs::SleepMs(LockPollMs);
            if (lock->StatModTime() < 1) break;
        }
    }
    e->Post(MsgSupp::LockTooManyTries).Bind(lockPath);
    return nullptr;
}

// Content helpers.

void FileSys::Copy(FileSys *target, int targetPerms, ErrorState *e) {
    Open(FileOpenRead, e);
    if (e->IsSerious()) return;
    target->Open(FileOpenWrite, e);
    if (e->IsSerious()) {
        ErrorState ignored;
        Close(&ignored);
        return;
    }
    int size = BufferSize();
    std::unique_ptr<char[]> buf(new char[size]);
    for (;;) {
        int n = Read(buf.get(), size, e);
        if (n <= 0 || e->IsSerious()) break;
        target->Write(buf.get(), n, e);
        if (e->IsSerious()) break;
    }
    // The first error is the one reported. A failure to close the source is dropped, as it was
    // only read, but closing the target can still write buffered text, so that error goes to e
    // unless e already holds one.
    ErrorState closeError;
    Close(&closeError);
    target->SetPerms(targetPerms);
    target->Close(e->IsSerious() ? &closeError : e);
}

void FileSys::CopyOver(int targetPerms, ErrorState *e) {
    // Rewrites this file as a fresh copy of itself with the new permissions. The content goes to a
    // temporary file beside it, which takes over the name only after the copy has succeeded.
    std::unique_ptr<FileSys> temp(Create(type));
    if (!temp) return;
    temp->MakeLocalTemp(path);
    temp->SetDeleteOnClose();
    Copy(temp.get(), targetPerms, e);
    if (e->IsSerious()) return;
    temp->Rename(this, e);
}

// Any failure to open or read counts as a difference, so false means that both files were read to
// the end and matched.
bool FileSys::Differs(FileSys *other, ErrorState *e) {
    Open(FileOpenRead, e);
    if (e->IsSerious()) return true;
    other->Open(FileOpenRead, e);
    if (e->IsSerious()) {
        ErrorState ignored;
        Close(&ignored);
        return true;
    }
    int size = BufferSize();
    std::unique_ptr<char[]> mine(new char[size]), theirs(new char[size]);
    bool differ = false;
    for (;;) {
        int a = ReadFully(this, mine.get(), size, e);
        int b = ReadFully(other, theirs.get(), size, e);
        if (e->IsSerious() || a != b || memcmp(mine.get(), theirs.get(), a) != 0) {
            differ = true;
            break;
        }
        // Both counts are equal here, so a short block ends both files. If the length is an exact
        // multiple of size, one more round reads 0 bytes from each and stops here.
        if (a < size) break;
    }
    ErrorState ignored;
    Close(&ignored);
    other->Close(&ignored);
    return differ || e->IsSerious();
}

void FileSys::ReadAll(StrBuf &out, ErrorState *e) {
    out.MakeEmpty();
    Open(FileOpenRead, e);
    if (e->IsSerious()) return;
    int block = BufferSize();
    for (;;) {
        int had = out.Length();
        // Claims a full block behind the text so far and then cuts back to what arrived: 4096
        // bytes plus a read of 10 leave a length of 4106.
        char *space = out.Claim(block);
        if (!space) {
            // More than a buffer can hold.
            errno = EFBIG;
            e->PostSystemError("read", Path());
            break;
        }
        int n = Read(space, block, e);
        out.SetLength(had + (n > 0 ? n : 0));
        if (n <= 0 || e->IsSerious()) break;
    }
    ErrorState closeError;
    Close(e->IsSerious() ? &closeError : e);
}

void FileSys::WriteAll(const StrPtr &text, ErrorState *e) {
    Open(FileOpenWrite, e);
    if (e->IsSerious()) return;
    Write(text.Text(), text.Length(), e);
    ErrorState closeError;
    // Buffered text may not be written until Close, so its error counts as a failure of the write.
    Close(e->IsSerious() ? &closeError : e);
}

// Reads one byte at a time so that nothing after the newline is taken from the file. The results
// have the same meaning as in FileIOBuffer::ReadLine: 1 for a whole line, -1 for a piece, 0 for
// nothing.
int FileSys::ReadLine(StrBuf &line, ErrorState *e) {
    line.MakeEmpty();
    int limit = BufferSize();
    char c;
    while (line.Length() < limit) {
        int n = Read(&c, 1, e);
        if (n <= 0 || e->IsSerious()) return line.Length() > 0 ? -1 : 0;
        if (c == '\n') return 1;
        line.Add(&c, 1);
    }
    return -1;
}

// Digests.

void FileSys::DigestMD5(StrBuf &out, ErrorState *e) {
    Open(FileOpenRead, e);
    if (e->IsSerious()) return;
    Md5 md5;
    int size = BufferSize();
    std::unique_ptr<char[]> buf(new char[size]);
    for (;;) {
        int n = Read(buf.get(), size, e);
        if (n <= 0 || e->IsSerious()) break;
        md5.Update(buf.get(), static_cast<size_t>(n));
    }
    ErrorState closeError;
    Close(e->IsSerious() ? &closeError : e);
    if (!e->IsSerious()) md5.HexFinal(out);
}

void FileSys::Digest(int kind, StrBuf &out, ErrorState *e) {
    if (kind == FileDigestMD5) {
        DigestMD5(out, e);
        return;
    }
    // Any other kind leaves both out and e untouched.
    if (kind != FileDigestBlobRead && kind != FileDigestBlobSize && kind != FileDigestSHA256)
        return;

    char buf[DigestBlock];
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), kind == FileDigestSHA256 ? EVP_sha256() : EVP_sha1(), nullptr);
    ErrorState closeError;

    // The blob kinds hash a header with the length before the content, so the length must be known
    // first. FileDigestBlobSize takes it from Size(); FileDigestBlobRead reads the file once just
    // to count, which gives the length after translation: "a\r\n" read as CR LF text counts 2, not
    // the 3 bytes on disk. The content is then read by a second open from the start.
    if (kind != FileDigestSHA256) {
        int64_t size = 0;
        if (kind == FileDigestBlobSize) {
            size = Size();
        } else {
            Open(FileOpenRead, e);
            if (e->IsSerious()) return;
            for (int n; (n = Read(buf, DigestBlock, e)) > 0 && !e->IsSerious();) size += n;
            Close(e->IsSerious() ? &closeError : e);
            if (e->IsSerious()) return;
        }
        StrBuf header;
        header << "blob " << size;
        // Added on its own because the zero byte is part of what is hashed, and Length() has to
        // include it.
        header.AddChar('\0');
        EVP_DigestUpdate(ctx.get(), header.Text(), static_cast<size_t>(header.Length()));
    }

    Open(FileOpenRead, e);
    if (e->IsSerious()) return;
    for (int n; (n = Read(buf, DigestBlock, e)) > 0 && !e->IsSerious();)
        EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(n));
    Close(e->IsSerious() ? &closeError : e);
    if (e->IsSerious()) return;

    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    // SHA-1 gives 20 bytes and SHA-256 gives 32, so out receives 40 or 64 hex digits. It is not
    // changed on the error returns above.
    EVP_DigestFinal_ex(ctx.get(), md, &mdLen);
    out.MakeEmpty();
    HexEncodeLower(md, static_cast<int>(mdLen), out);
}

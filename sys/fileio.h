// The FileSys family on POSIX descriptors.
//
// FileIO holds the descriptor and the operations every file kind shares;
// FileIOBinary is the plain byte file. The text kinds (FileIOBuffer and the
// Unicode ones) translate line endings through one buffer of filesys.bufsize
// bytes, the Unicode kinds also convert between UTF-8 and the file's character
// set. FileIOCompress gzips, FileIOAppend appends under a byte-range lock,
// FileIOSymlink reads and writes link targets, FileIOEmpty is a file that is
// always empty. Make them with FileSys::Create.
//
// Descriptors are never inheritable and never occupy the standard stream slots
// 0 to 2 (a descriptor the system gives there moves up and the slot is pointed
// at /dev/null). The name "-" is standard input or output, never closed.
#ifndef ORVEL_SUPPORT_FILEIO_H
#define ORVEL_SUPPORT_FILEIO_H

#include <memory>

#include "sys/filesys.h"

class CharSetCvt;

class FileIO : public FileSys {
public:
    ~FileIO() override;

    void Open(int mode, ErrorState *e) override;
    void Write(const char *bytes, int n, ErrorState *e) override;
    using FileSys::Write;
    int Read(char *buf, int n, ErrorState *e) override;
    void Close(ErrorState *e) override;

    int Stat() override;
    int64_t StatModTime() override;
    Timestamp StatModTimePrecise() override;
    void TruncateTo(int64_t size, ErrorState *e) override;
    void Truncate(ErrorState *e) override;
    void Unlink(ErrorState *e) override;
    void Rename(FileSys *target, ErrorState *e) override;
    void Chmod(int perms, ErrorState *e) override;
    void ApplyModTime(ErrorState *e) override;
    using FileSys::SetModTime;
    void SetModTime(const Timestamp &time, ErrorState *e) override;
    void SyncToDisk(ErrorState *e) override;
    int Descriptor() const override { return fd; }
    int64_t OwnerId() override;
    int64_t Size() override;
    void Seek(int64_t offset, ErrorState *e) override;
    int64_t Tell() override;

    bool IsOpen() const { return fd >= 0; }
    bool IsStdStream() const { return isStdStream; }

protected:
    explicit FileIO(int type) : FileSys(type) {}

    // open(2) flags for a mode (without the close-on-exec and exclusive bits).
    virtual int OpenFlags(int mode) const;
    // Opens the descriptor for mode: "-", exclusive create, standard slots,
    // preallocation. The shared part of every kind's Open.
    void OpenDescriptor(int mode, ErrorState *e);
    // Closes the descriptor (not a standard stream), then for a written file
    // applies the modification time and permission request.
    void CloseDescriptor(ErrorState *e);
    // Plain descriptor I/O without digest feeding.
    int ReadRaw(char *buf, int n, ErrorState *e);
    void WriteRaw(const char *bytes, int n, ErrorState *e);
    // Close quietly; for destructors of kinds with their own Close.
    void CloseQuietly();

    int fd = -1;
    bool isStdStream = false;
    // utimensat flags: the symbolic-link kind touches the link itself.
    int timeFlags = 0;
};

class FileIOBinary final : public FileIO {
public:
    explicit FileIOBinary(int type) : FileIO(type) {}
};

// Appending writes, each under an exclusive byte-range lock far beyond any
// data, so concurrent writers (threads or processes) never interleave inside a
// write while readers are never blocked.
class FileIOAppend final : public FileIO {
public:
    enum LockKind { Unlock = 0, Shared = 1, Exclusive = 2, SharedNoWait = 3, ExclusiveNoWait = 4 };

    explicit FileIOAppend(int type) : FileIO(type) {}

    void Write(const char *bytes, int n, ErrorState *e) override;
    using FileSys::Write;
    // Under a shared lock when the descriptor allows one, else by name.
    int64_t Size() override;
    // Takes or releases the lock; false (with errno set) when it fails.
    bool LockFile(int kind);

protected:
    int OpenFlags(int mode) const override;
};

// A symbolic link: reading yields the target and "\n"; writing collects the
// target (up to the first line feed) and Close makes the link.
class FileIOSymlink final : public FileIO {
public:
    explicit FileIOSymlink(int type);
    ~FileIOSymlink() override;

    void Open(int mode, ErrorState *e) override;
    void Write(const char *bytes, int n, ErrorState *e) override;
    using FileSys::Write;
    int Read(char *buf, int n, ErrorState *e) override;
    void Close(ErrorState *e) override;
    void Chmod(int perms, ErrorState *e) override;

private:
    bool isOpen = false;
    StrBuf value;
    int offset = 0;
};

// Always empty: Stat reports FileStatEmpty, Read returns 0, nothing else does
// anything.
class FileIOEmpty final : public FileSys {
public:
    explicit FileIOEmpty(int type) : FileSys(type) {}

    void Open(int mode, ErrorState *) override { openMode = mode; }
    void Write(const char *, int, ErrorState *) override {}
    using FileSys::Write;
    int Read(char *, int, ErrorState *) override { return 0; }
    void Close(ErrorState *) override {}
    int Stat() override { return FileStatEmpty; }
    int64_t StatModTime() override { return 0; }
    void TruncateTo(int64_t, ErrorState *) override {}
    void Truncate(ErrorState *) override {}
    void Unlink(ErrorState *) override {}
    void Rename(FileSys *, ErrorState *) override {}
    void Chmod(int, ErrorState *) override {}
    void ApplyModTime(ErrorState *) override {}
    int ReadLine(StrBuf &line, ErrorState *) override {
        line.MakeEmpty();
        return 0;
    }
};

// The kinds this platform has no files of (resource forks, Apple formats):
// every operation fails with "Operation not supported" and touches nothing, so
// a caller that never checks what Create gave it cannot reach a real file.
class FileIOUnsupported final : public FileSys {
public:
    explicit FileIOUnsupported(int type) : FileSys(type) {}

    void Open(int mode, ErrorState *e) override;
    void Write(const char *bytes, int n, ErrorState *e) override;
    using FileSys::Write;
    int Read(char *buf, int n, ErrorState *e) override;
    void Close(ErrorState *e) override;
    int Stat() override { return 0; }
    int64_t StatModTime() override { return -1; }
    void TruncateTo(int64_t size, ErrorState *e) override;
    void Truncate(ErrorState *e) override;
    void Unlink(ErrorState *e) override;
    void Rename(FileSys *target, ErrorState *e) override;
    void Chmod(int perms, ErrorState *e) override;
    void ApplyModTime(ErrorState *e) override;
    using FileSys::SetModTime;
    void SetModTime(const Timestamp &time, ErrorState *e) override;
    void SyncToDisk(ErrorState *e) override;
    int64_t OwnerId() override { return -1; }
    int64_t Size() override { return -1; }
    void Seek(int64_t offset, ErrorState *e) override;
    StrVarArray *ScanDir(ErrorState *e) override;
    void MkDir(const StrPtr &path, ErrorState *e) override;
    void PurgeDir(const StrPtr &dir, ErrorState *e) override;
    void RmDir(const StrPtr &path, ErrorState *e) override;
    int ReadLine(StrBuf &line, ErrorState *e) override;

private:
    void Refuse(const char *operation, const StrPtr &name, ErrorState *e);
};

// Text with line-ending translation (the FileLine* bits of the type).
class FileIOBuffer : public FileIO {
public:
    explicit FileIOBuffer(int type);
    ~FileIOBuffer() override;

    void SetBufferSize(int size) override;
    void Open(int mode, ErrorState *e) override;
    void Write(const char *bytes, int n, ErrorState *e) override;
    using FileSys::Write;
    int Read(char *buf, int n, ErrorState *e) override;
    void Close(ErrorState *e) override;
    void Seek(int64_t offset, ErrorState *e) override;
    int64_t Tell() override;
    int ReadLine(StrBuf &line, ErrorState *e) override;

    // Writes the pending buffer out.
    virtual void FlushBuffer(ErrorState *e);
    // Keeps the unread bytes, appends what the file gives next; the count of
    // new bytes, 0 at end of file, -1 on error.
    virtual int FillBuffer(ErrorState *e);

protected:
    enum LineMode { LineLF, LineCR, LineCRLF, LineLFOrCRLF };

    // Start reading or writing afresh (after open and seek).
    virtual void ResetBuffer();
    // Raw reading and writing of file bytes beneath the buffer.
    virtual int FillRaw(char *buf, int n, ErrorState *e) { return ReadRaw(buf, n, e); }
    // With buf empty, a request of a buffer or more reads into the caller's
    // memory and translates there (text only shrinks), sparing a copy; the
    // count given, -1 on error.
    int ReadDirect(char *out, int n, ErrorState *e);
    // Puts one translated byte into the write buffer.
    void PutByte(char c, ErrorState *e);
    // Drops the LF that completes a CR a line already ended at; whether it
    // did.
    bool SkipLineFeed();

    LineMode lineMode;
    int bufSize;
    std::unique_ptr<char[]> buf;
    int rpos = 0;  // next unread byte
    int rend = 0;  // end of the bytes read
    int wlen = 0;  // bytes waiting to be written
    bool atEof = false;
    // A line ended at a CR that was the last byte of a fill: a LF that starts
    // the next fill is that line's terminator, not text.
    bool skipLF = false;
    // Bytes read or written by the caller since open or the last seek, and
    // where that seek went: Tell counts in the caller's (translated) bytes.
    int64_t position = 0;
    int64_t seekBase = 0;
};

// Text converted between UTF-8 (what callers read and write) and the content
// character set of the file.
class FileIOUnicode : public FileIOBuffer {
public:
    explicit FileIOUnicode(int type);
    ~FileIOUnicode() override;

    void Open(int mode, ErrorState *e) override;
    void Close(ErrorState *e) override;
    void FlushBuffer(ErrorState *e) override;

protected:
    // Converts file bytes into buf (UTF-8).
    int FillRaw(char *buf, int n, ErrorState *e) override;
    void ResetBuffer() override;
    // Character sets of the converters: file -> UTF-8 when reading, UTF-8 ->
    // file when writing. Ids of i18n/charset.h.
    virtual int ReadCharset() const { return contentCharset; }
    virtual int WriteCharset() const { return contentCharset; }

private:
    void ReportUntranslatable(ErrorState *e);

    std::unique_ptr<CharSetCvt> cvt;  // null: bytes pass unchanged
    std::unique_ptr<char[]> raw;      // file bytes not yet converted
    int rawLen = 0;
    bool rawEof = false;
};

// UTF-8 text; "utf8-bom" (filesys.utf8bom non-zero) writes a byte-order mark.
// Reading validates the UTF-8 and drops a leading mark.
class FileIOUTF8 final : public FileIOUnicode {
public:
    explicit FileIOUTF8(int type);

protected:
    int ReadCharset() const override;
};

// UTF-16 text with a byte-order mark.
class FileIOUTF16 final : public FileIOUnicode {
public:
    explicit FileIOUTF16(int type);
};

// gzip through zlib: FileGzip compresses what is written and decompresses
// what is read; FileGunzip the reverse (the file holds plain data).
class FileIOCompress final : public FileIO {
public:
    explicit FileIOCompress(int type);
    ~FileIOCompress() override;

    void Open(int mode, ErrorState *e) override;
    void Write(const char *bytes, int n, ErrorState *e) override;
    using FileSys::Write;
    int Read(char *buf, int n, ErrorState *e) override;
    void Close(ErrorState *e) override;
    void Seek(int64_t offset, ErrorState *e) override;
    int64_t Tell() override;

private:
    struct Stream;
    // Whether data read from the file is inflated (else deflated).
    bool InflateOnRead() const;
    bool Start(bool inflate, ErrorState *e);
    void Finish();
    void Push(const char *bytes, int n, bool end, ErrorState *e);

    std::unique_ptr<Stream> z;
    int64_t offset = 0;  // uncompressed bytes passed to or from the caller
};

// Platform services the neutral parts of the file layer use.
namespace FileOs {
// The calling thread's id (unique among live threads on the system).
int64_t ThreadId();
// The current directory; false when it cannot be read.
bool CurrentDir(StrBuf &out);
// The directory for global temporary files when no setting names one: the
// platform's convention.
void TempDir(StrBuf &out);
// A non-empty environment variable; false when it is unset or empty.
bool Environment(const char *name, StrBuf &out);
// Seconds since 1970 UTC.
int64_t Now();
void SleepMs(int ms);
// The process umask, read once.
int Umask();
// Removes a name without retries or messages; safe on the interrupt
// watcher thread.
void RemoveName(const char *path);
// A descriptor in a standard stream slot (0 to 2) moves to a higher,
// close-on-exec number and the slot is pointed at /dev/null, so library
// descriptors never pass for standard streams. The descriptor to use.
int KeepOffStandardSlots(int fd);
}  // namespace FileOs

#endif  // ORVEL_SUPPORT_FILEIO_H

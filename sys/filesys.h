// The file layer: the library's only way to touch files.
//
// A FileSys object stands for one file name. It is made by FileSys::Create for
// a file type, given a path, then opened in one mode, read or written, closed,
// renamed, stat'ed or removed; every failure goes into an ErrorState with the
// operating system's text ("open for write: /x/y: Permission denied").
// Destroying an object closes an open file (errors ignored) and, when it is
// marked delete-on-close, removes it. A written file receives its permission
// request and modification time when it is closed.
//
// Beyond single files: the lock-file protocol (Lock), temporary names
// (MakeGlobalTemp, MakeLocalTemp), renames and unlinks with retries, copies,
// comparisons and directory helpers.
//
// Objects made by Create are registered with the interrupt registry until they
// are destroyed: on SIGINT a file still marked delete-on-close is removed, so
// temporary and ".lck" files do not outlive an interrupted process.
//
// Threads: an object belongs to one thread. Different processes exclude each
// other through lock files (stores) or byte-range locks (append files).
#ifndef ORVEL_SUPPORT_FILESYS_H
#define ORVEL_SUPPORT_FILESYS_H

#include <atomic>
#include <cstdint>

#include "support/strbuf.h"

class ErrorState;
class Md5;
class StrVarArray;

// File type: a kind in the low bits (mask FileKindMask) plus modifier bits.
enum FileKind : int {
    FileKindText = 1,
    FileKindBinary = 2,
    FileKindSymlink = 6,
    FileKindResource = 7,
    FileKindEmpty = 11,
    FileKindUnicode = 12,  // text in the client's content character set
    FileKindUTF16 = 14,
    FileKindUTF8 = 15,
    FileKindAppend = 17,
    FileKindAppleText = 513,
    FileKindAppleFile = 514,
    FileKindMask = 0x21f,
};

enum FileTypeBits : int {
    FileExclusive = 0x0020,    // open for writing fails when the file exists
    FileSyncOnClose = 0x0040,  // flush to disk before close
    FileExecutable = 0x0100,   // permission requests use 0700 / 0500
    FileCompressMask = 0x0c00,
    FileGzip = 0x0800,    // gzip on write, gunzip on read
    FileGunzip = 0x0c00,  // the reverse direction (binary kind only)
    FileLineMask = 0xf000,
    FileLineNative = 0x0000,  // CR LF
    FileLineLF = 0x1000,      // no translation
    FileLineCR = 0x2000,
    FileLineCRLF = 0x3000,
    FileLineLFOrCRLF = 0x4000,  // read LF or CR LF, write LF
};

// Types used by the credential stores.
enum FileStoreType : int {
    FileTypeTextLFOrCRLF = FileKindText | FileLineLFOrCRLF,    // 0x4001
    FileTypeTextCRLF = FileKindText | FileLineCRLF,            // 0x3001
    FileTypeTextNative = FileKindText,                         // 1
    FileTypeBinary = FileKindBinary,                           // 2
    FileTypeBinaryExclusive = FileKindBinary | FileExclusive,  // 0x22
};

enum FileOpenMode : int {
    FileOpenRead = 0,
    FileOpenWrite = 1,
    FileOpenReadWrite = 2,
};

// Permission requests, as mode bits before the umask is removed.
enum FilePerm : int {
    FilePermReadOnly = 0,        // 0400 (0500 executable)
    FilePermWritable = 1,        // 0600 (0700 executable)
    FilePermOwnerRead = 2,       // 0400 (0500 executable)
    FilePermOwnerReadExec = 3,   // 0500
    FilePermOwnerReadWrite = 4,  // 0600
    FilePermOwnerAll = 5,        // 0700
};

// Stat result bits.
enum FileStatBits : int {
    FileStatExists = 0x01,
    FileStatWritable = 0x02,
    FileStatDir = 0x04,
    FileStatSymlink = 0x08,  // with FileStatExists when the target exists
    FileStatSpecial = 0x10,  // not a regular file
    FileStatExecutable = 0x20,
    FileStatEmpty = 0x40,
};

// Name flags (see ComputeNameFlags).
enum FileNameBits : int {
    FileNameLongPath = 1,  // the long-path prefix is needed on Windows
    FileNameUNC = 2,       // a UNC path
    FileNameUnicode = 4,   // the name is UTF-8 (Unicode file-name character set)
};

// Digest kinds.
enum FileDigestKind : int {
    FileDigestMD5 = 1,       // MD5, upper-case hex
    FileDigestBlobRead = 2,  // SHA-1 of "blob <size>\0" + content, size by reading
    FileDigestBlobSize = 3,  // the same with the size from Size()
    FileDigestSHA256 = 4,    // SHA-256 of the content, lower-case hex
};

class FileSys {
public:
    // A new object of the class for the kind in type, registered with the
    // interrupt registry; the caller deletes it. Resource and Apple kinds give
    // an object that refuses every operation; unknown kinds give null.
    static FileSys *Create(int type);

    // Whether symbolic links can be made; decided once per process.
    static bool IsSymlinkSupported();

    FileSys(const FileSys &) = delete;
    FileSys &operator=(const FileSys &) = delete;
    virtual ~FileSys();

    // Text kinds only, while closed: the I/O buffer size in bytes.
    virtual void SetBufferSize(int size);
    // Every byte given to Write also goes to md5 (not owned; null detaches).
    virtual void AttachDigest(Md5 *md5) { digest = md5; }

    // Adds name flags for path (only ever adds). Windows long-path rules; on
    // POSIX the flags are informational and names are used as they are.
    virtual void ComputeNameFlags(const StrPtr &path);
    virtual int NameFlags() const { return nameFlags; }
    // SetPath, and a length error for a name over 260 bytes that does not get
    // the long-path flag.
    virtual void SetPathChecked(const StrPtr &path, ErrorState *e);
    // "-" names standard input (read) or standard output (other modes).
    virtual void SetPath(const StrPtr &path);
    virtual const StrBuf &Path() const { return path; }

    virtual void Open(int mode, ErrorState *e) = 0;
    virtual void Write(const char *bytes, int n, ErrorState *e) = 0;
    void Write(const StrPtr &text, ErrorState *e) { Write(text.Text(), text.Length(), e); }
    // Bytes read; 0 at end of file or on error.
    virtual int Read(char *buf, int n, ErrorState *e) = 0;
    virtual void Close(ErrorState *e) = 0;

    // FileStat* bits of the name (0 when it does not exist).
    virtual int Stat() = 0;
    // Last modification, seconds since 1970 UTC, or -1.
    virtual int64_t StatModTime() = 0;
    virtual Timestamp StatModTimePrecise();
    // Both do nothing when the file does not exist.
    virtual void TruncateTo(int64_t size, ErrorState *e) = 0;
    virtual void Truncate(ErrorState *e) = 0;
    // Removes the file. A final failure is posted only when e is given and
    // holds nothing worse than info.
    virtual void Unlink(ErrorState *e) = 0;
    // Replaces target's file by this one, with retries; on success target
    // gets this object's permission request and this one is no longer
    // delete-on-close.
    virtual void Rename(FileSys *target, ErrorState *e) = 0;
    virtual void Chmod(int perms, ErrorState *e) = 0;
    // Applies the modification time set with SetModTimeOnClose, if any.
    virtual void ApplyModTime(ErrorState *e) = 0;
    virtual void SetModTime(const Timestamp &time, ErrorState *e);
    virtual void SetModTime(int64_t seconds, ErrorState *e);
    virtual void SyncToDisk(ErrorState *e);
    // The open descriptor, or -1.
    virtual int Descriptor() const { return -1; }
    // Owner's user id, or -1.
    virtual int64_t OwnerId();
    // Size in bytes, or -1.
    virtual int64_t Size();
    virtual void Seek(int64_t offset, ErrorState *e);
    // Current offset in the file, or -1.
    virtual int64_t Tell();

    // Sets the path to a fresh temporary name in the directory of near.
    virtual void MakeLocalTemp(const StrPtr &near);
    virtual void SetDeleteOnClose() { deleteOnClose = true; }
    virtual void ClearDeleteOnClose() { deleteOnClose = false; }
    bool IsDeleteOnClose() const { return deleteOnClose; }

    // Names in the directory named by the path ("." and ".." excluded), or
    // null on error. Release with StrVarArray::Destroy.
    virtual StrVarArray *ScanDir(ErrorState *e);
    // Creates every missing directory above the file that path names.
    virtual void MkDir(const StrPtr &path, ErrorState *e);
    void MkDir(ErrorState *e) { MkDir(path, e); }
    // Removes the tree dir (symbolic links are removed, never followed).
    virtual void PurgeDir(const StrPtr &dir, ErrorState *e);
    // Removes the directory containing path, then each empty parent.
    virtual void RmDir(const StrPtr &path, ErrorState *e);
    void RmDir(ErrorState *e) { RmDir(path, e); }

    // One line without its terminator: 1 when a terminator ended it, -1 for
    // text without one (end of file, or a line longer than the buffer whose
    // rest comes next), 0 at end of file with nothing read.
    virtual int ReadLine(StrBuf &line, ErrorState *e);
    // Open, digest the content, close. MD5 in upper-case hex.
    virtual void DigestMD5(StrBuf &out, ErrorState *e);
    virtual void Digest(int kind, StrBuf &out, ErrorState *e);

    // Sets the path to a fresh temporary name in the folder the setting TEMP
    // names, else TMP, else TMPDIR from the environment, else "/tmp".
    void MakeGlobalTemp();
    // How MakeGlobalTemp reads a setting: true with a non-empty value when it
    // is set. The settings library installs a lookup through the settings
    // store (environment, settings file, registry); until then, and with null,
    // the process environment is read.
    using SettingLookup = bool (*)(const char *name, StrBuf &value);
    static void SetSettingLookup(SettingLookup lookup);
    // Takes the lock file path + ".lck": up to filesys.locktry - 1 attempts,
    // each waiting up to a second while another holder's lock is fresh; a
    // lock older than filesys.lockdelay seconds, or modified further than
    // that in the future, is removed as stale. Returns
    // the object holding it (deleting it releases the lock), or null with e
    // set ("Too many trys to get lock ...").
    FileSys *Lock(ErrorState *e);
    // Copies the content to target, which is then closed with perms.
    void Copy(FileSys *target, int perms, ErrorState *e);
    // Rewrites this file in place: a copy beside it renamed over it.
    void CopyOver(int perms, ErrorState *e);
    // True when the contents differ (or cannot be compared).
    bool Differs(FileSys *other, ErrorState *e);
    // Open, read everything into out, close.
    void ReadAll(StrBuf &out, ErrorState *e);
    // Open for writing, write text, close.
    void WriteAll(const StrPtr &text, ErrorState *e);

    int Type() const { return type; }
    int Kind() const { return type & FileKindMask; }
    int Mode() const { return openMode; }
    // Permission request applied at close and after a rename (FilePerm*).
    // 0 (read-only) until set: set it for files that must stay writable.
    void SetPerms(int p) { perms = p; }
    int Perms() const { return perms; }
    // Modification time applied at close; 0 leaves it alone.
    void SetModTimeOnClose(int64_t seconds) { modTime = seconds; }
    int64_t ModTimeOnClose() const { return modTime; }
    // Open extends the file to this size when it is not 0.
    void SetPreallocSize(int64_t size) { preallocSize = size; }
    // RmDir never removes the current directory.
    void SetKeepCwd(bool keep) { keepCwd = keep; }
    int NameCharset() const { return nameCharset; }
    void SetNameCharset(int id) { nameCharset = id; }
    int ContentCharset() const { return contentCharset; }
    void SetContentCharset(int id) { contentCharset = id; }

protected:
    explicit FileSys(int type);

    // Mode bits of a permission request for this file's type.
    int PermMode(int perms) const;
    // filesys.bufsize: the block of copies and digests, the longest line of
    // ReadLine, the text kinds' buffer.
    static int BufferSize();

    int type;
    int openMode = FileOpenRead;
    int perms = FilePermReadOnly;
    int64_t modTime = 0;
    int64_t preallocSize = 0;
    StrBuf path;
    Md5 *digest = nullptr;
    bool keepCwd = false;
    // Read by the interrupt watcher thread.
    std::atomic<bool> deleteOnClose{false};
    int nameCharset;
    int contentCharset;
    int nameFlags = 0;
    // The name came from MakeGlobalTemp/MakeLocalTemp: the first open for
    // writing must create it, never reuse what another process put there.
    bool freshTemp = false;

private:
    static void InterruptCleanup(void *context);
    void MakeTemp(const StrPtr &dir, int attempts);
};

#endif  // ORVEL_SUPPORT_FILESYS_H

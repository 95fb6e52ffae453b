// What the operating system says about the machine and the process: the
// environment, the user running the program, the host name and the current
// directory. A platform interface; one implementation file per platform.
//
// Threads: no state of its own. The environment is read without a lock, as
// the rest of the library does.
#ifndef ORVEL_SETTINGS_HOSTSYSTEM_H
#define ORVEL_SETTINGS_HOSTSYSTEM_H

#include "support/strbuf.h"

namespace hostsystem {

// The process environment's value of name; false when it is not set.
bool Environment(const StrPtr &name, StrBuf &value);

// The home directory of the user running the program, from the password
// database; false when it has none.
bool UserHome(StrBuf &out);

// The login name of the user running the program, from the password
// database; false when it has none.
bool UserName(StrBuf &out);

// The host name; false when the system cannot say.
bool HostName(StrBuf &out);

// The process's current directory; false when it cannot be had.
bool CurrentDirectory(StrBuf &out);

// True when path names something other than a regular file (a link is
// followed): a directory, a FIFO, a device or a socket. errno is then EISDIR
// for a directory and EINVAL otherwise. False when it is a regular file or
// cannot be examined.
bool IsSpecialFile(const StrPtr &path);

// Whether an open file may be trusted with settings or credentials: only
// when it belongs to the user running the program (or to the administrator)
// and no other user may write to it. Another user's file, or one that others
// can change, could redirect the client or make it trust any server.
enum FileTrust {
    FileTrusted,
    FileForeignOwner,  // owned by someone else (not the administrator)
    FileOthersWrite,   // writable by its group or by everyone
    FileUnknown,       // cannot be examined
};
FileTrust OpenFileTrust(int descriptor);

// Reads an open file from where it stands to its end into out (replacing its
// content), in as few reads as the size it expects (expected, -1: unknown)
// allows. False with errno set on a read error, or EFBIG when the file holds
// more than limit bytes; out is then wiped. When out grows, its old block is
// wiped: the bytes may be secrets.
bool ReadToEnd(int descriptor, StrBuf &out, int64_t expected, int limit);

// The path separator.
constexpr char PathSeparator = '/';

}  // namespace hostsystem

#endif  // ORVEL_SETTINGS_HOSTSYSTEM_H

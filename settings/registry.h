// The registry values of the settings store: the per-user location (read and
// written; it may hold VQPASSWD) and the machine-wide location (read only).
//
// This is a platform interface. On this platform each location is a text file
// of name=value lines; names compare without regard to ASCII letter case, the
// first line of a name wins, other lines are kept as they are:
//   per-user:     $ORVEL_USER_REGISTRY, else $XDG_CONFIG_HOME/loomvale/environment,
//                 else $HOME/.config/loomvale/environment
//   machine-wide: $ORVEL_MACHINE_REGISTRY, else /etc/loomvale/environment
// The per-user file and its directory are created on the first write, owner
// only (0600 and 0700); writing refuses a location that holds anything but a
// regular file (a FIFO, a device, a directory or a symbolic link). Writes replace the file through
// a temporary file and a rename, under an advisory lock on its directory, so a reader never sees a
// partial file and concurrent writers do not lose each other's values.
//
// Failures return false with errno set; the caller reports them.
//
// Threads: a key object belongs to one thread.
#ifndef ORVEL_SETTINGS_REGISTRY_H
#define ORVEL_SETTINGS_REGISTRY_H

#include <memory>

#include "support/strbuf.h"

enum RegistryScope {
    RegistryUser,
    RegistryMachine,
};

class RegistryKey {
public:
    virtual ~RegistryKey() = default;

    // The platform's key for scope, not yet open.
    static std::unique_ptr<RegistryKey> Create(RegistryScope scope);

    // Opens the location for reading; a missing location opens empty.
    virtual bool Open() = 0;
    // Opens the location for writing, creating it when missing.
    virtual bool OpenOrCreate() = 0;
    // The value stored under name; false when there is none.
    virtual bool Read(const StrPtr &name, StrBuf &value) = 0;
    // Stores value under name (a value or name that the location cannot hold
    // fails with EINVAL).
    virtual bool Write(const StrPtr &name, const StrPtr &value) = 0;
    // Removes name; removing a name that is not there succeeds.
    virtual bool Delete(const StrPtr &name) = 0;
    virtual void Close() = 0;

    // Where scope's values live, for messages and tests.
    static void Location(RegistryScope scope, StrBuf &out);

    // "CurrentVersion" (major.minor) and "CSDVersion" (the release text),
    // answered from the operating system instead of the machine-wide values.
    // False for other names.
    static bool SystemVersionValue(const StrPtr &name, StrBuf &value);
};

#endif  // ORVEL_SETTINGS_REGISTRY_H

// What the machine says about itself, for settings nobody configured: the home
// directory, the user's login name, the host name, the current directory, and
// from the home directory the default ticket and trust files.
//
// Each function takes the caller's settings store (a configuration file, the
// environment or the registry may override a value there) or, when given
// none, makes a short-lived store of its own. On this platform the home
// directory is HOME, else the password database; the user is USER, LOGNAME,
// else the password database; the host is gethostname.
//
// Threads: no state of its own; the store passed in belongs to the caller's
// thread.
#ifndef ORVEL_SETTINGS_HOSTIDENTITY_H
#define ORVEL_SETTINGS_HOSTIDENTITY_H

#include "support/strbuf.h"

class SettingsStore;

class HostIdentity {
public:
    // HOME through the store, else the password database's home of the user
    // running the program; one trailing separator removed (but "/" stays).
    // 1 when out is not empty.
    static int HomeDirectory(SettingsStore *store, StrBuf &out);

    // The setting's value when present (used unchanged), else the home
    // directory joined with base and ".txt"; empty without a home directory.
    // 1 when out is not empty.
    static int DefaultFile(SettingsStore *store, const char *base, const char *setting,
                           StrBuf &out);
    // VQTICKETS, else <home>/vqtickets.txt.
    static int TicketFile(SettingsStore *store, StrBuf &out);
    // VQTRUST, else <home>/vqtrust.txt.
    static int TrustFile(SettingsStore *store, StrBuf &out);

    // USER, then LOGNAME through the store, else the password database's name
    // of the user running the program. 1 on success.
    static int SystemUserName(SettingsStore *store, StrBuf &out);

    // The host name, else HOSTNAME from the process environment (read
    // directly). 1 on success.
    static int SystemHostName(StrBuf &out);

    // PWD through the store (used unchanged), else the process's current
    // directory. 1 on success.
    static int CurrentDirectory(SettingsStore *store, StrBuf &out);

    // The operating-system name the client reports to the server.
    static const char *OsName() { return "NT"; }

    // The platform's path separator.
    static char PathSeparator();
};

#endif  // ORVEL_SETTINGS_HOSTIDENTITY_H

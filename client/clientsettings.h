// The client's settings getters: every value that identifies the client to
// the server and every file or command the client needs, resolved once.
//
// Each getter returns its cached value when it has one; otherwise it asks the
// settings store, then a system value (settings/hostidentity.h), then a fixed
// default, and caches what it found. So each setting is resolved at most once
// per client object; changing the environment or the registry afterwards has
// no effect on it. Only the setters below (and ForgetCurrentDirectory) change
// the cache.
//
// The client object owns one ClientSettings and hands it its settings store
// and itself as the source of the two connection values the getters need.
//
// Threads: used by the thread that owns the client object; not locked.
#ifndef ORVEL_CLIENT_CLIENTSETTINGS_H
#define ORVEL_CLIENT_CLIENTSETTINGS_H

#include "support/strbuf.h"

class SettingsStore;

// What the getters need from the owning client's connection.
class ClientSettingsSource {
public:
    virtual ~ClientSettingsSource() = default;
    // The server's protocol level (0 before the server said).
    virtual int ServerLevel() = 0;
    // The connection's local address as text, with host-name lookup; false
    // when there is no transport or it has no address.
    virtual bool LocalAddressName(StrBuf &out) = 0;
};

class ClientSettings {
public:
    // store must outlive this object; source may be null (no connection).
    explicit ClientSettings(SettingsStore *store, ClientSettingsSource *source = nullptr);
    ClientSettings(const ClientSettings &) = delete;
    ClientSettings &operator=(const ClientSettings &) = delete;

    // Defaults that callers compare against.
    static const char DefaultServerAddress[];  // "localhost:1666"
    static const char Unset[];                 // "unset"

    const StrBuf &ServerAddress();     // VQPORT, else "localhost:1666"
    const StrBuf &UserName();          // VQUSER, system user, "nouser"; spaces -> "_"
    const StrBuf &ClientName();        // VQCLIENT, else HostName's first label
    const StrBuf &ClientPath();        // VQCLIENTPATH, else InitRoot at level 39+
    const StrBuf &HostName();          // VQHOST, system host, local address, "nohost"
    const StrBuf &CharsetName();       // VQCHARSET, else the per-server setting
    const StrBuf &Language();          // VQLANGUAGE
    const StrBuf &TicketFilePath();    // VQTICKETS, else <home>/vqtickets.txt
    const StrBuf &TrustFilePath();     // VQTRUST, else <home>/vqtrust.txt
    const StrBuf &LoginSsoCommand();   // VQLOGINSSO, else "unset"
    const StrBuf &ZeroSyncCommand();   // VQZEROSYNC, else "unset"
    const StrBuf &IgnoreFile();        // VQIGNORE, else "unset"
    const StrBuf &InitRoot();          // VQINITROOT
    const StrBuf &TempDirectory();     // TEMP, TMP, TMPDIR, else "/tmp"
    const StrBuf &CurrentDirectory();  // PWD, else the process's directory
    const StrBuf &OsName();            // "NT"
    const StrBuf &ProgramName() const { return programName; }

    // "VQ_" + address + "_CHARSET", formed by CharsetName when VQCHARSET is
    // absent; empty until then.
    const StrBuf &ServerCharsetSetting() const { return serverCharsetSetting; }

    void SetServerAddress(const StrPtr &value) { serverAddress.Set(value); }
    void SetUserName(const StrPtr &value) { userName.Set(value); }
    void SetProgramName(const StrPtr &value) { programName.Set(value); }
    // The server's character-set choice ("auto" or "none").
    void SetCharsetName(const StrPtr &value) { charsetName.Set(value); }
    // The next CurrentDirectory call resolves the directory afresh.
    void ForgetCurrentDirectory() { currentDirectory.MakeEmpty(); }

    SettingsStore *Store() const { return store; }

private:
    // The settings store's value of name into cache; false when it has none.
    bool FromStore(const char *name, StrBuf &cache);
    const StrBuf &Simple(const char *name, StrBuf &cache, const char *fallback);

    SettingsStore *store;
    ClientSettingsSource *source;

    StrBuf serverAddress;
    StrBuf userName;
    StrBuf clientName;
    StrBuf clientPath;
    StrBuf hostName;
    StrBuf charsetName;
    StrBuf language;
    StrBuf ticketFile;
    StrBuf trustFile;
    StrBuf loginSso;
    StrBuf zeroSync;
    StrBuf ignoreFile;
    StrBuf initRoot;
    StrBuf tempDirectory;
    StrBuf currentDirectory;
    StrBuf osName;
    StrBuf programName;
    StrBuf serverCharsetSetting;
};

#endif  // ORVEL_CLIENT_CLIENTSETTINGS_H

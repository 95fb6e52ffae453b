// The client's settings getters.
#include "client/clientsettings.h"

#include "settings/hostidentity.h"
#include "settings/settingsstore.h"

const char ClientSettings::DefaultServerAddress[] = "localhost:1666";
// A marker for "no value", not a command: clientMessage compares against it before running the
// zero-sync command.
const char ClientSettings::Unset[] = "unset";

ClientSettings::ClientSettings(SettingsStore *store, ClientSettingsSource *source)
    : store(store), source(source) {}

// When the store has no value the cache is left alone, so a caller can go on to its next source.
bool ClientSettings::FromStore(const char *name, StrBuf &cache) {
    const StrPtr *value = store->Get(name);
    if (!value) return false;
    cache.Set(*value);
    return true;
}

// A non-empty cache counts as resolved. An empty result is therefore looked up again at the next
// call. A stored value that is present but empty still keeps the fallback from being used.
const StrBuf &ClientSettings::Simple(const char *name, StrBuf &cache, const char *fallback) {
    if (cache.Length()) return cache;
    if (!FromStore(name, cache) && fallback) cache.Set(fallback);
    return cache;
}

const StrBuf &ClientSettings::ServerAddress() {
    return Simple("VQPORT", serverAddress, DefaultServerAddress);
}

const StrBuf &ClientSettings::UserName() {
    // The sources are tried in order and stop at the first that succeeds. A name such as "build
    // user" comes back as "build_user".
    if (!userName.Length() && !FromStore("VQUSER", userName) &&
        !HostIdentity::SystemUserName(store, userName))
        userName.Set("nouser");
    // Also applies to a name given with SetUserName.
    ReplaceChar(userName, ' ', '_');
    return userName;
}

const StrBuf &ClientSettings::ClientName() {
    if (clientName.Length() || FromStore("VQCLIENT", clientName)) return clientName;
    // Only a name derived from the host is cut at its first dot, so "build7.lab.local" becomes
    // "build7". A configured name keeps its dots.
    clientName.Set(HostName());
    for (int i = 0; i < clientName.Length(); i++) {
        if (clientName.Text()[i] == '.') {
            clientName.SetLength(i);
            break;
        }
    }
    return clientName;
}

// With no source, or a server below level 39, the result is empty.
const StrBuf &ClientSettings::ClientPath() {
    if (clientPath.Length() || FromStore("VQCLIENTPATH", clientPath)) return clientPath;
    // Left uncached: the server's level is known only once it has spoken.
    if (source && source->ServerLevel() >= 39) return InitRoot();
    return clientPath;
}

const StrBuf &ClientSettings::HostName() {
    if (hostName.Length() || FromStore("VQHOST", hostName)) return hostName;
    if (HostIdentity::SystemHostName(hostName)) return hostName;
    // A lookup that succeeds with an empty name is not accepted and falls through to "nohost".
    if (source && source->LocalAddressName(hostName) && hostName.Length()) return hostName;
    hostName.Set("nohost");
    return hostName;
}

const StrBuf &ClientSettings::CharsetName() {
    if (charsetName.Length() || FromStore("VQCHARSET", charsetName)) return charsetName;
    // Works on a copy, so the address itself keeps its '='. The default address leads to the
    // setting "VQ_localhost:1666_CHARSET".
    StrBuf address(ServerAddress());
    ReplaceChar(address, '=', '@');
    // The name is built by appending, and this point is reached again while no character set is
    // found. Without clearing, the name would grow with every call.
    serverCharsetSetting.MakeEmpty();
    serverCharsetSetting << "VQ_" << address << "_CHARSET";
    FromStore(serverCharsetSetting.Text(), charsetName);
    return charsetName;
}

const StrBuf &ClientSettings::Language() {
    return Simple("VQLANGUAGE", language, nullptr);
}

const StrBuf &ClientSettings::TicketFilePath() {
    if (!ticketFile.Length()) HostIdentity::TicketFile(store, ticketFile);
    return ticketFile;
}

const StrBuf &ClientSettings::TrustFilePath() {
    if (!trustFile.Length()) HostIdentity::TrustFile(store, trustFile);
    return trustFile;
}

const StrBuf &ClientSettings::LoginSsoCommand() {
    return Simple("VQLOGINSSO", loginSso, Unset);
}

const StrBuf &ClientSettings::ZeroSyncCommand() {
    return Simple("VQZEROSYNC", zeroSync, Unset);
}

const StrBuf &ClientSettings::IgnoreFile() {
    return Simple("VQIGNORE", ignoreFile, Unset);
}

const StrBuf &ClientSettings::InitRoot() {
    return Simple("VQINITROOT", initRoot, nullptr);
}

const StrBuf &ClientSettings::TempDirectory() {
    if (tempDirectory.Length()) return tempDirectory;
    // The first variable present ends the search, even when its value is empty.
    if (!FromStore("TEMP", tempDirectory) && !FromStore("TMP", tempDirectory) &&
        !FromStore("TMPDIR", tempDirectory))
        tempDirectory.Set("/tmp");
    return tempDirectory;
}

const StrBuf &ClientSettings::CurrentDirectory() {
    // An emptied cache, as ForgetCurrentDirectory leaves it, leads to a new lookup here.
    if (!currentDirectory.Length()) HostIdentity::CurrentDirectory(store, currentDirectory);
    return currentDirectory;
}

const StrBuf &ClientSettings::OsName() {
    if (!osName.Length()) osName.Set(HostIdentity::OsName());
    return osName;
}

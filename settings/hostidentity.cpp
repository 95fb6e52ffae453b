// Host identity and default file locations.
#include "settings/hostidentity.h"

#include <memory>

#include "settings/hostsystem.h"
#include "settings/settingsstore.h"
#include "sys/filesys.h"

namespace {

// The caller's store, or a short-lived one of our own.
class StoreFor {
public:
    // A store passed in stays the caller's; one made here dies with the wrapper, so a pointer from
    // get() must not outlive it.
    explicit StoreFor(SettingsStore *given) : store(given) {
        if (!store) {
            own = std::make_unique<SettingsStore>();
            store = own.get();
        }
    }
    SettingsStore *operator->() const { return store; }
    SettingsStore *get() const { return store; }

private:
    SettingsStore *store;
    std::unique_ptr<SettingsStore> own;
};

// A setting that is present but empty counts as found, and out is untouched when there is none.
bool FromStore(StoreFor &store, const char *name, StrBuf &out) {
    const StrPtr *value = store->Get(name);
    if (!value) return false;
    out.Set(*value);
    return true;
}

// The lookup hook receives no store, so each call makes its own; here, unlike in FromStore, an
// empty value counts as missing.
bool TempSetting(const char *name, StrBuf &out) {
    StoreFor store(nullptr);
    return FromStore(store, name, out) && out.Length() > 0;
}

// Global temporary names come from the settings, not only the environment.
[[maybe_unused]] const bool tempSettingInstalled = (FileSys::SetSettingLookup(TempSetting), true);

}  // namespace

int HostIdentity::HomeDirectory(SettingsStore *given, StrBuf &out) {
    StoreFor store(given);
    out.MakeEmpty();
    // UserHome is asked only when HOME is missing: a HOME that is set but empty ends the search
    // and the result is 0.
    if (!FromStore(store, "HOME", out) && !hostsystem::UserHome(out)) out.MakeEmpty();
    // "/" itself keeps its separator: it is the root, not a trailing one.
    if (out.Length() > 1 && out.Text()[out.Length() - 1] == hostsystem::PathSeparator)
        out.SetLength(out.Length() - 1);
    return out.Length() > 0;
}

int HostIdentity::DefaultFile(SettingsStore *given, const char *base, const char *setting,
                              StrBuf &out) {
    StoreFor store(given);
    out.MakeEmpty();
    if (FromStore(store, setting, out)) return 1;
    StrBuf home;
    // Passing the wrapper's store on keeps HomeDirectory from making a second one.
    if (!HomeDirectory(store.get(), home)) return 0;
    out.Set(home);
    // home is not empty here, so the index is valid. With '/' as separator, TicketFile gets
    // "/vqtickets.txt" from a home of "/" and "/srv/x/vqtickets.txt" from "/srv/x".
    if (out.Text()[out.Length() - 1] != hostsystem::PathSeparator) out << hostsystem::PathSeparator;
    out << base << ".txt";
    return 1;
}

int HostIdentity::TicketFile(SettingsStore *store, StrBuf &out) {
    return DefaultFile(store, "vqtickets", "VQTICKETS", out);
}

int HostIdentity::TrustFile(SettingsStore *store, StrBuf &out) {
    return DefaultFile(store, "vqtrust", "VQTRUST", out);
}

int HostIdentity::SystemUserName(SettingsStore *given, StrBuf &out) {
    StoreFor store(given);
    out.MakeEmpty();
    if (FromStore(store, "USER", out) || FromStore(store, "LOGNAME", out)) return 1;
    if (hostsystem::UserName(out)) return 1;
    out.MakeEmpty();
    return 0;
}

// Takes no store, so settings play no part; the environment's HOSTNAME is a fallback and must not
// be empty.
int HostIdentity::SystemHostName(StrBuf &out) {
    out.MakeEmpty();
    if (hostsystem::HostName(out)) return 1;
    if (hostsystem::Environment("HOSTNAME", out) && out.Length()) return 1;
    out.MakeEmpty();
    return 0;
}

int HostIdentity::CurrentDirectory(SettingsStore *given, StrBuf &out) {
    StoreFor store(given);
    out.MakeEmpty();
    // A PWD setting wins over the directory the system reports.
    if (FromStore(store, "PWD", out)) return 1;
    if (hostsystem::CurrentDirectory(out)) return 1;
    out.MakeEmpty();
    return 0;
}

char HostIdentity::PathSeparator() {
    return hostsystem::PathSeparator;
}

// The settings store.
#include "settings/settingsstore.h"

#include <errno.h>

#include <mutex>
#include <set>
#include <string>

#include "settings/hostidentity.h"
#include "settings/hostsystem.h"
#include "settings/linereader.h"
#include "settings/registry.h"
#include "support/debug.h"
#include "support/error.h"
#include "support/msgsupp.h"
#include "sys/errorlog.h"
#include "sys/filesys.h"
#include "sys/pathsys.h"

namespace {

// The settings this family of programs knows; used only to warn about a
// misspelt name after a write.
// clang-format off
const char *const KnownNames[] = {
    "VQALIASES", "VQAUDIT", "VQAUTH", "VQBROKEROPTIONS", "VQCHANGE", "VQCHARSET", "VQCLIENT",
    "VQCLIENTPATH", "VQCOLORS", "VQCOMMANDCHARSET", "VQCONFIG", "VQDEBUG", "VQDESCRIPTION",
    "VQDIFF", "VQDIFFUNICODE", "VQEDITOR", "VQENVIRO", "VQFTPCHANGE", "VQFTPDEBUG", "VQFTPLOG",
    "VQFTPOPTIONS", "VQFTPPORT", "VQFTPPREFIX", "VQFTPSYSLOG", "VQFTPTEMPLATE", "VQHOST",
    "VQIGNORE", "VQINITROOT", "VQJOURNAL", "VQLANGUAGE", "VQLOG", "VQLOGINSSO", "VQMERGE",
    "VQMERGEUNICODE", "VQNAME", "VQPAGER", "VQPASSWD", "VQPCACHE", "VQPFSIZE", "VQPOPTIONS",
    "VQPORT", "VQROOT", "VQSSLDIR", "VQTARGET", "VQTICKETS", "VQTRUST", "VQUSER", "VQWEBPORT",
    "VQWEBSERVICEFLAGS", "VQWEBVIEWER", "VQZEROSYNC",
};
// clang-format on

bool FoldedEqual(const StrPtr &a, const char *b) {
    StrPtr other(b);
    return a.Length() == other.Length() && CompareFolded(a, other) == 0;
}

bool FoldedPrefix(const StrPtr &text, const char *prefix, int n) {
    if (text.Length() < n) return false;
    return FoldedEqual(StrPtr(text.Text(), n), prefix);
}

bool FoldedSuffix(const StrPtr &text, const char *suffix, int n) {
    if (text.Length() < n) return false;
    return FoldedEqual(StrPtr(text.End() - n, n), suffix);
}

bool IsPassword(const StrPtr &name) {
    return FoldedEqual(name, "VQPASSWD");
}

// The position of the first "=" in text, or -1.
int FindEquals(const StrPtr &text) {
    for (int i = 0; i < text.Length(); i++) {
        if (text[i] == '=') return i;
    }
    return -1;
}

bool Contains(const StrPtr &text, const char *pattern, int n) {
    for (int i = 0; i + n <= text.Length(); i++) {
        if (StrPtr(text.Text() + i, n) == StrPtr(pattern, n)) return true;
    }
    return false;
}

void AppendLine(StrBuf &out, const StrPtr &name, const StrPtr &value) {
    out << name << "=" << value << "\n";
}

}  // namespace

SettingsEntry::~SettingsEntry() {
    value.Wipe();
}

SettingsStore::SettingsStore()
    : configFiles(std::make_unique<StrVarArray>()), skippedFiles(std::make_unique<StrVarArray>()) {}

SettingsStore::~SettingsStore() {
    pendingText.Wipe();
}

bool SettingsStore::IsKnownSettingName(const StrPtr &name) {
    for (const char *known : KnownNames) {
        if (FoldedEqual(name, known)) return true;
    }
    // The per-server character set: "VQ_" address "_CHARSET".
    return name.Length() >= 11 && FoldedPrefix(name, "VQ_", 3) && FoldedSuffix(name, "_CHARSET", 8);
}

void SettingsStore::Skip(const StrPtr &path, const ErrorState &warning) {
    for (int i = 0; i < skippedFiles->Count(); ++i)
        if (*skippedFiles->Get(i) == path) return;
    skippedFiles->AddNew()->Set(path);
    // Stores are made and reloaded often; a person needs to read of each
    // file once.
    static std::mutex lock;
    static std::set<std::string> reported;
    std::string key(path.Text(), static_cast<size_t>(path.Length()));
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!reported.insert(key).second) return;
    }
    LibraryLog.Report(&warning);
}

void SettingsStore::Drop() {
    ClearEntries();
    loaded = false;
}

void SettingsStore::ClearEntries() {
    index.clear();
    indexed = 0;
    entries.clear();
    pending.clear();
    pendingCount = 0;
    pendingText.Wipe();  // the lines may hold a password
    pendingFiles.clear();
    // A new round reads the registry values afresh.
    userValues.reset();
    machineValues.reset();
}

uint64_t SettingsStore::IndexKey(const StrPtr &name) {
    // Names that compare equal under any case mode hash alike: ASCII letters
    // folded, and (as in the comparisons) nothing after a zero byte. FNV-1a.
    uint64_t hash = 14695981039346656037ull;
    for (int i = 0; i < name.Length() && name[i]; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
        hash = (hash ^ c) * 1099511628211ull;
    }
    // The tables use the low bits, which FNV mixes poorly: fold the high
    // ones in.
    hash ^= hash >> 32;
    hash *= 0xd6e8feb86659fd93ull;
    hash ^= hash >> 32;
    return hash;
}

void SettingsStore::ForgetAll() {
    Drop();
}

void SettingsStore::SetCharset(int number) {
    // The environment and the files are bytes here: there are no wide forms
    // to switch to, but every value is still read again.
    charset = number;
    Drop();
}

void SettingsStore::SetSettingsFile(const StrPtr &name) {
    fileOverride.Set(name);
}

int SettingsStore::HomeDirectory(StrBuf &out) {
    return HostIdentity::HomeDirectory(this, out);
}

SettingsEntry *SettingsStore::Find(const StrPtr &name) {
    return Find(name, IndexKey(name));
}

SettingsEntry *SettingsStore::Find(const StrPtr &name, uint64_t hash) {
    if (index.empty()) return nullptr;
    size_t mask = index.size() - 1;
    for (size_t i = hash & mask; index[i].entry; i = (i + 1) & mask) {
        if (index[i].hash == hash && CompareText(index[i].entry->name, name) == 0)
            return index[i].entry;
    }
    return nullptr;
}

void SettingsStore::AddToIndex(SettingsEntry *entry, uint64_t hash) {
    if (2 * (indexed + 1) > index.size()) {
        std::vector<Slot> old;
        old.swap(index);
        index.assign(old.empty() ? 64 : 2 * old.size(), Slot{0, nullptr});
        indexed = 0;
        for (const Slot &slot : old)
            if (slot.entry) AddToIndex(slot.entry, slot.hash);
    }
    size_t mask = index.size() - 1;
    size_t i = hash & mask;
    while (index[i].entry) i = (i + 1) & mask;
    index[i] = Slot{hash, entry};
    ++indexed;
}

const SettingsStore::Pending *SettingsStore::FindPending(const StrPtr &name, uint64_t hash,
                                                         int kind) const {
    if (pending.empty()) return nullptr;
    size_t mask = pending.size() - 1;
    for (size_t i = hash & mask; pending[i].kind; i = (i + 1) & mask) {
        const Pending &p = pending[i];
        if (p.hash == hash && p.kind == kind &&
            CompareText(StrPtr(pendingText.Text() + p.name, static_cast<int>(p.nameLength)),
                        name) == 0)
            return &p;
    }
    return nullptr;
}

void SettingsStore::AddPending(const StrPtr &name, uint64_t hash, const StrPtr &value, int kind,
                               int file) {
    // The first line of a name wins within its kind.
    if (FindPending(name, hash, kind)) return;
    if (2 * (pendingCount + 1) > pending.size()) {
        std::vector<Pending> old;
        old.swap(pending);
        pending.assign(old.empty() ? 64 : 2 * old.size(), Pending{});
        size_t mask = pending.size() - 1;
        for (const Pending &p : old) {
            if (!p.kind) continue;
            size_t i = p.hash & mask;
            while (pending[i].kind) i = (i + 1) & mask;
            pending[i] = p;
        }
    }
    Pending p;
    p.hash = hash;
    p.name = static_cast<uint32_t>(pendingText.Length());
    p.nameLength = static_cast<uint32_t>(name.Length());
    pendingText.Add(name);
    p.value = static_cast<uint32_t>(pendingText.Length());
    p.valueLength = static_cast<uint32_t>(value.Length());
    pendingText.Add(value);
    p.kind = kind;
    p.file = file;
    size_t mask = pending.size() - 1;
    size_t i = hash & mask;
    while (pending[i].kind) i = (i + 1) & mask;
    pending[i] = p;
    ++pendingCount;
}

void SettingsStore::ApplyPending(SettingsEntry *entry, uint64_t hash) {
    // Reading applied the settings file, then the configuration files; a
    // configuration file's line replaces anything, a settings file's line
    // anything weaker than itself (the environment is stronger).
    const Pending *config = FindPending(entry->name, hash, SettingFromConfig);
    const Pending *file = config ? nullptr : FindPending(entry->name, hash, SettingFromFile);
    const Pending *use = config ? config : (file && entry->kind > SettingFromFile ? file : nullptr);
    if (!use) return;
    StrPtr value(pendingText.Text() + use->value, static_cast<int>(use->valueLength));
    const std::pair<StrBuf, StrBuf> &from = pendingFiles[static_cast<size_t>(use->file)];
    if (use->kind == SettingFromConfig)
        ReplaceAll(entry->value, value, "$configdir", from.second);
    else
        entry->value.Set(value);
    entry->kind = use->kind;
    entry->sourceFile.Set(from.first);
    entry->resolved = 0;
}

void SettingsStore::Load() {
    loaded = true;
    ClearEntries();
    StrBuf path;
    if (SettingsFilePath(path)) ReadFile(path, SettingFromFile);
    if (haveConfigDirectory) WalkConfig();
}

bool SettingsStore::SettingsFilePath(StrBuf &path) {
    if (fileOverride.Length()) {
        path.Set(fileOverride);
        return true;
    }
    const StrPtr *named = Get("VQENVIRO");
    if (!named) return false;
    path.Set(*named);
    return true;
}

const StrPtr *SettingsStore::Get(const StrPtr &name) {
    SettingsEntry *entry = Lookup(name);
    return entry->value.Length() ? &entry->value : nullptr;
}

int SettingsStore::FromRegistry(const StrPtr &name) {
    int kind = Lookup(name)->kind;
    return kind == SettingFromService || kind == SettingFromUser || kind == SettingFromMachine;
}

SettingsEntry *SettingsStore::Lookup(const StrPtr &name) {
    if (!loaded) Load();
    SettingsEntry *entry = Find(name);
    bool made = false;
    if (!entry) {
        entries.emplace_back();
        entry = &entries.back();
        entry->name.Set(name);
        AddToIndex(entry, IndexKey(name));
        made = true;
    }
    if (entry->kind == SettingNotLooked) {
        entry->kind = SettingUnset;
        Resolve(entry);
        if (made) ApplyPending(entry, IndexKey(name));
        if (entry->kind == SettingUnset) return entry;
    }
    if (entry->resolved) return entry;
    entry->resolved = 1;
    // HOME itself is where "$home" comes from.
    if (entry->name != StrPtr("HOME") && entry->name != StrPtr("USERPROFILE") &&
        Contains(entry->value, "$home", 5)) {
        StrBuf home;
        HomeDirectory(home);
        ReplaceAll(entry->value, entry->value, "$home", home);
    }
    return entry;
}

void SettingsStore::Resolve(SettingsEntry *entry) {
    // An empty environment variable counts as unset, as it cannot exist on
    // systems where setting a variable empty removes it.
    if (hostsystem::Environment(entry->name, entry->value) && entry->value.Length()) {
        entry->kind = SettingFromEnvironment;
        return;
    }
    entry->value.MakeEmpty();
    // Each location is read once per round, not once per name.
    if (!userValues) {
        userValues = RegistryKey::Create(RegistryUser);
        userReadable = userValues->Open();
    }
    if (userReadable && userValues->Read(entry->name, entry->value)) {
        entry->kind = SettingFromUser;
        return;
    }
    if (RegistryKey::SystemVersionValue(entry->name, entry->value)) {
        entry->kind = SettingFromMachine;
        return;
    }
    if (!machineValues) {
        machineValues = RegistryKey::Create(RegistryMachine);
        machineReadable = machineValues->Open();
    }
    if (machineReadable && machineValues->Read(entry->name, entry->value)) {
        entry->kind = SettingFromMachine;
        return;
    }
    entry->value.MakeEmpty();
}

bool SettingsStore::ReadFile(const StrPtr &path, int kind, const StrPtr &configDir) {
    LineReader in;
    ErrorState e;
    if (!in.Open(path, &e)) return false;
    // A file another user planted (a configuration file in a shared parent
    // such as /tmp) or may change could point us at another server, switch
    // traces on or set tunables.
    if (!CheckTrust(in, path, false, &e)) {
        Skip(path, e);
        return false;
    }
    if (kind == SettingFromConfig) {
        configFile.Set(path);
        configFiles->AddNew()->Set(path);
    }
    int file = static_cast<int>(pendingFiles.size());
    pendingFiles.emplace_back(StrBuf(path), StrBuf(configDir));
    // Deferred lines take at most the file's bytes: room for them at once
    // (a growing buffer would copy them, and leave copies behind).
    int64_t size = in.Size();
    if (size > 0 && size < (1 << 30))
        pendingText.TryReserve(static_cast<unsigned>(pendingText.Length() + size + 1));
    StrBuf line;
    while (in.Next(line, &e)) {
        StripTrailingSpaces(line);
        int eq = FindEquals(line);
        if (eq < 0) continue;
        debug::setFromText(line);
        StrPtr name(line.Text(), eq);
        StrPtr value(line.Text() + eq + 1, line.Length() - eq - 1);
        // A name nobody has asked for waits for its first lookup; one that
        // has an entry competes now.
        uint64_t hash = IndexKey(name);
        if (!Find(name, hash)) {
            AddPending(name, hash, value, kind, file);
            continue;
        }
        SettingsEntry *entry = Lookup(name);
        if (entry->kind > kind || (entry->kind == kind && entry->sourceFile.IsEmpty())) {
            if (kind == SettingFromConfig)
                ReplaceAll(entry->value, value, "$configdir", configDir);
            else
                entry->value.Set(value);
            entry->kind = kind;
            entry->sourceFile.Set(path);
            entry->resolved = 0;
        }
    }
    line.Wipe();
    return true;
}

void SettingsStore::LoadConfigFrom(const StrPtr &directory) {
    if (!Get("VQCONFIG")) return;
    configDirectory.Set(directory);
    haveConfigDirectory = true;
    Drop();
    Load();
}

void SettingsStore::WalkConfig() {
    configFile.MakeEmpty();
    configFiles->Clear();
    const StrPtr *named = Get("VQCONFIG");
    if (!named) return;
    StrBuf name(*named);
    std::unique_ptr<PathSys> dir(PathSys::Create());
    std::unique_ptr<PathSys> candidate(PathSys::Create());
    std::unique_ptr<PathSys> holder(PathSys::Create());
    StrBuf previous;
    dir->Set(configDirectory);
    for (;;) {
        candidate->SetFromLocal(*dir, name);
        // An absolute name is the same file from every directory.
        if (*candidate == previous) break;
        // "$configdir" is where the file is, which a name with a directory
        // part (or an absolute one) puts elsewhere than dir.
        holder->Set(*candidate);
        holder->ToParent(nullptr);
        ReadFile(*candidate, SettingFromConfig, *holder);
        previous.Set(*candidate);
        if (!dir->ToParent(nullptr)) break;
    }
}

void SettingsStore::Set(const StrPtr &name, const char *value, ErrorState *e) {
    StrPtr given(value);
    ErrorState local;
    SetValue(name, value ? &given : nullptr, &local);
    ReportRewrite(local, e);
}

void SettingsStore::Set(const StrPtr &name, const StrPtr &value, ErrorState *e) {
    ErrorState local;
    SetValue(name, &value, &local);
    ReportRewrite(local, e);
}

void SettingsStore::WarnIfEnvironmentHides(const StrPtr &name, ErrorState *e) {
    StrBuf ignored;
    if (hostsystem::Environment(name, ignored) && ignored.Length())
        e->Post(MsgSupp::EnvHidesRegistry).Bind(name);
    ignored.Wipe();
}

void SettingsStore::SetValue(const StrPtr &name, const StrPtr *value, ErrorState *e) {
    if (!loaded) Load();
    StrPtr text = value ? *value : StrPtr();

    // The password never goes to a settings file: the per-user registry
    // values are owner-only.
    StrBuf path;
    if (!IsPassword(name) && SettingsFilePath(path)) {
        // One line per setting: a line break would plant further settings
        // (or tunables) in the file, an "=" in the name would move the value.
        if (name.IsEmpty() || BreaksLine(name) || FindEquals(name) >= 0 || BreaksLine(text)) {
            errno = EINVAL;
            e->PostSystemError("write", path);
            return;
        }
        bool written = WriteSettingsFile(path, name, text, e);
        if (written && !e->IsSerious()) {
            SettingsEntry *entry = Lookup(name);
            if (entry->kind > SettingFromEnvironment) {
                if (text.Length()) {
                    entry->value.Set(text);
                    entry->kind = SettingFromFile;
                    entry->sourceFile.Set(path);
                    entry->resolved = 0;
                } else {
                    // Removed from the file: what the registry holds, if
                    // anything, shows through again.
                    entry->value.MakeEmpty();
                    entry->sourceFile.MakeEmpty();
                    entry->kind = SettingNotLooked;
                    entry->resolved = 0;
                }
            }
        }
        if (value && !e->IsSerious()) WarnIfEnvironmentHides(name, e);
        if (written || e->IsSerious()) return;
    }

    WriteRegistry(name, text, e);
    if (e->IsSerious()) return;

    if (value) WarnIfEnvironmentHides(name, e);

    if (SettingsEntry *entry = Find(name)) {
        if (entry->kind > SettingFromFile) {
            entry->kind = SettingNotLooked;
            entry->resolved = 0;
        }
    }

    if (name.Length() >= 2 && (name[0] == 'V' || name[0] == 'v') && name[1] == 'Q' &&
        !IsKnownSettingName(name))
        e->Post(MsgSupp::UnknownSetting).Bind(name);
}

void SettingsStore::WriteRegistry(const StrPtr &name, const StrPtr &value, ErrorState *e) {
    // Lookups after a write read the location afresh.
    userValues.reset();
    std::unique_ptr<RegistryKey> key = RegistryKey::Create(RegistryUser);
    if (!key->OpenOrCreate()) {
        e->PostSystemError("registry", "create key");
        return;
    }
    if (value.Length()) {
        if (!key->Write(name, value)) e->PostSystemError("registry", "set key");
    } else {
        if (!key->Delete(name)) e->PostSystemError("registry", "delete key");
    }
    key->Close();
}

bool SettingsStore::WriteSettingsFile(const StrPtr &path, const StrPtr &name, const StrPtr &value,
                                      ErrorState *e) {
    std::unique_ptr<FileSys> target(FileSys::Create(FileTypeTextLFOrCRLF));
    target->SetPath(path);
    StrBuf content;
    bool matched = false;
    LineReader in;
    ErrorState opening;
    bool opened = in.Open(path, &opening);
    // Another user's lines must not end up in a file of ours.
    if (opened && !CheckTrust(in, path, true, e)) return false;
    if (!opened) {
        // A file that exists but cannot be read is not replaced by one line.
        if (target->Stat() & FileStatExists) {
            *e = opening;
            return false;
        }
        if (!value.Length()) return false;
        AppendLine(content, name, value);
    } else {
        StrBuf line;
        while (in.Next(line, e)) {
            if (!matched && line.Length() && line.Text()[0] != '#') {
                int eq = FindEquals(line);
                if (eq >= 0 && CompareText(StrPtr(line.Text(), eq), name) == 0) {
                    matched = true;
                    if (value.Length()) AppendLine(content, name, value);
                    continue;
                }
            }
            content << line << "\n";
        }
        line.Wipe();
        in.Close();
        if (e->IsSerious()) return false;
        if (!matched) {
            if (!value.Length()) return false;
            AppendLine(content, name, value);
        }
    }

    ReplaceFile(target.get(), content, e);
    content.Wipe();
    return true;
}

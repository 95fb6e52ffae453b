// The settings store.
#include "settings/settingsstore.h"

#include <errno.h>
#include <string.h>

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

// Past this a file is no settings file: a million lines of settings take a
// twentieth of it, and a file of only short lines costs eight times its size
// in line records.
constexpr int MaxSettingsFile = 64 << 20;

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
    ClearEntries();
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
    for (SourceFile &file : files) file.text.Wipe();  // the lines may hold a password
    files.clear();
    lines.clear();
    lineIndex.clear();
    linesIndexed = 0;
    lineSlotsUsed = 0;
    // A new round reads the registry values afresh.
    userValues.reset();
    machineValues.reset();
}

uint64_t SettingsStore::IndexKey(const StrPtr &name) {
    // Names that compare equal under any case mode hash alike: every byte
    // is taken with its 0x20 bit set, which folds ASCII letters (and a few
    // other pairs, which the comparison then tells apart), and nothing after
    // a zero byte counts. Eight bytes at a time: every line of every file
    // read is hashed.
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const uint64_t fold = 0x2020202020202020ull, mul = 0x9e3779b97f4a7c15ull;
    const char *p = name.Text();
    size_t n = name.Length() > 0 ? static_cast<size_t>(name.Length()) : 0;
    uint64_t hash = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        memcpy(&word, p + i, 8);
        if ((word - ones) & ~word & highs) break;  // a zero byte in it
        hash = (hash ^ (word | fold)) * mul;
        hash ^= hash >> 29;
    }
    // The rest, up to a zero byte: fewer than eight bytes, as a word with a
    // zero byte in it stops the loop above.
    uint64_t word = 0;
    for (size_t shift = 0; i < n && p[i]; ++i, shift += 8)
        word |= static_cast<uint64_t>(static_cast<unsigned char>(p[i]) | 0x20) << shift;
    hash = (hash ^ word ^ (static_cast<uint64_t>(i) << 56)) * mul;
    // The tables use the low bits: fold the high ones in.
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

namespace {

uint32_t LineTag(uint32_t hash, int kind) {
    return (hash & ~7u) | static_cast<uint32_t>(kind);
}

// Where a name's lines of one kind start probing: the kinds apart, so that
// a name in both kinds of file does not make one chain.
size_t LineStart(uint32_t hash, int kind) {
    return static_cast<size_t>(hash + static_cast<uint32_t>(kind) * 0x9e3779b9u);
}

}  // namespace

const SettingsStore::SourceFile &SettingsStore::FileOf(size_t line) const {
    // Few files: the last one that starts at or before the line.
    size_t file = files.size() - 1;
    while (files[file].firstLine > line) --file;
    return files[file];
}

StrPtr SettingsStore::LineName(const Line &line) const {
    return StrPtr(FileOf(static_cast<size_t>(&line - lines.data())).text.Text() + line.name,
                  static_cast<int>(line.nameLength));
}

void SettingsStore::IndexLines() {
    if (linesIndexed == lines.size()) return;
    size_t needed = lineSlotsUsed + (lines.size() - linesIndexed);
    if (2 * needed > lineIndex.size()) {
        // Sized once for all the lines at hand; the slots move over without
        // looking at a name again.
        size_t size = 64;
        while (size < 2 * needed) size *= 2;
        std::vector<LineSlot> old(size, LineSlot{0, 0});
        old.swap(lineIndex);
        size_t mask = lineIndex.size() - 1;
        for (const LineSlot &slot : old) {
            if (!slot.line) continue;
            const Line &line = lines[slot.line - 1];
            size_t i = LineStart(line.hash, static_cast<int>(slot.tag & 7u)) & mask;
            while (lineIndex[i].line) i = (i + 1) & mask;
            lineIndex[i] = slot;
        }
    }
    size_t mask = lineIndex.size() - 1;
    for (; linesIndexed < lines.size(); ++linesIndexed) {
        const Line &line = lines[linesIndexed];
        int kind = FileOf(linesIndexed).kind;
        uint32_t tag = LineTag(line.hash, kind);
        size_t i = LineStart(line.hash, kind) & mask;
        bool repeated = false;
        for (; lineIndex[i].line; i = (i + 1) & mask) {
            const LineSlot &slot = lineIndex[i];
            if (slot.tag == tag && lines[slot.line - 1].hash == line.hash &&
                CompareText(LineName(lines[slot.line - 1]), LineName(line)) == 0) {
                repeated = true;  // the first line of a name wins within its kind
                break;
            }
        }
        if (repeated) continue;
        lineIndex[i] = LineSlot{tag, static_cast<uint32_t>(linesIndexed + 1)};
        ++lineSlotsUsed;
    }
}

const SettingsStore::Line *SettingsStore::FindLine(const StrPtr &name, uint64_t key, int kind) {
    IndexLines();
    uint32_t hash = static_cast<uint32_t>(key);
    if (lineIndex.empty()) return nullptr;
    uint32_t tag = LineTag(hash, kind);
    size_t mask = lineIndex.size() - 1;
    for (size_t i = LineStart(hash, kind) & mask; lineIndex[i].line; i = (i + 1) & mask) {
        const LineSlot &slot = lineIndex[i];
        if (slot.tag != tag) continue;
        const Line &line = lines[slot.line - 1];
        if (line.hash == hash && CompareText(LineName(line), name) == 0) return &line;
    }
    return nullptr;
}

void SettingsStore::ApplyLines(SettingsEntry *entry, uint64_t hash) {
    // Reading applied the settings file, then the configuration files; a
    // configuration file's line replaces anything, a settings file's line
    // anything weaker than itself (the environment is stronger).
    const Line *config = FindLine(entry->name, hash, SettingFromConfig);
    const Line *file = config ? nullptr : FindLine(entry->name, hash, SettingFromFile);
    const Line *use = config ? config : (file && entry->kind > SettingFromFile ? file : nullptr);
    if (!use) return;
    const SourceFile &from = FileOf(static_cast<size_t>(use - lines.data()));
    StrPtr value(from.text.Text() + use->name + use->nameLength + 1,
                 static_cast<int>(use->valueLength));
    if (from.kind == SettingFromConfig)
        ReplaceAll(entry->value, value, "$configdir", from.configDir);
    else
        entry->value.Set(value);
    entry->kind = from.kind;
    entry->sourceFile.Set(from.path);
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
    uint64_t key = IndexKey(name);
    SettingsEntry *entry = Find(name, key);
    bool made = false;
    if (!entry) {
        entries.emplace_back();
        entry = &entries.back();
        entry->name.Set(name);
        AddToIndex(entry, key);
        made = true;
    }
    if (entry->kind == SettingNotLooked) {
        entry->kind = SettingUnset;
        Resolve(entry);
        if (made) ApplyLines(entry, key);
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
    // The whole file in one buffer, its lines found in one pass over it.
    // The file's own block keeps the lines nobody has asked for yet.
    StrBuf text;
    if (!in.ReadAll(text, MaxSettingsFile, &e)) {
        LibraryLog.Report(&e);
        return false;
    }
    in.Close();
    files.push_back(
        SourceFile{StrBuf(path), StrBuf(configDir), std::move(text), kind, lines.size()});
    // Room for the lines at once, as a guess from the size (untouched room
    // costs no memory): growing would copy them all.
    lines.reserve(lines.size() + static_cast<size_t>(files.back().text.Length()) / 8 + 16);
    const char *base = files.back().text.Text();
    const char *end = base + files.back().text.Length();
    for (const char *p = base; p < end;) {
        const char *newline = static_cast<const char *>(memchr(p, '\n', end - p));
        const char *stop = newline ? newline : end;
        const char *next = newline ? newline + 1 : end;
        // A line ends at a line feed, or a carriage return and a line feed,
        // or the end of the file (a carriage return there is dropped too);
        // trailing spaces are not part of the value.
        if (stop > p && stop[-1] == '\r') --stop;
        while (stop > p && stop[-1] == ' ') --stop;
        const char *equals = static_cast<const char *>(memchr(p, '=', stop - p));
        if (!equals) {
            p = next;
            continue;
        }
        StrPtr line(p, static_cast<int>(stop - p));
        int eq = static_cast<int>(equals - p);
        debug::setFromSettingLine(line, eq);
        StrPtr name(p, eq);
        StrPtr value(equals + 1, static_cast<int>(stop - equals - 1));
        // A name nobody has asked for waits for its first lookup; one that
        // has an entry competes now.
        uint64_t hash = IndexKey(name);
        if (!indexed || !Find(name, hash)) {
            lines.push_back(Line{static_cast<uint32_t>(hash), static_cast<uint32_t>(p - base),
                                 static_cast<uint32_t>(eq), static_cast<uint32_t>(value.Length())});
            p = next;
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
        p = next;
    }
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

// The settings store: what value a named setting has, for the whole client
// library.
//
// A value comes from one of six places, merged by a fixed precedence: a
// configuration file found by walking up from a directory (its file name is
// the setting VQCONFIG), the process environment, the per-user settings file
// (VQENVIRO, or the name the caller sets), the per-user registry values and
// the machine-wide registry values (settings/registry.h). A file line replaces
// a value of a weaker source; a value that came from a file is never looked up
// in the environment or the registry again. Values are resolved lazily, one
// name at a time, and then cached until ForgetAll, SetCharset or a reload.
//
// Writes go to the settings file when there is one, otherwise to the per-user
// registry values; VQPASSWD always goes to the per-user registry values, which
// on this platform are a file only its owner can read.
//
// Every line of the files the store reads is also offered to the table of
// debug levels and tunables, so "rpc=3" or "net.maxwait=60" in a settings file
// take effect.
//
// A configuration or settings file is read only when it belongs to the user
// (or the administrator) and no other user may write to it; any other is
// skipped, with a warning naming it and the fix through the library's error
// log (once per file and process), and writes refuse to rewrite it.
//
// Threads: a store belongs to the thread of its owner and is not locked.
#ifndef ORVEL_SETTINGS_SETTINGSSTORE_H
#define ORVEL_SETTINGS_SETTINGSSTORE_H

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "support/strbuf.h"
#include "support/vararray.h"

class ErrorState;
class RegistryKey;

// Where a value came from. Where kinds are compared, the smaller one wins.
enum SettingKind : int {
    SettingFromConfig = 1,       // a configuration file (VQCONFIG)
    SettingFromService = 2,      // a system service's parameters (never here)
    SettingFromEnvironment = 3,  // the process environment
    SettingFromFile = 4,         // the per-user settings file (VQENVIRO)
    SettingFromUser = 5,         // the per-user registry values
    SettingFromMachine = 6,      // the machine-wide registry values
    SettingUnset = 7,            // looked up everywhere, found nowhere
    SettingNotLooked = 8,        // not looked up yet
};

struct SettingsEntry {
    SettingsEntry() = default;
    SettingsEntry(const SettingsEntry &) = delete;
    SettingsEntry &operator=(const SettingsEntry &) = delete;
    ~SettingsEntry();  // wipes the value: it may be a password

    StrBuf name;
    StrBuf value;
    int kind = SettingNotLooked;
    StrBuf sourceFile;  // the file it came from, for kinds 1 and 4
    int resolved = 0;
};

class SettingsStore {
public:
    SettingsStore();
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    // The value of Lookup(name), or null when it is empty. The pointer stays
    // valid until the store forgets its entries.
    const StrPtr *Get(const StrPtr &name);

    // Resolves name (once) and returns its entry; never null. Names compare
    // with CompareText.
    SettingsEntry *Lookup(const StrPtr &name);

    // 1 when the value came from a service or either registry location.
    int FromRegistry(const StrPtr &name);

    // Writes name = value to the settings file, or (for VQPASSWD, or without a
    // settings file) to the per-user registry values. A null or empty
    // value removes the setting. Posts file and registry errors, the
    // hidden-by-environment warning and the unrecognized-name warning; a
    // warning already in e does not stop the write.
    void Set(const StrPtr &name, const char *value, ErrorState *e);
    void Set(const StrPtr &name, const StrPtr &value, ErrorState *e);

    // Re-reads everything with the configuration files that apply to
    // directory: VQCONFIG looked for in directory and each of its parents,
    // the nearest file winning name by name. Nothing changes without VQCONFIG.
    void LoadConfigFrom(const StrPtr &directory);

    // Names the settings file in place of VQENVIRO (empty: none). The caller
    // then calls ForgetAll.
    void SetSettingsFile(const StrPtr &name);
    const StrBuf &SettingsFileOverride() const { return fileOverride; }

    // Drops every entry; the next lookup loads afresh.
    void ForgetAll();

    // Records the character set and drops every entry.
    void SetCharset(int number);
    int Charset() const { return charset; }

    // The home directory (settings/hostidentity.h); 1 when not empty.
    int HomeDirectory(StrBuf &out);

    // The configuration file being read or read last, and every configuration
    // file read by the last directory walk, nearest first.
    const StrBuf &ConfigFile() const { return configFile; }
    const StrVarArray &ConfigFiles() const { return *configFiles; }
    // Configuration and settings files this store skipped because another
    // user owns them or may change them.
    const StrVarArray &SkippedFiles() const { return *skippedFiles; }

    // True when name begins with "VQ" and is one of the settings this family of
    // programs knows, or has the form "VQ_..._CHARSET".
    static bool IsKnownSettingName(const StrPtr &name);

private:
    void Load();
    void Drop();
    // Drops the entries and the registry values read this round.
    void ClearEntries();
    static uint64_t IndexKey(const StrPtr &name);
    SettingsEntry *Find(const StrPtr &name);
    SettingsEntry *Find(const StrPtr &name, uint64_t hash);
    void Resolve(SettingsEntry *entry);
    // The settings file to read and write: the override, else VQENVIRO.
    bool SettingsFilePath(StrBuf &path);
    // Applies every line of path as a value of kind; false when the file
    // cannot be opened. configDir replaces "$configdir" in configuration files.
    bool ReadFile(const StrPtr &path, int kind, const StrPtr &configDir = StrPtr());
    // Reads VQCONFIG in configDirectory and each of its parents.
    void WalkConfig();
    // Rewrites the settings file; true when a line for name was written or
    // dropped (errors in e).
    bool WriteSettingsFile(const StrPtr &path, const StrPtr &name, const StrPtr &value,
                           ErrorState *e);
    void WriteRegistry(const StrPtr &name, const StrPtr &value, ErrorState *e);
    // Records a skipped file and reports why.
    void Skip(const StrPtr &path, const ErrorState &warning);
    void WarnIfEnvironmentHides(const StrPtr &name, ErrorState *e);
    void SetValue(const StrPtr &name, const StrPtr *value, ErrorState *e);

    bool loaded = false;
    // In creation order; a deque keeps them in place as it grows and
    // allocates them in blocks.
    std::deque<SettingsEntry> entries;
    // The entries by a hash of the folded name (open addressing, linear
    // probing, at most half full), so a file of many names loads in linear
    // time; CompareText picks among names that hash alike.
    struct Slot {
        uint64_t hash;
        SettingsEntry *entry;  // null: free
    };
    std::vector<Slot> index;
    size_t indexed = 0;
    void AddToIndex(SettingsEntry *entry, uint64_t hash);

    // The files read this round, whole, and those of their lines whose
    // names nobody had asked for when they were read. An entry is made from
    // them when its name is first looked up, with the outcome reading would
    // have had, so loading a file of many names costs little per line.
    struct SourceFile {
        StrBuf path;
        StrBuf configDir;  // what "$configdir" stands for in its lines
        StrBuf text;       // wiped when dropped: a line may hold a password
        int kind;
        size_t firstLine;  // its lines follow those of the files before it
    };
    std::vector<SourceFile> files;
    struct Line {
        uint32_t hash;  // the low half of the name's IndexKey
        uint32_t name;  // offset into its file's text; "=" and the value follow
        uint32_t nameLength;
        uint32_t valueLength;
    };
    std::vector<Line> lines;
    const SourceFile &FileOf(size_t line) const;
    // The first line of each name per kind (open addressing, linear probing,
    // at most half full). Lines join it when a lookup first needs it, so a
    // load that nobody looks into builds nothing.
    struct LineSlot {
        uint32_t tag;   // the line's hash with its kind in the low three bits
        uint32_t line;  // index into lines plus one; 0: free
    };
    std::vector<LineSlot> lineIndex;
    size_t linesIndexed = 0;  // lines[0, linesIndexed) have been through it
    size_t lineSlotsUsed = 0;
    void IndexLines();
    StrPtr LineName(const Line &line) const;
    const Line *FindLine(const StrPtr &name, uint64_t hash, int kind);
    // Gives a new entry the value its file lines make it.
    void ApplyLines(SettingsEntry *entry, uint64_t hash);
    // The registry locations as read this round (null until needed).
    std::unique_ptr<RegistryKey> userValues;
    std::unique_ptr<RegistryKey> machineValues;
    bool userReadable = false;
    bool machineReadable = false;
    StrBuf configFile;
    std::unique_ptr<StrVarArray> configFiles;
    std::unique_ptr<StrVarArray> skippedFiles;
    // The directory of the last LoadConfigFrom; every reload walks it again,
    // so forgetting the entries does not lose the configuration files.
    StrBuf configDirectory;
    bool haveConfigDirectory = false;
    StrBuf fileOverride;
    int charset = 0;
};

#endif  // ORVEL_SETTINGS_SETTINGSSTORE_H

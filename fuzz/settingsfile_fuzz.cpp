// Arbitrary settings files, setting lists and writes: a settings file read by
// the store (its lines also reach the tunables), a "NAME=VALUE,..." list for
// the tunables table, and one Set into the file. A value that Set reports as
// written must be what a fresh store reads back.
//
// Input: file content, zero byte, tunables list, zero byte, name, zero byte,
// value.
#include <stdlib.h>
#include <strings.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzzinput.h"
#include "settings/settingsstore.h"
#include "support/debug.h"
#include "support/error.h"

extern char **environ;

namespace {

// Every tunable and debug level as it was at start, as a setList text.
const std::string &Defaults() {
    static const std::string text = [] {
        std::string list;
        for (int i = 0; i < DEBUG_TABLE_ROWS; ++i) {
            const TunableRow *row = debug::row(i);
            if (!row || !row->name) continue;
            if (!list.empty()) list += ",";
            list += std::string(row->name) + "=" + std::to_string(row->value.load());
        }
        return list;
    }();
    return text;
}

void Isolate() {
    static const bool done = [] {
        setenv("HOME", fuzzinput::Folder().c_str(), 1);
        setenv("ORVEL_USER_REGISTRY", fuzzinput::PathOf("user.reg").c_str(), 1);
        setenv("ORVEL_MACHINE_REGISTRY", fuzzinput::PathOf("machine.reg").c_str(), 1);
        unsetenv("VQENVIRO");
        unsetenv("VQCONFIG");
        Defaults();
        return true;
    }();
    (void)done;
}

// Whether a fresh store must read value back for name once Set wrote it:
// nothing else may claim the name and the file must be able to hold it.
bool ReadsBack(const std::string &name, const std::string &value) {
    if (name.empty() || name[0] == '#' || value.empty() || value.back() == ' ') return false;
    if (name.find_first_of("=\r\n") != std::string::npos) return false;
    if (value.find_first_of("\r\n") != std::string::npos) return false;
    if (value.find("$home") != std::string::npos) return false;
    if (strcasecmp(name.c_str(), "VQPASSWD") == 0) return false;  // goes to the registry
    // The environment outranks the settings file, names compared in any case.
    for (char **e = environ; *e; ++e) {
        const char *eq = strchr(*e, '=');
        size_t n = eq ? static_cast<size_t>(eq - *e) : strlen(*e);
        if (n == name.size() && strncasecmp(*e, name.c_str(), n) == 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Within one buffer of the file layer, so the rewrite reads as the input did.
    if (size > 2048) return 0;
    Isolate();
    std::vector<std::string> f = fuzzinput::Fields(data, size, 4);
    const std::string &content = f[0], &list = f[1], &name = f[2], &value = f[3];
    std::string path = fuzzinput::PathOf("enviro");
    fuzzinput::WriteFile(path, content);
    unlink(fuzzinput::PathOf("user.reg").c_str());

    {
        SettingsStore store;
        store.SetSettingsFile(StrPtr(path.c_str()));
        store.Get(StrPtr(name.c_str(), static_cast<int>(name.size())));
        store.Get("VQUSER");
        store.FromRegistry("VQPORT");
        debug::setList(StrPtr(list.c_str(), static_cast<int>(list.size())));

        ErrorState e;
        StrPtr n(name.c_str(), static_cast<int>(name.size()));
        store.Set(n, StrPtr(value.c_str(), static_cast<int>(value.size())), &e);
        if (!e.IsSerious() && ReadsBack(name, value)) {
            SettingsStore fresh;
            fresh.SetSettingsFile(StrPtr(path.c_str()));
            const StrPtr *got = fresh.Get(n);
            fuzzinput::Check(got && *got == StrPtr(value.c_str(), static_cast<int>(value.size())),
                             "a written setting reads back");
        }
    }
    debug::setList(StrPtr(Defaults().c_str(), static_cast<int>(Defaults().size())));
    return 0;
}

// A settings store reads each source once per round of lookups: names first
// asked for later in a round come from what was read at its start, a write
// of the store's own shows at once, and forgetting starts a new round.
#include <gtest/gtest.h>

#include <string>

#include "settings/settingsstore.h"
#include "support/error.h"
#include "tests/settings/testenv.h"

namespace {

std::string Value(SettingsStore &store, const char *name) {
    const StrPtr *value = store.Get(name);
    return value ? std::string(value->Text(), static_cast<size_t>(value->Length())) : "<none>";
}

TEST(SettingsRound, RegistryLocationsAreReadOncePerRound) {
    SettingsTestEnv env;
    SettingsTestEnv::WriteFile(env.userRegistry, "VQUSER=alice\n");
    SettingsTestEnv::WriteFile(env.machineRegistry, "VQHOST=machine-a\n");
    SettingsStore store;
    EXPECT_EQ(Value(store, "VQUSER"), "alice");
    EXPECT_EQ(Value(store, "VQHOST"), "machine-a");

    // Changed behind the store's back: names not asked for yet still come
    // from this round's reading.
    SettingsTestEnv::WriteFile(env.userRegistry, "VQUSER=alice\nVQCLIENT=ws-b\n");
    SettingsTestEnv::WriteFile(env.machineRegistry, "VQHOST=machine-a\nVQPORT=machine:1\n");
    EXPECT_EQ(Value(store, "VQCLIENT"), "<none>");
    EXPECT_EQ(Value(store, "VQPORT"), "<none>");

    store.ForgetAll();
    EXPECT_EQ(Value(store, "VQCLIENT"), "ws-b");
    EXPECT_EQ(Value(store, "VQPORT"), "machine:1");

    // The store's own write is seen by the next lookup, and so is anything
    // else the location held by then.
    SettingsTestEnv::WriteFile(env.userRegistry, "VQUSER=alice\nVQCLIENT=ws-b\nVQLANGUAGE=fr\n");
    ErrorState e;
    store.Set("VQEDITOR", "vi", &e);
    ASSERT_FALSE(e.IsSerious());
    EXPECT_EQ(Value(store, "VQEDITOR"), "vi");
    EXPECT_EQ(Value(store, "VQLANGUAGE"), "fr");
}

TEST(SettingsRound, ManyNamesKeepCaseRulesAndTheFirstLineWins) {
    SettingsTestEnv env;
    std::string path = env.Path("many.txt");
    std::string content;
    for (int i = 0; i < 5000; ++i)
        content += "NAME" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
    content += "name17=later\nNaMe4999=later\n";
    SettingsTestEnv::WriteFile(path, content);
    SettingsStore store;
    store.SetSettingsFile(path.c_str());
    store.ForgetAll();
    EXPECT_EQ(Value(store, "NAME0"), "v0");
    EXPECT_EQ(Value(store, "name17"), "v17") << "names compare without case; the first line wins";
    EXPECT_EQ(Value(store, "nAmE4999"), "v4999");
    EXPECT_EQ(Value(store, "NAME5000"), "<none>");
}

// Every mix of the four sources of one name, with the name first asked for
// only after the files were read: configuration file over environment over
// settings file over registry, and the entry names the file it came from.
TEST(SettingsRound, LinesTakenUpAtTheFirstLookupKeepThePrecedence) {
    for (int mix = 0; mix < 16; ++mix) {
        SettingsTestEnv env;
        bool config = mix & 1, environment = mix & 2, file = mix & 4, registry = mix & 8;
        std::string cfg = env.Path("cfg"), settings = env.Path("settings.txt");
        SettingsTestEnv::WriteFile(
            cfg, std::string("VQOTHER=x\n") + (config ? "VQCLIENT=from-config $configdir\n" : ""));
        SettingsTestEnv::WriteFile(
            settings, std::string(file ? "VQCLIENT=from-file\n" : "") + "VQCLIENT=second-line\n");
        if (!file) SettingsTestEnv::WriteFile(settings, "VQOTHER=y\n");
        SettingsTestEnv::WriteFile(env.userRegistry, registry ? "VQCLIENT=from-registry\n" : "");
        if (environment) SettingsTestEnv::Set("VQCLIENT", "from-environment");
        SettingsTestEnv::Set("VQCONFIG", "cfg");
        SettingsStore store;
        store.SetSettingsFile(settings.c_str());
        store.LoadConfigFrom(env.dir.c_str());

        std::string want = config        ? "from-config " + env.dir
                           : environment ? "from-environment"
                           : file        ? "from-file"
                           : registry    ? "from-registry"
                                         : "<none>";
        std::string source = config ? cfg : (!environment && file) ? settings : "";
        EXPECT_EQ(Value(store, "VQCLIENT"), want) << "mix " << mix;
        SettingsEntry *entry = store.Lookup("vqclient");
        EXPECT_EQ(std::string(entry->sourceFile.Text()), source) << "mix " << mix;
    }
}

}  // namespace

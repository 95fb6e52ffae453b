// A settings store reads each source once per round of lookups: names first
// asked for later in a round come from what was read at its start, a write
// of the store's own shows at once, and forgetting starts a new round.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "settings/settingsstore.h"
#include "support/debug.h"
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

// The shapes a line of a settings file can take, each read by a fresh store:
// line ends of either kind (or none at the end), lines far longer than any
// read buffer, names that differ only in case or in bytes that case folding
// must not merge, zero bytes and an empty name.
TEST(SettingsRound, LineShapesAreReadAsLines) {
    struct Want {
        std::string name, value;
    };
    struct Case {
        const char *what;
        std::string content;
        std::vector<Want> wants;
    };
    std::string longValue(20000, 'v');
    std::string longName = "VQ" + std::string(9000, 'N');
    const std::vector<Case> cases = {
        {"no final line feed", "VQUSER=ann\nVQCLIENT=ws", {{"VQUSER", "ann"}, {"VQCLIENT", "ws"}}},
        {"CR LF lines", "VQUSER=ann\r\nVQCLIENT=ws\r\n", {{"VQUSER", "ann"}, {"VQCLIENT", "ws"}}},
        {"a final CR", "VQUSER=ann\r", {{"VQUSER", "ann"}}},
        {"a lone CR stays in its line",
         "VQUSER=a\rVQCLIENT=b\n",
         {{"VQUSER", "a\rVQCLIENT=b"}, {"VQCLIENT", "<none>"}}},
        {"spaces before CR LF",
         "VQUSER=ann  \r\nVQHOST=h\r  \n",
         {{"VQUSER", "ann"}, {"VQHOST", "h\r"}}},
        {"only line ends", "\n\r\n\n", {{"VQUSER", "<none>"}}},
        {"empty file", "", {{"VQUSER", "<none>"}}},
        {"a long value",
         "VQUSER=" + longValue + "\r\nVQCLIENT=after\n",
         {{"VQUSER", longValue}, {"VQCLIENT", "after"}}},
        {"a long name",
         longName + "=long\nVQCLIENT=after",
         {{longName, "long"}, {"VQCLIENT", "after"}}},
        {"repeated in other case",
         "VQUSER=first\nvquser=second\nVqUsEr=third\n",
         {{"vqUSER", "first"}}},
        {"bytes that differ by the case bit",
         "VQ[X=1\nVQ{X=2\nVQ@ABCDEFGHIJ=3\nVQ`ABCDEFGHIJ=4\n",
         {{"VQ[X", "1"}, {"VQ{X", "2"}, {"VQ@ABCDEFGHIJ", "3"}, {"VQ`abcdefghij", "4"}}},
        {"an empty name", "=orphan\nVQUSER=ann\n", {{"", "orphan"}, {"VQUSER", "ann"}}},
        {"a zero byte ends a name",
         std::string("VQUSER\0x=ann\nVQCLIENTPATH\0y=p\n", 30),
         {{"VQUSER", "ann"}, {"VQCLIENTPATH", "p"}}},
        {"only the first = splits", "VQUSER==a=b\n", {{"VQUSER", "=a=b"}}},
    };
    for (const Case &c : cases) {
        SettingsTestEnv env;
        std::string path = env.Path("shapes.txt");
        SettingsTestEnv::WriteFile(path, c.content);
        SettingsStore store;
        store.SetSettingsFile(path.c_str());
        store.ForgetAll();
        for (const Want &want : c.wants) {
            StrPtr name(want.name.data(), static_cast<int>(want.name.size()));
            const StrPtr *value = store.Get(name);
            std::string got =
                value ? std::string(value->Text(), static_cast<size_t>(value->Length())) : "<none>";
            EXPECT_EQ(got, want.value) << c.what << ": " << want.name.substr(0, 20);
        }
    }
}

// Every line goes to the tunables as it stands, commas and all, whether or
// not its own name is a tunable; a lone CR does not start another line.
TEST(SettingsRound, FileLinesReachTheTunablesWhole) {
    SettingsTestEnv env;
    std::string path = env.Path("tunables.txt");
    SettingsTestEnv::WriteFile(path,
                               "VQUSER=ann,lbr.verify.out=7\nVQHOST=h\rlbr.verify.out=9\n"
                               "lbr.stat.interval=5\r\n");
    SettingsStore store;
    store.SetSettingsFile(path.c_str());
    store.ForgetAll();
    EXPECT_EQ(Value(store, "VQUSER"), "ann,lbr.verify.out=7");
    EXPECT_EQ(debug::level(TUNE_LBR_VERIFY_OUT), 7);
    EXPECT_EQ(debug::level(TUNE_LBR_STAT_INTERVAL), 5);
}

// Names looked up while the files are still being read (VQCONFIG, a name
// asked for between two loads) and names first asked for afterwards, over
// many lines of several files: each gets what its first line says.
TEST(SettingsRound, ManyLinesInSeveralFilesKeepTheFirstLineOfEachKind) {
    SettingsTestEnv env;
    std::string settings = env.Path("settings.txt"), cfg = env.Path("cfg");
    std::string file, config = "VQCONFIG=cfg\n";
    for (int i = 0; i < 3000; ++i) {
        file += "N" + std::to_string(i) + "=file" + std::to_string(i) + "\r\n";
        if (i % 3 == 0) config += "n" + std::to_string(i) + "=config" + std::to_string(i) + "\n";
    }
    file += "N5=file-later\n";
    config += "N6=config-later\n";
    SettingsTestEnv::WriteFile(settings, file);
    SettingsTestEnv::WriteFile(cfg, config);
    SettingsTestEnv::Set("VQCONFIG", "cfg");
    SettingsStore store;
    store.SetSettingsFile(settings.c_str());
    EXPECT_EQ(Value(store, "N4"), "file4");  // asked for before the walk
    store.LoadConfigFrom(env.dir.c_str());
    for (int i = 0; i < 3000; ++i) {
        std::string name = "N" + std::to_string(i);
        std::string want = (i % 3 == 0 ? "config" : "file") + std::to_string(i);
        ASSERT_EQ(Value(store, name.c_str()), want) << name;
    }
    EXPECT_EQ(Value(store, "N3000"), "<none>");
}

// A settings file far larger than any settings file is refused as a whole
// (not read up to a point) and the other sources still answer.
TEST(SettingsRound, AnOversizedSettingsFileIsNotRead) {
    SettingsTestEnv env;
    std::string path = env.Path("huge.txt");
    SettingsTestEnv::WriteFile(path, "VQUSER=from-file\n");
    ASSERT_EQ(truncate(path.c_str(), 65 << 20), 0);  // sparse: costs no disk
    SettingsTestEnv::WriteFile(env.userRegistry, "VQUSER=from-registry\n");
    SettingsStore store;
    store.SetSettingsFile(path.c_str());
    store.ForgetAll();
    EXPECT_EQ(Value(store, "VQUSER"), "from-registry");
}

}  // namespace

/*
 * Checks how a settings store finds, caches and writes the value of a name. The tests plant text
 * in registry files, a settings file, configuration files and the process environment, then build
 * a store over them and compare what it answers. Order matters: the store keeps its answers, even
 * that a name is unset, so a source changed after a lookup shows only once the store forgets,
 * through ForgetAll, SetCharset, a configuration load that VQCONFIG enables, or a write of its
 * own. Tests of Set read the target file back as well as asking the store, because the stored text
 * has rules of its own: which line is replaced, where a new one goes and who may read the file.
 */
#include "settings/settingsstore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/debug.h"
#include "support/error.h"
#include "tests/settings/testenv.h"
#include "tests/support/rendered.h"

namespace {

// GoogleTest builds a new fixture object for each test, so no test gets the SettingsTestEnv object
// of another. Stores are made inside the tests, after the sources are planted, because a store
// keeps what it has looked up.
class SettingsStoreTest : public ::testing::Test {
protected:
    std::string Value(SettingsStore &store, const char *name) {
        const StrPtr *value = store.Get(name);
        return value ? std::string(value->Text(), value->Length()) : "<none>";
    }

    // A settings file named by VQENVIRO in the environment.
    std::string UseSettingsFile(const std::string &content) {
        std::string path = env.Path("enviro.txt");
        SettingsTestEnv::WriteFile(path, content);
        // Call this before the store's first lookup: a store that has already looked a name up
        // keeps its answer. The path is returned so that a test can read the file back after a
        // write.
        SettingsTestEnv::Set("VQENVIRO", path);
        return path;
    }

    SettingsTestEnv env;
};

// Each row sets some of the five sources, and together they fix the order configuration,
// environment, settings file, user registry, machine registry. Row three, for example, has "env",
// "file" and "user" and must answer "env"; row six has all five and must answer "config".
TEST_F(SettingsStoreTest, PrecedenceAcrossSources) {
    struct Case {
        const char *config, *environment, *file, *user, *machine;
        const char *expected;
        int kind;
    } cases[] = {
        {nullptr, "env", nullptr, "user", nullptr, "env", SettingFromEnvironment},
        {nullptr, nullptr, "file", "user", nullptr, "file", SettingFromFile},
        {nullptr, "env", "file", "user", nullptr, "env", SettingFromEnvironment},
        {nullptr, nullptr, nullptr, "user", "machine", "user", SettingFromUser},
        {nullptr, nullptr, nullptr, nullptr, "machine", "machine", SettingFromMachine},
        {"config", "env", "file", "user", "machine", "config", SettingFromConfig},
        {nullptr, nullptr, nullptr, nullptr, nullptr, "<none>", SettingUnset},
    };
    for (const Case &c : cases) {
        // Every row needs its own environment object. Row one puts VQUSER in the process
        // environment and row two expects "file", which works only if that variable is gone again
        // by then.
        SettingsTestEnv local;
        // Gives the text of a one-line file: "user" becomes "VQUSER=user" and a line feed, while
        // null becomes no text. Both registry files can therefore be written in every row, whether
        // or not the row has a value for them.
        auto line = [](const char *v) { return v ? std::string("VQUSER=") + v + "\n" : ""; };
        SettingsTestEnv::WriteFile(local.userRegistry, line(c.user));
        SettingsTestEnv::WriteFile(local.machineRegistry, line(c.machine));
        if (c.environment) SettingsTestEnv::Set("VQUSER", c.environment);
        if (c.file) {
            SettingsTestEnv::WriteFile(local.Path("enviro"), line(c.file));
            SettingsTestEnv::Set("VQENVIRO", local.Path("enviro"));
        }
        SettingsStore store;
        if (c.config) {
            SettingsTestEnv::WriteFile(local.Path("cfg"), line(c.config));
            // VQCONFIG has to be set before LoadConfigFrom, which looks for files of that name and
            // does nothing without it.
            SettingsTestEnv::Set("VQCONFIG", "cfg");
            store.LoadConfigFrom(local.dir.c_str());
        }
        EXPECT_EQ(Value(store, "VQUSER"), c.expected);
        EXPECT_EQ(store.Lookup("VQUSER")->kind, c.kind) << c.expected;
        // The right side is a bool compared with an int, so FromRegistry has to answer exactly 1
        // for either registry location and exactly 0 for the other sources and for an unset name.
        EXPECT_EQ(store.FromRegistry("VQUSER"),
                  c.kind == SettingFromUser || c.kind == SettingFromMachine);
    }
}

TEST_F(SettingsStoreTest, NearerConfigurationFilesWinNameByName) {
    // The walk goes upward from the starting directory. The middle one, w/a, holds no
    // configuration file, which shows that a gap does not end the walk before it reaches w.
    std::string top = env.Path("w"), mid = top + "/a", near = mid + "/b";
    SettingsTestEnv::MakeDirs(near);
    SettingsTestEnv::WriteFile(top + "/.vqcfg-test", "VQCLIENT=far-client\nVQUSER=far-user\n");
    SettingsTestEnv::WriteFile(near + "/.vqcfg-test", "VQUSER=near-user\n");
    SettingsTestEnv::Set("VQCONFIG", ".vqcfg-test");
    SettingsTestEnv::Set("VQCLIENT", "env-client");

    SettingsStore store;
    store.LoadConfigFrom(near.c_str());
    EXPECT_EQ(Value(store, "VQUSER"), "near-user");
    EXPECT_EQ(Value(store, "VQCLIENT"), "far-client");  // over the environment
    EXPECT_EQ(std::string(store.Lookup("VQUSER")->sourceFile.Text()), near + "/.vqcfg-test");
    // The list runs from the nearest file to the farthest, the same order in which they win. The
    // count is asserted first because Get(0) and Get(1) are dereferenced right after it.
    ASSERT_EQ(store.ConfigFiles().Count(), 2);
    EXPECT_EQ(std::string(store.ConfigFiles().Get(0)->Text()), near + "/.vqcfg-test");
    EXPECT_EQ(std::string(store.ConfigFiles().Get(1)->Text()), top + "/.vqcfg-test");

    // Forgetting the entries, as a new settings file name does, keeps the
    // configuration files in force.
    store.SetSettingsFile(env.Path("none-such").c_str());
    store.ForgetAll();
    EXPECT_EQ(Value(store, "VQCLIENT"), "far-client");

    // From a directory above the near file only the far one applies.
    store.LoadConfigFrom(mid.c_str());
    // A second load replaces the result of the first instead of adding to it: VQUSER goes from
    // "near-user" to "far-user" without a ForgetAll, and the list shrinks from two files to one.
    EXPECT_EQ(Value(store, "VQUSER"), "far-user");
    EXPECT_EQ(store.ConfigFiles().Count(), 1);
}

TEST_F(SettingsStoreTest, WithoutVqconfigLoadConfigFromChangesNothing) {
    SettingsTestEnv::WriteFile(env.Path(".vqconfig"), "VQCLIENT=cfg\n");
    SettingsStore store;
    EXPECT_EQ(Value(store, "VQCLIENT"), "<none>");
    // Set after the first lookup on purpose. Had LoadConfigFrom dropped the cached entries, the
    // next lookup would answer "late"; had it read .vqconfig without being told to, the answer
    // would be "cfg".
    SettingsTestEnv::Set("VQCLIENT", "late");
    store.LoadConfigFrom(env.dir.c_str());
    EXPECT_EQ(Value(store, "VQCLIENT"), "<none>");  // still the cached lookup
    EXPECT_EQ(store.ConfigFiles().Count(), 0);
}

TEST_F(SettingsStoreTest, ConfigdirAndHomeExpand) {
    SettingsTestEnv::WriteFile(env.Path("cfg"),
                               "VQTICKETS=$configdir/t.txt\nVQTRUST=$home/trust.txt\n"
                               "VQIGNORE=$configdir-$configdir\n");
    SettingsTestEnv::Set("VQCONFIG", "cfg");
    SettingsTestEnv::Set("VQEDITOR", "$home/bin/ed $home");
    SettingsStore store;
    store.LoadConfigFrom(env.dir.c_str());
    EXPECT_EQ(Value(store, "VQTICKETS"), env.dir + "/t.txt");
    // Each occurrence in a value is replaced, not just the first one.
    EXPECT_EQ(Value(store, "VQIGNORE"), env.dir + "-" + env.dir);
    EXPECT_EQ(Value(store, "VQTRUST"), env.home + "/trust.txt");
    EXPECT_EQ(Value(store, "VQEDITOR"), env.home + "/bin/ed " + env.home);

    // HOME is where "$home" comes from, so it is never expanded itself.
    SettingsTestEnv::Set("HOME", "/x/$home");
    // A new store is needed because the first one still holds VQEDITOR expanded with the old home.
    SettingsStore other;
    EXPECT_EQ(Value(other, "HOME"), "/x/$home");
    // Inserted text is not expanded again. "$home/bin/ed $home" with HOME as "/x/$home" gives
    // "/x/$home/bin/ed /x/$home", and the "$home" that came in with the replacement stays as it
    // is, so expansion cannot run on without end.
    EXPECT_EQ(Value(other, "VQEDITOR"), "/x/$home/bin/ed /x/$home");
}

TEST_F(SettingsStoreTest, ConfigdirIsTheDirectoryHoldingTheFile) {
    // The name may reach into a subdirectory, or be absolute.
    SettingsTestEnv::MakeDirs(env.Path("w/sub"));
    SettingsTestEnv::MakeDirs(env.Path("abs"));
    struct {
        std::string vqconfig, file, expected;
    } cases[] = {
        {".holder-cfg", env.Path("w/.holder-cfg"), env.Path("w")},
        {"sub/.holder-cfg", env.Path("w/sub/.holder-cfg"), env.Path("w/sub")},
        {"../abs/.holder-cfg", env.Path("abs/.holder-cfg"), env.Path("abs")},
        {env.Path("abs/.holder-cfg2"), env.Path("abs/.holder-cfg2"), env.Path("abs")},
    };
    for (const auto &c : cases) {
        SettingsTestEnv::WriteFile(c.file, "VQTICKETS=$configdir/t.txt\n");
        SettingsTestEnv::Set("VQCONFIG", c.vqconfig);
        SettingsStore store;
        // The start is w for every case, so the directory used for $configdir has to come from the
        // file found, not from where the walk began. For "sub/.holder-cfg" that is w/sub, and for
        // the absolute name it is abs, which is not above w at all.
        store.LoadConfigFrom(env.Path("w").c_str());
        EXPECT_EQ(Value(store, "VQTICKETS"), c.expected + "/t.txt") << c.vqconfig;
        // The reported path is in its plain form: "../abs/.holder-cfg" taken from w comes back as
        // the path of abs/.holder-cfg, with no ".." left in it.
        EXPECT_EQ(std::string(store.ConfigFile().Text()), c.file);
        unlink(c.file.c_str());
    }
}

TEST_F(SettingsStoreTest, OnlyPlainFilesAreRead) {
    // What merely has the name, nearer than the real file, is passed over;
    // a FIFO would otherwise block the walk until someone writes to it.
    std::string near = env.Path("w/a");
    SettingsTestEnv::MakeDirs(near);
    SettingsTestEnv::WriteFile(env.Path("w/.holder-cfg"), "VQUSER=far\n");
    SettingsTestEnv::Set("VQCONFIG", ".holder-cfg");
    for (const char *kind : {"fifo", "directory"}) {
        // The odd entry takes the place nearest to the start, where a plain file of that name
        // would win over w/.holder-cfg.
        std::string odd = near + "/.holder-cfg";
        if (std::string(kind) == "fifo")
            ASSERT_EQ(mkfifo(odd.c_str(), 0600), 0);
        else
            SettingsTestEnv::MakeDirs(odd);
        SettingsStore store;
        store.LoadConfigFrom(near.c_str());
        EXPECT_EQ(Value(store, "VQUSER"), "far") << kind;
        // Passing over the odd entry also means not listing it, so the real file is the only one
        // and ConfigFile names it.
        ASSERT_EQ(store.ConfigFiles().Count(), 1) << kind;
        EXPECT_EQ(std::string(store.ConfigFile().Text()), env.Path("w/.holder-cfg")) << kind;

        // Nor is a settings file of that kind read, or replaced on a write.
        SettingsTestEnv::Set("VQENVIRO", odd);
        // This store loads no configuration files, so "far" cannot answer for it and only the
        // settings file named by VQENVIRO is in question.
        SettingsStore other;
        EXPECT_EQ(Value(other, "VQUSER"), "<none>") << kind;
        ErrorState e;
        other.Set("VQUSER", "ann", &e);
        EXPECT_TRUE(e.IsSerious()) << kind;
        struct stat st;
        // lstat looks at the name without opening it, so the check cannot block on the FIFO, and a
        // symbolic link put in its place would not pass for what it points to.
        ASSERT_EQ(lstat(odd.c_str(), &st), 0) << kind;
        EXPECT_FALSE(S_ISREG(st.st_mode)) << kind;  // still what it was
        // The next pass starts by testing the configuration walk, which is meant to run without a
        // settings file.
        SettingsTestEnv::Unset("VQENVIRO");
        // The name must be free before the next pass creates the other kind under it. unlink does
        // not remove a directory, hence the two calls.
        if (std::string(kind) == "fifo")
            unlink(odd.c_str());
        else
            rmdir(odd.c_str());
    }
}

TEST_F(SettingsStoreTest, FileLinesAreTrimmedCaseInsensitiveAndReachTheTunables) {
    UseSettingsFile("vquser=ann   \nno equals here\n#VQCLIENT=commented\nmap=2\n");
    SettingsStore store;
    EXPECT_EQ(Value(store, "VQUSER"), "ann");
    EXPECT_EQ(Value(store, "#VQCLIENT"), "commented");  // harmless entry
    EXPECT_EQ(Value(store, "VQCLIENT"), "<none>");
    // A line has two readers: "map=2" sets the tunable and is also kept as an ordinary entry, as
    // the next check shows. The lookups above come first so that the file has been read by now.
    EXPECT_EQ(debug::level(DT_MAP), 2);
    EXPECT_EQ(Value(store, "map"), "2");
}

TEST_F(SettingsStoreTest, OverrideReplacesVqenviro) {
    UseSettingsFile("VQUSER=from-vqenviro\n");
    SettingsTestEnv::WriteFile(env.Path("mine"), "VQUSER=from-override\n");
    SettingsStore store;
    store.SetSettingsFile(env.Path("mine").c_str());
    EXPECT_EQ(Value(store, "VQUSER"), "from-override");
    store.SetSettingsFile("");
    // The lookup above left "from-override" in the cache, so the store has to forget it before
    // VQENVIRO can show through again.
    store.ForgetAll();
    EXPECT_EQ(Value(store, "VQUSER"), "from-vqenviro");
}

TEST_F(SettingsStoreTest, UnsetStaysUnsetUntilForgotten) {
    SettingsStore store;
    EXPECT_EQ(Value(store, "VQCLIENT"), "<none>");
    // A miss is kept as an entry of its own kind. That is why the variable set next stays unseen
    // until ForgetAll.
    EXPECT_EQ(store.Lookup("VQCLIENT")->kind, SettingUnset);
    SettingsTestEnv::Set("VQCLIENT", "appeared");
    EXPECT_EQ(Value(store, "VQCLIENT"), "<none>");
    store.ForgetAll();
    EXPECT_EQ(Value(store, "VQCLIENT"), "appeared");
    SettingsTestEnv::Set("VQCLIENT", "changed");
    // Changing the character set also drops the cached entries: no ForgetAll stands between the
    // new value and the lookup that sees it.
    store.SetCharset(8);
    EXPECT_EQ(store.Charset(), 8);
    EXPECT_EQ(Value(store, "VQCLIENT"), "changed");
}

TEST_F(SettingsStoreTest, EmptyEnvironmentVariableCountsAsUnset) {
    SettingsTestEnv::Set("VQUSER", "");
    SettingsTestEnv::WriteFile(env.userRegistry, "VQUSER=registry\n");
    SettingsStore store;
    EXPECT_EQ(Value(store, "VQUSER"), "registry");
}

TEST_F(SettingsStoreTest, VersionNamesComeFromTheSystemNotTheMachineFile) {
    // A decoy: the lookup must give the running kernel's release, as uname -r prints it, and not
    // this line.
    SettingsTestEnv::WriteFile(env.machineRegistry, "CSDVersion=Service Pack 9\n");
    SettingsStore store;
    EXPECT_EQ(Value(store, "CSDVersion"), SettingsTestEnv::Shell("uname -r"));
    // CurrentVersion stands in neither registry file here, yet it still counts as a registry name.
    EXPECT_EQ(store.FromRegistry("CurrentVersion"), 1);
}

TEST_F(SettingsStoreTest, SetRewritesTheSettingsFileInPlace) {
    std::string path = UseSettingsFile(
        "# VQUSER=not me\n#VQUSER=nor me\nVQPORT=1666\nvquser=old\n"
        "VQUSER=second\nlast-without-newline");
    SettingsTestEnv::WriteFile(env.userRegistry, "VQUSER=registry\n");
    SettingsStore store;
    ErrorState e;
    store.Set("VQUSER", "new", &e);
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    // Only the first line whose name matches without case is replaced, where it stands and with
    // the name as the caller spelled it: "vquser=old" becomes "VQUSER=new". The later
    // "VQUSER=second" can stay because the first line wins on reading. Lines starting with '#' do
    // not match, and the unfinished last line gains a line feed, without which a line added later
    // would run into it.
    EXPECT_EQ(SettingsTestEnv::ReadFile(path),
              "# VQUSER=not me\n#VQUSER=nor me\nVQPORT=1666\nVQUSER=new\nVQUSER=second\n"
              "last-without-newline\n");
    EXPECT_EQ(Value(store, "VQUSER"), "new");
    EXPECT_EQ(SettingsTestEnv::ReadFile(env.userRegistry), "VQUSER=registry\n");

    // No line has this name yet, so it is added at the end and the lines before it stay as they
    // were.
    store.Set("VQCLIENT", "ws", &e);
    EXPECT_EQ(Value(store, "VQCLIENT"), "ws");
    EXPECT_EQ(SettingsTestEnv::ReadFile(path),
              "# VQUSER=not me\n#VQUSER=nor me\nVQPORT=1666\nVQUSER=new\nVQUSER=second\n"
              "last-without-newline\nVQCLIENT=ws\n");
    // The mask picks the permission bits of group and others: 0600 passes with 0, while 0644 would
    // leave 044.
    EXPECT_EQ(SettingsTestEnv::Mode(path) & 077, 0);
    // The full listing shows that a write leaves no helper file behind in the directory.
    EXPECT_EQ(SettingsTestEnv::Shell("ls -A " + env.dir), "enviro.txt\nhome\nuser.reg");
}

TEST_F(SettingsStoreTest, SetWithEmptyValueRemovesTheLineThenTheRegistryValue) {
    std::string path = UseSettingsFile("VQPORT=1666\nVQUSER=file\n");
    SettingsTestEnv::WriteFile(env.userRegistry, "VQUSER=registry\nVQHOST=h\n");
    SettingsStore store;
    ErrorState e;
    EXPECT_EQ(Value(store, "VQUSER"), "file");
    store.Set("VQUSER", "", &e);
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    EXPECT_EQ(SettingsTestEnv::ReadFile(path), "VQPORT=1666\n");
    // One removal touches one place only, the file line here, so the registry value beneath it
    // appears. No ForgetAll is needed, since Set itself drops the cached "file".
    EXPECT_EQ(Value(store, "VQUSER"), "registry");  // what shows through now

    // Not in the file: the registry value goes.
    store.Set("VQUSER", nullptr, &e);
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    EXPECT_EQ(SettingsTestEnv::ReadFile(path), "VQPORT=1666\n");
    EXPECT_EQ(SettingsTestEnv::ReadFile(env.userRegistry), "VQHOST=h\n");
    EXPECT_EQ(Value(store, "VQUSER"), "<none>");
}

TEST_F(SettingsStoreTest, SetCreatesAMissingSettingsFile) {
    std::string path = env.Path("new-enviro");
    SettingsTestEnv::Set("VQENVIRO", path);
    SettingsStore store;
    ErrorState e;
    store.Set("VQUSER", "", &e);  // nothing to remove: no file appears
    EXPECT_FALSE(SettingsTestEnv::Exists(path));
    store.Set("VQUSER", "ann", &e);
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    // The created file holds the new line and nothing else, such as a header.
    EXPECT_EQ(SettingsTestEnv::ReadFile(path), "VQUSER=ann\n");
    EXPECT_EQ(SettingsTestEnv::Mode(path) & 077, 0);
}

// A settings file that cannot be made is reported under the name the user
// chose, and nothing goes to the registry instead.
TEST_F(SettingsStoreTest, SetIntoAFolderThatCannotHoldTheFileNamesTheFile) {
    SettingsTestEnv::WriteFile(env.Path("plain"), "not a folder");
    struct {
        const char *file;
        // The system's own text for the error: ENOENT where a parent folder is missing, ENOTDIR
        // where a parent is a plain file. The whole message is compared, so its path must be the
        // one given in VQENVIRO and not that of a parent folder.
        const char *reason;
    } cases[] = {
        {"no/such/folder/enviro", "No such file or directory"},
        {"plain/enviro", "Not a directory"},
    };
    for (auto &c : cases) {
        std::string path = env.Path(c.file);
        SettingsTestEnv::Set("VQENVIRO", path);
        SettingsStore store;
        ErrorState e;
        store.Set("VQUSER", "ann", &e);
        EXPECT_EQ(Rendered(e), "open for write: " + path + ": " + c.reason);
        EXPECT_FALSE(SettingsTestEnv::Exists(env.userRegistry)) << c.file;
    }
}

TEST_F(SettingsStoreTest, PasswordAlwaysGoesToTheOwnerOnlyRegistryFile) {
    std::string path = UseSettingsFile("VQUSER=ann\n");
    SettingsStore store;
    ErrorState e;
    store.Set("vqpasswd", "s3cret", &e);
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    // A settings file is in force and would take any ordinary name, yet the password must not land
    // in it.
    EXPECT_EQ(SettingsTestEnv::ReadFile(path), "VQUSER=ann\n");
    EXPECT_EQ(SettingsTestEnv::ReadFile(env.userRegistry), "vqpasswd=s3cret\n");
    // The mode is compared exactly, not through a mask as for settings files: the owner may read
    // and write, and nobody else has any access.
    EXPECT_EQ(SettingsTestEnv::Mode(env.userRegistry), 0600);
    // Written as "vqpasswd" and found as "VQPASSWD": the file keeps the caller's spelling while
    // lookups ignore case.
    EXPECT_EQ(Value(store, "VQPASSWD"), "s3cret");
    EXPECT_EQ(store.FromRegistry("VQPASSWD"), 1);

    store.Set("VQPASSWD", "changed", &e);
    EXPECT_EQ(Value(store, "VQPASSWD"), "changed");  // the next lookup reads it again
}

TEST_F(SettingsStoreTest, AnEarlierWarningDoesNotStopAWrite) {
    std::string path = UseSettingsFile("");
    SettingsStore store;
    ErrorState e;
    // The caller's ErrorState already holds a message. Set must tell a warning from a serious
    // error here, or it would take the old message for a failure and skip the write.
    e.Post(MessageId{0x21000422, "earlier %varName%"}).Bind("x");
    // This name draws no warning of its own, so the earlier one must still be there unchanged
    // afterwards.
    store.Set("VQ_h:1_CHARSET", "auto", &e);
    EXPECT_EQ(SettingsTestEnv::ReadFile(path), "VQ_h:1_CHARSET=auto\n");
    EXPECT_EQ(Rendered(e), "earlier x");

    // A warning of the write's own takes its place.
    SettingsTestEnv::Unset("VQENVIRO");
    SettingsStore other;
    other.Set("VQUSR", "x", &e);
    EXPECT_EQ(SettingsTestEnv::ReadFile(env.userRegistry), "VQUSR=x\n");
    // rfind with position 0 can match only at the very start, so this is a prefix test. It fails
    // if "earlier x" still stands in front of the new warning.
    EXPECT_EQ(Rendered(e).rfind("Unrecognized variable name VQUSR.", 0), 0u);
}

// With neither VQENVIRO nor SetSettingsFile in play, a write goes to the user's registry file, and
// the entry read back says so by its kind.
TEST_F(SettingsStoreTest, RegistryWritesWithoutASettingsFile) {
    SettingsStore store;
    ErrorState e;
    store.Set("VQUSER", "ann", &e);
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    EXPECT_EQ(SettingsTestEnv::ReadFile(env.userRegistry), "VQUSER=ann\n");
    EXPECT_EQ(Value(store, "VQUSER"), "ann");
    EXPECT_EQ(store.Lookup("VQUSER")->kind, SettingFromUser);
}

TEST_F(SettingsStoreTest, WriteWarnings) {
    struct Case {
        // The names mark out when the spelling warning applies. VQUSR and vQCLEINT begin with VQ,
        // in either case, but are not known names; OTHER lacks the prefix and passes without
        // comment; the per-server form ending in _CHARSET is accepted although it names a host and
        // port.
        const char *name;
        const char *environment;
        bool settingsFile;
        uint32_t code;  // 0: no warning
        const char *text;
    } cases[] = {
        {"VQUSR", nullptr, false, 0x21000422,
         "Unrecognized variable name VQUSR. Comment lines should contain '#' in column 1."},
        {"vQCLEINT", nullptr, false, 0x21000422,
         "Unrecognized variable name vQCLEINT. Comment lines should contain '#' in column 1."},
        {"VQ_ssl:h@x:1666_CHARSET", nullptr, false, 0, ""},
        {"VQCLIENT", nullptr, false, 0, ""},
        {"OTHER", nullptr, false, 0, ""},
        {"VQUSER", "env", false, 0x2100040b,
         "Warning: environment variable hides registry definition of VQUSER."},
        {"VQUSER", "env", true, 0x2100040b,
         "Warning: environment variable hides registry definition of VQUSER."},
    };
    for (const Case &c : cases) {
        SettingsTestEnv local;
        // Has to be in place before the write: the warning is about a variable that wins over the
        // line being stored.
        if (c.environment) SettingsTestEnv::Set(c.name, c.environment);
        if (c.settingsFile) {
            SettingsTestEnv::WriteFile(local.Path("enviro"), "");
            SettingsTestEnv::Set("VQENVIRO", local.Path("enviro"));
        }
        SettingsStore store;
        ErrorState e;
        store.Set(c.name, "value", &e);
        std::string stored =
            SettingsTestEnv::ReadFile(c.settingsFile ? local.Path("enviro") : local.userRegistry);
        // Checked before the warnings and for every row, since a warning must not hold back the
        // write.
        EXPECT_EQ(stored, std::string(c.name) + "=value\n") << c.name;
        if (!c.code) {
            EXPECT_TRUE(e.IsEmpty()) << c.name << ": " << Rendered(e);
            continue;
        }
        // Fatal on a mismatch, because MessageAt(0) is dereferenced next and needs a message to be
        // there.
        ASSERT_EQ(e.Count(), 1) << c.name;
        EXPECT_EQ(e.MessageAt(0)->code, c.code);
        EXPECT_EQ(e.GetSeverity(), SeverityWarning);
        EXPECT_EQ(Rendered(e), c.text);
    }
}

TEST_F(SettingsStoreTest, RegistryFailureIsReported) {
    SettingsTestEnv::WriteFile(env.Path("plain"), "x");
    // The parent of this path is a plain file, so the registry file cannot be created there and
    // the write fails at its first step, "create key".
    SettingsTestEnv::Set("ORVEL_USER_REGISTRY", env.Path("plain/environment"));
    SettingsStore store;
    ErrorState e;
    store.Set("VQUSER", "ann", &e);
    EXPECT_EQ(e.GetSeverity(), SeverityFailed);
    EXPECT_EQ(Rendered(e), "registry: create key: Not a directory");

    SettingsTestEnv::Set("ORVEL_USER_REGISTRY", env.userRegistry);
    // A separate ErrorState, since the first one holds the failure above. The same store now gets
    // as far as "set key", which shows that it follows the changed registry path.
    ErrorState bad;
    // Written as it stands, this value would become two lines, and the second would set VQPASSWD.
    // The search below makes sure that no part of it reached the file.
    store.Set("VQUSER", "line\nVQPASSWD=planted", &bad);
    EXPECT_EQ(Rendered(bad), "registry: set key: Invalid argument");
    EXPECT_EQ(SettingsTestEnv::ReadFile(env.userRegistry).find("planted"), std::string::npos);
}

TEST_F(SettingsStoreTest, ValuesThatWouldSplitTheirLineAreRefused) {
    std::string path = UseSettingsFile("VQUSER=ann\n");
    const char *values[] = {"x\nVQPASSWD=planted", "x\rrpc=5"};
    for (const char *value : values) {
        // A new store for each value, so the lookup at the end reads the file as the refused write
        // left it.
        SettingsStore store;
        ErrorState e;
        store.Set("VQUSER", value, &e);
        EXPECT_EQ(Rendered(e), "write: " + path + ": Invalid argument");
        EXPECT_EQ(SettingsTestEnv::ReadFile(path), "VQUSER=ann\n");
        EXPECT_EQ(Value(store, "VQUSER"), "ann");
    }
    SettingsStore store;
    ErrorState e;
    // A name may not hold '=' either. "VQ=USER=x" would be read back as the name VQ with the value
    // "USER=x", since the first '=' splits the line.
    store.Set("VQ=USER", "x", &e);
    EXPECT_TRUE(e.IsSerious());
    EXPECT_EQ(SettingsTestEnv::ReadFile(path), "VQUSER=ann\n");
}

TEST_F(SettingsStoreTest, UnreadableSettingsFileIsNotReplaced) {
    // A directory exists but reads fail, whoever runs the test.
    std::string path = env.Path("enviro-dir");
    SettingsTestEnv::MakeDirs(path);
    // Shows afterwards that the directory was neither emptied nor swapped for a new settings file.
    SettingsTestEnv::WriteFile(path + "/inside", "kept");
    SettingsTestEnv::Set("VQENVIRO", path);
    SettingsStore store;
    ErrorState e;
    store.Set("VQUSER", "ann", &e);
    EXPECT_TRUE(e.IsSerious());
    EXPECT_EQ(SettingsTestEnv::ReadFile(path + "/inside"), "kept");
    // A failed write to the settings file is not sent on to the registry; the caller gets the
    // error instead.
    EXPECT_FALSE(SettingsTestEnv::Exists(env.userRegistry));
}

}  // namespace

/*
 * Exercises the registry kept as text files of NAME=value lines, one for the user and one for the
 * machine. A key is created for a scope and opened, with Open to read or OpenOrCreate to write,
 * before values are read, written or deleted; writers then close it. The fixture's environment
 * supplies both locations, and tests move the user's file by changing its variable before they
 * open a key. Results are checked through a new key or in the file's own bytes, so that what a
 * writer merely remembers cannot pass for what it stored.
 */
#include "settings/registry.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/settings/testenv.h"

namespace {

std::string Location(RegistryScope scope) {
    StrBuf out;
    RegistryKey::Location(scope, out);
    return out.Text();
}

// A file that cannot be opened and a name that is not there both give false. value is overwritten
// in either case, so nothing from an earlier call remains in it.
bool Read(RegistryScope scope, const char *name, std::string &value) {
    auto key = RegistryKey::Create(scope);
    StrBuf out;
    bool found = key->Open() && key->Read(name, out);
    value = out.Text();
    return found;
}

class RegistryTest : public ::testing::Test {
protected:
    SettingsTestEnv env;
};

TEST_F(RegistryTest, LocationsFollowOverridesThenConventions) {
    EXPECT_EQ(Location(RegistryUser), env.userRegistry);
    EXPECT_EQ(Location(RegistryMachine), env.machineRegistry);

    // With the overrides gone, the user's file falls back to .config under the home directory, and
    // XDG_CONFIG_HOME replaces that folder when it is absolute.
    SettingsTestEnv::Unset("ORVEL_USER_REGISTRY");
    SettingsTestEnv::Unset("ORVEL_MACHINE_REGISTRY");
    EXPECT_EQ(Location(RegistryUser), env.home + "/.config/loomvale/environment");
    EXPECT_EQ(Location(RegistryMachine), "/etc/loomvale/environment");

    SettingsTestEnv::Set("XDG_CONFIG_HOME", env.dir + "/xdg");
    EXPECT_EQ(Location(RegistryUser), env.dir + "/xdg/loomvale/environment");
    // A relative XDG_CONFIG_HOME is to be ignored.
    SettingsTestEnv::Set("XDG_CONFIG_HOME", "relative/dir");
    EXPECT_EQ(Location(RegistryUser), env.home + "/.config/loomvale/environment");
}

TEST_F(RegistryTest, FirstWriteCreatesOwnerOnlyFileAndDirectories) {
    std::string path = env.dir + "/deep/er/environment";
    SettingsTestEnv::Set("ORVEL_USER_REGISTRY", path);
    ::umask(0);  // even a permissive umask must not widen the modes
    auto key = RegistryKey::Create(RegistryUser);
    ASSERT_TRUE(key->OpenOrCreate());
    ASSERT_TRUE(key->Write("VQPASSWD", "s3cret"));
    key->Close();
    ::umask(022);
    EXPECT_EQ(SettingsTestEnv::ReadFile(path), "VQPASSWD=s3cret\n");
    EXPECT_EQ(SettingsTestEnv::Mode(path), 0600);
    // Both levels are checked, because each directory made on the way must be closed to others,
    // not just the last.
    EXPECT_EQ(SettingsTestEnv::Mode(env.dir + "/deep/er"), 0700);
    EXPECT_EQ(SettingsTestEnv::Mode(env.dir + "/deep"), 0700);
}

// The write replaces the first VQUSER line where it stands and drops the later "vquser=second".
// The comment and the line without "=" stay, and the last line gains the line end it lacked, so
// that a line added later cannot run into it.
TEST_F(RegistryTest, RewriteKeepsOtherLinesAndTightensMode) {
    SettingsTestEnv::WriteFile(env.userRegistry,
                               "# kept\nVQUSER=old\r\nnoequals\nvquser=second\nVQPORT=1666");
    // Starts wider than 0600, so the mode found after the write shows that rewriting narrows an
    // existing file too.
    chmod(env.userRegistry.c_str(), 0644);
    std::string value;
    ASSERT_TRUE(Read(RegistryUser, "VqUsEr", value));
    EXPECT_EQ(value, "old");  // names fold, the first line wins, CR LF ends a line

    auto key = RegistryKey::Create(RegistryUser);
    ASSERT_TRUE(key->OpenOrCreate());
    ASSERT_TRUE(key->Write("VQUSER", "new"));
    key->Close();
    EXPECT_EQ(SettingsTestEnv::ReadFile(env.userRegistry),
              "# kept\nVQUSER=new\nnoequals\nVQPORT=1666\n");
    EXPECT_EQ(SettingsTestEnv::Mode(env.userRegistry), 0600);

    // The same key object can be opened again after Close. A new name goes to the end, and Delete
    // folds case as Read does.
    ASSERT_TRUE(key->OpenOrCreate());
    ASSERT_TRUE(key->Write("VQCLIENT", "ws=1"));  // "=" in a value is fine
    ASSERT_TRUE(key->Delete("vqport"));
    key->Close();
    EXPECT_EQ(SettingsTestEnv::ReadFile(env.userRegistry),
              "# kept\nVQUSER=new\nnoequals\nVQCLIENT=ws=1\n");
    ASSERT_TRUE(Read(RegistryUser, "VQCLIENT", value));
    EXPECT_EQ(value, "ws=1");
}

// Both "A=1" and "a=3" must go. The first line of a name wins when reading, so removing only that
// one would bring the value 3 to light.
TEST_F(RegistryTest, DeletingRemovesEveryLineOfTheNameAndAbsentNamesSucceed) {
    SettingsTestEnv::WriteFile(env.userRegistry, "A=1\nB=2\na=3\n");
    auto key = RegistryKey::Create(RegistryUser);
    ASSERT_TRUE(key->OpenOrCreate());
    ASSERT_TRUE(key->Delete("A"));
    ASSERT_TRUE(key->Delete("NEVER"));
    key->Close();
    EXPECT_EQ(SettingsTestEnv::ReadFile(env.userRegistry), "B=2\n");
    std::string value;
    EXPECT_FALSE(Read(RegistryUser, "A", value));
}

// A value with a line break would become two lines: "a\nVQPASSWD=planted" would set a second name.
// A name with "=" would split in the wrong place, with "VQ=USER=x" read back as VQ holding
// "USER=x".
TEST_F(RegistryTest, RefusesWhatOneLineCannotHold) {
    SettingsTestEnv::WriteFile(env.userRegistry, "KEEP=1\n");
    struct Case {
        StrPtr name;
        StrPtr value;
    } cases[] = {
        {"VQUSER", "a\nVQPASSWD=planted"},
        {"VQUSER", "a\rb"},
        {"VQ=USER", "x"},
        {"", "x"},
        {"VQ\nUSER", "x"},
        {"VQUSER", StrPtr("a\0b", 3)},
    };
    for (const Case &c : cases) {
        auto key = RegistryKey::Create(RegistryUser);
        ASSERT_TRUE(key->OpenOrCreate());
        // Cleared after the open, so that the EINVAL seen below comes from Write itself.
        errno = 0;
        EXPECT_FALSE(key->Write(c.name, c.value)) << c.name.Text();
        EXPECT_EQ(errno, EINVAL);
        key->Close();
    }
    EXPECT_EQ(SettingsTestEnv::ReadFile(env.userRegistry), "KEEP=1\n");
}

TEST_F(RegistryTest, MachineValuesAreReadOnlyAndMissingFilesReadEmpty) {
    std::string value;
    EXPECT_FALSE(Read(RegistryMachine, "VQPORT", value));
    SettingsTestEnv::WriteFile(env.machineRegistry, "VQPORT=ssl:central:1666\n");
    ASSERT_TRUE(Read(RegistryMachine, "VQPORT", value));
    EXPECT_EQ(value, "ssl:central:1666");
    auto key = RegistryKey::Create(RegistryMachine);
    // The file exists and this process has just written it, so the refusal comes from the scope
    // and not from the file's permissions.
    EXPECT_FALSE(key->OpenOrCreate());
    EXPECT_EQ(errno, EROFS);
}

TEST_F(RegistryTest, CreateFailsWhereNoDirectoryCanBe) {
    SettingsTestEnv::WriteFile(env.dir + "/plain", "x");
    // "plain" is a regular file, so no directory "sub" can be made beneath it and creation ends
    // with ENOTDIR.
    SettingsTestEnv::Set("ORVEL_USER_REGISTRY", env.dir + "/plain/sub/environment");
    auto key = RegistryKey::Create(RegistryUser);
    EXPECT_FALSE(key->OpenOrCreate());
    EXPECT_EQ(errno, ENOTDIR);
    std::string value;
    EXPECT_FALSE(Read(RegistryUser, "VQUSER", value));  // reading just finds nothing
}

// Opening a FIFO to read normally waits for a writer. None ever comes here, so a blocking open
// would hang the test instead of failing it.
TEST_F(RegistryTest, FifoAtTheLocationDoesNotBlock) {
    ASSERT_EQ(mkfifo(env.userRegistry.c_str(), 0600), 0);
    std::string value;
    EXPECT_FALSE(Read(RegistryUser, "VQUSER", value));
}

// What another user may have arranged at the location stays as it was: the
// writer neither replaces it nor writes through it.
TEST_F(RegistryTest, WritersRefuseAnythingButARegularFile) {
    struct Case {
        const char *what;
        int error;
        // Builds the obstacle at the first path. The second is where a link points; the FIFO and
        // directory cases ignore it.
        void (*make)(const std::string &location, const std::string &elsewhere);
    } cases[] = {
        {"FIFO", EINVAL,
         [](const std::string &at, const std::string &) { mkfifo(at.c_str(), 0600); }},
        {"link to a file", ELOOP,
         [](const std::string &at, const std::string &to) {
             // The target is an ordinary file that could be written, so the refusal has to come
             // from the link itself.
             SettingsTestEnv::WriteFile(to, "VQUSER=theirs\n");
             symlink(to.c_str(), at.c_str());
         }},
        {"dangling link", ELOOP,
         [](const std::string &at, const std::string &to) { symlink(to.c_str(), at.c_str()); }},
        {"directory", EISDIR,
         [](const std::string &at, const std::string &) { mkdir(at.c_str(), 0700); }},
    };
    for (const Case &c : cases) {
        std::string at = env.Path(std::string("reg-") + c.what);
        std::string elsewhere = at + ".target";
        c.make(at, elsewhere);
        SettingsTestEnv::Set("ORVEL_USER_REGISTRY", at);
        struct stat before;
        // lstat describes the link and not its target; stat would fail on the dangling one.
        ASSERT_EQ(lstat(at.c_str(), &before), 0) << c.what;
        std::string target = SettingsTestEnv::ReadFile(elsewhere);

        auto key = RegistryKey::Create(RegistryUser);
        errno = 0;
        EXPECT_FALSE(key->OpenOrCreate()) << c.what;
        EXPECT_EQ(errno, c.error) << c.what;
        // A failed open must leave the key unable to write, even if the caller ignores the result.
        EXPECT_FALSE(key->Write("VQPASSWD", "secret")) << c.what;

        struct stat after;
        ASSERT_EQ(lstat(at.c_str(), &after), 0) << c.what;
        // A file renamed over the location would bring another inode. The type is compared as
        // well, since an inode number can be used again once it is freed.
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what << " was replaced";
        EXPECT_EQ((after.st_mode & S_IFMT), (before.st_mode & S_IFMT)) << c.what;
        EXPECT_EQ(SettingsTestEnv::ReadFile(elsewhere), target) << c.what << " written through";
    }
}

// Six writers with 15 values each make 90 names. Each write keeps the other lines by rewriting the
// file, so if two could overlap between reading and writing, the later one would drop the value of
// the earlier.
TEST_F(RegistryTest, ConcurrentWritersKeepEachOthersValues) {
    constexpr int Writers = 6, Each = 15;
    std::vector<pid_t> children;
    for (int w = 0; w < Writers; w++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < Each; i++) {
                auto key = RegistryKey::Create(RegistryUser);
                std::string name = "W" + std::to_string(w) + "_" + std::to_string(i);
                // _exit ends the child at once, without running the fixture's destructors or
                // googletest's reporting, which belong to the parent. A failed step becomes status
                // 1, which the parent checks.
                if (!key->OpenOrCreate() || !key->Write(name.c_str(), name.c_str())) _exit(1);
                // The key is closed and opened anew for each value, giving the other writers a
                // turn in between.
                key->Close();
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    // All children must have ended before the values are read; one killed by a signal fails here
    // just as one that exits with 1.
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int w = 0; w < Writers; w++) {
        for (int i = 0; i < Each; i++) {
            std::string name = "W" + std::to_string(w) + "_" + std::to_string(i), value;
            EXPECT_TRUE(Read(RegistryUser, name.c_str(), value)) << name;
            EXPECT_EQ(value, name);
        }
    }
    // Nothing but the file itself is left in its directory.
    EXPECT_EQ(SettingsTestEnv::Shell("ls -A " + env.dir), "home\nuser.reg");
}

TEST_F(RegistryTest, VersionValuesComeFromTheKernel) {
    std::string release = SettingsTestEnv::Shell("uname -r");
    StrBuf value;
    ASSERT_TRUE(RegistryKey::SystemVersionValue("CSDVersion", value));
    EXPECT_EQ(release, value.Text());
    ASSERT_TRUE(RegistryKey::SystemVersionValue("CurrentVersion", value));
    // Cuts before the second dot: in "6.8.0-31" the dots are at 1 and 3, so the first three
    // characters, "6.8", are left. CSDVersion gives the whole release instead.
    std::string majorMinor = release.substr(0, release.find('.', release.find('.') + 1));
    EXPECT_EQ(majorMinor, value.Text());
    // Only version names are answered here; an ordinary setting's name is not looked up in the
    // registry files.
    EXPECT_FALSE(RegistryKey::SystemVersionValue("VQPORT", value));
}

}  // namespace

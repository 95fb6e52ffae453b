/*
 * Checks how the home directory, user and host names, ticket and trust files, working directory
 * and global temporary names are derived from settings, the environment and the system. The tests
 * arrange variables or a registry file first and then ask, mostly through a SettingsStore. Where
 * variables change between questions, a new store is built after the change, so that no value from
 * an earlier lookup can decide the answer. Expected system values come from shell commands or
 * getcwd, independently of the code under test.
 */
#include "settings/hostidentity.h"

#include <unistd.h>

#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "settings/settingsstore.h"
#include "sys/filesys.h"
#include "tests/settings/testenv.h"

namespace {

class HostIdentityTest : public ::testing::Test {
protected:
    // Members are built in order of declaration and destroyed in reverse, so the environment is in
    // place before the store is built and outlasts it.
    SettingsTestEnv env;
    SettingsStore store;
};

// Takes a pointer because a null store is a valid argument, which one of the tests uses.
std::string Home(SettingsStore *store) {
    StrBuf out;
    HostIdentity::HomeDirectory(store, out);
    return out.Text();
}

// Only one separator goes: "/home/ann//" becomes "/home/ann/". The ticket path then gets a
// separator only where the folder lacks one, so that case still gives "/home/ann/vqtickets.txt".
// The root is kept, since dropping its only character would leave an empty path.
TEST_F(HostIdentityTest, HomeDropsOneTrailingSeparatorButKeepsTheRoot) {
    struct {
        const char *home;
        const char *expected;
        const char *tickets;
    } cases[] = {
        {"/home/ann/", "/home/ann", "/home/ann/vqtickets.txt"},
        {"/home/ann", "/home/ann", "/home/ann/vqtickets.txt"},
        {"/home/ann//", "/home/ann/", "/home/ann/vqtickets.txt"},
        {"/", "/", "/vqtickets.txt"},
        // A backslash is an ordinary character in a name here.
        {"/home/odd\\", "/home/odd\\", "/home/odd\\/vqtickets.txt"},
    };
    for (const auto &c : cases) {
        SettingsTestEnv::Set("HOME", c.home);
        SettingsStore fresh;
        EXPECT_EQ(Home(&fresh), c.expected) << c.home;
        StrBuf tickets;
        EXPECT_EQ(HostIdentity::TicketFile(&fresh, tickets), 1);
        EXPECT_EQ(std::string(tickets.Text()), c.tickets) << c.home;
    }
}

TEST_F(HostIdentityTest, HomeFallsBackOnThePasswordDatabase) {
    SettingsTestEnv::Unset("HOME");
    std::string expected = SettingsTestEnv::Shell("getent passwd $(id -u) | cut -d: -f6");
    ASSERT_FALSE(expected.empty());
    // The password entry may itself end in a separator, so the expected value gets the same
    // trimming; the size check keeps a home of "/" whole.
    if (expected.size() > 1 && expected.back() == '/') expected.pop_back();
    EXPECT_EQ(Home(&store), expected);
    EXPECT_EQ(Home(nullptr), expected);  // a short-lived store of its own
}

TEST_F(HostIdentityTest, HomeCanComeFromAConfigurationOrRegistryValue) {
    SettingsTestEnv::Unset("HOME");
    // Written before the fixture's store is first asked, so its first lookup can already find the
    // value.
    SettingsTestEnv::WriteFile(env.userRegistry, "HOME=/srv/profiles/ann\n");
    EXPECT_EQ(Home(&store), "/srv/profiles/ann");
}

TEST_F(HostIdentityTest, DefaultFilesYieldToTheirSettings) {
    StrBuf out;
    EXPECT_EQ(HostIdentity::TrustFile(&store, out), 1);
    EXPECT_EQ(std::string(out.Text()), env.home + "/vqtrust.txt");

    // A relative setting is not joined to the home directory, unlike the default name checked
    // above.
    SettingsTestEnv::Set("VQTICKETS", "relative/t.txt");
    SettingsTestEnv::Set("VQTRUST", "/elsewhere/trust");
    SettingsStore fresh;
    EXPECT_EQ(HostIdentity::TicketFile(&fresh, out), 1);
    EXPECT_STREQ(out.Text(), "relative/t.txt");  // used unchanged
    EXPECT_EQ(HostIdentity::TrustFile(&fresh, out), 1);
    EXPECT_STREQ(out.Text(), "/elsewhere/trust");
}

// USER comes before LOGNAME, and the system's own answer is last. The final row shows that a
// variable set to nothing counts as not set.
TEST_F(HostIdentityTest, UserNameSources) {
    std::string system = SettingsTestEnv::Shell("id -un");
    struct {
        const char *user;
        const char *logname;
        std::string expected;
    } cases[] = {
        {"ann", "bob", "ann"},
        {nullptr, "bob", "bob"},
        {nullptr, nullptr, system},
        {"", "", system},
    };
    for (const auto &c : cases) {
        // A null pointer removes the variable while "" sets it empty; the table needs both, as
        // they are different states of the environment.
        if (c.user)
            SettingsTestEnv::Set("USER", c.user);
        else
            SettingsTestEnv::Unset("USER");
        if (c.logname)
            SettingsTestEnv::Set("LOGNAME", c.logname);
        else
            SettingsTestEnv::Unset("LOGNAME");
        SettingsStore fresh;
        StrBuf out;
        EXPECT_EQ(HostIdentity::SystemUserName(&fresh, out), 1);
        EXPECT_EQ(std::string(out.Text()), c.expected);
    }
}

TEST_F(HostIdentityTest, HostNameIsTheSystemsAndIgnoresTheStore) {
    SettingsTestEnv::Set("HOSTNAME", "from-environment");
    StrBuf out;
    EXPECT_EQ(HostIdentity::SystemHostName(out), 1);
    EXPECT_EQ(std::string(out.Text()), SettingsTestEnv::Shell("hostname"));
}

TEST_F(HostIdentityTest, CurrentDirectoryTakesPwdUnchanged) {
    // No such directory need exist: PWD is passed on without a check or a change of case. Once it
    // is unset, the answer must agree with getcwd.
    SettingsTestEnv::Set("PWD", "C:/Not/Lowered");
    StrBuf out;
    EXPECT_EQ(HostIdentity::CurrentDirectory(&store, out), 1);
    EXPECT_STREQ(out.Text(), "C:/Not/Lowered");

    SettingsTestEnv::Unset("PWD");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    SettingsStore fresh;
    EXPECT_EQ(HostIdentity::CurrentDirectory(&fresh, out), 1);
    EXPECT_STREQ(out.Text(), cwd);
}

}  // namespace

namespace {

// The folder of global temporary names: TEMP, then TMP, from any source of
// the settings (here the per-user registry file stands in for the registry),
// then TMPDIR from the environment, then /tmp.
TEST_F(HostIdentityTest, GlobalTempNamesFollowTheSettings) {
    // The name is settled before the source: with TMP=e in the environment and TEMP=r in the
    // registry the result is r, because TEMP is sought in every source before TMP is tried. Within
    // one name, the environment and the settings file each win over the registry.
    struct {
        const char *name;
        const char *environment;  // NAME=folder lines, each folder under env.dir
        const char *registry;
        const char *settingsFile;
        const char *expected;  // folder under env.dir; "" for /tmp
    } cases[] = {
        {"registry only", "", "TEMP=r\n", "", "r"},
        {"environment over registry", "TEMP=e", "TEMP=r\n", "", "e"},
        {"registry TEMP over environment TMP", "TMP=e", "TEMP=r\n", "", "r"},
        {"TMP from the registry", "", "TMP=r\n", "", "r"},
        {"settings file over registry", "", "TEMP=r\n", "TEMP=s\n", "s"},
        {"TMPDIR when no setting", "TMPDIR=d", "", "", "d"},
        {"nothing at all", "", "", "", ""},
    };
    for (auto &c : cases) {
        // Variables outlive a row, so all four are cleared first. A leftover VQENVIRO, for one,
        // would let the settings file of an earlier row answer for a later one.
        for (const char *name : {"TEMP", "TMP", "TMPDIR", "VQENVIRO"}) SettingsTestEnv::Unset(name);
        std::string line(c.environment);
        if (!line.empty()) {
            size_t eq = line.find('=');
            SettingsTestEnv::Set(line.substr(0, eq), env.Path(line.substr(eq + 1)));
        }
        // Puts the folder under env.dir and keeps the line end. For "TEMP=r\n" the size is 7 and
        // eq is 4, so 7 - 4 - 2 = 1 character, "r", is taken as the folder.
        auto withPaths = [&](const std::string &text) {
            if (text.empty()) return text;
            size_t eq = text.find('=');
            return text.substr(0, eq + 1) + env.Path(text.substr(eq + 1, text.size() - eq - 2)) +
                   "\n";
        };
        // Written for every row, even with empty text, so that the registry values of the row
        // before are gone.
        SettingsTestEnv::WriteFile(env.userRegistry, withPaths(c.registry));
        if (*c.settingsFile) {
            SettingsTestEnv::WriteFile(env.Path("enviro"), withPaths(c.settingsFile));
            SettingsTestEnv::Set("VQENVIRO", env.Path("enviro"));
        }
        std::unique_ptr<FileSys> f(FileSys::Create(FileTypeBinary));
        f->MakeGlobalTemp();
        std::string folder = *c.expected ? env.Path(c.expected) : "/tmp";
        // regex_match has to cover the whole path, so a further folder or suffix around the name
        // would fail.
        std::regex form(folder + "/t[0-9]+t[0-9]+\\.tmp");
        EXPECT_TRUE(std::regex_match(f->Path().Text(), form)) << c.name << ": " << f->Path().Text();
    }
}

}  // namespace

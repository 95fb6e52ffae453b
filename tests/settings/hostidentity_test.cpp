#include "settings/hostidentity.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "settings/settingsstore.h"
#include "tests/settings/testenv.h"

namespace {

class HostIdentityTest : public ::testing::Test {
protected:
    SettingsTestEnv env;
    SettingsStore store;
};

std::string Home(SettingsStore *store) {
    StrBuf out;
    HostIdentity::HomeDirectory(store, out);
    return out.Text();
}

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
    if (expected.size() > 1 && expected.back() == '/') expected.pop_back();
    EXPECT_EQ(Home(&store), expected);
    EXPECT_EQ(Home(nullptr), expected);  // a short-lived store of its own
}

TEST_F(HostIdentityTest, HomeCanComeFromAConfigurationOrRegistryValue) {
    SettingsTestEnv::Unset("HOME");
    SettingsTestEnv::WriteFile(env.userRegistry, "HOME=/srv/profiles/ann\n");
    EXPECT_EQ(Home(&store), "/srv/profiles/ann");
}

TEST_F(HostIdentityTest, DefaultFilesYieldToTheirSettings) {
    StrBuf out;
    EXPECT_EQ(HostIdentity::TrustFile(&store, out), 1);
    EXPECT_EQ(std::string(out.Text()), env.home + "/vqtrust.txt");

    SettingsTestEnv::Set("VQTICKETS", "relative/t.txt");
    SettingsTestEnv::Set("VQTRUST", "/elsewhere/trust");
    SettingsStore fresh;
    EXPECT_EQ(HostIdentity::TicketFile(&fresh, out), 1);
    EXPECT_STREQ(out.Text(), "relative/t.txt");  // used unchanged
    EXPECT_EQ(HostIdentity::TrustFile(&fresh, out), 1);
    EXPECT_STREQ(out.Text(), "/elsewhere/trust");
}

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

/*
 * Checks what ClientSettings returns for each setting: a configured value, a default, or something
 * derived from another setting or from the connection. A test first writes environment variables
 * or a user registry file inside a SettingsTestEnv, then asks a getter, which looks the value up
 * through a SettingsStore. Most answers are kept after the first call, so table-driven tests build
 * a new environment, store and settings object per row. The tests about keeping or recomputing a
 * value reuse the fixture's objects and change the inputs underneath them.
 */
#include "client/clientsettings.h"

#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "settings/settingsstore.h"
#include "tests/settings/testenv.h"

namespace {

// The level is a plain public field, so a test can move it between two calls on the same
// ClientSettings. It starts at 0, which is below the level 39 at which the initial root begins to
// count as the client path.
class FakeConnection : public ClientSettingsSource {
public:
    int ServerLevel() override { return level; }
    bool LocalAddressName(StrBuf &out) override {
        out.Set("10.1.2.3");
        return true;
    }
    int level = 0;
};

// The member order matters: env is built first, so the store and settings come to life inside the
// prepared environment, and it is destroyed last, after the objects that used it.
class ClientSettingsTest : public ::testing::Test {
protected:
    // Copies by length rather than up to the first null byte, so stray bytes inside a value would
    // fail a comparison.
    std::string Get(const StrBuf &value) { return std::string(value.Text(), value.Length()); }

    SettingsTestEnv env;
    SettingsStore store;
    FakeConnection connection;
    ClientSettings settings{&store, &connection};
};

using Getter = std::function<const StrBuf &(ClientSettings &)>;

// Two rows are easy to misread. "ws.with.dots" keeps its dots because the name is given by
// VQCLIENT; just a name taken from the host is cut. The "os" row sets VQOS to "ignored" and still
// expects "NT", so that setting has no effect on the getter.
TEST_F(ClientSettingsTest, SettingOrDefault) {
    struct Case {
        const char *label;
        Getter get;
        const char *name;
        const char *value;     // null: leave the setting absent
        const char *expected;  // what the getter returns
    } cases[] = {
        {"port", &ClientSettings::ServerAddress, "VQPORT", "ssl:srv:1666", "ssl:srv:1666"},
        {"port default", &ClientSettings::ServerAddress, "VQPORT", nullptr, "localhost:1666"},
        {"language", &ClientSettings::Language, "VQLANGUAGE", "fr", "fr"},
        {"language default", &ClientSettings::Language, "VQLANGUAGE", nullptr, ""},
        {"sso", &ClientSettings::LoginSsoCommand, "VQLOGINSSO", "/bin/sso", "/bin/sso"},
        {"sso default", &ClientSettings::LoginSsoCommand, "VQLOGINSSO", nullptr, "unset"},
        {"zerosync default", &ClientSettings::ZeroSyncCommand, "VQZEROSYNC", nullptr, "unset"},
        {"ignore", &ClientSettings::IgnoreFile, "VQIGNORE", ".vqignore", ".vqignore"},
        {"ignore default", &ClientSettings::IgnoreFile, "VQIGNORE", nullptr, "unset"},
        {"initroot default", &ClientSettings::InitRoot, "VQINITROOT", nullptr, ""},
        {"host", &ClientSettings::HostName, "VQHOST", "build7", "build7"},
        {"client", &ClientSettings::ClientName, "VQCLIENT", "ws.with.dots", "ws.with.dots"},
        {"client path", &ClientSettings::ClientPath, "VQCLIENTPATH", "/ws", "/ws"},
        {"tickets", &ClientSettings::TicketFilePath, "VQTICKETS", "/t/x.txt", "/t/x.txt"},
        {"trust", &ClientSettings::TrustFilePath, "VQTRUST", "/t/trust", "/t/trust"},
        {"cwd", &ClientSettings::CurrentDirectory, "PWD", "/some/where", "/some/where"},
        {"os", &ClientSettings::OsName, "VQOS", "ignored", "NT"},
    };
    for (const Case &c : cases) {
        // A new environment per row keeps one row's variable from reaching the next, which the
        // default rows depend on.
        SettingsTestEnv local;
        if (c.value) SettingsTestEnv::Set(c.name, c.value);
        SettingsStore fresh;
        // The getter keeps its first answer, so the fixture's settings object could not serve more
        // than one row for the same getter.
        ClientSettings s(&fresh, &connection);
        EXPECT_EQ(Get(c.get(s)), c.expected) << c.label;
    }
}

// VQUSER wins over USER when both are set. Each space turns into one underscore, with no trimming
// or merging: "Ann  Lee " has two inner spaces and one at the end and becomes "Ann__Lee_".
TEST_F(ClientSettingsTest, SpacesInUserNamesBecomeUnderscores) {
    struct {
        const char *vquser, *user, *expected;
    } cases[] = {
        {"John Smith", "other", "John_Smith"},
        {nullptr, "Ann  Lee ", "Ann__Lee_"},
        {nullptr, "plain", "plain"},
    };
    for (const auto &c : cases) {
        SettingsTestEnv local;
        if (c.vquser) SettingsTestEnv::Set("VQUSER", c.vquser);
        SettingsTestEnv::Set("USER", c.user);
        SettingsStore fresh;
        ClientSettings s(&fresh);
        EXPECT_EQ(Get(s.UserName()), c.expected);
    }
    // A name set by the caller goes through the same replacement as one read from the environment.
    settings.SetUserName("set by caller");
    EXPECT_EQ(Get(settings.UserName()), "set_by_caller");
}

// With no VQCLIENT the name comes from the host, cut at its first dot, so "ws7.build.example"
// gives "ws7". HostName still returns the full name afterwards.
TEST_F(ClientSettingsTest, ClientNameIsTheHostsFirstLabel) {
    SettingsTestEnv::Set("VQHOST", "ws7.build.example");
    EXPECT_EQ(Get(settings.ClientName()), "ws7");
    EXPECT_EQ(Get(settings.HostName()), "ws7.build.example");
}

TEST_F(ClientSettingsTest, HostNameComesFromTheSystemWithoutVqhost) {
    EXPECT_EQ(Get(settings.HostName()), SettingsTestEnv::Shell("hostname"));
    std::string host = SettingsTestEnv::Shell("hostname");
    // If the host name has no dot, find gives npos and substr keeps the whole name, so this holds
    // on machines with short names too.
    EXPECT_EQ(Get(settings.ClientName()), host.substr(0, host.find('.')));
}

// The level goes up to 39 and back to 38 on purpose. A client path kept from the second call would
// still read "/init/root" in the third.
TEST_F(ClientSettingsTest, ClientPathFollowsTheServerLevelWithoutCaching) {
    SettingsTestEnv::Set("VQINITROOT", "/init/root");
    EXPECT_EQ(Get(settings.ClientPath()), "");
    connection.level = 39;
    EXPECT_EQ(Get(settings.ClientPath()), "/init/root");
    connection.level = 38;
    EXPECT_EQ(Get(settings.ClientPath()), "");
    // Without a connection there is no level to ask for, and the initial root is not used.
    ClientSettings unconnected(&store);
    EXPECT_EQ(Get(unconnected.ClientPath()), "");
}

// An equals sign ends the name in a registry line, so one inside the address is replaced:
// "tcp:a=b:1666" is looked up as "VQ_tcp:a@b:1666_CHARSET". With no VQPORT the default address
// "localhost:1666" forms the name.
TEST_F(ClientSettingsTest, PerServerCharsetSetting) {
    struct {
        const char *port, *setting;
    } cases[] = {
        {"ssl:srv.example:1666", "VQ_ssl:srv.example:1666_CHARSET"},
        {"tcp:a=b:1666", "VQ_tcp:a@b:1666_CHARSET"},
        {nullptr, "VQ_localhost:1666_CHARSET"},
    };
    for (const auto &c : cases) {
        SettingsTestEnv local;
        if (c.port) SettingsTestEnv::Set("VQPORT", c.port);
        // The line goes into the registry of this row's environment before the store exists, so
        // the store finds it whenever it reads the file.
        SettingsTestEnv::WriteFile(local.userRegistry, std::string(c.setting) + "=auto\n");
        SettingsStore fresh;
        ClientSettings s(&fresh);
        EXPECT_EQ(Get(s.CharsetName()), "auto") << c.setting;
        EXPECT_EQ(Get(s.ServerCharsetSetting()), c.setting);
    }
    SettingsTestEnv::Set("VQCHARSET", "utf8");
    EXPECT_EQ(Get(settings.CharsetName()), "utf8");
    EXPECT_EQ(Get(settings.ServerCharsetSetting()), "");  // formed only without VQCHARSET
}

// The temporary directory is the first one set of TEMP, TMP and TMPDIR, in that order, and "/tmp"
// when none is.
TEST_F(ClientSettingsTest, DefaultFilesAndTempDirectory) {
    EXPECT_EQ(Get(settings.TicketFilePath()), env.home + "/vqtickets.txt");
    EXPECT_EQ(Get(settings.TrustFilePath()), env.home + "/vqtrust.txt");

    struct {
        const char *temp, *tmp, *tmpdir, *expected;
    } cases[] = {
        {"/a", "/b", "/c", "/a"},
        {nullptr, "/b", "/c", "/b"},
        {nullptr, nullptr, "/c", "/c"},
        {nullptr, nullptr, nullptr, "/tmp"},
    };
    for (const auto &c : cases) {
        SettingsTestEnv local;
        const char *names[] = {"TEMP", "TMP", "TMPDIR"};
        const char *values[] = {c.temp, c.tmp, c.tmpdir};
        for (int i = 0; i < 3; i++) {
            // A null entry removes the variable instead of skipping it, because a value left over
            // from the surrounding environment would win over the later names or hide the
            // fallback.
            if (values[i])
                SettingsTestEnv::Set(names[i], values[i]);
            else
                SettingsTestEnv::Unset(names[i]);
        }
        SettingsStore fresh;
        ClientSettings s(&fresh);
        EXPECT_EQ(Get(s.TempDirectory()), c.expected);
    }
}

TEST_F(ClientSettingsTest, ValuesAreResolvedOnce) {
    SettingsTestEnv::Set("VQPORT", "first:1666");
    SettingsTestEnv::Set("VQCLIENT", "first");
    SettingsTestEnv::Set("PWD", "/first");
    // These first calls fix the three values; the changes further down must not show through.
    EXPECT_EQ(Get(settings.ServerAddress()), "first:1666");
    EXPECT_EQ(Get(settings.ClientName()), "first");
    EXPECT_EQ(Get(settings.CurrentDirectory()), "/first");

    SettingsTestEnv::Set("VQPORT", "second:1666");
    SettingsTestEnv::Set("VQCLIENT", "second");
    SettingsTestEnv::Set("PWD", "/second");
    store.ForgetAll();  // even the store reading afresh changes nothing
    EXPECT_EQ(Get(settings.ServerAddress()), "first:1666");
    EXPECT_EQ(Get(settings.ClientName()), "first");
    EXPECT_EQ(Get(settings.CurrentDirectory()), "/first");

    // Only the setters and a reset of the directory do.
    settings.SetServerAddress("set:1");
    EXPECT_EQ(Get(settings.ServerAddress()), "set:1");
    // Drops only the kept directory, so the next call reads PWD again and finds "/second".
    settings.ForgetCurrentDirectory();
    EXPECT_EQ(Get(settings.CurrentDirectory()), "/second");
}

}  // namespace

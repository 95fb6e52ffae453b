// Whole commands over "rsh:" addresses: the bundled test server started as
// the command, speaking on its standard input and output.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/clientapi.h"
#include "net/netstdio.h"
#include "rpc/rpc.h"
#include "tests/client/recordinguser.h"
#include "tests/net/peers.h"
#include "tests/settings/testenv.h"

namespace {

// True when the process was already waited for, because waitpid then fails with ECHILD. A child
// still running gives 0, and one that ended uncollected gives its own id, so both count as not
// reaped. The check for a positive id matters since waitpid treats -1 and 0 as groups of children.
bool Reaped(int pid) {
    return pid > 0 && waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Tickets and trust go to files in the test's own directory, so commands leave the user's real
// ones alone.
class StdioClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        SettingsTestEnv::Set("LC_ALL", "C.UTF-8");
        SettingsTestEnv::Set("VQTICKETS", env.dir + "/tickets.txt");
        SettingsTestEnv::Set("VQTRUST", env.dir + "/trust.txt");
        SettingsTestEnv::Set("VQCLIENT", "ws1");
        SettingsTestEnv::Set("PWD", env.home);
    }

    // Connects to address; the started command's process id, or -1.
    int Open(const std::string &address, ErrorState *e) {
        api.reset(new ClientApi);
        api->SetServerAddress(StrPtr(address.c_str()));
        api->SetUserName(StrPtr("alice"));
        api->OpenConnection(e);
        NetEndPoint *ep = api->GetClient()->GetService()->GetEndpoint();
        // Gives null for a missing endpoint or one of another kind, which is how a failed start
        // ends up as -1.
        auto *stdio = dynamic_cast<NetStdioEndPoint *>(ep);
        return stdio ? stdio->CommandId() : -1;
    }

    void Run(RecordingUser &user, const char *command, std::vector<const char *> args) {
        api->StoreArgs(static_cast<int>(args.size()), args.data());
        api->RunCommand(command, &user);
    }

    SettingsTestEnv env;
    std::unique_ptr<ClientApi> api;
};

// The process id is taken while the connection is open, since the endpoint is gone by the time the
// child is checked.
TEST_F(StdioClientTest, ACommandRunsOverTheServersPipes) {
    std::string address = "rsh:" + peers::StdioCommand("login", env.dir + "/certs");
    ErrorState e;
    int pid = Open(address, &e);
    ASSERT_FALSE(e.IsSerious()) << Rendered(e);
    ASSERT_GT(pid, 0);

    RecordingUser login;
    login.answers.push_back("alice-pass-1");
    Run(login, "login", {});
    EXPECT_EQ(login.MessageTexts(), std::vector<std::string>{"User alice logged in."});

    RecordingUser methods;
    Run(methods, "login2", {"-S", "list-methods"});
    // The streamed text is evaluated only on failure, so indexing the empty list is not reached.
    EXPECT_TRUE(methods.messages.empty()) << methods.MessageTexts()[0];
    ASSERT_FALSE(methods.records.empty());
    EXPECT_EQ(api->GetClient()->GetErrorCount(), 0);

    ErrorState end;
    EXPECT_EQ(api->Finish(&end), 0) << Rendered(end);
    api.reset();
    EXPECT_TRUE(Reaped(pid));
}

// The exit may be noticed while connecting or only at the first command, depending on timing. The
// message is therefore searched for in the texts of both steps together.
TEST_F(StdioClientTest, ACommandThatExitsAtOnceIsAPartnerThatExited) {
    for (const char *address : {"rsh:true", "jsh:sh -c \"exec 1>&-; sleep 0\""}) {
        ErrorState e;
        int pid = Open(address, &e);
        RecordingUser user;
        if (!e.IsSerious()) Run(user, "login2", {"-S", "check-auth"});
        std::string all = Rendered(e);
        for (const std::string &m : user.MessageTexts()) all += "\n" + m;
        EXPECT_NE(all.find("Partner exited unexpectedly."), std::string::npos) << all;
        ErrorState end;
        api->Finish(&end);
        api.reset();
        // A negative id means no command endpoint was left to ask, so there is no process to
        // check.
        EXPECT_TRUE(pid < 0 || Reaped(pid)) << address;
    }
}

}  // namespace

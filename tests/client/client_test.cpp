// The client object end to end against the bundled test server over real
// loopback sockets: what goes on the wire (read back from the server's
// transcript), what reaches the callback object, and how the connection and
// the error counts end.
#include "client/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "client/clientapi.h"
#include "client/clientauth.h"
#include "settings/settingsstore.h"
#include "support/msgclient.h"
#include "support/msgrpc.h"
#include "tests/client/recordinguser.h"
#include "tests/rpc/testserver.h"
#include "tests/settings/testenv.h"

namespace {

using testserver::Json;
using testserver::ServerProcess;
using testserver::Transcript;
using testserver::Vars;

// Runs ClientApi against a separate server process, one named scenario at a time. A test calls
// StartServer, then Open, which needs the server's address, then Run for each command with a
// RecordingUser that collects the callbacks. Finish closes the connection, waits for the server to
// end and loads its transcript, so checks on wire traffic come after it. Commands of one test
// share the ClientApi, and with it the ticket, the error count and the connection state.
const char *const appProg = "Orvel MFA Authenticator";
const char *const appVersion = "2018.1";

// Order and duplicates are kept, so a comparison also checks the order on the wire. Command
// arguments have no name and show up as "".
std::vector<std::string> Names(const Vars &vars) {
    std::vector<std::string> out;
    for (const auto &v : vars) out.push_back(v.first);
    return out;
}

// Returns the first match: for the arguments "-S", "list-methods", both unnamed, asking for ""
// gives "-S". The marker "<absent>" tells a variable that was not sent from one sent with an empty
// value.
std::string Value(const Vars &vars, const std::string &name) {
    for (const auto &v : vars)
        if (v.first == name) return v.second;
    return "<absent>";
}

class ClientServerTest : public ::testing::Test {
protected:
    // Tickets and trusted keys go to files in the test's own directory, so a login or "trust -y"
    // leaves the user's files alone. The client, host and directory values set here are the ones
    // DiscoverTest expects to read back from the wire.
    void SetUp() override {
        SettingsTestEnv::Set("LC_ALL", "C.UTF-8");
        SettingsTestEnv::Set("VQTICKETS", env.dir + "/tickets.txt");
        SettingsTestEnv::Set("VQTRUST", env.dir + "/trust.txt");
        SettingsTestEnv::Set("VQCLIENT", "ws1");
        SettingsTestEnv::Set("VQHOST", "ws1.example");
        SettingsTestEnv::Set("PWD", env.home);
    }

    // With once set, Finish expects the server to exit by itself after the connection ends. Pass
    // false when a test connects a second time; Finish then stops the server.
    void StartServer(const std::string &scenario, bool once = true) {
        server.once = once;
        // A fresh port file and transcript for each server started.
        std::remove((env.dir + "/port").c_str());
        std::remove((env.dir + "/transcript.jsonl").c_str());
        std::string why;
        ASSERT_TRUE(server.Start(env.dir, scenario, &why)) << why;
    }

    // A new facade connected to the server, named as the front end names it.
    void Open(const char *user, const std::string &prefix = "") {
        // The program name and version are set only after the connection is open, so the discovery
        // made while opening can't carry them: DiscoverTest finds Client::BuildId as its "prog"
        // and no "version".
        api.reset(new ClientApi);
        api->SetServerAddress(StrPtr((prefix + server.Address()).c_str()));
        api->SetUserName(StrPtr(user));
        ErrorState e;
        api->OpenConnection(&e);
        ASSERT_FALSE(e.IsSerious()) << Rendered(e);
        api->SetProgramName(StrPtr(appProg));
        api->SetProgramVersion(StrPtr(appVersion));
    }

    // The arguments are stored first and belong to the command run next. args is a copy that lives
    // until RunCommand has returned, so the stored pointers stay valid for the whole command.
    void Run(RecordingUser &user, const char *command, std::vector<const char *> args) {
        api->StoreArgs(static_cast<int>(args.size()), args.data());
        api->RunCommand(command, &user);
    }

    // Logs in with the scenario's password, so later commands answer the
    // server's challenges from the ticket it hands out.
    void Login() {
        // The answer is queued before the command starts, because the password prompt is served
        // while Run is still busy.
        RecordingUser user;
        user.answers.push_back("alice-pass-1");
        Run(user, "login", {});
        ASSERT_EQ(user.MessageTexts(), std::vector<std::string>{"User alice logged in."});
    }

    // Ends the connection and reads what the server saw.
    Transcript Finish(int *result = nullptr, ErrorState *e = nullptr) {
        ErrorState local;
        // The connection has to end first, since a server started with once exits only after that.
        // The transcript is read once the server is gone, when nothing more can be added to it.
        int rc = api->Finish(e ? e : &local);
        if (result) *result = rc;
        if (server.once)
            EXPECT_TRUE(server.Exited(10000));
        else
            server.Stop();
        Transcript t;
        t.Load(env.dir + "/transcript.jsonl");
        EXPECT_TRUE(t.problem.empty()) << t.problem;
        return t;
    }

    // Gives one entry per frame in order of arrival, so the size is the number of calls and index
    // 1 is the second one.
    static std::vector<Vars> Received(const Transcript &t, const std::string &func) {
        std::vector<Vars> out;
        for (const Json *f : t.Frames("recv"))
            if (f->Text("func") == func) out.push_back(testserver::FrameVars(*f));
        return out;
    }

    // Members are destroyed in reverse order: the client goes first, then the server, and last the
    // environment whose directory both have been using.
    SettingsTestEnv env;
    ServerProcess server;
    std::unique_ptr<ClientApi> api;
};

struct DiscoverCase;
// Declared ahead of the parameterized test so that GoogleTest finds it by argument lookup when it
// prints a parameter. Without it the struct would be shown as raw bytes.
void PrintTo(const DiscoverCase &c, std::ostream *os);

struct DiscoverCase {
    const char *scenario;
    const char *user;
    const char *charset;  // chosen from the server's protocol values
    bool unicode;
    int serverLevel;
    bool login;  // the scenario wants a ticket before login2
};

void PrintTo(const DiscoverCase &c, std::ostream *os) {
    *os << c.scenario;
}

// ClientServerTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DiscoverTest : public ClientServerTest, public ::testing::WithParamInterface<DiscoverCase> {};

TEST_P(DiscoverTest, FirstCommandsOfAConnection) {
    const DiscoverCase &c = GetParam();
    StartServer(c.scenario);
    Open(c.user);
    Client *client = api->GetClient();
    EXPECT_EQ(RecordingUser::Str(client->CharsetName()), c.charset);
    EXPECT_EQ(client->IsUnicode(), c.unicode ? 1 : 0);
    EXPECT_EQ(client->GetServerProtocol(), c.serverLevel);
    // The choice is remembered for this server.
    const StrPtr *remembered =
        client->GetSettingsStore()->Get(client->Settings().ServerCharsetSetting());
    // Stops the test before the pointer is dereferenced: a null here means no character set was
    // stored for this server.
    ASSERT_NE(remembered, nullptr);
    EXPECT_EQ(RecordingUser::Str(*remembered), c.charset);

    if (c.login) Login();
    RecordingUser user;
    Run(user, "login2", {"-S", "list-methods"});
    EXPECT_FALSE(user.records.empty());
    // The same command runs twice because some variables travel only with the first command of a
    // connection, which the second one has to show.
    Run(user, "login2", {"-S", "list-methods"});
    int result;
    Transcript t = Finish(&result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(user.finished, 2);

    std::vector<std::string> funcs = t.Funcs("recv");
    ASSERT_GE(funcs.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(funcs.begin(), funcs.begin() + 2),
              (std::vector<std::string>{"protocol", "user-discover"}));
    EXPECT_EQ(funcs.back(), "release2");

    std::vector<Vars> protocol = Received(t, "protocol");
    ASSERT_EQ(protocol.size(), 1u);
    EXPECT_EQ(Names(protocol[0]), (std::vector<std::string>{"cmpfile", "client", "host", "port",
                                                            "sndbuf", "rcvbuf", "func"}));
    EXPECT_EQ(Value(protocol[0], "client"), "83");
    EXPECT_EQ(Value(protocol[0], "host"), "ws1.example");
    EXPECT_EQ(Value(protocol[0], "port"), server.Address());

    std::vector<Vars> discover = Received(t, "user-discover");
    ASSERT_EQ(discover.size(), 1u);
    EXPECT_EQ(Value(discover[0], "prog"), Client::BuildId);
    EXPECT_EQ(Value(discover[0], "version"), "<absent>");

    std::vector<Vars> commands = Received(t, "user-login2");
    ASSERT_EQ(commands.size(), 2u);
    Vars first = commands[0];
    // The two empty names are the arguments "-S" and "list-methods". The list is then adapted to
    // the scenario in wire order, so "unicode" must be appended before "charset", "clientCase" and
    // "func".
    std::vector<std::string> expected = {"version", "",     "",   "prog", "client",
                                         "cwd",     "host", "os", "user"};
    // "version" goes with the first command only: the login when there is
    // one.
    if (c.login) {
        std::vector<Vars> login = Received(t, "user-login");
        ASSERT_EQ(login.size(), 1u);
        EXPECT_EQ(Value(login[0], "version"), appVersion);
        expected.erase(expected.begin());
    }
    if (c.unicode) expected.push_back("unicode");
    expected.insert(expected.end(), {"charset", "clientCase", "func"});
    EXPECT_EQ(Names(first), expected);
    EXPECT_EQ(Value(first, "version"), c.login ? "<absent>" : appVersion);
    EXPECT_EQ(Value(first, "prog"), appProg);
    EXPECT_EQ(Value(first, "client"), "ws1");
    EXPECT_EQ(Value(first, "cwd"), env.home);
    EXPECT_EQ(Value(first, "os"), "NT");
    EXPECT_EQ(Value(first, "user"), c.user);
    EXPECT_EQ(Value(first, "charset"), "1");  // utf8, configured or from the locale
    EXPECT_EQ(Value(first, "clientCase"), "1");
    // Takes "version" off the front for the second command. After a login it is already gone, and
    // erasing again would remove one of the unnamed arguments instead.
    if (!c.login) expected.erase(expected.begin());
    EXPECT_EQ(Names(commands[1]), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, DiscoverTest,
    ::testing::Values(DiscoverCase{"demo", "demo", "none", false, 46, false},
                      DiscoverCase{"discover-unknown", "alice", "none", false, 46, true},
                      DiscoverCase{"protocol-values", "alice", "auto", true, 46, true},
                      DiscoverCase{"old-server", "alice", "none", false, 5, true}),
    [](const ::testing::TestParamInfo<DiscoverCase> &info) {
        // GoogleTest allows no dashes in the name of a parameterized test, so "old-server" becomes
        // "oldserver". Names must stay distinct after this.
        std::string name;
        for (const char *p = info.param.scenario; *p; ++p)
            if (*p != '-') name += *p;
        return name;
    });

TEST_F(ClientServerTest, ConfiguredCharsetSendsNoDiscovery) {
    SettingsTestEnv::Set("VQCHARSET", "utf8");
    StartServer("demo");
    Open("demo");
    EXPECT_EQ(api->GetClient()->IsUnicode(), 1);
    RecordingUser user;
    Run(user, "login2", {"-S", "list-methods"});
    Transcript t = Finish();
    // The whole list is compared, so a "user-discover" frame anywhere would fail: a configured
    // character set leaves nothing to ask the server.
    EXPECT_EQ(t.Funcs("recv"), (std::vector<std::string>{"protocol", "user-login2", "release2"}));
    std::vector<Vars> commands = Received(t, "user-login2");
    ASSERT_EQ(commands.size(), 1u);
    // An empty string, not "<absent>", means that the variable was sent as a bare flag without a
    // value.
    EXPECT_EQ(Value(commands[0], "unicode"), "");
    EXPECT_EQ(Value(commands[0], "charset"), "1");
}

TEST_F(ClientServerTest, EndToEndLoginThenTicketAnswersChallenges) {
    StartServer("login");
    Open("alice");
    Login();
    RecordingUser user;
    Run(user, "login2", {"-S", "list-methods"});
    // The streamed text is evaluated only when the check fails, which is when there is a first
    // message to index.
    EXPECT_TRUE(user.messages.empty()) << user.MessageTexts()[0];
    EXPECT_FALSE(user.records.empty());
    int result;
    Transcript t = Finish(&result);
    EXPECT_EQ(result, 0);
    std::vector<const Json *> checks = t.Events("ticket-check");
    // Only login2 is checked against a ticket; the login before it was answered with the password,
    // hence exactly one event.
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0]->Flag("ok"));
}

TEST_F(ClientServerTest, FlowControlAnsweredWhileTheServerWaits) {
    StartServer("flow-control");
    Open("alice");
    Login();
    RecordingUser user;
    Run(user, "login2", {"-S", "list-methods"});
    Run(user, "login2", {"-S", "list-methods"});
    EXPECT_TRUE(user.messages.empty());
    EXPECT_EQ(user.records.size(), 2 * 6u);  // five methods and the persist record
    Transcript t = Finish();
    int flushes = 0;
    // Each comparison adds 0 or 1, which counts the "flush1" frames the server sent. The client
    // owes one "flush2" for each of them, and a missing or extra answer makes the two totals
    // differ.
    for (const std::string &f : t.Funcs("send")) flushes += f == "flush1";
    EXPECT_GE(flushes, 4);
    std::vector<Vars> answers = Received(t, "flush2");
    EXPECT_EQ(static_cast<int>(answers.size()), flushes);
    for (const Json *check : t.Events("check"))
        EXPECT_TRUE(check->Flag("ok")) << check->Text("what");
}

TEST_F(ClientServerTest, CompressionBothWays) {
    StartServer("compress");
    Open("alice");
    Login();
    RecordingUser user;
    Run(user, "login2", {"-S", "list-methods"});
    Run(user, "login2", {"-S", "list-methods"});
    EXPECT_TRUE(user.messages.empty());
    EXPECT_EQ(user.records.size(), 2 * 3u);
    int result;
    Transcript t = Finish(&result);
    EXPECT_EQ(result, 0);
    // Two commands follow the login, yet each direction switches to compression once: it is agreed
    // for the connection, not for each command.
    EXPECT_EQ(t.Events("send-compression").size(), 1u);
    EXPECT_EQ(t.Events("receive-compression").size(), 1u);
    std::vector<std::string> recv = t.Funcs("recv");
    EXPECT_EQ(std::count(recv.begin(), recv.end(), "compress2"), 1);
    EXPECT_EQ(recv.back(), "release2");
}

TEST_F(ClientServerTest, ErrorsCountedForFinish) {
    struct Case {
        const char *scenario;
        int result;
        std::string message;
    };
    // Both scenarios deliver the same text, so only its severity can make the difference between a
    // result of 0 and 1.
    const Case cases[] = {
        {"already-approved", 0, "Second factor authentication already approved."},
        {"already-approved-error", 1, "Second factor authentication already approved."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        // Each round starts a new server and a new ClientApi. That works because Finish at the end
        // of the round has waited for the previous server to exit, and it also keeps the error
        // count from carrying over.
        StartServer(c.scenario);
        Open("alice");
        Login();
        RecordingUser user;
        Run(user, "login2", {"-S", "check-auth"});
        ASSERT_EQ(user.messages.size(), 1u);
        EXPECT_EQ(Rendered(user.messages[0]).substr(0, c.message.size()), c.message);
        int result;
        ErrorState e;
        Finish(&result, &e);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(e.IsEmpty()) << Rendered(e);  // the count alone fails the run
    }
}

TEST_F(ClientServerTest, ConnectionProblemsEndTheCommand) {
    struct Case {
        const char *scenario;
        uint32_t code;
    };
    const Case cases[] = {
        {"fault-drop", MsgRpc::PartnerExited.code},
        {"fault-no-func", 0x41210409},
        {"fault-bad-check-byte", MsgRpc::BadPartner.code},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        StartServer(c.scenario);
        Open("alice");
        // The connection is still good after opening, so the drop seen below comes from the
        // command and not from Open.
        EXPECT_EQ(api->IsDropped(), 0);
        RecordingUser user;
        Run(user, "login2", {"-S", "check-auth"});
        EXPECT_EQ(api->IsDropped(), 1);
        EXPECT_EQ(user.finished, 1);
        ASSERT_EQ(user.messages.size(), 1u);
        EXPECT_EQ(user.messages[0].MessageAt(0)->code, c.code) << Rendered(user.messages[0]);
        int result;
        ErrorState e;
        Finish(&result, &e);
        EXPECT_EQ(result, 1);
        // Finish hands back the connection's own error here, unlike an error message from the
        // server, which only raises the count. Checking for it first keeps MessageAt(0) from being
        // used on an empty state.
        ASSERT_TRUE(e.IsError());
        EXPECT_EQ(e.MessageAt(0)->code, c.code);
    }
}

TEST_F(ClientServerTest, FatalClientErrorDropsTheConnection) {
    // The test connects twice, so the server must keep accepting after the first connection has
    // dropped.
    StartServer("code", false);
    Open("alice");
    Login();
    RecordingUser user;
    Run(user, "login2", {"-S", "init-auth", "-m", "otp"});
    ASSERT_TRUE(user.messages.empty()) << user.MessageTexts()[0];
    // The code prompt finds no answer: the handler fails, the command ends.
    Run(user, "login2", {"-S", "check-auth", "-m", "otp"});
    ASSERT_FALSE(user.events.empty());
    // rfind with position 0 can match only at the start, so this tests for a prefix and ignores
    // the details that follow.
    EXPECT_EQ(user.events.back().rfind("error Fatal client error; disconnecting!\n", 0), 0u)
        << user.events.back();
    EXPECT_EQ(api->IsDropped(), 1);
    EXPECT_EQ(api->GetClient()->ReconnectPending(), 1);

    // The next command runs on a new connection and sees only its own
    // answers.
    RecordingUser next;
    Run(next, "login2", {"-S", "list-methods"});
    EXPECT_TRUE(next.messages.empty()) << next.MessageTexts()[0];
    EXPECT_EQ(next.records.size(), 1u + 1u);  // one method, the persist record
    EXPECT_TRUE(next.events.empty());
    EXPECT_EQ(api->IsDropped(), 0);
    Transcript t = Finish();
    EXPECT_EQ(t.Events("connected").size(), 2u);
    EXPECT_EQ(Received(t, "protocol").size(), 2u);
}

TEST_F(ClientServerTest, TrustIsLocalAndNothingGoesToTheServer) {
    StartServer("demo");
    Open("demo");
    RecordingUser user;
    Run(user, "trust", {"-l"});
    Run(user, "login2", {"-S", "list-methods"});
    Transcript t = Finish();
    for (const std::string &f : t.Funcs("recv")) EXPECT_NE(f, "user-trust");
    // The arguments of the local command do not travel with the next one.
    std::vector<Vars> commands = Received(t, "user-login2");
    ASSERT_EQ(commands.size(), 1u);
    // Value returns the first unnamed variable, so a "-l" left over from the trust command would
    // show up here in place of "-S".
    EXPECT_EQ(Value(commands[0], ""), "-S");
}

// Over TLS the server's key must be trusted. Discovery meets the unknown key
// and leaves the character set for later; the first command reports the key
// with the command that trusts it; after "trust -y" commands go through.
TEST_F(ClientServerTest, UnknownServerKeyReportedByTheFirstCommand) {
    // The extra arguments have to be in place before StartServer launches the process. The file
    // gives the test the server's own view of its fingerprint to compare with the client's
    // message.
    server.extraArgs = {"--fingerprint-file", env.dir + "/fingerprint"};
    StartServer("tls");
    Open("alice", "ssl:");
    Client *client = api->GetClient();
    EXPECT_EQ(client->IsCharsetPending(), 1);

    RecordingUser refused;
    Run(refused, "login2", {"-S", "list-methods"});
    ASSERT_EQ(refused.messages.size(), 1u);
    EXPECT_EQ(refused.messages[0].MessageAt(0)->code, MsgRpc::ServerKeyUnknown.code);
    std::string text = Rendered(refused.messages[0]);
    // Looks for the first 59 characters of the file only, so anything after them need not appear
    // in the message.
    EXPECT_NE(text.find(testserver::ReadFile(env.dir + "/fingerprint").substr(0, 59)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("To allow connection use the 'vq trust' command."), std::string::npos);
    // Being refused must not count as a completed check, or the next command would skip it. The
    // value becomes 1 only after the key is trusted and a login has gone through.
    EXPECT_EQ(client->TrustChecked(), 0);

    RecordingUser trust;
    Run(trust, "trust", {"-y"});
    EXPECT_TRUE(trust.messages.empty() || !trust.messages[0].IsError())
        << Rendered(trust.messages[0]);
    Login();
    EXPECT_EQ(client->TrustChecked(), 1);
    RecordingUser user;
    Run(user, "login2", {"-S", "list-methods"});
    EXPECT_TRUE(user.messages.empty()) << user.MessageTexts()[0];
    EXPECT_FALSE(user.records.empty());
    int result;
    Transcript t = Finish(&result);
    EXPECT_EQ(result, 1);  // the refused command counted
    // Nothing reached the server before the key was trusted.
    EXPECT_EQ(t.Funcs("recv"), (std::vector<std::string>{"protocol", "user-login", "dm-Login",
                                                         "user-login2", "dm-Crypto", "release2"}));
}

// A scenario file of scripted commands: each step is a client function and
// its variables, sent over a compressed connection.
std::string ScriptScenario(const std::string &dir, const std::string &command,
                           const std::vector<std::pair<std::string, Vars>> &steps) {
    // Escapes quotes and backslashes only: a"b becomes "a\"b". Names and values must not contain
    // control characters such as newlines, which JSON forbids inside a string.
    auto quoted = [](const std::string &text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    };
    // One step gives {"compress": true, "script": {"bomb": [{"invoke": "client-Message", "vars":
    // [["v", "x"]]}]}}. Variables are written as pairs in an array, not as an object, which keeps
    // their order and allows a name to repeat.
    std::string json = "{\"compress\": true, \"script\": {" + quoted(command) + ": [";
    for (size_t i = 0; i < steps.size(); ++i) {
        json += i ? ", " : "";
        json += "{\"invoke\": " + quoted(steps[i].first) + ", \"vars\": [";
        for (size_t j = 0; j < steps[i].second.size(); ++j) {
            json += j ? ", " : "";
            json += "[" + quoted(steps[i].second[j].first) + ", " +
                    quoted(steps[i].second[j].second) + "]";
        }
        json += "]}";
    }
    json += "]}}";
    std::string path = dir + "/script.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the server is started on it.
    std::ofstream(path) << json;
    return path;
}

// A format naming one 100,000-byte parameter 22,000 times (a few hundred
// bytes on the compressed wire) renders to at most the bound, marked as cut,
// wherever the message goes: the callback object's copy and its error text.
TEST_F(ClientServerTest, FormatBombFromTheServerRendersBounded) {
    // The format itself is 66,000 bytes; expanded in full it would come to 22,000 times 100,000,
    // or 2.2 GB.
    std::string bomb;
    for (int i = 0; i < 22000; ++i) bomb += "%v%";
    StartServer(ScriptScenario(
        env.dir, "bomb",
        {{"client-Message",
          {{"code0", "822220993"}, {"fmt0", bomb}, {"v", std::string(100000, 'x')}}}}));
    Open("alice");
    RecordingUser user;
    Run(user, "bomb", {});
    ASSERT_EQ(user.messages.size(), 1u);
    std::string text = Rendered(user.messages[0], RenderFinalNewline);
    // The 4 bytes above the limit are the three dots of the cut mark and the final newline asked
    // for by RenderFinalNewline.
    EXPECT_EQ(text.size(), ErrorState::RenderLimit + 4u);
    EXPECT_EQ(text.substr(text.size() - 4), "...\n");
    ASSERT_FALSE(user.events.empty());
    EXPECT_EQ(user.events.back().size(), std::string("error ").size() + text.size());
    EXPECT_EQ(api->IsDropped(), 0);  // an ordinary failed command otherwise
    int result;
    Finish(&result);
    EXPECT_EQ(result, 1);
}

// A record past the client's own limit, sent in parts or in one call, ends
// the command with a fatal error that says so, and the connection is
// dropped at once.
TEST_F(ClientServerTest, RecordPastTheLimitEndsTheCommand) {
    // Each case sends 100 values of 2,000 bytes, 200,000 in all. The values alone pass 65,536 with
    // the 33rd (66,000), well before the closing "client-FstatInfo" of the case in parts.
    const int64_t limit = 64 * 1024;
    std::vector<std::pair<std::string, Vars>> parts;
    Vars oneCall;
    for (int i = 0; i < 100; ++i) {
        parts.push_back(
            {"client-FstatPartial", {{"n" + std::to_string(i), std::string(2000, 'y')}}});
        oneCall.push_back({"n" + std::to_string(i), std::string(2000, 'y')});
    }
    parts.push_back({"client-FstatInfo", {{"last", "1"}}});
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, Vars>>>> cases = {
        {"in parts", parts}, {"in one call", {{"client-FstatInfo", oneCall}}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        StartServer(ScriptScenario(env.dir, "flood", c.second));
        Open("alice");
        // The limit is static and applies to every Client in the process. It is restored straight
        // after the command, before an ASSERT below can leave the test and hand the small limit to
        // later ones.
        int64_t saved = Client::PartialRecordLimit();
        Client::SetPartialRecordLimit(limit);
        RecordingUser user;
        Run(user, "flood", {});
        Client::SetPartialRecordLimit(saved);
        // Nothing of the oversized record reaches the callback object, not even the parts that
        // arrived below the limit.
        EXPECT_TRUE(user.records.empty());
        ASSERT_FALSE(user.events.empty());
        EXPECT_NE(user.events.back().find("The server sent a record in parts of more than 65536 "
                                          "bytes; the connection was closed."),
                  std::string::npos)
            << user.events.back();
        EXPECT_EQ(api->IsDropped(), 1);
        EXPECT_FALSE(api->GetClient()->IsConnected());
        int result;
        Finish(&result);
        EXPECT_EQ(result, 1);
    }
}

// A single-sign-on command that never finishes is ended at the time limit:
// the login fails at once, and the server hears "fail".
TEST_F(ClientServerTest, SingleSignOnCommandIsBoundInTime) {
    SettingsTestEnv::Set("VQLOGINSSO", "sleep 60");
    StartServer("sso");
    Open("alice");
    // The timeout is shared by the process and counted in milliseconds: 300 appears as "0.3
    // seconds" in the message. It is put back before the first ASSERT that could end the test
    // early.
    int saved = ExternalCommandTimeout();
    SetExternalCommandTimeout(300);
    RecordingUser user;
    Run(user, "login", {});
    SetExternalCommandTimeout(saved);
    ASSERT_FALSE(user.events.empty());
    EXPECT_NE(user.events.back().find("sleep 60 did not finish within 0.3 seconds and was ended."),
              std::string::npos)
        << user.events.back();
    Transcript t = Finish();
    std::vector<Vars> replies = Received(t, "dm-SSO");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Value(replies[0], "status"), "fail");
    // Empty but present: the server still gets a complete reply to its request, so it isn't left
    // waiting for one.
    EXPECT_EQ(Value(replies[0], "sso"), "");
}

// A TLS handshake that fails leaves no half-open connection behind.
TEST_F(ClientServerTest, FailedHandshakeIsADroppedConnection) {
    StartServer("demo");  // plain TCP: our client hello is no frame
    // The steps of Open are written out here because Open itself insists that the connection
    // succeeds.
    api.reset(new ClientApi);
    api->SetServerAddress(StrPtr(("ssl:" + server.Address()).c_str()));
    ErrorState e;
    api->OpenConnection(&e);
    ASSERT_TRUE(e.IsError());
    EXPECT_EQ(api->IsDropped(), 1);
    EXPECT_FALSE(api->GetClient()->IsConnected());
    int result;
    ErrorState finish;
    Finish(&result, &finish);
    EXPECT_EQ(result, 1);
    // The failure from opening is kept and reported again at the end, so a caller that looks only
    // at Finish still learns of it.
    EXPECT_TRUE(finish.IsError());
}

}  // namespace

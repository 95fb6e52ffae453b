// The client function table against a stand-in server over real loopback:
// the test plays the server's calls as raw frames, the client object runs a
// command through its own dispatcher, and the answers are read back from the
// wire.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/clientservice.h"
#include "support/msgclient.h"
#include "support/msgrpc.h"
#include "tests/client/recordinguser.h"
#include "tests/net/nettest.h"
#include "tests/rpc/rpcpeer.h"
#include "tests/settings/testenv.h"

namespace {

using rpcpeer::Frame;
using rpcpeer::RawPeer;
using rpcpeer::Str;
using rpcpeer::Vars;
using rpcpeer::View;

const Vars serverProtocol = {{"server2", "46"}, {"func", "protocol"}};
const Vars release = {{"func", "release"}};

class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SettingsTestEnv::Set("VQCHARSET", "none");  // no discovery command
        SettingsTestEnv::Set("VQCLIENT", "ws");
        Open();
    }

    void Open() {
        peer.reset();
        client.reset(new Client);
        client->SetServerAddress(View(listener.Address()));
        client->SetUserName(StrPtr("tester"));
        ErrorState e;
        client->OpenConnection(&e);
        ASSERT_FALSE(e.IsSerious()) << Rendered(e);
        peer.reset(new RawPeer(listener.Accept()));
    }

    // Plays calls (after the server's protocol message) as the server's part
    // of one command, runs the command, ends the connection and returns
    // what the client sent in between: its answers.
    std::vector<Frame> Play(const std::vector<Vars> &calls, bool released = true) {
        peer->Send(serverProtocol);
        for (const Vars &c : calls) peer->Send(c);
        if (released) peer->Send(release);
        // Read while the client runs: a big answer fills the socket buffers.
        std::vector<Frame> frames;
        std::thread reader([&] { frames = peer->ReceiveAll(); });
        client->RunCommand("test", &user);
        errorCount = client->GetErrorCount();
        ErrorState e;
        finishResult = client->Finish(&e);
        reader.join();
        peer->Close();
        // protocol, user-test, answers..., release2
        EXPECT_GE(frames.size(), 3u);
        if (frames.size() < 3) return {};
        EXPECT_EQ(frames[1].func, "user-test");
        EXPECT_EQ(frames.back().func, "release2");
        return std::vector<Frame>(frames.begin() + 2, frames.end() - 1);
    }

    static std::vector<Vars> VarsOf(const std::vector<Frame> &frames) {
        std::vector<Vars> out;
        for (const Frame &f : frames) out.push_back(f.vars);
        return out;
    }

    SettingsTestEnv env;
    nettest::Listener listener;
    std::unique_ptr<Client> client;
    std::unique_ptr<RawPeer> peer;
    RecordingUser user;
    int errorCount = 0;
    int finishResult = 0;
};

std::vector<Vars> Progress(int n) {
    std::vector<Vars> calls;
    for (int i = 0; i < n; ++i)
        calls.push_back(
            {{"handle", "h" + std::to_string(i)}, {"type", "1"}, {"func", "client-Progress"}});
    return calls;
}

TEST_F(HandlerTest, Handlers) {
    // errorHandler's report: newest message first.
    auto fatal = [](const std::string &messages) {
        return "error Fatal client error; disconnecting!\n" + messages;
    };
    struct Case {
        const char *name;
        std::vector<Vars> calls;
        std::vector<std::string> events;
        std::vector<Vars> answers;
        int errors;
        bool released;  // false: the command ends through errorHandler
    };
    const Case cases[] = {
        {"info lines; data is info; level defaults to 0",
         {{{"data", "a"}, {"level", "1"}, {"func", "client-OutputInfo"}},
          {{"data", "b"}, {"func", "client-OutputData"}},
          {{"data", "c"}, {"level", "2"}, {"func", "client-OutputData"}}},
         {"info 1 a", "info 0 b", "info 2 c"},
         {},
         0,
         true},
        {"error text counts unless a warning",
         {{{"data", "bad"}, {"func", "client-OutputError"}},
          {{"data", "careful"}, {"warning", ""}, {"func", "client-OutputError"}}},
         {"error bad", "error careful"},
         {},
         1,
         true},
        {"missing data is fatal: the command ends",
         {{{"level", "1"}, {"func", "client-OutputInfo"}},
          {{"data", "after"}, {"func", "client-OutputInfo"}}},
         {fatal("Operation 'client-OutputInfo' failed.\nRequired parameter 'data' not set!\n")},
         {},
         1,
         false},
        {"text and binary",
         {{{"data", "raw"}, {"trans", "no"}, {"func", "client-OutputText"}},
          {{"data", "conv"}, {"trans", "No"}, {"func", "client-OutputText"}},
          {{"data", std::string("\0\1", 2)}, {"func", "client-OutputBinary"}}},
         {"text raw", "text conv", std::string("binary \0\1", 9)},
         {},
         0,
         true},
        {"ping: desc capped, no call variables echoed",
         {{{"fileSize", "5000000"},
           {"time", "9"},
           {"value", "v"},
           {"tag", "t"},
           {"extra", "x"},
           {"func", "client-Ping"}},
          {{"time", "10"}, {"func", "client-Ping"}}},
         {},
         {{{"desc", std::string(1000000, 'b')},
           {"fileSize", "5000000"},
           {"value", "v"},
           {"tag", "t"},
           {"time", "9"},
           {"func", "dm-Ping"}},
          {{"time", "10"}, {"func", "dm-Ping"}}},
         0,
         true},
        {"ack answers confirm, echoing the call",
         {{{"confirm", "dm-Ok"}, {"decline", "dm-No"}, {"x", "1"}, {"func", "client-Ack"}}},
         {},
         {{{"confirm", "dm-Ok"}, {"decline", "dm-No"}, {"x", "1"}, {"func", "dm-Ok"}}},
         0,
         true},
        {"ack declines once for a handle that failed",
         {{{"handle", "h"}, {"type", "1"}, {"func", "client-Progress"}},
          {{"handle", "h"}, {"done", "0"}, {"func", "client-Progress"}},
          // The report is gone: looking it up marks the handle failed.
          {{"handle", "h"}, {"update", "5"}, {"func", "client-Progress"}},
          {{"handle", "h"}, {"confirm", "dm-Ok"}, {"decline", "dm-No"}, {"func", "client-Ack"}},
          {{"handle", "h"}, {"confirm", "dm-Ok"}, {"decline", "dm-No"}, {"func", "client-Ack"}},
          // Failed again, and nothing to decline with: no answer at all.
          {{"handle", "h"}, {"done", "0"}, {"func", "client-Progress"}},
          {{"handle", "h"}, {"update", "6"}, {"func", "client-Progress"}},
          {{"handle", "h"}, {"confirm", "dm-Ok"}, {"func", "client-Ack"}}},
         {"progress new 1", "progress done 1", "progress gone", "progress new 0",
          "progress update 5", "progress done 1", "progress gone", "progress new 0",
          "progress update 6"},
         {{{"handle", "h"}, {"confirm", "dm-Ok"}, {"decline", "dm-No"}, {"func", "dm-No"}},
          {{"handle", "h"}, {"confirm", "dm-Ok"}, {"decline", "dm-No"}, {"func", "dm-Ok"}}},
         0,
         true},
        {"progress reported and finished",
         {{{"handle", "p"},
           {"type", "3"},
           {"desc", "sending"},
           {"units", "2"},
           {"total", "100"},
           {"func", "client-Progress"}},
          {{"handle", "p"}, {"update", "40"}, {"func", "client-Progress"}},
          {{"handle", "p"}, {"done", "1"}, {"func", "client-Progress"}},
          {{"handle", "q"}, {"type", "2"}, {"done", "0"}, {"func", "client-Progress"}}},
         {"progress new 3", "progress desc sending 2", "progress total 100", "progress update 40",
          "progress done 2", "progress gone", "progress new 2", "progress done 1", "progress gone"},
         {},
         0,
         true},
        {"input data answered with the user's input",
         {{{"confirm", "dm-Input"}, {"data", "old"}, {"func", "client-InputData"}}},
         {},
         {{{"data", "typed input"}, {"confirm", "dm-Input"}, {"func", "dm-Input"}}},
         0,
         true},
        {"unregistered function ends the command",
         {{{"func", "client-Bogus"}}},
         {fatal("Internal function 'client-Bogus' unregistered!\n")},
         {},
         1,
         false},
        {"file operations are refused",
         {{{"func", "client-OpenFile"}}},
         {fatal("client-OpenFile: file operations are not supported by this client.\n")},
         {},
         1,
         false},
        {"ack without confirm ends the command",
         {{{"func", "client-Ack"}}},
         {fatal("Operation 'client-Ack' failed.\nRequired parameter 'confirm' not set!\n")},
         {},
         1,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        user.events.clear();
        user.input = "typed input";
        std::vector<Frame> answers = Play(c.calls, c.released);
        EXPECT_EQ(user.events, c.events);
        EXPECT_EQ(VarsOf(answers), c.answers);
        EXPECT_EQ(errorCount, c.errors);
        EXPECT_EQ(finishResult, c.errors ? 1 : 0);
    }
}

TEST_F(HandlerTest, PartialRecordsGatherIntoOne) {
    user.partialResult = 0;
    Play({{{"a", "1"}, {"func", "client-FstatPartial"}},
          {{"b", "2"}, {"func", "client-FstatPartial"}},
          {{"c", "3"}, {"func", "client-FstatPartial"}},
          {{"d", "4"}, {"func", "client-FstatInfo"}},
          {{"e", "5"}, {"func", "client-FstatInfo"}}});
    ASSERT_EQ(user.records.size(), 2u);
    EXPECT_EQ(user.records[0], (Vars{{"a", "1"},
                                     {"func", "client-FstatPartial"},
                                     {"b", "2"},
                                     {"func", "client-FstatPartial"},
                                     {"c", "3"},
                                     {"func", "client-FstatPartial"},
                                     {"d", "4"},
                                     {"func", "client-FstatInfo"}}));
    EXPECT_EQ(user.records[1], (Vars{{"e", "5"}, {"func", "client-FstatInfo"}}));

    // A consumed partial record starts afresh; output in between drops one.
    Open();
    user.records.clear();
    user.partialResult = 1;
    Play({{{"a", "1"}, {"func", "client-FstatPartial"}},
          {{"b", "2"}, {"func", "client-FstatInfo"}}});
    user.partialResult = 0;
    ASSERT_EQ(user.records.size(), 1u);
    EXPECT_EQ(user.records[0], (Vars{{"b", "2"}, {"func", "client-FstatInfo"}}));
    Open();
    user.records.clear();
    Play({{{"a", "1"}, {"func", "client-FstatPartial"}},
          {{"data", "x"}, {"func", "client-OutputInfo"}},
          {{"b", "2"}, {"func", "client-FstatInfo"}}});
    ASSERT_EQ(user.records.size(), 1u);
    EXPECT_EQ(user.records[0], (Vars{{"b", "2"}, {"func", "client-FstatInfo"}}));
}

TEST_F(HandlerTest, EleventhLiveProgressHandleIsRefused) {
    std::vector<Vars> calls = Progress(11);
    Play(calls, false);
    ASSERT_FALSE(user.events.empty());
    EXPECT_EQ(user.events.back(),
              "error Fatal client error; disconnecting!\nOperation 'client-Progress' "
              "failed.\nh10: too many handles!\n");
    int made = 0, gone = 0;
    for (const std::string &e : user.events) {
        made += e.rfind("progress new", 0) == 0;
        gone += e == "progress gone";
    }
    EXPECT_EQ(made, 11);
    EXPECT_EQ(gone, 1);  // the refused one; the table keeps ten
    client.reset();      // and destroys them
    gone = 0;
    for (const std::string &e : user.events) gone += e == "progress gone";
    EXPECT_EQ(gone, 11);
}

TEST_F(HandlerTest, ServerMessagesAreShownAndFailuresCounted) {
    Play({{{"code0", std::to_string(0x30011C1A)},
           {"fmt0", "Unknown command."},
           {"func", "client-Message"}},
          {{"code0", std::to_string(0x10000000)},
           {"fmt0", "Just so you know."},
           {"func", "client-Message"}}});
    EXPECT_EQ(user.MessageTexts(),
              (std::vector<std::string>{"Unknown command.", "Just so you know."}));
    EXPECT_EQ(errorCount, 1);
    EXPECT_EQ(finishResult, 1);
}

TEST_F(HandlerTest, ProtocolValuesOfTheServer) {
    Play({{{"server2", "33"},
           {"security", "3"},
           {"nocase", ""},
           {"unicode", ""},
           {"xfiles", "7"},
           {"func", "protocol"}}});
    EXPECT_EQ(client->GetServerProtocol(), 33);
    EXPECT_EQ(client->GetServerSecurity(), 3);
    EXPECT_EQ(client->GetServerNocase(), 1);
    EXPECT_EQ(client->GetServerUnicode(), 1);
    EXPECT_EQ(client->GetXfiles(), 7);
    Open();
    Play({{{"server", "12"}, {"func", "protocol"}}});
    EXPECT_EQ(client->GetServerProtocol(), 12);
    EXPECT_EQ(client->GetServerNocase(), 0);
    EXPECT_EQ(client->GetServerUnicode(), 0);
}

// The zero-sync command of a server message: server values become single
// arguments of a program started without a shell.
TEST_F(HandlerTest, ZeroSyncValuesNeverReachAShell) {
    std::string dir = env.dir + "/zerosync";
    mkdir(dir.c_str(), 0700);
    std::string script = dir + "/record.sh";
    std::string out = dir + "/args.txt";
    {
        std::ofstream s(script);
        s << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$ZS_OUT\"\n";
    }
    chmod(script.c_str(), 0700);
    SettingsTestEnv::Set("ZS_OUT", out);
    SettingsTestEnv::Set("VQZEROSYNC", script + " %change% --user=%user% \"two words\" %nothere%");
    Open();
    ASSERT_EQ(chdir(dir.c_str()), 0);

    const std::string values[] = {"a b",
                                  "x'y\"z",
                                  "; touch PWNED1",
                                  "| touch PWNED2",
                                  "$(touch PWNED3)",
                                  "`touch PWNED4`",
                                  "line1\nline2",
                                  "&& touch PWNED5"};
    for (const std::string &value : values) {
        SCOPED_TRACE(value);
        std::remove(out.c_str());
        Open();
        Play({{{"code0", std::to_string(0x100018E2)},
               {"fmt0", "Change %change% synced."},
               {"change", value},
               {"user", "bob smith"},
               {"zerosync", "1"},
               {"func", "client-Message"}}});
        std::ifstream in(out);
        std::stringstream got;
        got << in.rdbuf();
        EXPECT_EQ(got.str(), "[" + value + "]\n[--user=bob smith]\n[two words]\n[%nothere%]\n");
    }
    for (int i = 1; i <= 5; ++i)
        EXPECT_NE(access((dir + "/PWNED" + std::to_string(i)).c_str(), F_OK), 0);

    // Another message, or one without "zerosync", runs nothing.
    std::remove(out.c_str());
    Open();
    Play({{{"code0", std::to_string(0x100018E2)}, {"fmt0", "x"}, {"func", "client-Message"}},
          {{"code0", std::to_string(0x100018E3)},
           {"fmt0", "x"},
           {"zerosync", ""},
           {"func", "client-Message"}}});
    EXPECT_NE(access(out.c_str(), F_OK), 0);
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(HandlerTest, ZeroSyncCommandThatCannotStartIsShown) {
    SettingsTestEnv::Set("VQZEROSYNC", env.dir + "/missing-program %change%");
    Open();
    Play({{{"code0", std::to_string(0x100018E2)},
           {"fmt0", "x"},
           {"zerosync", ""},
           {"change", "c"},
           {"func", "client-Message"}}});
    ASSERT_EQ(user.messages.size(), 2u);
    std::string shown = Rendered(user.messages[1]);
    EXPECT_NE(shown.find("Execution Failed: " + env.dir + "/missing-program %change%"),
              std::string::npos)
        << shown;
}

}  // namespace

// The client function table against a stand-in server over real loopback:
// the test plays the server's calls as raw frames, the client object runs a
// command through its own dispatcher, and the answers are read back from the
// wire.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/clientapi.h"
#include "client/clientservice.h"
#include "i18n/charset.h"
#include "net/nettransport.h"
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

// Variables are listed in wire order with "func" last, the name of the function the client is to
// dispatch.
const Vars serverProtocol = {{"server2", "46"}, {"func", "protocol"}};
// Ends one command. Each command that does not fail needs its own release, or the client goes on
// waiting for further calls.
const Vars release = {{"func", "release"}};

class HandlerTest : public ::testing::Test {
protected:
    // The settings come before Open, since the client made there has to see them. A test that
    // changes a variable later must call Open again for it to take effect.
    void SetUp() override {
        SettingsTestEnv::Set("VQCHARSET", "none");  // no discovery command
        SettingsTestEnv::Set("VQCLIENT", "ws");
        Open();
    }

    // Replaces both ends with a fresh connection, so a test can call it as often as it likes. The
    // accept follows the connect on the same thread. This works because the listening socket
    // queues the connection and OpenConnection does not wait for a message from the server.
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
        // All calls are written before the command starts and wait in the socket, so the script
        // cannot react to what the client answers.
        peer->Send(serverProtocol);
        for (const Vars &c : calls) peer->Send(c);
        // A command that ends through a fatal error never gets as far as a release, so such cases
        // pass false.
        if (released) peer->Send(release);
        // Read while the client runs: a big answer fills the socket buffers.
        std::vector<Frame> frames;
        std::thread reader([&] { frames = peer->ReceiveAll(); });
        client->RunCommand("test", &user);
        // Kept in a member, as is the result of Finish, so that tests can check both after the
        // connection has ended.
        errorCount = client->GetErrorCount();
        ErrorState e;
        finishResult = client->Finish(&e);
        // The reader ends when the client's side closes, so the join has to follow Finish; before
        // it, both would wait for ever. The frames may be looked at only after the join.
        reader.join();
        peer->Close();
        // protocol, user-test, answers..., release2
        EXPECT_GE(frames.size(), 3u);
        // The expectation above records a failure but does not stop the function, so this guards
        // the indexing and the iterator arithmetic below.
        if (frames.size() < 3) return {};
        EXPECT_EQ(frames[1].func, "user-test");
        EXPECT_EQ(frames.back().func, "release2");
        // Two frames are dropped in front and one at the end: of five frames, the two in the
        // middle are answers.
        return std::vector<Frame>(frames.begin() + 2, frames.end() - 1);
    }

    // Plays calls as the server's part of "test" and releases it, ends the
    // connection and returns every frame the client sent.
    std::vector<Frame> RunAndFinish(const std::vector<Vars> &calls = {}) {
        // Without a reader thread the client's output stays in the socket until the command is
        // over, so this suits commands with small answers. Unlike Play it keeps the protocol and
        // command frames, at index 0 and 1, for tests that check what those carry.
        peer->Send(serverProtocol);
        for (const Vars &c : calls) peer->Send(c);
        peer->Send(release);
        client->RunCommand("test", &user);
        ErrorState e;
        client->Finish(&e);
        return peer->ReceiveAll();
    }

    // Reduces frames to their variables in wire order, "func" included, so a whole conversation
    // can be compared in one step.
    static std::vector<Vars> VarsOf(const std::vector<Frame> &frames) {
        std::vector<Vars> out;
        for (const Frame &f : frames) out.push_back(f.vars);
        return out;
    }

    // Members are destroyed in reverse order, so user goes before client. A progress report still
    // alive in the client writes to user when it is destroyed, so a test that leaves some must
    // reset the client itself.
    SettingsTestEnv env;
    nettest::Listener listener;
    std::unique_ptr<Client> client;
    std::unique_ptr<RawPeer> peer;
    RecordingUser user;
    int errorCount = 0;
    int finishResult = 0;
};

// Starts n progress reports, h0 to h(n-1), and finishes none of them, so they all stay alive in
// the client's table.
std::vector<Vars> Progress(int n) {
    std::vector<Vars> calls;
    for (int i = 0; i < n; ++i)
        calls.push_back(
            {{"handle", "h" + std::to_string(i)}, {"type", "1"}, {"func", "client-Progress"}});
    return calls;
}

// Each case compares both outlets of the client: events holds what the user object was shown,
// answers holds what went back to the server. An empty list is a claim too, namely that nothing
// was shown or sent.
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
        // The client's error count after the command. Finish is expected to return 1 for a count
        // other than zero, and 0 otherwise.
        int errors;
        bool released;  // false: the command ends through errorHandler
    };
    // Strings with zero bytes need an explicit length, or they would end at the first one: "binary
    // " and two bytes make 9. The first packed error has five fields of 2 bytes, then 3 for "10"
    // and 10 for "disk full", 23 in all; the second has 10, 2 and 5, so 17. Their literals are
    // split after each zero because "\0" directly followed by the digit 0 would be read as one
    // octal escape.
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
        {"packed errors: a failure is counted, info is not",
         {{{"data", std::string("3\0"
                                "0\0"
                                "1\0"
                                "0\0"
                                "0\0"
                                "10\0"
                                "disk full\0",
                                23)},
           {"func", "client-HandleError"}},
          {{"data", std::string("1\0"
                                "0\0"
                                "1\0"
                                "0\0"
                                "0\0"
                                "5\0"
                                "note\0",
                                17)},
           {"func", "client-HandleError"}}},
         {"error disk full\n", "error note\n"},
         {},
         1,
         true},
        {"error pause shows the text and waits for return",
         {{{"data", "stop here"}, {"func", "client-ErrorPause"}}},
         {"error stop here", "prompt Hit return to continue..."},
         {},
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
        // Play ends the connection, so each case needs a new one.
        Open();
        // The clearing must follow Open. Open destroys the previous client, and a report still
        // alive there adds "progress gone" to the events; the case with the failed handle leaves
        // one after its update 6.
        user.events.clear();
        // The empty answer is for the case that waits for return. It is set anew each time, so no
        // case depends on what an earlier one used up.
        user.answers = {""};
        user.input = "typed input";
        std::vector<Frame> answers = Play(c.calls, c.released);
        EXPECT_EQ(user.events, c.events);
        EXPECT_EQ(VarsOf(answers), c.answers);
        EXPECT_EQ(errorCount, c.errors);
        EXPECT_EQ(finishResult, c.errors ? 1 : 0);
    }
}

// Three situations: partial records the user leaves alone are gathered in front of the next full
// record, a consumed one is not repeated, and other output in between discards what was gathered.
TEST_F(HandlerTest, PartialRecordsGatherIntoOne) {
    // The result the user object gives for a partial record: with 0 the client keeps gathering,
    // with 1 the record counts as consumed.
    user.partialResult = 0;
    Play({{{"a", "1"}, {"func", "client-FstatPartial"}},
          {{"b", "2"}, {"func", "client-FstatPartial"}},
          {{"c", "3"}, {"func", "client-FstatPartial"}},
          {{"d", "4"}, {"func", "client-FstatInfo"}},
          {{"e", "5"}, {"func", "client-FstatInfo"}}});
    ASSERT_EQ(user.records.size(), 2u);
    // The variables are appended and not merged, so "func" appears four times, once for each call
    // that contributed. The record after it starts empty and holds just its own two variables.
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
    // The user takes "a" at once, so the full record that follows has "b" alone.
    user.partialResult = 1;
    Play({{{"a", "1"}, {"func", "client-FstatPartial"}},
          {{"b", "2"}, {"func", "client-FstatInfo"}}});
    // Back to gathering before the third part. There "a" must vanish because of the info line, not
    // because the user consumed it.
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

// The table holds ten handles. The report for h10 is created before the table refuses it, hence
// eleven made and one gone at the moment of the error.
TEST_F(HandlerTest, EleventhLiveProgressHandleIsRefused) {
    std::vector<Vars> calls = Progress(11);
    // The eleventh call ends the command with a fatal error, so no release is sent.
    Play(calls, false);
    ASSERT_FALSE(user.events.empty());
    EXPECT_EQ(user.events.back(),
              "error Fatal client error; disconnecting!\nOperation 'client-Progress' "
              "failed.\nh10: too many handles!\n");
    int made = 0, gone = 0;
    for (const std::string &e : user.events) {
        // rfind with position 0 matches at the start of the string only, which makes it a prefix
        // test; the comparison adds 1 or 0.
        made += e.rfind("progress new", 0) == 0;
        gone += e == "progress gone";
    }
    EXPECT_EQ(made, 11);
    EXPECT_EQ(gone, 1);  // the refused one; the table keeps ten
    // This has to happen while user still exists, since the ten remaining reports write their end
    // to it.
    client.reset();      // and destroys them
    // The count restarts over the whole list: the refused report and the ten from the table make
    // 11.
    gone = 0;
    for (const std::string &e : user.events) gone += e == "progress gone";
    EXPECT_EQ(gone, 11);
}

// Both messages reach the user, but the error count rises only for the one whose code begins with
// the hex digit 3, not for the one beginning with 1. Codes travel as decimal text, hence the
// to_string.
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

// Play has already announced level 46, so these messages also show that a later one replaces the
// value. "nocase" and "unicode" count by being present, even with an empty value.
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
    // Without "server2", the value of "server" is taken as the protocol level.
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
        // The script prints each argument in brackets on a line of its own, so a value split in
        // two or joined to its neighbour would show. The output path comes through the
        // environment, which leaves the argument list entirely to the command under test. The
        // inner scope closes the file before the script can be run.
        std::ofstream s(script);
        s << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$ZS_OUT\"\n";
    }
    chmod(script.c_str(), 0700);
    SettingsTestEnv::Set("ZS_OUT", out);
    // Four arguments after the program: a variable on its own, one inside a longer word, a quoted
    // pair of words that stays together, and a name the message does not carry, which is passed on
    // as written.
    SettingsTestEnv::Set("VQZEROSYNC", script + " %change% --user=%user% \"two words\" %nothere%");
    Open();
    // The touch commands in the values use relative names, so a shell that ran one would leave its
    // file in this directory, where the test looks for it afterwards.
    ASSERT_EQ(chdir(dir.c_str()), 0);

    // Each value would be split, unquoted or executed if a shell read it. The numbered file names
    // tell which one got through.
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
        // Without this, the output of the previous value could be read as if the program had run
        // again.
        std::remove(out.c_str());
        Open();
        Play({{{"code0", std::to_string(0x100018E2)},
               {"fmt0", "Change %change% synced."},
               {"change", value},
               {"user", "bob smith"},
               {"zerosync", "1"},
               {"func", "client-Message"}}});
        // The file is read as soon as Play returns, so the test depends on the client waiting for
        // the program to finish.
        std::ifstream in(out);
        std::stringstream got;
        got << in.rdbuf();
        // For the value "a b" the first line is "[a b]": the space does not start a new argument,
        // and neither does the one in "bob smith".
        EXPECT_EQ(got.str(), "[" + value + "]\n[--user=bob smith]\n[two words]\n[%nothere%]\n");
    }
    for (int i = 1; i <= 5; ++i)
        EXPECT_NE(access((dir + "/PWNED" + std::to_string(i)).c_str(), F_OK), 0);

    // Another message, or one without "zerosync", runs nothing.
    std::remove(out.c_str());
    Open();
    // The two conditions are tried apart: first the right code without "zerosync", then "zerosync"
    // with a different code.
    Play({{{"code0", std::to_string(0x100018E2)}, {"fmt0", "x"}, {"func", "client-Message"}},
          {{"code0", std::to_string(0x100018E3)},
           {"fmt0", "x"},
           {"zerosync", ""},
           {"func", "client-Message"}}});
    EXPECT_NE(access(out.c_str(), F_OK), 0);
    // The working directory belongs to the whole process, so it is moved out of this test's
    // directory again.
    ASSERT_EQ(chdir("/"), 0);
}

// The server's message is shown first and the failure to start second. The report quotes the
// command as configured, with %change% not replaced by the value.
TEST_F(HandlerTest, ZeroSyncCommandThatCannotStartIsShown) {
    SettingsTestEnv::Set("VQZEROSYNC", env.dir + "/missing-program %change%");
    Open();
    Play({{{"code0", std::to_string(0x100018E2)},
           {"fmt0", "x"},
           {"zerosync", ""},
           {"change", "c"},
           {"func", "client-Message"}}});
    // An assertion and not an expectation, because the next line reads the second message.
    ASSERT_EQ(user.messages.size(), 2u);
    std::string shown = Rendered(user.messages[1]);
    EXPECT_NE(shown.find("Execution Failed: " + env.dir + "/missing-program %change%"),
              std::string::npos)
        << shown;
}

}  // namespace

namespace {

// The value is sent three times. "no" leaves the UTF-8 bytes C3 A9 alone. "no " with a trailing
// blank is not the same word, so the text becomes the single byte E9, as it does with no "trans"
// at all.
TEST_F(HandlerTest, TranslatedOutputUnlessTransIsNo) {
    SettingsTestEnv::Set("VQCHARSET", "iso8859-1");
    Open();
    EXPECT_EQ(client->IsUnicode(), 1);
    ASSERT_NE(client->GetTransDict(), nullptr);
    // One character set serves for both content and paths here, so both share a translator.
    EXPECT_EQ(client->GetTranslator(), client->GetPathTranslator());
    const std::string utf8 = "caf\xC3\xA9";
    std::vector<Frame> frames =
        RunAndFinish({{{"data", utf8}, {"trans", "no"}, {"func", "client-OutputText"}},
                      {{"data", utf8}, {"trans", "no "}, {"func", "client-OutputText"}},
                      {{"data", utf8}, {"func", "client-OutputInfo"}}});
    EXPECT_EQ(user.events,
              (std::vector<std::string>{"text " + utf8, "text caf\xE9", "info 0 caf\xE9"}));
    ASSERT_GE(frames.size(), 2u);
    // Frame 1 is the command. It announces unicode by the mere presence of an empty value; a
    // variable that was not sent reads as "<absent>".
    EXPECT_EQ(frames[1].Value("unicode"), "");
    EXPECT_EQ(frames[1].Value("charset"), std::to_string(CharSetApi::Iso8859_1));
}

// With translation off the command still tells the server a character set, the one of the locale,
// here UTF-8 from LC_ALL, but does not claim unicode.
TEST_F(HandlerTest, TranslationOffSendsTheLocaleCharset) {
    SettingsTestEnv::Set("VQCHARSET", "none");
    SettingsTestEnv::Set("LC_ALL", "C.UTF-8");
    Open();
    client->SetCharsets(0, -2, -2, -2);
    EXPECT_EQ(client->IsUnicode(), 0);
    // With nothing to translate, the client itself stands in as the dictionary. The cast turns it
    // into the same base pointer type, so that the addresses can be compared.
    EXPECT_EQ(client->GetTranslator(), static_cast<StrDict *>(client.get()));
    EXPECT_EQ(client->GetPathTranslator(), static_cast<StrDict *>(client.get()));
    std::vector<Frame> frames = RunAndFinish();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[1].Value("unicode"), "<absent>");
    EXPECT_EQ(frames[1].Value("charset"), std::to_string(CharSetApi::Utf8));
}

// VQHOST is set on purpose: once an initial root is given, the host must be missing from both the
// protocol frame and the command frame, and the root goes out with the command.
TEST_F(HandlerTest, InitialRootReplacesHost) {
    SettingsTestEnv::Set("VQINITROOT", "/srv/root");
    SettingsTestEnv::Set("VQHOST", "ws.example");
    Open();
    std::vector<Frame> frames = RunAndFinish();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].Value("host"), "<absent>");
    EXPECT_EQ(frames[0].Value("port"), listener.Address());
    EXPECT_EQ(frames[1].Value("host"), "<absent>");
    EXPECT_EQ(frames[1].Value("initroot"), "/srv/root");
}

// Up to four commands in flight; each answer reaches its own callback
// object, and a fifth command first waits for the oldest.
TEST_F(HandlerTest, QueueOfFourCommands) {
    peer->Send(serverProtocol);
    peer->Send(release);
    client->RunCommand("first", &user);  // allows pipelining from now on
    EXPECT_EQ(client->PipeliningAllowed(), 1);

    // The server's frames carry nothing that names a command, so answers are matched by order
    // alone. A separate object for each command shows whether the matching holds.
    RecordingUser users[5];
    for (int i = 0; i < 5; ++i) {
        // All five answers are queued in advance, so whenever the client decides to finish a
        // command it finds what it needs and this single thread cannot block.
        peer->Send({{"data", "answer " + std::to_string(i)}, {"func", "client-OutputInfo"}});
        peer->Send(release);
    }
    // Three commands go out without any of them being completed, which shows that sending alone
    // does not wait.
    for (int i = 0; i < 3; ++i) client->SendCommand(("c" + std::to_string(i)).c_str(), &users[i]);
    for (RecordingUser &u : users) EXPECT_EQ(u.finished, 0);
    client->SendCommand("c3", &users[3]);  // the queue is full: c0 completes
    EXPECT_EQ(users[0].finished, 1);
    EXPECT_EQ(users[1].finished, 0);
    // c1, c2 and c3 are still open at this point, so the next command makes room in the same way,
    // by completing c1.
    client->SendCommand("c4", &users[4]);
    EXPECT_EQ(users[1].finished, 1);
    // Waiting for one callback object completes the queue just as far as its command; c3 and c4
    // stay open.
    client->WaitForCommands(&users[2]);
    EXPECT_EQ(users[2].finished, 1);
    EXPECT_EQ(users[3].finished, 0);
    // A null pointer waits for everything that is left.
    client->WaitForCommands(nullptr);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(users[i].finished, 1);
        EXPECT_EQ(users[i].events, std::vector<std::string>{"info 0 answer " + std::to_string(i)});
    }
    ErrorState e;
    EXPECT_EQ(client->Finish(&e), 0);
    std::vector<Frame> frames = peer->ReceiveAll();
    std::vector<std::string> funcs;
    for (const Frame &f : frames) funcs.push_back(f.func);
    // The wire order shows that the commands went out as given, under one protocol message and
    // with a single closing frame.
    EXPECT_EQ(funcs, (std::vector<std::string>{"protocol", "user-first", "user-c0", "user-c1",
                                               "user-c2", "user-c3", "user-c4", "release2"}));
}

// The server's key, as a TLS transport reports it, checked against the trust
// file by the first command of a connection.
TEST_F(HandlerTest, ServerKeyCheckedByTheFirstCommand) {
    std::string trust = env.dir + "/trust.txt";
    SettingsTestEnv::Set("VQTRUST", trust);
    // Used instead of Open because the client's transport has to report a key. Both ends of a
    // loopback pair are made here: the first goes to the client inside a transport that gives its
    // key as AA:BB, the second to the peer.
    auto connect = [&] {
        peer.reset();
        client.reset(new Client);
        client->SetServerAddress(View(listener.Address()));
        auto fds = rpcpeer::LoopbackPair(listener);
        client->GetService()->AdoptEndpoint(
            new rpcpeer::FixedEndPoint(new rpcpeer::KeyedTransport(fds.first, "AA:BB")));
        ErrorState e;
        client->Connect(&e);
        ASSERT_FALSE(e.IsSerious());
        peer.reset(new RawPeer(fds.second));
    };
    connect();
    // These arguments belong to the command that will be refused, and must not turn up in the next
    // one.
    const char *args[] = {"-x"};
    client->StoreArgs(1, args);
    // The peer has sent nothing yet, so the refusal has to come from the check alone, before the
    // client waits for the server.
    client->RunCommand("test", &user);
    ASSERT_EQ(user.messages.size(), 1u);
    EXPECT_EQ(user.messages[0].MessageAt(0)->code, MsgRpc::ServerKeyUnknown.code);
    EXPECT_NE(Rendered(user.messages[0]).find("To allow connection use the 'vq trust' command."),
              std::string::npos);
    EXPECT_EQ(client->GetErrorCount(), 1);
    // A failed check does not count as done, which is what lets the next command try again.
    EXPECT_EQ(client->TrustChecked(), 0);

    // Trusted now: the retry checks again and the command goes out, without
    // the arguments of the refused one.
    std::string host = Str(*client->GetPeerAddress(NetAddrPort));
    // The temporary stream is closed at the end of the statement, so the entry is in the file
    // before the command reads it. It is filed under the peer's address and port and holds the key
    // the transport reports.
    std::ofstream(trust) << host << "=**++**:AA:BB\n";
    peer->Send(serverProtocol);
    // One release for each of the two commands still to run; the refused one never asked the
    // server for anything.
    peer->Send(release);
    peer->Send(release);
    client->RunCommand("test", &user);
    EXPECT_EQ(client->TrustChecked(), 1);
    // A changed trust file is not read again on this connection.
    std::ofstream(trust) << host << "=**++**:CC:DD\n";
    // CC:DD no longer matches the transport's key, so reading the file again would add a second
    // message.
    client->RunCommand("again", &user);
    EXPECT_EQ(user.messages.size(), 1u);
    ErrorState e;
    client->Finish(&e);
    std::vector<Frame> frames = peer->ReceiveAll();
    // The protocol message, two commands and the closing frame. The refused command left nothing
    // on the wire.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1].func, "user-test");
    EXPECT_TRUE(frames[1].args.empty());
    EXPECT_EQ(frames[2].func, "user-again");
}

}  // namespace

namespace {

// A server that breaks the protocol and then holds the connection open,
// sending nothing more: the client ends the command and closes without
// waiting for it. The peer stays open until the client is done or the bound
// runs out, so a close that waits for the peer shows as a missed bound.
TEST_F(HandlerTest, ProtocolFaultClosesWithoutWaitingForTheServer) {
    peer->Send(serverProtocol);
    peer->Send({{"func", "client-Bogus"}});
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // The command runs on its own thread so that the wait for it can have a limit. The main thread
    // leaves client and user alone until the join.
    std::thread runner([&] {
        client->RunCommand("test", &user);
        done.set_value();
    });
    // The limit is generous, so a slow machine does not fail the test; a client that waits for the
    // server would use up all of it.
    bool closedAtOnce = finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // The peer closes before the join, after the result has been taken. A client stuck waiting for
    // it is released by this, so the test fails and does not hang.
    peer->Close();
    runner.join();
    EXPECT_TRUE(closedAtOnce);
    EXPECT_TRUE(client->IsDropped());
    EXPECT_GE(client->GetErrorCount(), 1);
}

// A failed open ends with the general connect message as the newest entry, whatever went wrong
// before it, and leaves the client dropped with a failing Finish.
TEST(ClientOpen, FailuresEndWithTheConnectMessage) {
    SettingsTestEnv env;
    struct Case {
        const char *name;
        const char *charset;
        std::string address;
        // An empty list means the exact codes are not fixed. In that case the last code and the
        // "host" parameter are checked instead.
        std::vector<uint32_t> codes;  // oldest first
    };
    // The port has no listener, so the attempt to connect is turned down. The character set case
    // uses the same address, and its list shows that no connection error is reported besides the
    // unknown name.
    const std::string refused = "127.0.0.1:" + std::to_string(nettest::ClosedPort());
    const Case cases[] = {
        {"unknown character set",
         "klingon",
         refused,
         {MsgClient::UnknownCharset.code, MsgClient::ConnectFailed.code}},
        {"nothing listens", "none", refused, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsTestEnv::Set("VQCHARSET", c.charset);
        ClientApi api;
        api.SetServerAddress(View(c.address));
        ErrorState e;
        api.OpenConnection(&e);
        ASSERT_TRUE(e.IsError());
        std::vector<uint32_t> codes = nettest::Codes(e);
        if (!c.codes.empty()) {
            EXPECT_EQ(codes, c.codes);
        }
        EXPECT_EQ(codes.back(), MsgClient::ConnectFailed.code);
        if (c.codes.empty()) {
            EXPECT_EQ(nettest::Param(e, "host"), c.address);  // TCP's own message first
        }
        EXPECT_EQ(api.IsDropped(), 1);
        ErrorState finish;
        // Finish gets a fresh ErrorState, so its result of 1 comes from the failed open the client
        // remembers, not from an error passed in.
        EXPECT_EQ(api.Finish(&finish), 1);
    }
}

// Arguments given to the facade are in the user's character set and are converted on the way out:
// the byte E9 arrives at the server as C3 A9.
TEST_F(HandlerTest, FacadeValuesGoThroughTheTranslator) {
    SettingsTestEnv::Set("VQCHARSET", "iso8859-1");
    Open();
    ClientApi api(client.get());
    const char *args[] = {"caf\xE9"};
    // The argument is stored through the facade and not on the client directly, since that
    // conversion is what the test is about.
    api.StoreArgs(1, args);
    peer->Send(serverProtocol);
    peer->Send({{"name", "na\xC3\xAFve"}, {"func", "client-OutputInfo"}, {"data", "x"}});
    peer->Send(release);
    api.RunCommand("test", &user);
    ErrorState e;
    EXPECT_EQ(api.Finish(&e), 0);
    std::vector<Frame> frames = peer->ReceiveAll();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[1].args, std::vector<std::string>{"caf\xC3\xA9"});
    EXPECT_EQ(user.events, std::vector<std::string>{"info 0 x"});
}

}  // namespace

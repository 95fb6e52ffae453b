// The runner on the real client library: against the test server (empty
// lists, logins, password changes, what gets logged) and against a hostile
// peer that floods records or trickles bytes for ever.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "client/clientapi.h"
#include "flow/flowlog.h"
#include "flow/fronttunables.h"
#include "flow/vqclient.h"
#include "tests/flow/testpeers.h"
#include "tests/sys/tempdir.h"

namespace {

std::mutex logLock;
std::vector<std::string> logged;

void captureLog(const LogLine &line) {
    std::string text;
    for (const LogItem &item : line.items) {
        if (!text.empty() && line.streamed) text += ' ';
        text += item.text;
    }
    std::lock_guard<std::mutex> l(logLock);
    logged.push_back(text);
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool contains(const std::string &text, const std::string &what) {
    return text.find(what) != std::string::npos;
}

class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.Path().empty());
        setenv("HOME", dir.Path().c_str(), 1);
        setenv("VQTICKETS", (dir / "tickets").c_str(), 1);
        setenv("VQTRUST", (dir / "trust").c_str(), 1);
        fronttune::reset();
        {
            std::lock_guard<std::mutex> l(logLock);
            logged.clear();
        }
        setLogHook(captureLog);
    }
    void TearDown() override { setLogHook(nullptr); }
    std::unique_ptr<VQClient> connect(const std::string &address) {
        return std::unique_ptr<VQClient>(
            new VQClient(1, address.c_str(), "alice", "83", "Orvel MFA Authenticator", "2018.1"));
    }
    std::string transcript() { return GetFile(dir / "transcript"); }
    std::string logText() {
        std::lock_guard<std::mutex> l(logLock);
        std::string all;
        for (const std::string &line : logged) all += line + "\n";
        return all;
    }
    TempDir dir;
    testpeers::Peer peer;
};

TEST_F(Runner, CommandsAgainstTheTestServer) {
    std::string why;
    ASSERT_TRUE(
        peer.startServer("password-change", dir.Path(), &why, {"--transcript", dir / "transcript"}))
        << why;
    auto runner = connect(peer.address());
    ASSERT_TRUE(runner->isReady());

    {
        std::lock_guard<std::mutex> l(logLock);
        logged.clear();
    }
    EXPECT_EQ(runner->run({}), 0) << "an empty list runs nothing";
    EXPECT_TRUE(logText().empty()) << "and logs nothing";

    // A wrong old password: passwd fails and no login follows.
    EXPECT_EQ(runner->passwd("wrong", "new-pass-2"), -1);
    RunResults r = runner->results();
    ASSERT_TRUE(r.hasError);
    EXPECT_EQ(count(transcript(), "\"func\": \"user-login\""), 0u);

    EXPECT_EQ(runner->passwd("alice-pass-1", "new-pass-2"), 1);
    EXPECT_EQ(count(transcript(), "\"func\": \"user-login\""), 1u) << "a changed password logs in";
    r = runner->results();
    EXPECT_FALSE(r.hasError) << r.errorText();

    EXPECT_EQ(runner->login("bad"), -1);
    EXPECT_EQ(runner->results().errorText(), "Password invalid.\n");
    EXPECT_EQ(runner->login("new-pass-2"), 1);

    // A warning-free, successful command and what reaches the log.
    EXPECT_EQ(runner->run({"login2", "-S", "list-methods"}), 1);
    r = runner->results();
    EXPECT_TRUE(r.hasStat);
    const std::string log = logText();
    EXPECT_TRUE(contains(log, "Running vq command: login2 -S list-methods")) << log;
    EXPECT_TRUE(contains(log, "ReturnValue:")) << log;
    for (const char *secret : {"alice-pass-1", "new-pass-2", "wrong"})
        EXPECT_FALSE(contains(log, secret)) << secret;
    std::string ticketLine = GetFile(dir / "tickets");
    while (!ticketLine.empty() && ticketLine.back() == '\n') ticketLine.pop_back();
    const std::string ticket = ticketLine.substr(ticketLine.rfind(':') + 1);
    ASSERT_EQ(ticket.size(), 32u) << ticketLine;
    EXPECT_FALSE(contains(log, ticket)) << "the ticket is never logged";
}

TEST_F(Runner, AFloodOfRecordsEndsTheCommand) {
    std::string why;
    ASSERT_TRUE(peer.startHostile("flood", dir.Path(), &why)) << why;
    fronttune::set(fronttune::CaptureRecords, 2000);
    auto runner = connect(peer.address());
    ASSERT_TRUE(runner->isReady());
    EXPECT_EQ(runner->run({"login2", "-S", "check-auth"}), -1);
    const RunResults r = runner->results();
    ASSERT_TRUE(r.hasError);
    EXPECT_TRUE(r.error.IsFatal());
    EXPECT_NE(r.errorText().find("more than 2000 records"), std::string::npos) << r.errorText();
    EXPECT_FALSE(r.hasStat) << "nothing of the flood is kept";
    EXPECT_FALSE(runner->isReady()) << "the connection is dropped";
}

TEST_F(Runner, AbandonStopsACommandThatNeverEnds) {
    std::string why;
    ASSERT_TRUE(peer.startHostile("trickle", dir.Path(), &why)) << why;
    fronttune::set(fronttune::KeepAlivePoll, 20);
    auto runner = connect(peer.address());
    ASSERT_TRUE(runner->isReady());
    VQClient *raw = runner.get();
    std::future<int> result = std::async(std::launch::async, [raw] {
        return raw->run({"login2", "-S", "check-auth"});
    });
    // Once the runner has logged the command it is on the wire; it then
    // waits for the rest of a frame that never comes.
    for (int i = 0; i < 2000 && !contains(logText(), "Running vq command"); ++i)
        ASSERT_EQ(result.wait_for(std::chrono::milliseconds(10)), std::future_status::timeout);
    ASSERT_TRUE(contains(logText(), "Running vq command"));
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    raw->abandon();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), -1) << "a command given up is a failure";
    EXPECT_TRUE(raw->results().hasError);
    EXPECT_EQ(raw->ensureReady(), 0) << "an abandoned runner stays unusable";
}

// Runs one command on a thread, bounded: a runner that never returns fails
// the test instead of hanging it (and is told to give up).
int runBounded(VQClient *runner, const std::vector<std::string> &args, double *seconds = nullptr) {
    const auto started = std::chrono::steady_clock::now();
    std::future<int> result =
        std::async(std::launch::async, [runner, args] { return runner->run(args); });
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the command did not end";
        runner->abandon();
    }
    const int r = result.get();
    if (seconds)
        *seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return r;
}

// A server that holds a command, trickles it byte by byte or stops reading
// what it asked for: the command is given up after its time without
// progress or its time in all.
TEST_F(Runner, CommandsAreBoundedInTime) {
    const struct {
        const char *mode;
        int idleMs, limitMs;
        const char *text;
    } cases[] = {
        {"hold", 300, 600000, "The server did not answer for 1 seconds; the command was given up."},
        {"trickle", 20000, 700,
         "The server took more than 1 seconds for one command; the command was given up."},
        // Pings asking for a megabyte each, never read: the replies cannot
        // leave.
        {"ping-stall", 300, 600000,
         "The server did not answer for 1 seconds; the command was given up."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        testpeers::Peer hostile;
        std::string why;
        ASSERT_TRUE(hostile.startHostile(c.mode, dir.Path(), &why)) << why;
        fronttune::set(fronttune::KeepAlivePoll, 20);
        fronttune::set(fronttune::CommandIdle, c.idleMs);
        fronttune::set(fronttune::CommandLimit, c.limitMs);
        auto runner = connect(hostile.address());
        ASSERT_TRUE(runner->isReady());
        double seconds = 0;
        EXPECT_EQ(runBounded(runner.get(), {"login2", "-S", "check-auth"}, &seconds), -1);
        EXPECT_LT(seconds, 15);
        const RunResults r = runner->results();
        EXPECT_EQ(r.errorText(), std::string(c.text) + "\n");
        EXPECT_TRUE(contains(logText(), c.text)) << "and logged";
        EXPECT_FALSE(runner->isReady()) << "the connection is dropped";
    }
}

// Partial records, binary output and messages past the receive limit end
// the command as a flood of whole records does, and nothing is kept.
TEST_F(Runner, FloodsOfEveryKindEndTheCommand) {
    const struct {
        const char *mode;
        fronttune::Row row;
        int value;
        const char *text;
    } cases[] = {
        {"partial-flood", fronttune::CaptureRecords, 2000, "more than 2000 records"},
        {"binary-flood", fronttune::CaptureBytes, 65536, "more than 65536 bytes"},
        {"binary-flood", fronttune::ReceiveLimit, 4096, "more than the limit of 4096 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        fronttune::reset();
        testpeers::Peer hostile;
        std::string why;
        ASSERT_TRUE(hostile.startHostile(c.mode, dir.Path(), &why)) << why;
        fronttune::set(c.row, c.value);
        auto runner = connect(hostile.address());
        ASSERT_TRUE(runner->isReady());
        EXPECT_EQ(runBounded(runner.get(), {"login2", "-S", "check-auth"}), -1);
        const RunResults r = runner->results();
        EXPECT_NE(r.errorText().find(c.text), std::string::npos) << r.errorText();
        EXPECT_FALSE(r.hasStat || r.hasText) << "nothing of the flood is kept";
        EXPECT_TRUE(!runner->isReady() || runner->api()->IsDropped()) << "nor the connection";
    }
}

// The server asks for the command's input: it gets none, and what waits on
// standard input stays there.
TEST_F(Runner, InputIsNeverSent) {
    std::string why;
    ASSERT_TRUE(peer.startHostile("input", dir.Path(), &why)) << why;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "typed line\n", 11), 11);
    close(fds[1]);
    const int saved = dup(0);
    dup2(fds[0], 0);
    auto runner = connect(peer.address());
    ASSERT_TRUE(runner->isReady());
    runBounded(runner.get(), {"login2", "-S", "check-auth"});
    dup2(saved, 0);
    close(saved);
    char left[32];
    EXPECT_EQ(read(fds[0], left, sizeof left), 11) << "standard input untouched";
    close(fds[0]);
    // The refusal may end the command before the peer has written the reply.
    std::string replies;
    for (int i = 0; i < 2000 && !contains(replies = GetFile(dir / "peer.out"), "dm-In"); ++i)
        peers::PauseMs(10);
    EXPECT_TRUE(contains(replies, "\"data\": \"\"")) << replies;
    EXPECT_FALSE(contains(replies, "typed")) << replies;
    EXPECT_TRUE(contains(runner->results().errorText(), "sends none"))
        << runner->results().errorText();
}

// The password answers the login's hidden prompt only: neither an echoed
// "Confirm: " of the same command nor a later "the same answer again"
// prompt gets it.
TEST_F(Runner, ThePasswordGoesOnlyToTheLoginsPasswordPrompt) {
    std::string why;
    ASSERT_TRUE(peer.startHostile("confirm", dir.Path(), &why)) << why;
    auto runner = connect(peer.address());
    ASSERT_TRUE(runner->isReady());
    EXPECT_EQ(runner->login("alice-secret"), 1);
    EXPECT_EQ(runBounded(runner.get(), {"login2", "-S", "check-auth"}), 1);
    const std::string replies = GetFile(dir / "peer.out");
    EXPECT_FALSE(contains(replies, "alice-secret")) << replies;
    EXPECT_EQ(count(replies, "\"data\": \"\""), 2u) << "Confirm and Again get nothing: " << replies;
    EXPECT_TRUE(contains(replies, "\"func\": \"dm-Login\", \"vars\": {\"data\": \"")) << replies;
    EXPECT_FALSE(contains(replies, "\"func\": \"dm-Login\", \"vars\": {\"data\": \"\"")) << replies;
}

// A server that accepts and never answers the connection's discovery: the
// connection is given up after the front end's time limit, so the window
// that opens it is never held.
TEST_F(Runner, AConnectionThatNeverOpensIsGivenUp) {
    std::string why;
    ASSERT_TRUE(peer.startHostile("silent", dir.Path(), &why)) << why;
    unsetenv("VQCHARSET");  // discovery runs
    fronttune::set(fronttune::KeepAlivePoll, 20);
    fronttune::set(fronttune::ConnectTimeout, 300);
    const std::string address = peer.address();
    std::future<std::string> failure = std::async(std::launch::async, [this, address] {
        auto runner = connect(address);
        return runner->isReady() ? std::string("ready") : runner->connectFailure();
    });
    ASSERT_EQ(failure.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(failure.get(), "The server at " + address + " did not answer within 1 second.");
}

// A connection that fails says why, in the client library's words.
TEST_F(Runner, AFailedConnectionKeepsItsReason) {
    struct Case {
        std::string address;
        const char *reason;
    } cases[] = {
        {"127.0.0.1:1", "TCP connect to 127.0.0.1:1 failed.\nconnect: 127.0.0.1:1: ECONNREFUSED"},
        {"127.0.0.1:70000", "TCP port number 70000 is out of range."},
        {"ssl:127.0.0.1:1", "ECONNREFUSED"},
    };
    for (const Case &c : cases) {
        auto runner = connect(c.address);
        EXPECT_FALSE(runner->isReady()) << c.address;
        EXPECT_NE(runner->connectFailure().find(c.reason), std::string::npos)
            << c.address << ": " << runner->connectFailure();
    }
}

}  // namespace

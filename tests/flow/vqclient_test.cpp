// The runner on the real client library: against the test server (empty
// lists, logins, password changes, what gets logged) and against a hostile
// peer that floods records or trickles bytes for ever.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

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

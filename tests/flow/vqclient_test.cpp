// The runner on the real client library: against the test server (empty
// lists, logins, password changes, what gets logged) and against a hostile
// peer that floods records or trickles bytes for ever.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/fronttunables.h"
#include "app/vqclient.h"
#include "tests/app/testpeers.h"

namespace {

QMutex logLock;
QStringList logged;

void captureLog(QtMsgType type, const QMessageLogContext &, const QString &text) {
    if (type == QtInfoMsg || type == QtDebugMsg) return;
    QMutexLocker l(&logLock);
    logged << text;
}

class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        qputenv("HOME", dir.path().toLocal8Bit());
        qputenv("VQTICKETS", (dir.path() + "/tickets").toLocal8Bit());
        qputenv("VQTRUST", (dir.path() + "/trust").toLocal8Bit());
        fronttune::reset();
        {
            QMutexLocker l(&logLock);
            logged.clear();
        }
        qInstallMessageHandler(captureLog);
    }
    void TearDown() override { qInstallMessageHandler(nullptr); }
    std::unique_ptr<VQClient> connect(const QString &address) {
        return std::unique_ptr<VQClient>(new VQClient(1, address.toLocal8Bit().constData(), "alice",
                                                      "83", "Orvel MFA Authenticator", "2018.1"));
    }
    QString transcript() {
        QFile f(dir.path() + "/transcript");
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }
    QString logText() {
        QMutexLocker l(&logLock);
        return logged.join('\n');
    }
    QTemporaryDir dir;
    testpeers::Peer peer;
};

TEST_F(Runner, CommandsAgainstTheTestServer) {
    QString why;
    ASSERT_TRUE(peer.startServer("password-change", dir.path(), &why,
                                 {"--transcript", dir.path() + "/transcript"}))
        << why.toStdString();
    auto runner = connect(peer.address());
    ASSERT_TRUE(runner->isReady());

    logged.clear();
    EXPECT_EQ(runner->run({}), 0) << "an empty list runs nothing";
    EXPECT_TRUE(logText().isEmpty()) << "and logs nothing";

    // A wrong old password: passwd fails and no login follows.
    EXPECT_EQ(runner->passwd("wrong", "new-pass-2"), -1);
    RunResults r = runner->results();
    ASSERT_TRUE(r.hasError);
    EXPECT_EQ(transcript().count("\"func\": \"user-login\""), 0);

    EXPECT_EQ(runner->passwd("alice-pass-1", "new-pass-2"), 1);
    EXPECT_EQ(transcript().count("\"func\": \"user-login\""), 1) << "a changed password logs in";
    r = runner->results();
    EXPECT_FALSE(r.hasError) << r.errorText();

    EXPECT_EQ(runner->login("bad"), -1);
    EXPECT_EQ(runner->results().errorText(), "Password invalid.\n");
    EXPECT_EQ(runner->login("new-pass-2"), 1);

    // A warning-free, successful command and what reaches the log.
    EXPECT_EQ(runner->run({"login2", "-S", "list-methods"}), 1);
    r = runner->results();
    EXPECT_TRUE(r.hasStat);
    const QString log = logText();
    EXPECT_TRUE(log.contains("Running vq command: login2 -S list-methods")) << log.toStdString();
    EXPECT_TRUE(log.contains("ReturnValue:")) << log.toStdString();
    for (const char *secret : {"alice-pass-1", "new-pass-2", "wrong"})
        EXPECT_FALSE(log.contains(secret)) << secret;
    QFile tickets(dir.path() + "/tickets");
    ASSERT_TRUE(tickets.open(QIODevice::ReadOnly));
    const QString ticketLine = QString::fromUtf8(tickets.readAll()).trimmed();
    const QString ticket = ticketLine.section(':', -1);
    ASSERT_EQ(ticket.size(), 32) << ticketLine.toStdString();
    EXPECT_FALSE(log.contains(ticket)) << "the ticket is never logged";
}

TEST_F(Runner, AFloodOfRecordsEndsTheCommand) {
    QString why;
    ASSERT_TRUE(peer.startHostile("flood", dir.path(), &why)) << why.toStdString();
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
    QString why;
    ASSERT_TRUE(peer.startHostile("trickle", dir.path(), &why)) << why.toStdString();
    fronttune::set(fronttune::KeepAlivePoll, 20);
    auto runner = connect(peer.address());
    ASSERT_TRUE(runner->isReady());
    VQClient *raw = runner.get();
    std::future<int> result = std::async(std::launch::async, [raw] {
        return raw->run({"login2", "-S", "check-auth"});
    });
    // Once the runner has logged the command it is on the wire; it then
    // waits for the rest of a frame that never comes.
    for (int i = 0; i < 2000 && !logText().contains("Running vq command"); ++i)
        ASSERT_EQ(result.wait_for(std::chrono::milliseconds(10)), std::future_status::timeout);
    ASSERT_TRUE(logText().contains("Running vq command"));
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
    QString why;
    ASSERT_TRUE(peer.startHostile("silent", dir.path(), &why)) << why.toStdString();
    qunsetenv("VQCHARSET");  // discovery runs
    fronttune::set(fronttune::KeepAlivePoll, 20);
    fronttune::set(fronttune::ConnectTimeout, 300);
    const QString address = peer.address();
    std::future<bool> ready =
        std::async(std::launch::async, [this, address] { return connect(address)->isReady(); });
    ASSERT_EQ(ready.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(ready.get());
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

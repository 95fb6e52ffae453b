// The log file: written only while it exists, in the two patterns, whole
// lines from several threads, and debug lines on standard error only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <cstdlib>
#include <thread>
#include <vector>

#include "gui/applog.h"

namespace {

// The category's name must show up in its log line, while lines without a category of their own
// carry none.
Q_LOGGING_CATEGORY(testCategory, "orvel.test")

class AppLog : public ::testing::Test {
protected:
    // HOME points to a temporary directory for the length of a test, so the log path falls there
    // and the user's own log is neither read nor written.
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        path = home.path() + "/orvelmfa.log";
    }
    void TearDown() override {
        // Passing null brings back Qt's default handler, so a handler installed by one test does
        // not write during the next.
        qInstallMessageHandler(nullptr);
        qputenv("HOME", oldHome);
    }
    // Returns the log's lines, or an empty list if the file cannot be opened. The split leaves an
    // empty piece after the final newline, which is removed so that the size is the number of
    // lines: "a\nb\n" gives two.
    QStringList lines() {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
        QStringList out = QString::fromUtf8(f.readAll()).split('\n');
        if (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
        return out;
    }
    QTemporaryDir home;
    QByteArray oldHome;
    QString path;
};

TEST_F(AppLog, NoFileNoHandler) {
    EXPECT_EQ(logFilePath(), path);
    EXPECT_FALSE(installLogHandlerIfWanted());
    // Sent with no handler installed, this must not bring the log file into being.
    qWarning("nothing to write");
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(AppLog, LinesFollowThePatterns) {
    QFile create(path);
    ASSERT_TRUE(create.open(QIODevice::WriteOnly));
    // An empty file is enough to switch logging on. It is closed first, so the handler is its sole
    // writer.
    create.close();
    ASSERT_TRUE(installLogHandlerIfWanted());
    // QDebug puts a space between items and quotes around a QString, hence the two spaces and the
    // quoted word in the expected line.
    qWarning() << "Cmd: " << QStringLiteral("login2");
    qCritical("critical text");
    // Five messages are sent and three lines expected: the info and debug messages must not reach
    // the file.
    qInfo("info is dropped");
    qDebug("debug goes to stderr");
    qCWarning(testCategory, "with a category");
    const QStringList got = lines();
    ASSERT_EQ(got.size(), 3) << got.join("|").toStdString();
    const QRegularExpression stamp(R"(^\[\d{8} \d{1,2}:\d{2}:\d{2}\.\d{3} )");
    for (const QString &l : got) EXPECT_TRUE(stamp.match(l).hasMatch()) << l.toStdString();
    EXPECT_TRUE(got[0].endsWith("WARNING] - Cmd:  \"login2\"")) << got[0].toStdString();
    EXPECT_TRUE(got[1].endsWith("ERROR] - critical text")) << got[1].toStdString();
    EXPECT_TRUE(got[2].endsWith("WARNING] orvel.test - with a category")) << got[2].toStdString();
}

TEST_F(AppLog, ThreadsWriteWholeLines) {
    QFile create(path);
    ASSERT_TRUE(create.open(QIODevice::WriteOnly));
    create.close();
    ASSERT_TRUE(installLogHandlerIfWanted());
    // A constant with a constant initialiser, so the lambda below can use it without capturing it.
    const int perThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                qWarning("thread %d line %d %s", t, i, "padding-padding-padding-padding-padding");
        });
    // The file is read once all writers have ended. It must then hold 4 times 200 lines: the count
    // reveals lost lines, and the pattern, anchored at both ends, reveals mixed ones.
    for (std::thread &t : threads) t.join();
    const QStringList got = lines();
    ASSERT_EQ(got.size(), 4 * perThread);
    const QRegularExpression whole(
        R"(^\[\d{8} [\d:.]+ WARNING\] - thread \d line \d+ padding-padding-padding-padding-padding$)");
    for (const QString &l : got) ASSERT_TRUE(whole.match(l).hasMatch()) << l.toStdString();
}

TEST_F(AppLog, RemovedFileIsCreatedAgainWhileTheHandlerIsInstalled) {
    QFile create(path);
    ASSERT_TRUE(create.open(QIODevice::WriteOnly));
    create.close();
    ASSERT_TRUE(installLogHandlerIfWanted());
    // Removed while the handler is installed. A handler that went on writing to the file it first
    // opened would write to one that no longer has a name, and lines() would find nothing.
    ASSERT_TRUE(QFile::remove(path));
    qWarning("after removal");
    EXPECT_EQ(lines().size(), 1);
}

// Without the log file the lines go to standard error, which may be a
// terminal: server text in them is filtered as the terminal program does.
TEST_F(AppLog, StandardErrorGetsFilteredLines) {
    EXPECT_FALSE(installLogHandlerIfWanted());
    // An array and not a pointer to a literal, because mkstemp writes the chosen name into it.
    char name[] = "/tmp/applog-stderr-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // The name goes at once and the open descriptor keeps the file usable, so nothing is left
    // behind however the test ends.
    unlink(name);
    // Flushed before the switch so that earlier output goes to the real standard error and not
    // into the capture.
    fflush(stderr);
    const int saved = dup(2);
    dup2(fd, 2);
    // The text holds an escape sequence ended by a bell, a character that reverses the writing
    // direction and a one-character form of the escape introducer. The literal is split before
    // "2J" because the hex escape would otherwise take in the digit 2.
    qWarning(
        "Server error: \x1b]52;c;cHduZWQ=\x07 \xe2\x80\xae evil \xc2\x9b"
        "2J end");
    qDebug("debug \x1b[2J too");
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string written;
    char buf[512];
    ssize_t n;
    // The duplicated descriptor shares its file offset with this one, so after the writes it
    // stands at the end and has to be rewound.
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buf, sizeof buf)) > 0) written.append(buf, static_cast<size_t>(n));
    close(fd);
    // The pattern is whatever the process set last; the message is ours.
    EXPECT_NE(written.find("Server error: ?]52;c;cHduZWQ=? ? evil ?2J end\n"), std::string::npos)
        << written;
    EXPECT_NE(written.find("debug ?[2J too\n"), std::string::npos) << written;
    // Each of these characters, the two multi-byte ones included, is replaced by a single question
    // mark, and the printable rest of its sequence stays.
    for (const char *raw : {"\x1b", "\x07", "\xe2\x80\xae", "\xc2\x9b"})
        EXPECT_EQ(written.find(raw), std::string::npos);
    EXPECT_FALSE(QFile::exists(path)) << "and no log file appears";
}

TEST(Platform, KernelTests) {
    EXPECT_FALSE(isApplePlatform());
    EXPECT_FALSE(isWindowsPlatform());
}

}  // namespace

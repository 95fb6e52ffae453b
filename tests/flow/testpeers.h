// Real peers for the front-end tests: the bundled test server or a small
// hostile peer, each a child process listening on a free port of 127.0.0.1,
// and a bounded wait that keeps the Qt event loop running.
#ifndef ORVEL_TESTS_APP_TESTPEERS_H
#define ORVEL_TESTS_APP_TESTPEERS_H

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <functional>

namespace testpeers {

const int kWaitMs = 20000;

// Polls done (processing events) until it holds or ms have passed.
inline bool waitFor(const std::function<bool()> &done, int ms = kWaitMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

class Peer {
public:
    // The test server with a scenario (extra arguments appended).
    bool startServer(const QString &scenario, const QString &dir, QString *why,
                     const QStringList &extra = {}) {
        QStringList args = {QString(ORVEL_SOURCE_DIR) + "/tools/testserver/orvel_testserver.py",
                            "--scenario",
                            scenario,
                            "--port",
                            "0",
                            "--port-file",
                            dir + "/port",
                            "--quiet",
                            "--cert-dir",
                            dir + "/certs"};
        return start(args + extra, dir, why);
    }
    // tests/app/hostile_peer.py in one of its modes.
    bool startHostile(const QString &mode, const QString &dir, QString *why) {
        return start(
            {QString(ORVEL_SOURCE_DIR) + "/tests/app/hostile_peer.py", mode, dir + "/port"}, dir,
            why);
    }
    ~Peer() {
        if (proc.state() != QProcess::NotRunning) {
            proc.terminate();
            if (!proc.waitForFinished(5000)) proc.kill();
            proc.waitForFinished(5000);
        }
    }
    QString address() const { return "127.0.0.1:" + port; }
    QString port;
    QProcess proc;

private:
    bool start(const QStringList &args, const QString &dir, QString *why) {
        const QString portFile = dir + "/port";
        QFile::remove(portFile);
        // Its output goes to files: a peer left behind by a crashed test must
        // not hold the test runner's pipes open.
        proc.setStandardOutputFile(dir + "/peer.out");
        proc.setStandardErrorFile(dir + "/peer.err");
        proc.start("python3", args);
        if (!proc.waitForStarted(10000)) {
            *why = "peer did not start";
            return false;
        }
        // Making keys on first use can take a while on a busy machine.
        waitFor([&] { return QFile::exists(portFile) || proc.state() == QProcess::NotRunning; },
                60000);
        QFile f(portFile);
        if (!f.open(QIODevice::ReadOnly)) {
            *why = "no port file";
            return false;
        }
        port = QString::fromLatin1(f.readAll()).trimmed();
        return !port.isEmpty();
    }
};

}  // namespace testpeers

#endif  // ORVEL_TESTS_APP_TESTPEERS_H

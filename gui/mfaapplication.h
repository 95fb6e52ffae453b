// The application object and the start-up it runs: settle the address and
// user (asking with the connection dialog when either is missing), show the
// verification dialog, connect the runner, run the first check-auth on a
// worker and, from its result, ask for trust or a password before handing
// over to the dialog. Every fatal situation goes through criticalError: a
// message box, then the end of the event loop with status 1.
//
// MfaStartup holds that logic so tests can run it under their own
// application object; MFAApplication is the program's QApplication around it.
//
// The runner is made on the GUI thread without connecting; its connection
// opens on the thread pool, so the window repaints meanwhile, and Cancel or
// Escape then end the program at once with status 1 (the runner is told to
// give up).
//
// Threads: GUI thread, except the connection and runCheckAuth, which run on
// the thread pool.
#ifndef ORVEL_GUI_MFAAPPLICATION_H
#define ORVEL_GUI_MFAAPPLICATION_H

#include <QApplication>
#include <QMutex>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class CommandRunner;
class MFADialog;

class MfaStartup : public QObject {
    Q_OBJECT
public:
    using RunnerFactory = std::function<CommandRunner *(const QString &port, const QString &user)>;

    MfaStartup();
    ~MfaStartup() override;

    // Where the flow ends the event loop (QCoreApplication::exit by default).
    void setExitFunction(std::function<void(int)> fn);
    // How the runner is made (a VQClient by default, not yet connected: the
    // start-up calls ensureReady on the thread pool).
    void setRunnerFactory(RunnerFactory factory) { makeRunner = std::move(factory); }

    // Runs the start-up with the command-line arguments after the program
    // name (only the first two count).
    void start(const QStringList &args);

    void criticalError(const QString &message);
    // Makes a command still waiting for the server give up (at exit).
    void abandonRunner();

    MFADialog *verificationDialog() const { return dialog; }
    CommandRunner *runner() const { return client; }
    const QString &port() const { return portText; }
    const QString &user() const { return userText; }

public Q_SLOTS:
    void connectDone();
    void checkAuthDone();
    void exitApp();

private:
    void startConnect();
    void giveUpConnecting();
    void startCheck();
    int runCheckAuth();

    MFADialog *dialog = nullptr;
    QString userText;
    QString portText;
    CommandRunner *client = nullptr;
    QMutex lock;
    bool gaveUp = false;
    std::function<void(int)> exitFn;
    RunnerFactory makeRunner;
};

class MFAApplication : public QApplication {
    Q_OBJECT
public:
    MFAApplication(int &argc, char **argv);
    ~MFAApplication() override;

    MfaStartup *startup() { return &flow; }

public Q_SLOTS:
    void exitApp();

private:
    MfaStartup flow;
};

#endif  // ORVEL_GUI_MFAAPPLICATION_H

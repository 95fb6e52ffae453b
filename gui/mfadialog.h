// The verification dialog: header, the page stack (select, code, loading,
// result) and the bottom bar with "Don't ask again" and Continue/Cancel.
//
// The dialog only shows what its MfaFlow decides: after every event it
// applies the flow's view to the widgets, starts the command the flow asks
// for on the global thread pool (one QFutureWatcher<int> per command), keeps
// at most one poll timer, and ends the event loop with the flow's exit
// status. Commands hold the dialog's lock for their whole run, so they never
// overlap on the runner; each copies its results out before releasing it.
//
// Threads: GUI thread, except the worker function that runs a command.
#ifndef ORVEL_GUI_MFADIALOG_H
#define ORVEL_GUI_MFADIALOG_H

#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QString>
#include <functional>
#include <memory>

#include "flow/mfaflow.h"
#include "flow/runresults.h"

class CommandRunner;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMovie;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimer;
class QVBoxLayout;
class QWidget;
template <typename T>
class QFutureWatcher;

class MFADialog : public QDialog {
    Q_OBJECT
public:
    MFADialog(QWidget *parent, const QString &port, const QString &user);
    ~MFADialog() override;

    // While the runner's connection opens: the loading page says so, and
    // Cancel, Escape or closing the window call giveUp instead of the flow.
    void showConnecting(const QString &address, std::function<void()> giveUp);
    void connectingDone();
    bool isConnecting() const { return static_cast<bool>(onGiveUp); }

    // Takes over from the start-up check: its results decide the first step.
    void beginVerification(CommandRunner *runner, const RunResults &startup);

    // Where the dialog ends the event loop (QCoreApplication::exit by default).
    void setExitFunction(std::function<void(int)> fn) { exitFn = std::move(fn); }

    const MfaFlow &flow() const { return machine; }
    // Commands started and not yet finished.
    int commandsInFlight() const { return jobs.size(); }
    QTimer *currentPollTimer() const { return pollTimer; }
    const QMovie *spinnerMovie() const { return spinner.get(); }

    void reject() override;

public Q_SLOTS:
    void okClicked();
    void cancelClicked();
    void tryAgainClicked();
    void checkAuthTimer();
    void handleCommandDone();
    void onToggled(bool checked);

private:
    struct Job;

    void buildLoadingPage();
    void buildCodePage();
    void buildResultPage();
    void rebuildSelectPage();
    void sync();
    void startRequest(MfaFlow::Request request);
    void showPage(int page);
    void pageShown(int page);
    void focusChoice();
    void orderTabs();
    void announceOutcome();
    void followWaitClock();
    void waitClockTick();
    void showWaitStatus();
    bool giveUpConnecting();

    QWidget *selectPage = nullptr;
    QWidget *codePage = nullptr;
    QWidget *loadingPage = nullptr;
    QWidget *resultPage = nullptr;
    QStackedWidget *pageStack = nullptr;
    QLabel *challengeLabel = nullptr;
    QLabel *codeMessageLabel = nullptr;
    QLineEdit *codeEdit = nullptr;
    QLabel *codeErrorLabel = nullptr;
    QLabel *messageLabel = nullptr;
    QLabel *successIcon = nullptr;
    QLabel *failIcon = nullptr;
    QComboBox *methodCombo = nullptr;
    QVBoxLayout *methodLayout = nullptr;
    QWidget *methodButtons = nullptr;
    QTimer *pollTimer = nullptr;
    QPushButton *okButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *tryAgainButton = nullptr;
    QLabel *loadingMessageLabel = nullptr;
    QLabel *loadingTextLabel = nullptr;
    QCheckBox *persistCheck = nullptr;
    std::unique_ptr<QMovie> spinner;
    // The wait for an approval: its clock, and the timer that wakes it at
    // each second (the status line) or the poll limit, whichever is first.
    QElapsedTimer waitClock;
    QTimer *waitTimer = nullptr;
    int shownPage = -1;
    QString announcedOutcome;
    std::function<void()> onGiveUp;
    QMutex lock;
    CommandRunner *client = nullptr;
    MfaFlow machine;
    int methodsShown = 0;
    int codeClearsSeen = 0;
    bool exited = false;
    bool syncing = false;
    std::function<void(int)> exitFn;
    QHash<QFutureWatcher<int> *, std::shared_ptr<Job>> jobs;
};

#endif  // ORVEL_GUI_MFADIALOG_H

/*
 * Shows a state machine's view in a window and feeds it the user's clicks, command results and
 * timer ticks. An event is first told to machine; sync then copies the view into the widgets,
 * starts a pending command, adjusts the poll timer and wait clock, and ends the dialog once there
 * is an exit status. Commands run on the thread pool, one at a time under lock, and come back
 * through handleCommandDone. Widgets and machine are touched on the GUI thread alone.
 * beginVerification must supply the runner before commands can do anything.
 */
#include "gui/mfadialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QMutexLocker>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

#include "flow/commandrunner.h"
#include "flow/fronttunables.h"
#include "flow/startupcheck.h"
#include "flow/waitstatus.h"
#include "gui/announce.h"
#include "gui/applog.h"
#include "gui/guitext.h"
#include "gui/screenfit.h"

namespace {

// A wrapped label for text that may come from the server: never read as
// markup (a server's HTML could pull in images or links).
QLabel *serverTextLabel(const char *name) {
    auto *label = new QLabel;
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// What one command carries between threads: the GUI sets ticket before the worker starts, the
// worker fills results, and the GUI reads them after the finished signal. That order makes a lock
// on these fields unnecessary.
struct MFADialog::Job {
    int ticket = 0;
    RunResults results;
};

MFADialog::MFADialog(QWidget *parent, const QString &port, const QString &user)
    : QDialog(parent), exitFn([](int status) { QCoreApplication::exit(status); }) {
    installToolkitHooks();
    machine.setChangedKeyHint(StartupText::changedKeyHint(port.toStdString(), user.toStdString()));
    setSizeGripEnabled(true);
    setWindowTitle(tr("Verifying identity for \"%1\" on \"%2\"").arg(user).arg(port));
    setObjectName(QStringLiteral("MFADialog"));
    if (isWindowsPlatform()) setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto *mainLayout = new QVBoxLayout;
    mainLayout->setContentsMargins(25, 25, 25, 25);

    auto *header = new QHBoxLayout;
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("headerIcon"));
    setScaledImage(icon, productIcon(), QSize(48, 48));
    auto *title = new QLabel(QStringLiteral("Orvel MFA Authenticator"));
    title->setObjectName(QStringLiteral("headerTitle"));
    title->setStyleSheet(QStringLiteral("QLabel { font-size : 24pt; }"));
    header->addWidget(icon, 0);
    header->addWidget(title, 100, Qt::AlignLeft);
    mainLayout->addLayout(header);

    pageStack = new QStackedWidget;
    pageStack->setObjectName(QStringLiteral("MfaPageStack"));
    selectPage = new QWidget;
    selectPage->setObjectName(QStringLiteral("selectPage"));
    codePage = new QWidget;
    codePage->setObjectName(QStringLiteral("codePage"));
    loadingPage = new QWidget;
    loadingPage->setObjectName(QStringLiteral("loadingPage"));
    resultPage = new QWidget;
    resultPage->setObjectName(QStringLiteral("resultPage"));
    buildLoadingPage();
    buildCodePage();
    buildResultPage();
    pageStack->addWidget(selectPage);
    pageStack->addWidget(codePage);
    pageStack->addWidget(loadingPage);
    pageStack->addWidget(resultPage);
    mainLayout->addWidget(pageStack);

    auto *bottom = new QHBoxLayout;
    persistCheck = new QCheckBox(tr("Don't ask again for this computer"));
    persistCheck->setObjectName(QStringLiteral("persistCheck"));
    persistCheck->hide();
    bottom->addWidget(persistCheck, 0, Qt::AlignTop);
    auto *buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    okButton = buttons->button(QDialogButtonBox::Ok);
    okButton->setObjectName(QStringLiteral("okButton"));
    cancelButton = buttons->button(QDialogButtonBox::Cancel);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    okButton->setDefault(true);
    okButton->setFocusPolicy(Qt::StrongFocus);
    okButton->setText(tr("Continue"));
    bottom->addWidget(buttons, 0);
    mainLayout->addLayout(bottom);

    connect(okButton, &QPushButton::clicked, this, &MFADialog::okClicked);
    connect(cancelButton, &QPushButton::clicked, this, &MFADialog::cancelClicked);
    connect(persistCheck, &QCheckBox::toggled, this,
            [this](bool checked) { machine.setPersistChecked(checked); });
    waitTimer = new QTimer(this);
    waitTimer->setSingleShot(true);
    connect(waitTimer, &QTimer::timeout, this, &MFADialog::waitClockTick);
    setLayout(mainLayout);

    // The look while the connection opens: loading page and Cancel alone. currentChanged is
    // connected after the page is set, so building the window does not run pageShown.
    persistCheck->hide();
    cancelButton->show();
    okButton->hide();
    pageStack->setCurrentWidget(loadingPage);
    connect(pageStack, &QStackedWidget::currentChanged, this, &MFADialog::pageShown);
    orderTabs();
    // Large on a large screen; on a small one (or a large scale factor) no
    // larger than the screen, the layout shrinking with it.
    keepWithinScreen(this, QSize(700, 400));
}

MFADialog::~MFADialog() = default;

void MFADialog::buildLoadingPage() {
    auto *layout = new QVBoxLayout;
    layout->addSpacing(20);
    loadingMessageLabel = serverTextLabel("loadingMessageLabel");
    // The page's whole width: a long message wraps into few lines, centred.
    loadingMessageLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(loadingMessageLabel);
    // QLabel does not own a movie it shows, so the dialog keeps it. It starts at once because the
    // loading page is the first one visible.
    spinner.reset(new QMovie(QStringLiteral(":images/spinner.gif")));
    auto *spinnerLabel = new QLabel;
    spinnerLabel->setObjectName(QStringLiteral("spinnerLabel"));
    spinnerLabel->setMovie(spinner.get());
    spinner->start();
    spinnerLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(spinnerLabel);
    loadingTextLabel = serverTextLabel("loadingTextLabel");
    loadingTextLabel->setText(qs(MfaText::loading()));
    loadingTextLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(loadingTextLabel);
    loadingPage->setLayout(layout);
}

void MFADialog::buildCodePage() {
    auto *layout = new QVBoxLayout;
    codeMessageLabel = serverTextLabel("codeMessageLabel");
    challengeLabel = serverTextLabel("challengeLabel");
    codeEdit = new QLineEdit;
    codeEdit->setObjectName(QStringLiteral("codeEdit"));
    codeEdit->setEchoMode(QLineEdit::Password);
    codeEdit->setAccessibleName(tr("One-time code"));
    codeErrorLabel = serverTextLabel("codeErrorLabel");
    codeErrorLabel->setStyleSheet(QStringLiteral("QLabel { color : red; }"));
    codeErrorLabel->hide();
    layout->addWidget(codeMessageLabel);
    layout->addWidget(challengeLabel);
    layout->addWidget(codeEdit);
    layout->addWidget(codeErrorLabel);
    layout->setSpacing(20);
    layout->addStretch(10);
    codePage->setLayout(layout);
}

void MFADialog::buildResultPage() {
    auto *layout = new QVBoxLayout;
    successIcon = new QLabel;
    successIcon->setObjectName(QStringLiteral("successIcon"));
    setScaledImage(successIcon, successImage(), QSize(64, 64));
    failIcon = new QLabel;
    failIcon->setObjectName(QStringLiteral("failIcon"));
    setScaledImage(failIcon, failImage(), QSize(64, 64));
    failIcon->hide();
    messageLabel = serverTextLabel("messageLabel");
    tryAgainButton = new QPushButton(tr("Try Again"));
    tryAgainButton->setObjectName(QStringLiteral("tryAgainButton"));
    tryAgainButton->hide();
    connect(tryAgainButton, &QPushButton::clicked, this, &MFADialog::tryAgainClicked);
    layout->addWidget(successIcon, 0, Qt::AlignCenter);
    layout->addWidget(failIcon, 0, Qt::AlignCenter);
    // Full width, text centred: a wrapped long error stays readable.
    messageLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(messageLabel, 0);
    layout->addWidget(tryAgainButton, 0, Qt::AlignCenter);
    resultPage->setLayout(layout);
}

void MFADialog::rebuildSelectPage() {
    // The page is built once, on the first method list; later lists only
    // replace the choices.
    if (!methodButtons) {
        auto *layout = new QVBoxLayout;
        auto *heading = new QLabel(tr("Select a method of verification: "));
        heading->setObjectName(QStringLiteral("selectHeading"));
        methodButtons = new QWidget;
        methodButtons->setObjectName(QStringLiteral("methodButtons"));
        methodLayout = new QVBoxLayout;
        methodButtons->setLayout(methodLayout);
        methodCombo = new QComboBox;
        methodCombo->setObjectName(QStringLiteral("methodCombo"));
        methodCombo->setAccessibleName(heading->text().trimmed());
        // By position: a description need not survive the trip through
        // QString (invalid UTF-8) nor be unique.
        connect(methodCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                [this](int index) {
                    // Acts only while the combo box is in use, and skips -1, which an emptied box
                    // reports; cast to size_t, that would become a huge index.
                    if (machine.view().useCombo && index >= 0)
                        machine.chooseIndex(static_cast<size_t>(index));
                });
        layout->addWidget(heading);
        layout->addWidget(methodButtons);
        layout->addWidget(methodCombo);
        layout->setSpacing(20);
        layout->addStretch(100);
        selectPage->setLayout(layout);
    }
    const MfaView &v = machine.view();
    // takeAt hands the item over to the caller and leaves its widget alive, so both are deleted
    // here.
    while (QLayoutItem *item = methodLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The first addItem moves the current index from -1 to 0 and would report a choice nobody
    // made.
    methodCombo->blockSignals(true);
    methodCombo->clear();
    bool first = true;
    for (const std::string &choice : v.choices) {
        const QString description = qs(choice);
        methodCombo->addItem(QIcon(), description);
        auto *radio = new QRadioButton(description);
        connect(radio, &QRadioButton::toggled, this, &MFADialog::onToggled);
        // In the layout before it is checked, since onToggled finds the index there: checking the
        // first button then gives chooseIndex(0). Checked earlier, it would give -1 and be
        // dropped. Joining the layout also makes the buttons siblings, which is why they exclude
        // one another.
        methodLayout->addWidget(radio);
        if (first) radio->setChecked(true);
        first = false;
    }
    methodCombo->blockSignals(false);
    orderTabs();
    if (v.useCombo) {
        // With the signals blocked above, the preselected entry has to be reported by hand. An
        // empty list leaves -1 and reports nothing.
        if (methodCombo->currentIndex() >= 0)
            machine.chooseIndex(static_cast<size_t>(methodCombo->currentIndex()));
        methodButtons->hide();
        methodCombo->show();
    } else {
        machine.chooseIndex(0);
        methodCombo->hide();
        methodButtons->show();
    }
}

// Runs from the constructor, when the method list does not exist yet, and again after each new
// list, because fresh radio buttons join the end of the tab chain.
void MFADialog::orderTabs() {
    // Tab goes round in reading order: the page (the method list is built
    // after the buttons), the check box, then the buttons as their box lays
    // them out.
    QList<QWidget *> chain;
    if (methodLayout)
        for (int i = 0; i < methodLayout->count(); ++i)
            if (QWidget *radio = methodLayout->itemAt(i)->widget()) chain << radio;
    if (methodCombo) chain << methodCombo;
    chain << codeEdit << tryAgainButton << persistCheck;
    if (QLayout *box = okButton->parentWidget()->layout())
        for (int i = 0; i < box->count(); ++i)
            if (auto *button = qobject_cast<QPushButton *>(box->itemAt(i)->widget()))
                chain << button;
    for (int i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
}

// Changing from the first to the third button emits twice: unchecked for index 0, which is
// ignored, and checked for index 2, which reaches machine.
void MFADialog::onToggled(bool checked) {
    auto *radio = qobject_cast<QRadioButton *>(sender());
    const int index = radio ? methodLayout->indexOf(radio) : -1;
    if (checked && index >= 0) machine.chooseIndex(static_cast<size_t>(index));
}

// The runner is borrowed and must outlive the commands started here. sync then starts the first
// command, if machine asks for one.
void MFADialog::beginVerification(CommandRunner *runner, const RunResults &startup) {
    client = runner;
    machine.begin(startup);
    sync();
}

void MFADialog::okClicked() {
    const std::string code = codeEdit->text().toUtf8().toStdString();
    machine.okClicked(code);
    sync();
}

void MFADialog::cancelClicked() {
    if (giveUpConnecting()) return;
    machine.cancelClicked();
    sync();
}

void MFADialog::tryAgainClicked() {
    machine.tryAgainClicked();
    sync();
}

// Escape and the window's close button arrive here too, as QDialog turns both into reject. sync
// calls QDialog::reject by name, not this override, so the two do not recurse; exited keeps a
// dialog that has already ended from reporting a close to machine.
void MFADialog::reject() {
    // The program ends now; the window goes with the process.
    if (giveUpConnecting()) return;
    if (!exited) {
        machine.windowClosed();
        sync();
    }
    QDialog::reject();
}

// onGiveUp doubles as the sign that the connection is still opening: while it is set, Cancel and
// closing the window run it instead of going to machine.
void MFADialog::showConnecting(const QString &address, std::function<void()> giveUp) {
    onGiveUp = std::move(giveUp);
    loadingTextLabel->setText(qs(StartupText::connecting(address.toStdString())));
}

void MFADialog::connectingDone() {
    onGiveUp = nullptr;
    loadingTextLabel->setText(qs(machine.view().loadingText));
}

// Returns true when it has dealt with the event, so the caller stops there. The callback is moved
// out and cleared before it runs, so a second Cancel cannot run it twice, and exited stops sync
// from ending the loop again with another status.
bool MFADialog::giveUpConnecting() {
    if (!onGiveUp) return false;
    std::function<void()> giveUp = std::move(onGiveUp);
    onGiveUp = nullptr;
    exited = true;
    giveUp();
    return true;
}

void MFADialog::checkAuthTimer() {
    // Handles results and clicks already queued before the tick, so pollTick sees the latest
    // state.
    QCoreApplication::processEvents();
    machine.pollTick();
    sync();
}

void MFADialog::showPage(int page) {
    // The order must match the page numbers in the view: 0 select, 1 code, 2 loading, 3 result.
    // The number is used as an index directly, so it has to lie within 0 to 3.
    QWidget *pages[] = {selectPage, codePage, loadingPage, resultPage};
    pageStack->setCurrentWidget(pages[page]);
}

// Runs only when the page really changes, so the repeated showPage calls from sync do not pull the
// focus away from where the user put it.
void MFADialog::pageShown(int page) {
    QWidget *shownWidget = pageStack->widget(page);
    // The spinner decodes frames only while someone can see it.
    spinner->setPaused(shownWidget != loadingPage);
    if (shownWidget == selectPage) {
        focusChoice();
    } else if (shownWidget == codePage) {
        codeEdit->setFocus();
    } else if (shownWidget == loadingPage) {
        // Not on a button: a second Enter must not cancel what the first began.
        loadingPage->setFocus();
    }
}

void MFADialog::focusChoice() {
    if (machine.view().useCombo) {
        methodCombo->setFocus();
        return;
    }
    if (!methodLayout) return;
    for (int i = 0; i < methodLayout->count(); ++i) {
        auto *radio = qobject_cast<QRadioButton *>(methodLayout->itemAt(i)->widget());
        if (radio && radio->isChecked()) {
            radio->setFocus();
            return;
        }
    }
}

// Ties the clock to the Polling state: started by the first sync that sees it, left running by
// later ones, invalidated on leaving. A second wait therefore counts from zero.
void MFADialog::followWaitClock() {
    if (machine.state() != MfaFlow::Polling || exited) {
        waitClock.invalidate();
        waitTimer->stop();
        // The label's text is its name again.
        if (!loadingTextLabel->accessibleName().isEmpty())
            loadingTextLabel->setAccessibleName(QString());
        return;
    }
    if (!waitClock.isValid()) {
        waitClock.start();
        waitClockTick();
        return;
    }
    // sync has just put the view's own loading text in the label; this brings the clock line back.
    showWaitStatus();
}

void MFADialog::waitClockTick() {
    if (machine.state() != MfaFlow::Polling || !waitClock.isValid()) return;
    const int limit = fronttune::value(fronttune::PollLimit);
    const int64_t elapsed = waitClock.elapsed();
    // Reaching the limit counts: with a limit of 60000 ms, 59999 goes on and 60000 ends the wait.
    // The single-shot timer is started again only on the other path.
    if (elapsed >= limit) {
        machine.pollLimitReached(limit);
        sync();
        return;
    }
    showWaitStatus();
    waitTimer->start(static_cast<int>(waitNextTick(elapsed, limit)));
}

void MFADialog::showWaitStatus() {
    const QString line = qs(waitStatusLine(waitClock.elapsed(), machine.view().message,
                                           tr("Waiting for approval...").toStdString()));
    loadingTextLabel->setText(line);
    // The clock changes every second; a screen reader hears the status
    // without it, each time the server's message changes.
    const QString said = line.section(QStringLiteral("] "), 1);
    // said is everything after the first "] ": "[x] Approve [1] now" gives "Approve [1] now", and
    // a line without that mark gives an empty string. The accessible name doubles as the memory of
    // what was last announced.
    if (said != loadingTextLabel->accessibleName()) {
        loadingTextLabel->setAccessibleName(said);
        announce(loadingTextLabel);
    }
}

void MFADialog::announceOutcome() {
    if (pageStack->currentWidget() != resultPage) {
        // Forgotten once the page is left, so the same error after another try is read out again.
        announcedOutcome.clear();
        return;
    }
    if (messageLabel->text() == announcedOutcome) return;
    announcedOutcome = messageLabel->text();
    announce(messageLabel);
}

// Can be called after any event, changed or not: it sets the widgets from the view instead of
// tracking differences, so a repeated call settles on the same picture. The method list is rebuilt
// before showPage because pageShown puts the focus on a choice.
void MFADialog::sync() {
    if (syncing) return;
    syncing = true;
    const MfaView &v = machine.view();
    // A counter, not a flag: version 2 against 1 shown rebuilds once, and later passes find 2 and
    // 2 and leave the user's choice alone. A needless rebuild would jump back to the first method.
    if (v.methodsVersion != methodsShown) {
        methodsShown = v.methodsVersion;
        rebuildSelectPage();
    }
    // Counted the same way, so text being typed survives the passes that ticks and results cause.
    if (v.codeClears != codeClearsSeen) {
        codeClearsSeen = v.codeClears;
        codeEdit->clear();
    }
    // setChecked would otherwise come back through toggled as if the user had clicked.
    persistCheck->blockSignals(true);
    persistCheck->setChecked(v.persistChecked);
    persistCheck->setEnabled(v.persistEnabled);
    persistCheck->blockSignals(false);
    persistCheck->setVisible(v.persistVisible);
    okButton->setText(qs(v.okText));
    cancelButton->setText(qs(v.cancelText));
    okButton->setVisible(v.okVisible);
    cancelButton->setVisible(v.cancelVisible);
    loadingTextLabel->setText(qs(v.loadingText));
    loadingMessageLabel->setText(qs(v.loadingMessage));
    loadingMessageLabel->setVisible(v.loadingMessageVisible);
    codeMessageLabel->setText(qs(v.codeMessage));
    challengeLabel->setText(qs(v.challenge));
    codeErrorLabel->setText(qs(v.codeError));
    codeErrorLabel->setVisible(v.codeErrorVisible);
    messageLabel->setText(qs(v.message));
    messageLabel->setStyleSheet(v.messageRed ? QStringLiteral("QLabel { color : red; }")
                                             : QStringLiteral("QLabel { color : black; }"));
    successIcon->setVisible(v.successIconVisible);
    failIcon->setVisible(v.failIconVisible);
    tryAgainButton->setVisible(v.tryAgainVisible);
    // The field's name says what to type; the server's prompt says where from.
    const QString codeHelp =
        QStringList({codeMessageLabel->text(), challengeLabel->text()}).join('\n').trimmed();
    if (codeEdit->accessibleDescription() != codeHelp) codeEdit->setAccessibleDescription(codeHelp);
    showPage(v.page);
    announceOutcome();

    MfaFlow::Request request;
    // Takes one request per pass; a further one waits for a later sync, such as the one this
    // command's result brings.
    if (machine.takeRequest(request)) startRequest(std::move(request));

    // A null pollTimer means no polling, so repeated passes neither add a timer nor restart the
    // interval.
    if (machine.pollingWanted() && !pollTimer) {
        pollTimer = new QTimer(this);
        connect(pollTimer, &QTimer::timeout, this, &MFADialog::checkAuthTimer);
        pollTimer->start(fronttune::value(fronttune::PollInterval));
    } else if (!machine.pollingWanted() && pollTimer) {
        pollTimer->stop();
        // Not a plain delete: this pass may have been called from that timer's own timeout signal.
        pollTimer->deleteLater();
        pollTimer = nullptr;
    }
    followWaitClock();
    syncing = false;

    // Negative means go on. exited is set before exitFn, so the window closing afterwards does not
    // report a second status.
    const int status = machine.exitStatus();
    if (status >= 0 && !exited) {
        exited = true;
        // End the loop before hiding: the last window closing must not win.
        exitFn(status);
        if (status == 0)
            QDialog::accept();
        else
            QDialog::reject();
    }
}

void MFADialog::startRequest(MfaFlow::Request request) {
    auto job = std::make_shared<Job>();
    job->ticket = request.ticket;
    // The worker gets copies of these pointers, but the mutex itself belongs to the dialog, which
    // must therefore outlive the worker.
    CommandRunner *runner = client;
    QMutex *commandLock = &lock;
    auto *watcher = new QFutureWatcher<int>(this);
    jobs.insert(watcher, job);
    connect(watcher, &QFutureWatcher<int>::finished, this, &MFADialog::handleCommandDone);
    watcher->setFuture(QtConcurrent::run([runner, commandLock, job, request]() mutable -> int {
        // Held from setting the answer to fetching the results, so no other command started here
        // can slip in and change either. Without a runner the result is 0 with empty results.
        QMutexLocker locker(commandLock);
        int result = 0;
        if (runner) {
            if (request.command == MfaFlow::CheckAuthCode)
                runner->setOneTimeAnswer(request.code.c_str());
            // Zeroes the worker's own copy, which is why the lambda is mutable. It must come after
            // setOneTimeAnswer, or that would receive zero bytes.
            std::fill(request.code.begin(), request.code.end(), '\0');
            result = runner->run(request.args());
            job->results = runner->results();
        }
        return result;
    }));
    // Zeroes the local copy after the lambda has captured its own; done earlier, the worker would
    // get a code of zero bytes.
    std::fill(request.code.begin(), request.code.end(), '\0');
}

void MFADialog::handleCommandDone() {
    auto *watcher = dynamic_cast<QFutureWatcher<int> *>(sender());
    if (!watcher) return;
    const int result = watcher->result();
    std::shared_ptr<Job> job = jobs.take(watcher);
    watcher->deleteLater();
    if (!job) return;
    // The ticket goes back with the result, so machine can tell which request this answers.
    machine.commandDone(job->ticket, result, job->results);
    sync();
}

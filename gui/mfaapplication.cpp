/*
 * Drives the path from launch to a verification dialog with a connected runner, as a chain of
 * callbacks on the GUI thread. start settles the two strings and shows the dialog, startConnect
 * sends ensureReady to the thread pool, connectDone goes on to startCheck, and checkAuthDone
 * either asks the user something or hands runner and results to the dialog. An accepted trust
 * dialog loops back to startCheck. The client pointer is set before the first worker starts and
 * stays until the destructor, so workers can use it without a lock.
 */
#include "gui/mfaapplication.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QMutexLocker>
#include <QStringList>
#include <QStyleFactory>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "flow/commandrunner.h"
#include "flow/startupcheck.h"
#include "flow/vqclient.h"
#include "flow/waitstatus.h"
#include "gui/guitext.h"
#include "gui/mfadialog.h"
#include "gui/promptdialogs.h"
#include "gui/screenfit.h"
#include "gui/translations.h"

MfaStartup::MfaStartup()
    : exitFn([](int status) { QCoreApplication::exit(status); }),
      makeRunner([](const QString &port, const QString &user) -> CommandRunner * {
          const QByteArray p = port.toLocal8Bit();
          const QByteArray u = user.toLocal8Bit();
          return new VQClient(1, p.constData(), u.constData(), "83", "Orvel MFA Authenticator",
                              "2018.1", false);
      }) {
    installToolkitHooks();
}

MfaStartup::~MfaStartup() {
    // Lives until the process ends in the program; tests free it.
    delete dialog;
    // Only after the dialog, which holds a plain pointer to this runner. Workers use both, so the
    // thread pool must have finished by now; main waits for it first. Either pointer may be null
    // when start ended early, and deleting null does nothing.
    delete client;
}

// Passed on as well, because the dialog ends the loop through a function of its own.
void MfaStartup::setExitFunction(std::function<void(int)> fn) {
    exitFn = std::move(fn);
    if (dialog) dialog->setExitFunction(exitFn);
}

void MfaStartup::start(const QStringList &args) {
    if (!args.isEmpty()) {
        // value gives an empty string past the end: a lone argument fills the port, leaves the
        // user empty and so opens the connection dialog.
        portText = args.value(0);
        userText = args.value(1);
    }
    if (portText.isEmpty() || userText.isEmpty()) {
        PortUserDialog ask(nullptr, portText, userText);
        if (ask.exec() != QDialog::Accepted) {
            criticalError(qs(StartupText::missingPortUser()));
            return;
        }
        portText = ask.port();
        userText = ask.user();
    }
    qWarning() << "Authenticating - "
               << " Port: " << portText << " User: " << userText;
    if (portText.isEmpty() || userText.isEmpty()) {
        criticalError(qs(StartupText::portUserRequired()));
        return;
    }

    dialog = new MFADialog(nullptr, portText, userText);
    dialog->setExitFunction(exitFn);
    dialog->show();
    dialog->activateWindow();
    dialog->raise();
    // Lets the window paint before makeRunner occupies this thread.
    QCoreApplication::processEvents();
    startConnect();
}

void MfaStartup::startConnect() {
    client = makeRunner(portText, userText);
    if (!client) {
        criticalError(qs(StartupText::initFailed()));
        return;
    }
    dialog->showConnecting(portText, [this] { giveUpConnecting(); });
    CommandRunner *runner = client;
    auto *watcher = new QFutureWatcher<int>(this);
    // Connected before setFuture, or a quick worker could finish unnoticed.
    connect(watcher, &QFutureWatcher<int>::finished, this, &MfaStartup::connectDone);
    watcher->setFuture(QtConcurrent::run([runner] { return runner->ensureReady(); }));
}

void MfaStartup::giveUpConnecting() {
    // connectDone still arrives if the worker returns while the loop runs; the flag makes it leave
    // the dialog alone. Both run on the GUI thread, so it needs no lock.
    gaveUp = true;
    client->abandon();
    exitFn(1);
}

void MfaStartup::connectDone() {
    // The watcher template has no meta-object of its own, so qobject_cast cannot be used. When
    // this is called other than by a signal, sender is null and nothing happens.
    auto *watcher = dynamic_cast<QFutureWatcher<int> *>(sender());
    if (!watcher) return;
    const int ready = watcher->result();
    watcher->deleteLater();
    if (gaveUp) return;
    dialog->connectingDone();
    if (!ready) {
        criticalError(qs(StartupText::initFailedBecause(client->connectFailure())));
        return;
    }
    startCheck();
}

void MfaStartup::startCheck() {
    auto *watcher = new QFutureWatcher<int>(this);
    connect(watcher, &QFutureWatcher<int>::finished, this, &MfaStartup::checkAuthDone);
    watcher->setFuture(QtConcurrent::run(this, &MfaStartup::runCheckAuth));
}

int MfaStartup::runCheckAuth() {
    return client->run({"login2", "-S", "check-auth"});
}

void MfaStartup::checkAuthDone() {
    QMutexLocker locker(&lock);
    auto *watcher = dynamic_cast<QFutureWatcher<int> *>(sender());
    if (!watcher) return;
    const int result = watcher->result();
    watcher->deleteLater();
    RunResults results = client->results();
    const StartupStep step = decideStartup(result, results);
    switch (step.kind) {
        case StartupStep::Critical:
            // Nothing ran: the reconnection failed, and the library says why.
            criticalError(qs(result == 0 ? StartupText::initFailedBecause(client->connectFailure())
                                         : step.text));
            return;
        case StartupStep::Trust: {
            // Trusting cannot work while the trust file is refused: say why
            // instead of asking.
            const std::string problem = client->trustFileProblem();
            if (!problem.empty()) {
                criticalError(qs(problem + "\n" + StartupText::notTrusted()));
                return;
            }
            TrustDialog trust(
                dialog, qs(StartupText::trustTitle(userText.toStdString(), portText.toStdString())),
                qs(step.text + "\n\n" + StartupText::newKeyHint()), client);
            if (trust.exec() == QDialog::Accepted) {
                // Checks again now that the user has accepted. The finished signal comes through
                // the event loop, after this method has returned and released the lock, which the
                // same thread could not take twice.
                startCheck();
            } else {
                criticalError(qs(StartupText::notTrusted()));
            }
            return;
        }
        case StartupStep::Login:
        case StartupStep::ChangePassword: {
            const bool login = step.kind == StartupStep::Login;
            PasswordDialog ask(
                dialog,
                qs(login
                       ? StartupText::loginPrompt(userText.toStdString(), portText.toStdString())
                       : StartupText::changePrompt(userText.toStdString(), portText.toStdString())),
                client, login ? PasswordDialog::Login : PasswordDialog::Change);
            if (ask.exec() != QDialog::Accepted) {
                criticalError(qs(StartupText::cannotAuthenticate()));
                return;
            }
            // The dialog's own login decides what the verification sees.
            results = client->results();
            break;
        }
        case StartupStep::Verify:
            break;
    }
    dialog->beginVerification(client, results);
}

void MfaStartup::criticalError(const QString &message) {
    // The message may hold server text: shown as it is, never as markup.
    QMessageBox box(QMessageBox::Critical, qs(StartupText::criticalTitle()), message,
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    // start runs in the application's constructor, before main enters exec, and
    // QCoreApplication::exit has no effect without a running loop. The zero timer puts it off
    // until the loop turns.
    QTimer::singleShot(0, this, &MfaStartup::exitApp);
}

void MfaStartup::exitApp() {
    exitFn(1);
}

void MfaStartup::abandonRunner() {
    if (client) client->abandon();
}

MFAApplication::MFAApplication(int &argc, char **argv) : QApplication(argc, argv) {
    // Before the first dialog: every text it shows is looked up then.
    loadTranslations(*this);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    QApplication::setWindowIcon(productIcon());
    QStringList args = arguments();
    args.removeFirst();
    flow.start(args);
}

// flow is a member, so its dialog is destroyed before the QApplication base, which widgets need.
MFAApplication::~MFAApplication() = default;

void MFAApplication::exitApp() {
    flow.exitApp();
}

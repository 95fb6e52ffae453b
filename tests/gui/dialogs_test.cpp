// The real dialogs against the bundled test server: the start-up paths and
// every transition of the verification flow, with the pages, texts, buttons
// and the exit status where the flow ends.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMovie>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <ostream>

#include "flow/fronttunables.h"
#include "flow/vqclient.h"
#include "gui/announce.h"
#include "gui/applog.h"
#include "gui/mfaapplication.h"
#include "gui/mfadialog.h"
#include "gui/promptdialogs.h"
#include "gui/screenfit.h"
#include "tests/flow/testpeers.h"
#include "tests/gui/guiwait.h"
#include "tests/sys/tempdir.h"

// Failure messages show texts, not their bytes.
QT_BEGIN_NAMESPACE
void PrintTo(const QString &text, std::ostream *os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using guiwait::waitFor;
using Server = testpeers::Peer;

// A key as the platform delivers it: to the focus widget, passed on to its
// parents while ignored.
void press(Qt::Key key, const QString &text = QString()) {
    // With no focus widget the key goes to the active window. With neither, the assertion ends
    // this helper alone, and the calling test runs on with the failure recorded.
    QWidget *target = QApplication::focusWidget();
    if (!target) target = QApplication::activeWindow();
    ASSERT_NE(target, nullptr) << "no widget has the focus";
    // sendEvent returns after the key has been handled, so callers can check its effect at once.
    // The release goes to the widget that got the press, even if the press moved the focus.
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &up);
}

// Sends the characters as event text with no real key code, which is what a line edit inserts. The
// focus is looked up again for each character.
void type(const QString &text) {
    for (QChar c : text) press(Qt::Key_unknown, QString(c));
}

// Answers modal dialogs as they open (they run their own event loop).
class ModalScript {
public:
    using Step = std::function<bool(QWidget *)>;  // true: handled
    // The timer also fires inside the nested event loop of a modal dialog. That is how a step can
    // act while the code that opened the dialog is still waiting for it.
    ModalScript() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
        timer.start();
    }
    // Steps run in the order they were added, and just the first is offered a dialog. One that
    // does not recognise the dialog holds back those behind it until its own dialog opens.
    void add(Step s) { steps.push_back(std::move(s)); }
    size_t remaining() const { return steps.size(); }
    QStringList seen;

private:
    void tick() {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || steps.empty() || !modal->isVisible()) return;
        // The step is copied out before the call, so it does not depend on the vector's storage,
        // which add() may move. A step that returns false stays in front and is tried again at the
        // next tick.
        Step s = steps.front();
        if (s(modal)) steps.erase(steps.begin());
    }
    QTimer timer;
    std::vector<Step> steps;
};

// Returns null when the widget has no button box or the box lacks that button.
QPushButton *dialogButton(QWidget *w, QDialogButtonBox::StandardButton which) {
    auto *box = w->findChild<QDialogButtonBox *>();
    return box ? box->button(which) : nullptr;
}

// A step that types the password (and new ones) into the password dialog.
ModalScript::Step passwordStep(const QString &password, const QString &newPassword = QString(),
                               const QString &confirm = QString(), QString *error = nullptr) {
    // The values are captured by copy because the step runs long after this function has returned.
    // The error pointer is the exception: the string it points to must live until the step has
    // run.
    return [=](QWidget *w) {
        if (w->objectName() != "PasswordDialog") return false;
        w->findChild<QLineEdit *>("passwordEdit")->setText(password);
        // The two fields for a new password exist in the password-change form alone. The null
        // checks let the same step serve a plain login.
        if (auto *n = w->findChild<QLineEdit *>("newPasswordEdit")) n->setText(newPassword);
        if (auto *c = w->findChild<QLineEdit *>("confirmEdit")) c->setText(confirm);
        dialogButton(w, QDialogButtonBox::Ok)->click();
        // Read directly after the click, so a refusal has to be on the label by the time the click
        // returns. The dialog then stays open for the next step.
        if (error) *error = w->findChild<QLabel *>("errorLabel")->text();
        return true;
    };
}

// Stores title and text joined by a bar, so one comparison covers both, and presses Ok. The string
// must outlive the step.
ModalScript::Step messageBoxStep(QString *text) {
    return [=](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box) return false;
        *text = box->windowTitle() + "|" + box->text();
        box->button(QMessageBox::Ok)->click();
        return true;
    };
}

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Home directory, ticket file and trust file all lie in the temporary directory, so no
        // test depends on the account's own login or trusted keys, or alters them.
        qputenv("HOME", dir.path().toLocal8Bit());
        qputenv("VQTICKETS", (dir.path() + "/tickets").toLocal8Bit());
        qputenv("VQTRUST", (dir.path() + "/trust").toLocal8Bit());
        qputenv("VQCONFIG", "");
        // Tunables belong to the process, so what an earlier test set is cleared before the poll
        // interval is shortened to keep the polling tests quick.
        fronttune::reset();
        fronttune::set(fronttune::PollInterval, 20);
    }
    void TearDown() override {
        // The order matters. The runner is told to give up first, then the pool gets up to 20
        // seconds to finish, and only then is the startup object destroyed, so that a worker does
        // not lose what it is using.
        if (startup) startup->abandonRunner();
        QThreadPool::globalInstance()->waitForDone(20000);
        startup.reset();
    }
    // Uses the fixture's server. A test that needs several servers calls runOn with peers of its
    // own.
    void run(const QString &scenario, const QString &user = "alice") {
        runOn(server, scenario, user);
    }
    void runOn(Server &peer, const QString &scenario, const QString &user = "alice") {
        std::string why;
        // The server must be listening before start is called. If it cannot start, the assertion
        // ends this helper, not the test that called it.
        ASSERT_TRUE(peer.startServer(scenario.toStdString(), dir.path().toStdString(), &why))
            << why;
        startup.reset(new MfaStartup);
        // Replaces leaving the process by storing the status. It has to be set before start, since
        // start may already lead to the end of the program.
        startup->setExitFunction([this](int s) { status = s; });
        startup->start({QString::fromStdString(peer.address()), user});
    }
    // Is null until the startup has made its window, which is why the wait conditions test
    // dialog() before using it.
    MFADialog *dialog() const { return startup->verificationDialog(); }
    QWidget *page() const {
        return dialog()->findChild<QStackedWidget *>("MfaPageStack")->currentWidget();
    }
    QString pageName() const { return page() ? page()->objectName() : QString(); }
    QString text(const char *name) const { return dialog()->findChild<QLabel *>(name)->text(); }
    QPushButton *button(const char *name) const { return dialog()->findChild<QPushButton *>(name); }
    // Asks whether the widget would show if the window did, so a widget on a page that is not
    // current counts as hidden. A name that is not found also reads as hidden.
    bool visible(const char *name) const {
        QWidget *w = dialog()->findChild<QWidget *>(name);
        return w && w->isVisibleTo(dialog());
    }
    // Waits for the page and also for the last command to end, so the next click does not meet a
    // flow that is still busy. It therefore cannot be used where a command is meant to hang.
    bool waitPage(const char *name) {
        return waitFor(
            [&] { return dialog() && pageName() == name && dialog()->commandsInFlight() == 0; });
    }
    // What is on screen, for failure messages.
    std::string screen() const {
        QString out =
            "page " + pageName() + "; modal steps left " + QString::number(modals.remaining());
        // A dialog that no step recognised is the likely reason for a wait that ran out, so its
        // labels go into the failure message.
        if (QWidget *m = QApplication::activeModalWidget()) {
            out += "; modal " + m->objectName() + " " + m->windowTitle();
            for (QLabel *l : m->findChildren<QLabel *>()) out += " [" + l->text() + "]";
        }
        return out.toStdString();
    }
    // Checks the last page as a whole and then closes it, so the flow is over when this returns.
    // For a success the success icon shows and Try Again does not. For a failure it is the other
    // way round. Cancel is hidden in both cases.
    void expectResult(bool success, const QString &message) {
        ASSERT_TRUE(waitPage("resultPage")) << screen();
        EXPECT_EQ(text("messageLabel").toStdString(), message.toStdString());
        EXPECT_EQ(visible("successIcon"), success);
        EXPECT_EQ(visible("failIcon"), !success);
        EXPECT_EQ(visible("tryAgainButton"), !success);
        EXPECT_FALSE(visible("cancelButton"));
        EXPECT_EQ(button("okButton")->text(), "Close");
        // The same button serves as Continue, Login and Close depending on the page. Here it ends
        // the program with status 0 or 1.
        button("okButton")->click();
        EXPECT_EQ(status, success ? 0 : 1);
    }
    // Picks a method by its description in whichever form the page offers, radio buttons or the
    // combo box, then continues.
    void chooseAndContinue(const QString &description) {
        ASSERT_TRUE(waitPage("selectPage"));
        bool found = false;
        for (QRadioButton *r : dialog()->findChildren<QRadioButton *>())
            if (r->text() == description) {
                r->setChecked(true);
                found = true;
            }
        if (!found) {
            auto *combo = dialog()->findChild<QComboBox *>("methodCombo");
            // findText gives -1 for an unknown description, and setting that index clears the
            // selection.
            combo->setCurrentIndex(combo->findText(description));
        }
        EXPECT_EQ(button("okButton")->text(), "Continue");
        button("okButton")->click();
    }
    // Also serves for a second attempt, as setText replaces whatever the field still holds.
    void submitCode(const QString &code) {
        ASSERT_TRUE(waitPage("codePage"));
        EXPECT_EQ(button("okButton")->text(), "Login");
        dialog()->findChild<QLineEdit *>("codeEdit")->setText(code);
        button("okButton")->click();
    }

    // Declared first and so destroyed last: the server and the startup object go before the
    // directory that holds their files.
    QTemporaryDir dir;
    Server server;
    ModalScript modals;
    std::unique_ptr<MfaStartup> startup;
    // -1 means that the program has not ended yet. Tests wait for a value of 0 or more.
    int status = -1;
};

TEST_F(Dialogs, CodeAcceptedAfterAWrongOne) {
    modals.add(passwordStep("alice-pass-1"));
    run("code");
    submitCode("111111");
    // The page does not change after a wrong code, so waiting for the code page would succeed at
    // once. The error label is what tells that the answer has come.
    ASSERT_TRUE(
        waitFor([&] { return visible("codeErrorLabel") && dialog()->commandsInFlight() == 0; }));
    EXPECT_EQ(pageName(), "codePage");
    EXPECT_EQ(text("codeErrorLabel"), "Invalid one-time code.");
    // The challenge from the server must still be there for the second attempt.
    EXPECT_EQ(text("challengeLabel"), "K7");
    submitCode("246810");
    expectResult(true, "Second factor authentication approved for user alice.");
}

TEST_F(Dialogs, LogFileHoldsTheRunsButNoSecrets) {
    QFile log(dir.path() + "/orvelmfa.log");
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    // Installed before the run so that the commands from the very first login on are in the file.
    ASSERT_TRUE(installLogHandlerIfWanted());
    modals.add(passwordStep("alice-pass-1"));
    run("code");
    submitCode("246810");
    expectResult(true, "Second factor authentication approved for user alice.");
    // From here on messages go nowhere, so the file does not change while it is read. TearDown
    // puts the default handler back.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // Lines from the worker (the flow's commands) and the GUI thread (the login).
    EXPECT_TRUE(text.contains("Running vq command: login2 -S check-auth -m otp"))
        << text.toStdString();
    // The newline stands in the log as a backslash and an n. Looking for it tells the plain login
    // command from login2, which the check above already finds.
    EXPECT_TRUE(text.contains("Running vq command: login\\n")) << text.toStdString();
    QFile tickets(dir.path() + "/tickets");
    ASSERT_TRUE(tickets.open(QIODevice::ReadOnly));
    // The ticket is taken as the text after the last colon of the ticket file. Its length is
    // checked so that the search below looks for a whole ticket and not for a stray piece of the
    // file.
    const QString ticket = QString::fromUtf8(tickets.readAll()).trimmed().section(':', -1);
    ASSERT_EQ(ticket.size(), 32);
    for (const QString &secret : {QString("alice-pass-1"), QString("246810"), ticket})
        EXPECT_FALSE(text.contains(secret)) << secret.toStdString();
}

// A step that answers the trust dialog (and records what it showed).
ModalScript::Step trustStep(bool accept, QString *title, QString *text) {
    // Both strings are written before the button is pressed and have to outlive the step.
    return [=](QWidget *w) {
        if (w->objectName() != "TrustDialog") return false;
        *title = w->windowTitle();
        *text = w->findChild<QLabel *>("textLabel")->text();
        dialogButton(w, accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        return true;
    };
}

TEST_F(Dialogs, TrustOnFirstUseAccepted) {
    QString title, text;
    // The steps are queued in the order the dialogs must come: trust in the server's key first,
    // the password after it.
    modals.add(trustStep(true, &title, &text));
    modals.add(passwordStep("alice-pass-1"));
    std::string why;
    // The server writes its own fingerprint to the given file, so the dialog's text can be
    // compared with a value that did not pass through the program under test.
    ASSERT_TRUE(server.startServer("tls", dir.path().toStdString(), &why,
                                   {"--fingerprint-file", (dir.path() + "/fp").toStdString()}))
        << why;
    startup.reset(new MfaStartup);
    startup->setExitFunction([this](int s) { status = s; });
    // The ssl: prefix asks for an encrypted connection, and the title must show the address with
    // the prefix, just as it was given.
    const QString address = "ssl:" + QString::fromStdString(server.address());
    startup->start({address, "alice"});
    ASSERT_TRUE(waitPage("selectPage")) << screen();
    EXPECT_TRUE(visible("persistCheck")) << "one method, persist optional";
    EXPECT_FALSE(dialog()->findChild<QCheckBox *>("persistCheck")->isChecked());
    // There is a single method, yet the page appears, because whether to persist is still a
    // choice. Where persist is enforced or disabled, one method starts without this page.
    EXPECT_EQ(dialog()->findChildren<QRadioButton *>().size(), 1);
    button("okButton")->click();
    expectResult(true, "Second factor authentication approved for user alice.");
    EXPECT_EQ(title.toStdString(),
              ("Approve trust for \"alice\" on server \"" + address + "\"").toStdString());
    QFile fp(dir.path() + "/fp");
    ASSERT_TRUE(fp.open(QIODevice::ReadOnly));
    const QString fingerprint = QString::fromLatin1(fp.readAll()).trimmed();
    EXPECT_TRUE(text.contains(fingerprint))
        << text.toStdString() << " / " << fingerprint.toStdString();
    EXPECT_TRUE(QFile::exists(dir.path() + "/trust")) << "the key is now trusted";
    EXPECT_TRUE(
        text.endsWith("Trust the key only if this fingerprint is the one your administrator "
                      "gives for the server."))
        << text.toStdString();
}

// A changed key ends on the failure page with the library's warning, and
// under it how to replace the key with a program this project ships.
TEST_F(Dialogs, ChangedKeyNamesTheFixHere) {
    std::string why;
    ASSERT_TRUE(server.startServer("tls", dir.path().toStdString(), &why)) << why;
    const QString address = "ssl:" + QString::fromStdString(server.address());
    QFile trust(dir.path() + "/trust");
    ASSERT_TRUE(trust.open(QIODevice::WriteOnly));
    // Writes a trust entry for this very host and port with a fingerprint made of 59 letters A.
    // The server's key then counts as changed and not as unknown, so the failure page comes up and
    // no step for a trust dialog is queued.
    trust.write(("127.0.0.1:" + server.port + "=**++**:" + std::string(59, 'A') + "\n").c_str());
    trust.close();
    trust.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    startup.reset(new MfaStartup);
    startup->setExitFunction([this](int s) { status = s; });
    startup->start({address, "alice"});
    ASSERT_TRUE(waitPage("resultPage")) << screen();
    const QString message = text("messageLabel");
    EXPECT_TRUE(message.startsWith("******* WARNING VQPORT IDENTIFICATION HAS CHANGED! *******"))
        << message.toStdString();
    // The advice ends with a complete command: the address with its prefix and the user are filled
    // in, and the fingerprint alone is left to the reader.
    EXPECT_TRUE(
        message.endsWith("then replace the trusted key with: orvelmfa-cli --replace-key "
                         "FINGERPRINT " +
                         address + " alice"))
        << message.toStdString();
    button("okButton")->click();
    EXPECT_EQ(status, 1);
}

TEST_F(Dialogs, TrustRefused) {
    QString title, text, shown;
    modals.add(trustStep(false, &title, &text));
    // No password step is queued. Refusing the key must end the program before a login is
    // attempted, so a password dialog would stay unanswered and the wait below would run out.
    modals.add(messageBoxStep(&shown));
    std::string why;
    ASSERT_TRUE(server.startServer("tls", dir.path().toStdString(), &why)) << why;
    startup.reset(new MfaStartup);
    startup->setExitFunction([this](int s) { status = s; });
    startup->start({"ssl:" + QString::fromStdString(server.address()), "alice"});
    // This path ends in a message box and not on the result page, so the stored exit status is
    // what to wait for.
    ASSERT_TRUE(waitFor([&] { return status >= 0; }));
    EXPECT_EQ(shown.toStdString(),
              "Orvel MFA Critical Error. Exiting|Connection not trusted. Exiting...");
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(QFile::exists(dir.path() + "/trust")) << "nothing was trusted";
}

TEST_F(Dialogs, CancelAndCloseWhileTheServerKeepsSilent) {
    // A short interval, so that the command stuck on the silent server soon notices that it has
    // been given up.
    fronttune::set(fronttune::KeepAlivePoll, 20);
    run("fault-silent");
    // Connected; the first check-auth now waits for the server.
    ASSERT_TRUE(waitFor([&] { return dialog() && !dialog()->isConnecting(); }));
    // Checked directly and not through waitPage, which also wants no command in flight, while here
    // one stays in flight on purpose.
    ASSERT_EQ(pageName(), "loadingPage");
    EXPECT_TRUE(visible("cancelButton"));
    EXPECT_FALSE(visible("okButton"));
    EXPECT_EQ(text("loadingTextLabel"), "Loading Authenticator...");
    button("cancelButton")->click();
    // There is no wait between the click and this check: the page must have changed by the time
    // the click returns, although the command is still blocked.
    EXPECT_EQ(pageName(), "resultPage") << "Cancel does not wait for the command";
    EXPECT_EQ(text("messageLabel"), "Authentication request canceled");
    // Closing the window ends the flow with status 1, and the command still
    // waiting for the server gives up.
    dialog()->reject();
    EXPECT_EQ(status, 1);
    startup->abandonRunner();
    // A true result means the worker has really ended. Otherwise the call would return false after
    // 10 seconds.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
}

TEST_F(Dialogs, WrongPasswordThenRight) {
    QString error;
    // Both steps act on the same dialog. The refused password leaves it open, and the second step
    // finds it at a later tick. The error text is fetched in between through the pointer.
    modals.add(passwordStep("wrong", {}, {}, &error));
    modals.add(passwordStep("alice-pass-1"));
    run("login");
    ASSERT_TRUE(waitPage("resultPage"));
    EXPECT_EQ(error, "Password invalid.\n");
    expectResult(true, "Second factor authentication approved for user alice.");
}

TEST_F(Dialogs, PasswordChangeChecksTheNewPasswords) {
    QString mismatch, empty;
    // The first two attempts are refused inside the dialog, and the third goes through. Two empty
    // new passwords are equal, so they need a rule of their own and get a message different from
    // the mismatch.
    modals.add(passwordStep("alice-pass-1", "new-pass-2", "other", &mismatch));
    modals.add(passwordStep("alice-pass-1", "", "", &empty));
    modals.add(passwordStep("alice-pass-1", "new-pass-2", "new-pass-2"));
    run("password-change");
    expectResult(true, "Second factor authentication approved for user alice.");
    EXPECT_EQ(mismatch, "New passwords do not match");
    EXPECT_EQ(empty, "New passwords can not be empty");
}

TEST_F(Dialogs, PollPendingPendingApproved) {
    modals.add(passwordStep("alice-pass-1"));
    run("poll-approve");
    ASSERT_TRUE(waitPage("selectPage"));
    EXPECT_TRUE(visible("persistCheck"));
    EXPECT_FALSE(dialog()->findChild<QCheckBox *>("persistCheck")->isChecked());
    EXPECT_TRUE(visible("methodButtons"));
    EXPECT_FALSE(visible("methodCombo"));
    const QList<QRadioButton *> radios = dialog()->findChildren<QRadioButton *>();
    ASSERT_EQ(radios.size(), 2);
    // Takes the button whose text does not mention a code, which is the push method that gets
    // polled. The order in which the server lists the methods does not matter.
    chooseAndContinue(radios[0]->text().contains("code", Qt::CaseInsensitive) ? radios[1]->text()
                                                                              : radios[0]->text());
    expectResult(true, "Second factor authentication approved for user alice.");
    // The poll timer has to be gone once the flow is decided, or it would go on asking the server
    // behind the result page.
    EXPECT_EQ(dialog()->currentPollTimer(), nullptr);
}

// Scenarios that end on the result page with no choice asked of the user.
struct Outcome {
    const char *name;
    const char *scenario;
    bool success;
    // Compared in full, including the final newline that some server messages bring along.
    const char *message;
};

// Lets a failing case print its scenario name in place of the raw bytes of the struct.
void PrintTo(const Outcome &c, std::ostream *os) {
    *os << c.scenario;
}

// Joins the fixture with a parameter, so each scenario runs as a test of its own with its own
// directory and server.
class DialogOutcomes : public Dialogs, public ::testing::WithParamInterface<Outcome> {};

TEST_P(DialogOutcomes, EndOnTheResultPage) {
    const Outcome &c = GetParam();
    // A single password step is queued and no choice of method is made, so the flow has to reach
    // its result from the login alone.
    modals.add(passwordStep("alice-pass-1"));
    run(c.scenario);
    expectResult(c.success, c.message);
}

// The last argument names the tests after the first field. GoogleTest allows letters, digits and
// underscores in such names, so "poll-reject" would not do and "PollRejected" does.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, DialogOutcomes,
    ::testing::Values(Outcome{"PollRejected", "poll-reject", false,
                              "Second factor authentication was rejected.\n"},
                      Outcome{"AlreadyApproved", "already-approved", true,
                              "Second factor authentication already approved."},
                      Outcome{"UserWithoutSecondFactor", "no-second-factor", true,
                              "User alice does not use second factor authentication."},
                      Outcome{"PollEndsOnATriggerFailure", "poll-trigger-fail", false,
                              "Push request denied by policy."}),
    [](const ::testing::TestParamInfo<Outcome> &info) { return std::string(info.param.name); });

TEST_F(Dialogs, SixMethodsUseTheComboBox) {
    modals.add(passwordStep("alice-pass-1"));
    run("methods-many");
    ASSERT_TRUE(waitPage("selectPage"));
    EXPECT_TRUE(visible("methodCombo"));
    EXPECT_FALSE(visible("methodButtons"));
    auto *combo = dialog()->findChild<QComboBox *>("methodCombo");
    // Six methods go into the combo box, whereas the scenarios with two show radio buttons. Just
    // one of the two widgets is visible at a time.
    EXPECT_EQ(combo->count(), 6);
    chooseAndContinue(combo->itemText(0));
    expectResult(true, "Second factor authentication approved for user alice.");
}

TEST_F(Dialogs, OneMethodWithPersistEnforcedStartsAtOnce) {
    modals.add(passwordStep("alice-pass-1"));
    run("persist-enforced");
    // One method and no say about persist leave nothing to choose, so the flow goes from the login
    // straight to the code page.
    ASSERT_TRUE(waitPage("codePage"));
    auto *check = dialog()->findChild<QCheckBox *>("persistCheck");
    // The check box keeps showing the enforced choice, ticked and disabled, although its page was
    // skipped.
    EXPECT_TRUE(check->isChecked());
    EXPECT_FALSE(check->isEnabled());
    submitCode("246810");
    expectResult(true, "Second factor authentication approved for user alice.");
}

TEST_F(Dialogs, OneMethodWithPersistDisabledStartsAtOnce) {
    modals.add(passwordStep("alice-pass-1"));
    run("persist-disabled");
    // No page is waited for in between: with nothing to choose and no code to type, the flow runs
    // through to the approval. The check box must be hidden when persist is disabled.
    expectResult(true, "Second factor authentication approved for user alice.");
    EXPECT_FALSE(visible("persistCheck"));
}

TEST_F(Dialogs, CancelThenTryAgain) {
    modals.add(passwordStep("alice-pass-1"));
    run("poll-approve");
    ASSERT_TRUE(waitPage("selectPage"));
    button("cancelButton")->click();
    ASSERT_TRUE(waitPage("resultPage"));
    EXPECT_EQ(text("messageLabel"), "Authentication request canceled");
    EXPECT_TRUE(visible("tryAgainButton"));
    // Trying again leads back to the choice of method without another login. The one password step
    // has been used, so a second password dialog would go unanswered.
    button("tryAgainButton")->click();
    ASSERT_TRUE(waitPage("selectPage"));
    EXPECT_EQ(button("okButton")->text(), "Continue");
    button("cancelButton")->click();
    expectResult(false, "Authentication request canceled");
}

// A connection that fails says why, in the library's words, under the
// sentence that ends the program.
TEST_F(Dialogs, ConnectionFailureShowsTheReason) {
    std::string why;
    ASSERT_TRUE(server.startServer("login", dir.path().toStdString(), &why)) << why;
    // Taken once before the loop. The last case puts ssl: in front of it to speak TLS to a server
    // that does not.
    const QString plain = QString::fromStdString(server.address());
    struct Case {
        const char *name;
        QString address;
    } cases[] = {
        {"refused", "127.0.0.1:1"},
        {"no port", "127.0.0.1"},
        {"port out of range", "127.0.0.1:99999"},
        {"TLS against a plain server", "ssl:" + plain},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // What the library itself says about this address.
        std::string reason;
        {
            // The expected reason comes from a connection attempt made here with the same address,
            // so the test does not pin the library's wording. The block closes this probe before
            // the dialog makes its own attempt.
            VQClient probe(1, c.address.toUtf8().constData(), "alice");
            ASSERT_FALSE(probe.isReady());
            reason = probe.connectFailure();
        }
        ASSERT_FALSE(reason.empty());
        QString shown;
        modals.add(messageBoxStep(&shown));
        // Back to -1 in each round. Otherwise the wait below would be satisfied by the status of
        // the case before.
        status = -1;
        startup.reset(new MfaStartup);
        startup->setExitFunction([this](int s) { status = s; });
        startup->start({c.address, "alice"});
        ASSERT_TRUE(waitFor([&] { return status >= 0; }));
        EXPECT_TRUE(dialog()->isVisible()) << "the dialog is up before the error";
        // The step joined title and text with a bar. Splitting at the first one keeps a bar inside
        // the reason intact.
        const QString title = shown.section('|', 0, 0);
        const QString text = shown.section('|', 1);
        EXPECT_EQ(title, "Orvel MFA Critical Error. Exiting");
        // The first line is the program's own sentence, and what follows is the library's reason.
        // Both sides are trimmed before they are compared, because line ends may differ.
        EXPECT_EQ(text.section('\n', 0, 0), "Error initializing the VQ Api. Exiting...");
        EXPECT_EQ(text.section('\n', 1).trimmed().toStdString(),
                  QString::fromStdString(reason).trimmed().toStdString());
        EXPECT_EQ(status, 1);
    }
}

// A server that accepts and never answers: the window stays alive, says what
// it waits for, and Cancel or Escape end the program at once.
TEST_F(Dialogs, ConnectingToASilentServer) {
    std::string why;
    ASSERT_TRUE(server.startHostile("silent", dir.path().toStdString(), &why)) << why;
    const QString address = QString::fromStdString(server.address());
    // Both ways of leaving are tried against the same silent server, each with a startup object of
    // its own.
    for (const char *how : {"Cancel", "Escape"}) {
        SCOPED_TRACE(how);
        status = -1;
        startup.reset(new MfaStartup);
        startup->setExitFunction([this](int s) { status = s; });
        startup->start({address, "alice"});
        ASSERT_TRUE(waitFor(
            [&] {
                // The short limit on this wait is part of the test: the window must be up and name
                // the address while the connection attempt is still blocked.
                return dialog() && dialog()->isVisible() &&
                       text("loadingTextLabel") == "Connecting to " + address + "...";
            },
            1000))
            << screen();
        EXPECT_TRUE(dialog()->isConnecting());
        EXPECT_EQ(pageName(), "loadingPage");
        // A running animation shows that the event loop is free and that the connection attempt
        // does not block the window.
        EXPECT_EQ(dialog()->spinnerMovie()->state(), QMovie::Running);
        if (std::string(how) == "Cancel")
            button("cancelButton")->click();
        else
            press(Qt::Key_Escape);
        // Checked without waiting, so the status must be stored by the time the click or key press
        // returns.
        EXPECT_EQ(status, 1) << "ends at once";
        // The connection gives up as well, long before connect.timeout.
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    }
}

TEST_F(Dialogs, ConnectTimeoutShowsTheReason) {
    // The limit is 300 ms, and the message expected below speaks of 1 second: part of a second is
    // rounded up, so it does not claim a wait of 0 seconds.
    fronttune::set(fronttune::ConnectTimeout, 300);
    std::string why;
    ASSERT_TRUE(server.startHostile("silent", dir.path().toStdString(), &why)) << why;
    QString shown;
    modals.add(messageBoxStep(&shown));
    startup.reset(new MfaStartup);
    startup->setExitFunction([this](int s) { status = s; });
    startup->start({QString::fromStdString(server.address()), "alice"});
    ASSERT_TRUE(waitFor([&] { return status >= 0; }));
    EXPECT_EQ(shown.toStdString(),
              "Orvel MFA Critical Error. Exiting|Error initializing the VQ Api. Exiting...\nThe "
              "server at " +
                  server.address() + " did not answer within 1 second.");
    EXPECT_EQ(status, 1);
}

TEST_F(Dialogs, ConnectionDialogWhenAddressOrUserMissing) {
    struct Case {
        const char *name;
        QStringList args;
        const char *port;
        // The field that should have the focus when the dialog opens: the first one still empty.
        // With the address given that is the user, and with nothing given it is the address.
        const char *focus;
        // Ok pressed first: the message it shows (nullptr: Ok not pressed).
        const char *okMessage;
    } cases[] = {
        {"user missing, cancelled", {"127.0.0.1:9"}, "127.0.0.1:9", "userEdit", nullptr},
        {"user missing, Ok with it empty",
         {"127.0.0.1:9"},
         "127.0.0.1:9",
         "userEdit",
         "Enter the user name."},
        {"nothing given, Ok with both empty",
         {},
         "",
         "addressEdit",
         "Enter the server address (host:port)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString focus, shown, placeholders, okShown;
        bool stayed = false;
        int ticks = 0;
        // The step uses variables of this round by reference. That holds because the round does
        // not go on until the program has ended, which takes this step and the message box after
        // it.
        modals.add([&](QWidget *w) {
            auto *d = qobject_cast<PortUserDialog *>(w);
            if (!d) return false;
            // The focus moves once the dialog is shown; give it a bounded while.
            QWidget *f = QApplication::focusWidget();
            // At a tick of 10 ms this allows about five seconds. After that the step goes on
            // anyway, so a wrong focus shows up as a failed comparison and not as a hang.
            if ((!f || f->objectName() != c.focus) && ++ticks < 500) return false;
            EXPECT_EQ(d->port().toStdString(), c.port);
            EXPECT_EQ(d->windowTitle().toStdString(), "Orvel Authenticator");
            placeholders = d->findChild<QLineEdit *>("addressEdit")->placeholderText() + "|" +
                           d->findChild<QLineEdit *>("userEdit")->placeholderText();
            focus = f ? f->objectName() : QString();
            if (c.okMessage) {
                // An empty field is named in the dialog, which stays open.
                dialogButton(d, QDialogButtonBox::Ok)->click();
                auto *error = d->findChild<QLabel *>("errorLabel");
                // A hidden label reads as empty text, so a message that is set but not shown fails
                // the check too.
                okShown = error->isVisibleTo(d) ? error->text() : QString();
                stayed = d->isVisible();
            }
            // Cancelling is what leads to the critical error that the next step confirms.
            dialogButton(d, QDialogButtonBox::Cancel)->click();
            return true;
        });
        modals.add(messageBoxStep(&shown));
        status = -1;
        startup.reset(new MfaStartup);
        startup->setExitFunction([this](int s) { status = s; });
        startup->start(c.args);
        ASSERT_TRUE(waitFor([&] { return status >= 0; }));
        EXPECT_EQ(focus.toStdString(), c.focus);
        EXPECT_EQ(placeholders.toStdString(), "Host:Port|User");
        if (c.okMessage) {
            EXPECT_EQ(okShown.toStdString(), c.okMessage);
            EXPECT_TRUE(stayed);
        }
        EXPECT_EQ(
            shown.toStdString(),
            "Orvel MFA Critical Error. Exiting|Must provide a valid port and user. Exiting...");
        EXPECT_EQ(status, 1);
        // Without an address and a user there is nothing to connect to, so the startup must not
        // have made a runner.
        EXPECT_EQ(startup->runner(), nullptr) << "no server command ran";
    }
}

// The connection dialog by keyboard alone: Enter moves from the address to
// the user, refuses an empty user inside the dialog, then connects.
TEST_F(Dialogs, ConnectionDialogByKeyboard) {
    std::string why;
    ASSERT_TRUE(server.startServer("login", dir.path().toStdString(), &why)) << why;
    const QString address = QString::fromStdString(server.address());
    QStringList seen;
    modals.add([&](QWidget *w) {
        auto *d = qobject_cast<PortUserDialog *>(w);
        // The typing helpers send keys to the focus widget, so the step waits until the dialog has
        // given the focus to a field.
        if (!d || !QApplication::focusWidget()) return false;
        auto *error = d->findChild<QLabel *>("errorLabel");
        // Notes three things after a key: which field has the focus, the visible error or "-", and
        // whether the dialog is still open. One string then holds the whole course of the dialog.
        auto note = [&] {
            QWidget *f = QApplication::focusWidget();
            seen << (f ? f->objectName() : QString("none")) + " " +
                        (error->isVisibleTo(d) ? error->text() : QString("-")) + " " +
                        (d->isVisible() ? "open" : "closed");
        };
        // The first Return moves from the address to the user, the second is refused because the
        // user is empty, and the third accepts. The expected string lists these in that order.
        type(address);
        press(Qt::Key_Return);
        note();
        press(Qt::Key_Return);
        note();
        type("alice");
        press(Qt::Key_Return);
        // Just the state of the dialog is noted here, as the focus means nothing once the dialog
        // has closed.
        seen << (d->isVisible() ? "open" : "closed");
        return true;
    });
    modals.add(passwordStep("alice-pass-1"));
    startup.reset(new MfaStartup);
    startup->setExitFunction([this](int s) { status = s; });
    startup->start({});
    ASSERT_TRUE(waitPage("resultPage")) << screen();
    EXPECT_EQ(seen.join(" | ").toStdString(),
              "userEdit - open | userEdit Enter the user name. open | closed");
    // What was typed must be what the startup uses, as no arguments were passed.
    EXPECT_EQ(startup->port(), address);
    EXPECT_EQ(startup->user(), "alice");
    expectResult(true, "Second factor authentication approved for user alice.");
}

TEST_F(Dialogs, OneTimeCodeIsNotGivenToALaterPasswordPrompt) {
    modals.add(passwordStep("alice-pass-1"));
    run("code");
    submitCode("246810");
    ASSERT_TRUE(waitPage("resultPage"));
    ASSERT_TRUE(visible("successIcon"));
    // The next prompt of the connection must not be answered with the code.
    auto *runner = dynamic_cast<VQClient *>(startup->runner());
    // The test needs the concrete client for ui() and results(), so a runner of another type stops
    // it here.
    ASSERT_NE(runner, nullptr);
    runner->ui()->setPassword(nullptr);
    EXPECT_EQ(runner->run({"login"}), -1);
    EXPECT_EQ(runner->results().errorText(), "Password invalid.\n");
}

// One push method whose approval never comes; the wait message is long.
const char kPendingMessage[] =
    "A push notification went to the phone app registered for alice; open it and approve the "
    "request to finish signing in to the server.";

// Writes a server scenario to a file and returns its path, or an empty string if the file cannot
// be opened. Persist is disabled and there is one method, so the flow starts polling without a
// choice, and the sole poll answer is "pending".
QString pendingScenario(const QString &dir) {
    const QString path = dir + "/pending-forever.json";
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return QString();
    // The message is put between the JSON quotes as it stands, so it must not contain a quote or a
    // backslash.
    f.write(QString(R"({"user": {"name": "alice", "password": "alice-pass-1"},
 "methods": [{"name": "push", "description": "Push notification to the phone app",
   "response": "poll", "success_msg": "%1", "poll": ["pending"]}],
 "persist": "disabled"})")
                .arg(kPendingMessage)
                .toUtf8());
    // The file object closes when the function returns, so the text is complete on disk before the
    // server reads it.
    return path;
}

TEST_F(Dialogs, WaitingShowsTheClockAndTheServersMessage) {
    modals.add(passwordStep("alice-pass-1"));
    run(pendingScenario(dir.path()));
    // The clock's seconds are left open, since the test cannot know at which tick it looks.
    const QRegularExpression line(
        R"(^\[0:\d\d\] Second factor authentication approval is pending\.$)");
    ASSERT_TRUE(waitFor([&] { return line.match(text("loadingTextLabel")).hasMatch(); }))
        << text("loadingTextLabel").toStdString();
    EXPECT_EQ(pageName(), "loadingPage");
    EXPECT_EQ(dialog()->flow().state(), MfaFlow::Polling);
    EXPECT_EQ(dialog()->spinnerMovie()->state(), QMovie::Running);
    // The message has the page's width: two or three lines, not a column.
    auto *message = dialog()->findChild<QLabel *>("loadingMessageLabel");
    EXPECT_EQ(message->text(), kPendingMessage);
    // A label that wraps can shrink to a narrow column. The width is checked against three
    // quarters of the page, and the height against three lines at that width.
    EXPECT_GT(message->width(), page()->width() * 3 / 4);
    EXPECT_LE(message->heightForWidth(message->width()), 3 * message->fontMetrics().lineSpacing());
    button("cancelButton")->click();
    ASSERT_TRUE(waitPage("resultPage"));
    EXPECT_NE(dialog()->spinnerMovie()->state(), QMovie::Running) << "no frames off the page";
    // Cancelling during the wait leaves the server's last status on the result page, unlike
    // cancelling at the choice of method, which says that the request was canceled.
    expectResult(false, "Second factor authentication approval is pending.\n");
}

TEST_F(Dialogs, WaitForAnApprovalEndsAtThePollLimit) {
    // As with the connection limit, 300 ms is reported as 1 second.
    fronttune::set(fronttune::PollLimit, 300);
    modals.add(passwordStep("alice-pass-1"));
    run(pendingScenario(dir.path()));
    // Makes sure that polling has begun, so the limit that ends the flow is the one for approvals
    // and not a failure before it.
    ASSERT_TRUE(waitFor([&] { return dialog() && dialog()->flow().state() == MfaFlow::Polling; }));
    expectResult(false, "No approval arrived in 1 second. Try again or Close to restart.");
    EXPECT_EQ(dialog()->currentPollTimer(), nullptr) << "no more polls";
}

// The method page and the code page by keyboard alone.
TEST_F(Dialogs, ChooseAndEnterTheCodeByKeyboard) {
    modals.add(passwordStep("alice-pass-1"));
    run("poll-approve");
    ASSERT_TRUE(waitPage("selectPage"));
    EXPECT_NE(dialog()->spinnerMovie()->state(), QMovie::Running) << "no frames off the page";
    const QList<QRadioButton *> radios = dialog()->findChildren<QRadioButton *>();
    ASSERT_EQ(radios.size(), 2);
    // Asks the window for its own focus child, which is known even while another window is active.
    // QApplication::focusWidget, used further down, needs this window to be the active one.
    EXPECT_EQ(dialog()->focusWidget(), radios[0]) << "the focus starts on the choice";
    // Back to the window once the password dialog has gone (a window manager's job).
    dialog()->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == dialog(); }));
    // Down moves the choice, and stays on the last one instead of reaching Cancel.
    press(Qt::Key_Down);
    // A second press with two buttons: the choice must stay on the last one.
    press(Qt::Key_Down);
    EXPECT_TRUE(radios[1]->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), radios[1]);
    EXPECT_EQ(radios[1]->text(), "One-time code from the authenticator app");
    // Return on the radio button works as Continue, with no Tab to the button first.
    press(Qt::Key_Return);
    ASSERT_TRUE(waitPage("codePage")) << screen();
    auto *code = dialog()->findChild<QLineEdit *>("codeEdit");
    EXPECT_EQ(QApplication::focusWidget(), code);
    type("111111");
    press(Qt::Key_Return);
    // The page is the same before and after the refusal, so the visible error is what marks the
    // answer.
    ASSERT_TRUE(waitFor([&] { return visible("codeErrorLabel") && pageName() == "codePage"; }));
    EXPECT_EQ(QApplication::focusWidget(), code);
    EXPECT_EQ(code->text(), "") << "a retry does not append to the wrong code";
    type("246810");
    press(Qt::Key_Return);
    ASSERT_TRUE(waitPage("resultPage"));
    EXPECT_TRUE(visible("successIcon")) << text("messageLabel").toStdString();
    // On the result page Return acts as Close, so the program ends with status 0.
    press(Qt::Key_Return);
    EXPECT_EQ(status, 0);
}

// Every label of a dialog is shown whole: inside the window, and as tall as
// its text needs at its width.
std::string cutLabels(QWidget *w) {
    // Returns the texts of the labels that are cut off, each in brackets, or an empty string if
    // there are none. Hidden and empty labels are passed over, as they have nothing to show.
    std::string cut;
    for (QLabel *l : w->findChildren<QLabel *>()) {
        if (!l->isVisibleTo(w) || l->text().isEmpty()) continue;
        // The height a wrapped label needs depends on its present width, while a single line needs
        // its size hint. The check is therefore of use only after the dialog has been laid out.
        const int needed = l->wordWrap() ? l->heightForWidth(l->width()) : l->sizeHint().height();
        // The label's rectangle is translated into the window's coordinates, because its own
        // position is relative to its parent.
        const QRect inWindow(l->mapTo(w, QPoint(0, 0)), l->size());
        if (l->height() < needed || !w->rect().contains(inWindow))
            cut += "[" + l->text().toStdString() + "]";
    }
    return cut;
}

TEST_F(Dialogs, PasswordDialogsByKeyboard) {
    struct Case {
        const char *name;
        const char *scenario;
        // One entry for each field, in the order in which Enter moves through them.
        QStringList wrong;  // typed into the fields, Enter after each
        QStringList right;
    } cases[] = {
        {"login", "login", {"wrong"}, {"alice-pass-1"}},
        {"change",
         "password-change",
         {"wrong", "new-pass-2", "new-pass-2"},
         {"alice-pass-1", "new-pass-2", "new-pass-2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString error, fieldsAfter, cut, focusAfter;
        QStringList focusPath;
        // Types one value per field with Enter after it and notes where the focus went, so the
        // path covers both moving on and being sent back.
        auto typeAll = [&](const QStringList &values) {
            for (const QString &v : values) {
                type(v);
                press(Qt::Key_Return);
                QWidget *f = QApplication::focusWidget();
                focusPath << (f ? f->objectName() : QString("none"));
            }
        };
        // Types the wrong values and reads what the refusal left behind. The dialog stays open for
        // the next step.
        modals.add([&](QWidget *w) {
            if (w->objectName() != "PasswordDialog" || !QApplication::focusWidget()) return false;
            typeAll(c.wrong);
            error = w->findChild<QLabel *>("errorLabel")->text();
            // The texts of all fields run together, so the result is empty only if each of them
            // was cleared.
            for (QLineEdit *e : w->findChildren<QLineEdit *>()) fieldsAfter += e->text();
            focusAfter = QApplication::focusWidget()->objectName();
            return true;
        });
        // A tick later, once the dialog has laid out the error.
        modals.add([&](QWidget *w) {
            cut = QString::fromStdString(cutLabels(w));
            typeAll(c.right);
            return true;
        });
        status = -1;
        // Lives for one round. That is why the runner is abandoned and the pool waited for at the
        // end of the round, before this server goes away.
        Server peer;
        runOn(peer, c.scenario);
        expectResult(true, "Second factor authentication approved for user alice.");
        EXPECT_EQ(error.trimmed(), "Password invalid.");
        EXPECT_EQ(fieldsAfter, "") << "a retry does not append to the refused text";
        EXPECT_EQ(focusAfter, "passwordEdit");
        EXPECT_EQ(cut, "") << "labels cut off";
        // For the plain login one refused entry brings the focus back to the password. For the
        // change the wrong round gives newPasswordEdit, confirmEdit, passwordEdit and the right
        // round gives two more moves.
        const QString path = c.wrong.size() == 1 ? "passwordEdit"
                                                 : "newPasswordEdit | confirmEdit | passwordEdit | "
                                                   "newPasswordEdit | confirmEdit";
        // The last entry is left out: it was noted after the accepting Enter, when the dialog no
        // longer holds the focus.
        EXPECT_EQ(focusPath.mid(0, focusPath.size() - 1).join(" | "), path);
        startup->abandonRunner();
        QThreadPool::globalInstance()->waitForDone(20000);
    }
}

// Server text full of markup, controls and invalid UTF-8: every label shows
// it as plain text, and the method is the one of the radio button chosen,
// whatever its description became on the way to the widget.
TEST_F(Dialogs, HostileTextIsPlainAndTheChosenMethodStarts) {
    std::string why;
    ASSERT_TRUE(server.startHostile("display", dir.path().toStdString(), &why)) << why;
    startup.reset(new MfaStartup);
    startup->setExitFunction([this](int s) { status = s; });
    startup->start({QString::fromStdString(server.address()), "alice"});
    // No password step is queued, so this peer has to get the flow to the choice of method without
    // a login dialog.
    ASSERT_TRUE(waitPage("selectPage")) << screen();
    const QList<QRadioButton *> radios = dialog()->findChildren<QRadioButton *>();
    ASSERT_EQ(radios.size(), 2);
    // Chosen by position, because the text on the button may differ from what the server sent.
    radios[1]->setChecked(true);
    button("okButton")->click();
    submitCode("000000");
    // The "<" must arrive on the label as a character, not vanish as the start of a tag.
    ASSERT_TRUE(waitFor([&] { return text("codeErrorLabel").startsWith("bad<"); })) << screen();
    // Qt's default for a label is to guess whether its text is rich text. With the plain format
    // set, markup in server text stays visible as written.
    for (const char *name : {"loadingMessageLabel", "loadingTextLabel", "codeMessageLabel",
                             "challengeLabel", "codeErrorLabel", "messageLabel"})
        EXPECT_EQ(dialog()->findChild<QLabel *>(name)->textFormat(), Qt::PlainText) << name;
    // The peer records the commands it received. Both the start and the check must name otp, which
    // shows that the button led to the right method.
    const QByteArray commands = GetFile(dir.path().toStdString() + "/peer.out").c_str();
    EXPECT_TRUE(commands.contains(R"("-S", "init-auth", "-m", "otp"])")) << commands.constData();
    EXPECT_TRUE(commands.contains(R"("-S", "check-auth", "-m", "otp"])")) << commands.constData();
}

// A rejection written as markup reads as the markup it is, not as a green
// approval; so does a critical error.
TEST_F(Dialogs, MarkupFromTheServerIsShownAsText) {
    const QString markup = "<font color=green>Approved</font>";
    modals.add([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box) return false;
        // A message box guesses its text format too unless it is told, so it is checked in the
        // open box.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    startup.reset(new MfaStartup);
    startup->setExitFunction([this](int s) { status = s; });
    // Called directly, without a server. No step left over afterwards proves that the box really
    // opened and was examined.
    startup->criticalError(markup);
    ASSERT_TRUE(waitFor([&] { return status >= 0; }));
    EXPECT_EQ(modals.remaining(), 0u);
    // These two dialogs are built but not shown, which is enough to read the format of each label
    // that carries the markup.
    PasswordDialog password(nullptr, markup, nullptr, PasswordDialog::Login);
    TrustDialog trust(nullptr, markup, markup, nullptr);
    for (QLabel *l : password.findChildren<QLabel *>() + trust.findChildren<QLabel *>())
        if (l->text() == markup) {
            EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
        }
}

// What the accessibility tree of window leaves unnamed: every button, radio
// button, check box, combo box and line edit it shows must have a name, and
// every such widget visible in the window must be in the tree.
std::string unnamedInTree(QWidget *window) {
    // Works in two passes: the first walks the accessibility tree and notes the controls it meets,
    // and the second goes through the window's widgets to find those that the tree left out. An
    // empty result means both passes found nothing amiss.
    std::string missing;
    QSet<QObject *> reached;
    std::function<void(QAccessibleInterface *, int)> walk = [&](QAccessibleInterface *node,
                                                                int depth) {
        // The depth limit ends the walk if the tree should lead back into itself.
        if (!node || depth > 40) return;
        switch (node->role()) {
            case QAccessible::PushButton:
            case QAccessible::RadioButton:
            case QAccessible::CheckBox:
            case QAccessible::ComboBox:
            case QAccessible::EditableText:
                // This leaves the switch and not the walk, so the children of an invisible node
                // are still visited.
                if (node->state().invisible) break;
                // Noted before the name is looked at, so a control without a name is reported once
                // and not a second time as absent from the tree.
                reached.insert(node->object());
                // A name made of blanks is no help to a listener and counts as missing.
                if (node->text(QAccessible::Name).trimmed().isEmpty())
                    missing += "[no name: " + node->object()->objectName().toStdString() + " " +
                               node->object()->metaObject()->className() + "]";
                break;
            default:
                break;
        }
        for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(window), 0);
    for (QWidget *w : window->findChildren<QWidget *>()) {
        const bool interactive = qobject_cast<QAbstractButton *>(w) ||
                                 qobject_cast<QComboBox *>(w) || qobject_cast<QLineEdit *>(w);
        // Hidden widgets are allowed to be absent from the tree, so only those that would show in
        // the window are reported.
        if (interactive && w->isVisibleTo(window) && !reached.contains(w))
            missing += "[not in the tree: " + w->objectName().toStdString() + "]";
    }
    return missing;
}

// Each page of the window and each prompt dialog, as a screen reader sees it.
TEST_F(Dialogs, EveryControlHasAnAccessibleName) {
    std::map<std::string, std::string> unnamed;  // where -> what
    // Stores a result for each place it looks at, even an empty one. The final comparison then
    // also fails if a page or dialog was not reached.
    auto check = [&](const std::string &where, QWidget *w) {
        ASSERT_TRUE(w->isVisible()) << where;
        unnamed[where] = unnamedInTree(w);
    };
    auto checkPasswordDialog = [&](const std::string &where, const QString &password,
                                   const QString &newPassword = QString()) {
        // The strings are copied into the step, which runs after this helper has returned. The
        // check function is taken by reference because it lives as long as the test.
        modals.add([=, &check](QWidget *w) {
            if (w->objectName() != "PasswordDialog") return false;
            check(where, w);
            w->findChild<QLineEdit *>("passwordEdit")->setText(password);
            // As in passwordStep, these fields are present in the change form alone. The
            // confirmation gets the same text so that the dialog accepts it.
            if (auto *n = w->findChild<QLineEdit *>("newPasswordEdit")) n->setText(newPassword);
            if (auto *c = w->findChild<QLineEdit *>("confirmEdit")) c->setText(newPassword);
            dialogButton(w, QDialogButtonBox::Ok)->click();
            return true;
        });
    };

    // The connection dialog, then the loading page while the server keeps silent.
    {
        std::string why;
        Server silent;
        ASSERT_TRUE(silent.startServer("fault-silent", dir.path().toStdString(), &why)) << why;
        modals.add([&](QWidget *w) {
            auto *d = qobject_cast<PortUserDialog *>(w);
            if (!d) return false;
            check("connection dialog", d);
            d->findChild<QLineEdit *>("addressEdit")
                ->setText(QString::fromStdString(silent.address()));
            d->findChild<QLineEdit *>("userEdit")->setText("alice");
            dialogButton(d, QDialogButtonBox::Ok)->click();
            return true;
        });
        startup.reset(new MfaStartup);
        startup->setExitFunction([this](int s) { status = s; });
        startup->start({});
        // Waits for the end of connecting and not for a page, since the first command stays in
        // flight and waitPage would not return true.
        ASSERT_TRUE(waitFor([&] { return dialog() && !dialog()->isConnecting(); })) << screen();
        check("loading page", dialog());
        // The command is given up and waited for while the silent server still exists, because
        // that server ends with this block.
        startup->abandonRunner();
        QThreadPool::globalInstance()->waitForDone(20000);
    }

    checkPasswordDialog("password dialog", "alice-pass-1");
    run("poll-approve");
    ASSERT_TRUE(waitPage("selectPage"));
    check("select page, radio buttons", dialog());
    button("cancelButton")->click();
    ASSERT_TRUE(waitPage("resultPage"));
    check("failure page", dialog());
    // The runner of this flow is finished off before the next run replaces the startup object.
    startup->abandonRunner();
    QThreadPool::globalInstance()->waitForDone(20000);

    checkPasswordDialog("password change dialog", "alice-pass-1", "new-pass-2");
    // A new peer for each further scenario, as the fixture's own server already runs poll-approve.
    Server change;
    runOn(change, "password-change");
    ASSERT_TRUE(waitPage("resultPage"));
    check("success page", dialog());

    modals.add(passwordStep("alice-pass-1"));
    Server many;
    runOn(many, "methods-many");
    ASSERT_TRUE(waitPage("selectPage"));
    check("select page, combo box", dialog());

    modals.add(passwordStep("alice-pass-1"));
    Server code;
    runOn(code, "code");
    ASSERT_TRUE(waitPage("codePage"));
    check("code page", dialog());
    // A screen reader speaks the field that has the focus and not the labels near it. The prompt
    // and the challenge therefore have to be part of the field's description, joined by a newline.
    EXPECT_EQ(dialog()->findChild<QLineEdit *>("codeEdit")->accessibleDescription(),
              "A one-time code was sent to you.\nK7")
        << "the field's description carries the server's prompt";

    // Refusing the key is the quickest way on: the dialog has been examined by then, and the
    // message box that follows is handled by the next step.
    modals.add([&](QWidget *w) {
        if (w->objectName() != "TrustDialog") return false;
        check("trust dialog", w);
        dialogButton(w, QDialogButtonBox::Cancel)->click();
        return true;
    });
    QString shown;
    modals.add(messageBoxStep(&shown));
    Server tls;
    std::string why;
    ASSERT_TRUE(tls.startServer("tls", dir.path().toStdString(), &why)) << why;
    startup.reset(new MfaStartup);
    startup->setExitFunction([this](int s) { status = s; });
    startup->start({"ssl:" + QString::fromStdString(tls.address()), "alice"});
    // The text is filled in when the message box is answered, so it is non-empty only after the
    // trust dialog has been examined and closed.
    ASSERT_TRUE(waitFor([&] { return !shown.isEmpty(); })) << screen();

    // Lists the ten places with nothing missing. Comparing whole maps shows in one failure which
    // place has which unnamed control.
    const std::map<std::string, std::string> named = {
        {"connection dialog", ""}, {"loading page", ""},
        {"password dialog", ""},   {"select page, radio buttons", ""},
        {"failure page", ""},      {"password change dialog", ""},
        {"success page", ""},      {"select page, combo box", ""},
        {"code page", ""},         {"trust dialog", ""},
    };
    EXPECT_EQ(unnamed, named);
}

// What the window announces to screen readers while it lives.
class Announcements {
public:
    Announcements() {
        // The observer holds a pointer to this object, so the destructor has to take it away
        // again, or a later announcement would reach an object that is gone.
        observeAnnouncements([this](QObject *label, const QString &name) {
            said.push_back({label, name});
        });
    }
    ~Announcements() { observeAnnouncements(nullptr); }
    // What was announced for one label, in the order it was said.
    QStringList on(QObject *label) const {
        QStringList names;
        for (const auto &s : said)
            if (s.first == label) names << s.second;
        return names;
    }

private:
    // The pointer serves to compare labels and is not followed, so an entry does no harm after its
    // label has been deleted.
    std::vector<std::pair<QObject *, QString>> said;
};

// A screen reader hears the wait's status (without its clock, once per
// message) and the outcome, though neither label ever takes the focus.
TEST_F(Dialogs, StatusAndOutcomeAreAnnounced) {
    // Made before the run, so that announcements from the first page on are heard.
    Announcements events;
    modals.add(passwordStep("alice-pass-1"));
    run(pendingScenario(dir.path()));
    // This local name hides the fixture's exit status within the test. The helpers still use the
    // member.
    auto *status = dialog()->findChild<QLabel *>("loadingTextLabel");
    const QString pending = "Second factor authentication approval is pending.";
    // Past a tick of the clock, with the server's answer shown.
    ASSERT_TRUE(waitFor([&] { return status->text() == "[0:01] " + pending; }))
        << status->text().toStdString();
    const QStringList said = events.on(status);
    ASSERT_FALSE(said.isEmpty());
    EXPECT_EQ(said.last(), pending);
    // The label's text begins with the clock and changes with each tick. No announcement may
    // contain it, or the reader would speak once a second.
    EXPECT_EQ(said.filter("0:0").size(), 0) << said.join(" | ").toStdString();
    // removeDuplicates returns how many entries it took out, so 0 means that no message was said
    // twice. It works on a copy, because the list is needed for the failure text.
    EXPECT_EQ(QStringList(said).removeDuplicates(), 0)
        << "once per message: " << said.join(" | ").toStdString();
    button("cancelButton")->click();
    ASSERT_TRUE(waitPage("resultPage"));
    EXPECT_EQ(events.on(dialog()->findChild<QLabel *>("messageLabel")),
              QStringList{"Second factor authentication approval is pending.\n"});
    EXPECT_EQ(status->accessibleName(), "") << "off the wait, the label's text is its name";
    expectResult(false, "Second factor authentication approval is pending.\n");
}

// The names of the focus chain's widgets, following Tab (or Shift+Tab) from
// the focus until it comes back.
QStringList tabCycle(Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QStringList seen;
    QWidget *start = QApplication::focusWidget();
    // Stops after 20 widgets even if the chain does not lead back to where it began.
    for (int i = 0; i < 20 && start; ++i) {
        QWidget *f = QApplication::focusWidget();
        // Radio buttons are listed by their text, which tells the methods apart.
        if (auto *radio = qobject_cast<QRadioButton *>(f))
            seen << "radio " + radio->text();
        else
            seen << (f ? f->objectName() : QString("none"));
        // The widget is noted before the key is sent, so the start comes first in the list and is
        // not repeated at the end. Qt reports Shift+Tab as a key of its own, Backtab.
        QTest::keyClick(f, modifiers & Qt::ShiftModifier ? Qt::Key_Backtab : Qt::Key_Tab,
                        modifiers);
        if (QApplication::focusWidget() == start) break;
    }
    return seen;
}

// May be null, for instance while no window of the program is active.
QWidget *focused() {
    return QApplication::focusWidget();
}

// The password dialog by keys alone.
ModalScript::Step typedPasswordStep(const QString &password) {
    // Unlike passwordStep this does not set the field's text but goes through key events, so it
    // also needs the focus to be in the right field when the dialog opens. It waits for a focus
    // widget before typing.
    return [=](QWidget *w) {
        if (w->objectName() != "PasswordDialog" || !focused()) return false;
        QTest::keyClicks(focused(), password);
        QTest::keyClick(focused(), Qt::Key_Return);
        return true;
    };
}

// The whole code flow from the keyboard alone: the password, the choice of
// method, a wrong code and the right one, Close; Tab on each page goes
// through its controls in reading order and back.
TEST_F(Dialogs, CodeFlowByKeyboardAlone) {
    modals.add(typedPasswordStep("alice-pass-1"));
    run("poll-approve");
    ASSERT_TRUE(waitPage("selectPage"));
    // The application has no focus widget until one of its windows is active, and the password
    // dialog was the active one before. The keys below depend on it.
    dialog()->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == dialog(); }));
    // The group of radio buttons is one stop for Tab: the chosen button appears and the other does
    // not. The arrow keys move within the group.
    EXPECT_EQ(tabCycle().join(" | "),
              "radio Push notification to the phone app | persistCheck | okButton | cancelButton");
    EXPECT_EQ(tabCycle(Qt::ShiftModifier).join(" | "),
              "radio Push notification to the phone app | cancelButton | okButton | persistCheck");
    QTest::keyClick(focused(), Qt::Key_Down);
    EXPECT_EQ(focused()->property("text").toString(), "One-time code from the authenticator app");
    // Space on the check box ticks it, and Tab comes back round to the choice.
    QTest::keyClick(focused(), Qt::Key_Tab);
    QTest::keyClick(focused(), Qt::Key_Space);
    EXPECT_TRUE(dialog()->findChild<QCheckBox *>("persistCheck")->isChecked());
    // Three Tabs lead from the check box over okButton and cancelButton back to the methods. The
    // focus must come back to the one chosen with Down, not to the first.
    QTest::keyClick(focused(), Qt::Key_Tab);
    QTest::keyClick(focused(), Qt::Key_Tab);
    QTest::keyClick(focused(), Qt::Key_Tab);
    EXPECT_EQ(focused()->property("text").toString(), "One-time code from the authenticator app");
    QTest::keyClick(focused(), Qt::Key_Return);
    ASSERT_TRUE(waitPage("codePage")) << screen();
    EXPECT_EQ(focused()->objectName(), "codeEdit");
    EXPECT_EQ(tabCycle().join(" | "), "codeEdit | okButton | cancelButton");
    QTest::keyClicks(focused(), "111111");
    // The Enter key of the number pad here and Return for the second attempt: both have to submit
    // the code.
    QTest::keyClick(focused(), Qt::Key_Enter);
    ASSERT_TRUE(waitFor([&] { return visible("codeErrorLabel") && pageName() == "codePage"; }));
    // Typed without clearing the field first. If the refused code were still there, 111111246810
    // would be sent and the login would fail.
    QTest::keyClicks(focused(), "246810");
    QTest::keyClick(focused(), Qt::Key_Return);
    ASSERT_TRUE(waitPage("resultPage"));
    EXPECT_TRUE(visible("successIcon")) << text("messageLabel").toStdString();
    // If no widget has the focus on the result page, the key goes to the window itself, where it
    // must act as Close as well.
    QTest::keyClick(focused() ? focused() : dialog(), Qt::Key_Return);
    EXPECT_EQ(status, 0);
}

// Cancel from the keyboard alone: Tab to Cancel, Space; on the result page
// Tab reaches Try Again, which starts again; Escape then ends the program.
TEST_F(Dialogs, CancelFlowByKeyboardAlone) {
    modals.add(typedPasswordStep("alice-pass-1"));
    run("poll-approve");
    ASSERT_TRUE(waitPage("selectPage"));
    dialog()->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == dialog(); }));
    // Goes on until Cancel has the focus, with a limit of 10 so that a button that cannot be
    // reached fails the assertion and does not hang the test.
    for (int i = 0; i < 10 && focused() && focused()->objectName() != "cancelButton"; ++i)
        QTest::keyClick(focused(), Qt::Key_Tab);
    ASSERT_EQ(focused()->objectName(), "cancelButton");
    QTest::keyClick(focused(), Qt::Key_Space);
    ASSERT_TRUE(waitPage("resultPage"));
    EXPECT_EQ(text("messageLabel"), "Authentication request canceled");
    // The change of page can leave the focus nowhere or on a hidden button. One Tab then brings it
    // to a control that can be seen.
    if (!focused() || !focused()->isVisible()) QTest::keyClick(dialog(), Qt::Key_Tab);
    const QStringList cycle = tabCycle();
    // The page has two stops, and either may hold the focus first, so the expected order depends
    // on where the cycle began.
    EXPECT_EQ(QStringList(cycle).replaceInStrings("okButton", "close").join(" | "),
              cycle.first() == "okButton" ? "close | tryAgainButton" : "tryAgainButton | close");
    for (int i = 0; i < 10 && focused()->objectName() != "tryAgainButton"; ++i)
        QTest::keyClick(focused(), Qt::Key_Tab);
    QTest::keyClick(focused(), Qt::Key_Space);
    ASSERT_TRUE(waitPage("selectPage"));
    // Escape on the choice of method ends the program at once with status 1, whereas Cancel on the
    // same page leads to the result page first.
    QTest::keyClick(focused(), Qt::Key_Escape);
    EXPECT_EQ(status, 1);
}

}  // namespace

// The suite brings its own main so that the run goes through the window-test helper, whose result
// becomes the exit status.
int main(int argc, char **argv) {
    return guiwait::runWindowTests(argc, argv);
}

/*
 * Builds the start-up prompts and turns Ok and Cancel into a dialog result. The connection dialog
 * only collects text, which the caller reads back through its getters. The password and trust
 * dialogs keep a borrowed CommandRunner, block in it when Ok is pressed, and let the command's
 * return value choose between accept, reject and, for passwords, another try. All share one window
 * set-up and finish construction by bounding the window to the screen.
 */
#include "gui/promptdialogs.h"

#include <QByteArray>
#include <QDebug>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "flow/commandrunner.h"
#include "gui/announce.h"
#include "gui/applog.h"
#include "gui/screenfit.h"

namespace {

// Typed secrets leave the widget only through buffers wiped after use.
struct Utf8Secret {
    explicit Utf8Secret(const QString &text) : bytes(text.toUtf8()) {}
    ~Utf8Secret() {
        if (!bytes.isEmpty()) std::memset(bytes.data(), 0, bytes.size());
    }
    // The pointer is good only while this object lives, so the object must outlast the call it is
    // passed to.
    const char *c_str() const { return bytes.constData(); }
    QByteArray bytes;
};

// Enter in a field that has another after it.
class EnterMoves : public QObject {
public:
    // As a child of from, the filter goes away with its field; to is a bare pointer and must live
    // as long as from can still receive keys.
    EnterMoves(QLineEdit *from, QWidget *to) : QObject(from), to(to) {}
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Keypad Enter arrives with KeypadModifier set, so that flag is masked out and it moves on
        // too, while Shift+Enter or Ctrl+Enter goes to the field as usual.
        if (!enter || (key->modifiers() & ~Qt::KeypadModifier)) return false;
        // With the Tab reason a line edit also selects its whole text, as if the user had tabbed
        // there.
        to->setFocus(Qt::TabFocusReason);
        // Swallowed here, the key never propagates to the dialog, where it would press the default
        // button.
        return true;
    }

private:
    QWidget *to;
};

// The label has no parent yet; the dialog owns it once the layout holding it is set there.
QLabel *errorText() {
    auto *label = new QLabel;
    label->setObjectName(QStringLiteral("errorLabel"));
    label->setWordWrap(true);
    // The server's words, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { color : red; }"));
    return label;
}

QLineEdit *passwordField(const char *name) {
    auto *edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

}  // namespace

void setUpPromptWindow(QDialog *dialog, bool modal) {
    dialog->setSizeGripEnabled(true);
    if (modal) dialog->setWindowModality(Qt::ApplicationModal);
    // Qt::Sheet replaces the whole flag set, while the Windows branch clears one bit and keeps the
    // rest. A non-modal prompt on an Apple platform keeps its default flags.
    if (modal && isApplePlatform())
        dialog->setWindowFlags(Qt::Sheet);
    else if (isWindowsPlatform())
        dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Without this, closing a prompt that is the last open window could make Qt quit the
    // application.
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
}

void enterMovesTo(QLineEdit *from, QWidget *to) {
    from->installEventFilter(new EnterMoves(from, to));
}

PortUserDialog::PortUserDialog(QWidget *parent, const QString &port, const QString &user)
    : QDialog(parent) {
    setWindowTitle(tr("Orvel Authenticator"));
    setUpPromptWindow(this, false);
    auto *layout = new QVBoxLayout;
    auto *heading = new QLabel(tr("Enter the Loomvale Server connection details:"));
    addressEdit = new QLineEdit;
    addressEdit->setObjectName(QStringLiteral("addressEdit"));
    addressEdit->setPlaceholderText(tr("Host:Port"));
    addressEdit->setAccessibleName(tr("Server address"));
    addressEdit->setAccessibleDescription(addressEdit->placeholderText());
    if (!port.isEmpty()) addressEdit->setText(port);
    userEdit = new QLineEdit;
    userEdit->setObjectName(QStringLiteral("userEdit"));
    userEdit->setPlaceholderText(tr("User"));
    userEdit->setAccessibleName(tr("User name"));
    if (!user.isEmpty()) userEdit->setText(user);
    errorLabel = errorText();
    // While hidden, the label takes no room in the layout.
    errorLabel->hide();
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(heading);
    layout->addWidget(addressEdit);
    layout->addWidget(userEdit);
    layout->addWidget(errorLabel);
    layout->addWidget(buttons);
    enterMovesTo(addressEdit, userEdit);
    // Focus set before the first show would be lost to the first field.
    if (!port.isEmpty()) {
        setFocusProxy(nullptr);
        QLineEdit *focusTarget = userEdit;
        // The zero timer fires once the event loop runs again; with the field as its context, the
        // call is dropped if the field is deleted first.
        QTimer::singleShot(0, focusTarget, [focusTarget] { focusTarget->setFocus(); });
    }
    // accept is virtual, so this connection still reaches PortUserDialog::accept and its checks.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setLayout(layout);
    // On a screen with only 400 by 600 free, the minimum becomes 400 by 150.
    keepWithinScreen(this, QSize(500, 150));
}

void PortUserDialog::accept() {
    // Picks the first blank field, address before user name, so one message shows at a time.
    // Spaces alone count as blank; null means both are filled in.
    QLineEdit *empty = addressEdit->text().trimmed().isEmpty() ? addressEdit
                       : userEdit->text().trimmed().isEmpty()  ? userEdit
                                                               : nullptr;
    if (!empty) {
        QDialog::accept();
        return;
    }
    errorLabel->setText(empty == addressEdit ? tr("Enter the server address (host:port).")
                                             : tr("Enter the user name."));
    errorLabel->show();
    announce(errorLabel);
    empty->setFocus();
    // The label has just become visible, so the window is fitted again to make room for it.
    adjustSize();
}

QString PortUserDialog::port() const {
    // Returned as typed: the trimming in accept serves only its test.
    return addressEdit->text();
}
QString PortUserDialog::user() const {
    return userEdit->text();
}

// The mode decides which fields exist. Login leaves newPasswordEdit and confirmEdit null, so code
// that runs in both modes tests them first.
PasswordDialog::PasswordDialog(QWidget *parent, const QString &prompt, CommandRunner *client,
                               int mode)
    : QDialog(parent), client(client), mode(mode) {
    setObjectName(QStringLiteral("PasswordDialog"));
    setWindowTitle(tr("Loomvale Password"));
    setUpPromptWindow(this, true);
    auto *layout = new QVBoxLayout;
    auto *promptLabel = new QLabel(prompt);
    promptLabel->setObjectName(QStringLiteral("promptLabel"));
    promptLabel->setTextFormat(Qt::PlainText);
    promptLabel->setWordWrap(true);
    promptLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(promptLabel);
    passwordEdit = passwordField("passwordEdit");
    passwordEdit->setAccessibleName(mode == Change ? tr("Current password") : tr("Password"));
    passwordEdit->setAccessibleDescription(prompt);
    layout->addWidget(passwordEdit);
    if (mode == Change) {
        auto *newLabel = new QLabel(tr("Enter new password: "));
        layout->addWidget(newLabel);
        newPasswordEdit = passwordField("newPasswordEdit");
        newPasswordEdit->setAccessibleName(newLabel->text().trimmed());
        layout->addWidget(newPasswordEdit);
        auto *confirmLabel = new QLabel(tr("Re-enter new password: "));
        layout->addWidget(confirmLabel);
        confirmEdit = passwordField("confirmEdit");
        confirmEdit->setAccessibleName(confirmLabel->text().trimmed());
        layout->addWidget(confirmEdit);
        // Enter walks from the current password to the new one to its confirmation; the last field
        // has no filter, so Enter there presses Ok.
        enterMovesTo(passwordEdit, newPasswordEdit);
        enterMovesTo(newPasswordEdit, confirmEdit);
    }
    errorLabel = errorText();
    layout->addWidget(errorLabel);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &PasswordDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setLayout(layout);
    // Comes after setLayout because, with no size given, the bounding reads the layout's own
    // minimum.
    keepWithinScreen(this);
}

PasswordDialog::~PasswordDialog() {
    passwordEdit->clear();
    if (newPasswordEdit) newPasswordEdit->clear();
    if (confirmEdit) confirmEdit->clear();
}

void PasswordDialog::accept() {
    errorLabel->clear();
    // The new pair is checked before any command runs, so a typing slip never reaches the runner
    // and leaves all three fields as typed.
    if (mode == Change) {
        if (newPasswordEdit->text().isEmpty() || confirmEdit->text().isEmpty()) {
            showError(tr("New passwords can not be empty"));
            return;
        }
        if (newPasswordEdit->text() != confirmEdit->text()) {
            showError(tr("New passwords do not match"));
            return;
        }
    }
    if (passwordEdit->text().isEmpty()) return;
    int result;
    {
        Utf8Secret password(passwordEdit->text());
        // Every mode but Login takes the passwd branch, which needs a field built only for Change;
        // mode is a plain int and must be one of the two enum values.
        if (mode == Login) {
            result = client->login(password.c_str());
        } else {
            Utf8Secret newPassword(newPasswordEdit->text());
            result = client->passwd(password.c_str(), newPassword.c_str());
        }
    }
    // Only -1 with an error recorded keeps the dialog open. -1 without one, or any other nonzero
    // result, accepts; 0 rejects.
    if (result == -1) {
        const RunResults r = client->results();
        if (r.hasError) {
            // A retry starts from empty fields, not after the refused text.
            passwordEdit->clear();
            if (newPasswordEdit) newPasswordEdit->clear();
            if (confirmEdit) confirmEdit->clear();
            passwordEdit->setFocus();
            showError(QString::fromStdString(r.errorText()));
            return;
        }
        QDialog::accept();
    } else if (result != 0) {
        QDialog::accept();
    } else {
        QDialog::reject();
    }
}

void PasswordDialog::showError(const QString &text) {
    errorLabel->setText(text);
    announce(errorLabel);
    // Grow to the new text: the prompt above it must stay whole.
    layout()->activate();
    // Never shrinks the window. Wrapped text needs a height for the real width: with a hint of 300
    // by 180 and a window of 400 by 170, wanted is 400 by 180; if the layout needs 210 at width
    // 400, the window becomes 400 by 210, screen permitting.
    const QSize wanted = sizeHint().expandedTo(size());
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(wanted.width())
                                                     : wanted.height();
    resize(QSize(wanted.width(), std::max(height, wanted.height())).boundedTo(availableSize(this)));
}

TrustDialog::TrustDialog(QWidget *parent, const QString &title, const QString &text,
                         CommandRunner *client)
    : QDialog(parent), client(client) {
    setObjectName(QStringLiteral("TrustDialog"));
    setWindowTitle(title);
    setUpPromptWindow(this, true);
    auto *layout = new QVBoxLayout;
    auto *titleLabel = new QLabel(title);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    titleLabel->setTextFormat(Qt::PlainText);
    auto *textLabel = new QLabel(text);
    textLabel->setObjectName(QStringLiteral("textLabel"));
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setWordWrap(true);
    titleLabel->setTextFormat(Qt::PlainText);
    textLabel->setTextFormat(Qt::PlainText);
    // Lets the user select and copy the text, for instance to compare it elsewhere.
    textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(titleLabel);
    layout->addWidget(textLabel);
    layout->addWidget(buttons);
    // Ok trusts the key the text describes.
    buttons->button(QDialogButtonBox::Ok)->setAccessibleDescription(title);
    connect(buttons, &QDialogButtonBox::accepted, this, &TrustDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setLayout(layout);
    keepWithinScreen(this);
}

void TrustDialog::accept() {
    qDebug("in accept");
    // Runs on the GUI thread, so the dialog stays up until the command returns. Only a result of 1
    // accepts; 0 and -1 alike reject, with no second try here.
    if (client->run({"trust", "-y"}) == 1)
        QDialog::accept();
    else
        QDialog::reject();
}

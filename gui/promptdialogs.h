// The small modal dialogs of the start-up: connection details, password
// (login or change) and server trust.
//
// PasswordDialog and TrustDialog run their command through the runner when
// the user presses Ok, synchronously on the GUI thread; the password dialog
// stays open with the server's error text when the command fails, its fields
// emptied for the next try and grown to show every line.
//
// Enter in a field with another after it moves on to that field; Ok with a
// field still empty says so inside the dialog rather than closing it.
//
// Threads: GUI thread only.
#ifndef ORVEL_GUI_PROMPTDIALOGS_H
#define ORVEL_GUI_PROMPTDIALOGS_H

#include <QDialog>
#include <QString>

class CommandRunner;
class QLabel;
class QLineEdit;

class PortUserDialog : public QDialog {
    Q_OBJECT
public:
    PortUserDialog(QWidget *parent, const QString &port, const QString &user);
    QString port() const;
    QString user() const;

public Q_SLOTS:
    // Accepts only with both fields filled in.
    void accept() override;

private:
    QLineEdit *addressEdit;
    QLineEdit *userEdit;
    QLabel *errorLabel;
};

class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    enum Mode { Login = 1, Change = 2 };
    PasswordDialog(QWidget *parent, const QString &prompt, CommandRunner *client, int mode);
    ~PasswordDialog() override;

public Q_SLOTS:
    void accept() override;

private:
    void showError(const QString &text);

    CommandRunner *client;
    QLabel *errorLabel;
    QLineEdit *passwordEdit;
    QLineEdit *newPasswordEdit = nullptr;
    QLineEdit *confirmEdit = nullptr;
    int mode;
};

class TrustDialog : public QDialog {
    Q_OBJECT
public:
    TrustDialog(QWidget *parent, const QString &title, const QString &text, CommandRunner *client);

public Q_SLOTS:
    void accept() override;

private:
    CommandRunner *client;
};

// The window set-up shared by the prompt dialogs; modal adds application
// modality and the sheet look where there is one.
void setUpPromptWindow(QDialog *dialog, bool modal);

// Enter (or Return) in from moves the focus to to instead of pressing Ok.
void enterMovesTo(QLineEdit *from, QWidget *to);

#endif  // ORVEL_GUI_PROMPTDIALOGS_H

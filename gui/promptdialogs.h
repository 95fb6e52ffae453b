// The small modal dialogs of the start-up: connection details, password
// (login or change) and server trust.
//
// PasswordDialog and TrustDialog run their command through the runner when
// the user presses Ok, synchronously on the GUI thread; the password dialog
// stays open with the server's error text when the command fails.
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

private:
    QLineEdit *addressEdit;
    QLineEdit *userEdit;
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

#endif  // ORVEL_GUI_PROMPTDIALOGS_H

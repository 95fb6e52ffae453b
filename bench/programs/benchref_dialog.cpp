// The least a Qt Widgets window can be: a dialog with a label and two
// buttons, shown at once; with --movie GIF also a label playing that
// animation, as a page with a spinner does; with --button-box the two
// buttons are a standard OK and Cancel button box, whose icons the style
// looks up in the icon theme. Exits when a button is pressed or on SIGTERM
// (the default action).
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QVBoxLayout>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Reference"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Select a method of verification.")));
    QStringList args = QApplication::arguments();
    int movieAt = args.indexOf(QStringLiteral("--movie"));
    if (movieAt > 0 && movieAt + 1 < args.size()) {
        auto *movie = new QMovie(args[movieAt + 1], QByteArray(), &dialog);
        auto *label = new QLabel;
        label->setMovie(movie);
        movie->start();
        layout->addWidget(label);
    }
    if (args.contains(QStringLiteral("--button-box"))) {
        auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        layout->addWidget(box);
        QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    } else {
        auto *buttons = new QHBoxLayout;
        auto *ok = new QPushButton(QStringLiteral("OK"));
        auto *cancel = new QPushButton(QStringLiteral("Cancel"));
        buttons->addWidget(ok);
        buttons->addWidget(cancel);
        layout->addLayout(buttons);
        QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
        QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    }
    dialog.show();
    return app.exec();
}

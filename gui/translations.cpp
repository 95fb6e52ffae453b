/*
 * Finds compiled catalogs for a locale and installs them on the application, the toolkit's first
 * and then the program's own. The two searches are independent: a missing toolkit catalog changes
 * neither the second search nor the returned path.
 */
#include "gui/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>

#ifndef ORVEL_TRANSLATIONS_DIR
#define ORVEL_TRANSLATIONS_DIR ""
#endif

namespace {

QStringList catalogFolders() {
    QStringList folders = {QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/orvelmfa/translations")};
    const QString installed = QStringLiteral(ORVEL_TRANSLATIONS_DIR);
    if (!installed.isEmpty()) folders << installed;
    return folders;
}

}  // namespace

QString loadTranslations(QCoreApplication &app, const QLocale &locale) {
    // Buttons of standard dialogs ("OK", "Cancel") come from the toolkit.
    auto *toolkit = new QTranslator(&app);
    if (toolkit->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        app.installTranslator(toolkit);
    else
        delete toolkit;

    // The first folder with a match wins. load also tries shorter names, so for de_AT an
    // orvelmfa_de.qm beside the program beats an orvelmfa_de_AT.qm in the install folder.
    for (const QString &folder : catalogFolders()) {
        auto *ours = new QTranslator(&app);
        if (ours->load(locale, QStringLiteral("orvelmfa"), QStringLiteral("_"), folder)) {
            app.installTranslator(ours);
            return QDir::cleanPath(ours->filePath());
        }
        delete ours;
    }
    return QString();
}

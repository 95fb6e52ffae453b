// The window's translations: the compiled catalog for the user's locale
// (orvelmfa_<lang>.qm) from beside the program (../share/orvelmfa/translations,
// as in the build tree and an installed prefix) or the configured install
// folder, and the toolkit's own texts of its buttons when the system has them.
#ifndef ORVEL_GUI_TRANSLATIONS_H
#define ORVEL_GUI_TRANSLATIONS_H

#include <QLocale>
#include <QString>

class QCoreApplication;

// Installs the translations for locale on app; returns the catalog file that
// was loaded ("" when none matched: the English texts stand).
QString loadTranslations(QCoreApplication &app, const QLocale &locale = QLocale());

#endif  // ORVEL_GUI_TRANSLATIONS_H

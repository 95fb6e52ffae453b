// The window loads the catalog of the user's language from beside the
// program, and the flow's texts follow it through the translation hook.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>

#include "flow/mfaflow.h"
#include "flow/startupcheck.h"
#include "gui/guitext.h"
#include "gui/translations.h"

namespace {

TEST(Translations, GermanCatalogReachesWindowAndFlow) {
    int argc = 1;
    char name[] = "translations_test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    installToolkitHooks();

    EXPECT_TRUE(loadTranslations(app, QLocale(QStringLiteral("fr_FR"))).isEmpty())
        << "no French catalog ships";
    EXPECT_EQ(MfaText::loading(), "Loading Authenticator...");

    const QString file = loadTranslations(app, QLocale(QStringLiteral("de_DE")));
    EXPECT_TRUE(file.endsWith(QStringLiteral("share/orvelmfa/translations/orvelmfa_de.qm")))
        << file.toStdString();
    EXPECT_EQ(QCoreApplication::translate("MFADialog", "Cancel").toStdString(), "Abbrechen");
    EXPECT_EQ(MfaText::loading(), "Authenticator wird geladen...");
    EXPECT_EQ(StartupText::trustTitle("alice", "h:1"),
              "Vertrauen f\xc3\xbcr \xe2\x80\x9e"
              "alice\xe2\x80\x9c auf Server \xe2\x80\x9eh:1\xe2\x80\x9c "
              "best\xc3\xa4tigen");
}

}  // namespace

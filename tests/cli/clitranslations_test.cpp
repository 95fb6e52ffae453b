// The terminal program finds the catalog of the user's language beside
// itself and shows the flow's texts in the window's words.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "cli/clitranslations.h"
#include "flow/flowtext.h"
#include "flow/mfaflow.h"
#include "flow/startupcheck.h"

namespace {

// Sets the four locale variables through Apply, then checks which languages WantedLanguages
// derives from them and which texts appear once Install has run. A null field means the variable
// is unset. Environment and translation hook both belong to the process, so each step sets up what
// it relies on.
struct Env {
    const char *language, *all, *messages, *lang;
};

// All four variables are written or removed every time, so neither the previous row nor the shell
// that started the test can influence the result.
void Apply(const Env &e) {
    const char *names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    const char *values[] = {e.language, e.all, e.messages, e.lang};
    for (int i = 0; i < 4; ++i) {
        if (values[i])
            setenv(names[i], values[i], 1);
        else
            unsetenv(names[i]);
    }
}

TEST(CliTranslations, LanguagesComeFromTheEnvironmentAsGettextReadsThem) {
    // LC_ALL beats LC_MESSAGES, which beats LANG; LANGUAGE goes in front of the result, but counts
    // for nothing when the locale is C. Encoding and modifier are cut off and the bare language
    // follows the regional one: "fr_FR@euro" gives fr_FR, then fr.
    struct Case {
        Env env;
        std::vector<std::string> wanted;
    } cases[] = {
        {{nullptr, nullptr, nullptr, "de_DE.UTF-8"}, {"de_DE", "de"}},
        {{nullptr, "fr_FR@euro", nullptr, "de_DE.UTF-8"}, {"fr_FR", "fr"}},
        {{nullptr, nullptr, "de_AT", "en_US"}, {"de_AT", "de"}},
        {{"sv:de", nullptr, nullptr, "en_GB.UTF-8"}, {"sv", "de", "en_GB", "en"}},
        {{"de", nullptr, nullptr, "C"}, {}},
        {{nullptr, "POSIX", nullptr, "de_DE"}, {}},
        {{nullptr, nullptr, nullptr, nullptr}, {}},
    };
    for (const Case &c : cases) {
        Apply(c.env);
        EXPECT_EQ(clitranslations::WantedLanguages(), c.wanted) << (c.env.lang ? c.env.lang : "-");
    }
}

TEST(CliTranslations, GermanCatalogTranslatesTheFlow) {
    Apply({nullptr, nullptr, nullptr, "de_DE.UTF-8"});
    const std::string path = clitranslations::Install();
    ASSERT_NE(path.find("share/orvelmfa/translations/orvelmfa_de.catalog"), std::string::npos)
        << path;
    EXPECT_EQ(MfaText::loading(), "Authenticator wird geladen...");
    EXPECT_EQ(StartupText::loginPrompt("alice", "h:1"),
              "F\xc3\xbcr den Benutzer \xe2\x80\x9e"
              "alice\xe2\x80\x9c auf Server "
              "\xe2\x80\x9eh:1\xe2\x80\x9c ist ein Passwort erforderlich.\n\nBitte geben Sie das "
              "Passwort ein: ");
    EXPECT_EQ(flowText("MFADialog", "not in any catalog"), "not in any catalog");

    // The hook outlives the German part; clearing it keeps German texts out of the English check
    // below.
    setTranslateHook(nullptr);
    Apply({nullptr, nullptr, nullptr, "en_US.UTF-8"});
    EXPECT_EQ(clitranslations::Install(), "") << "English needs no catalog";
    EXPECT_EQ(MfaText::loading(), "Loading Authenticator...");
}

}  // namespace

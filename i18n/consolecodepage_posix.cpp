#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "i18n/consolecodepage.h"

namespace {

struct CodeSetName {
    const char *name;  // upper case, without "-" and "_"
    int codePage;
};

const CodeSetName codeSets[] = {
    {"UTF8", 65001},      {"ANSIX3.41968", 65001},
    {"ASCII", 65001},     {"USASCII", 65001},
    {"ISO88591", 28591},  {"ISO88592", 28592},
    {"ISO88595", 28595},  {"ISO88597", 28597},
    {"ISO885915", 28605}, {"KOI8R", 20866},
    {"CP1250", 1250},     {"CP1251", 1251},
    {"CP1252", 1252},     {"CP1253", 1253},
    {"CP437", 437},       {"IBM437", 437},
    {"CP850", 850},       {"IBM850", 850},
    {"CP852", 852},       {"IBM852", 852},
    {"CP858", 858},       {"IBM858", 858},
    {"EUCJP", 20932},     {"SHIFTJIS", 932},
    {"SJIS", 932},        {"CP932", 932},
    {"WINDOWS31J", 932},  {"CP949", 949},
    {"UHC", 949},         {"GBK", 936},
    {"CP936", 936},       {"BIG5", 950},
    {"CP950", 950},       {"MACINTOSH", 10000},
    {"MACROMAN", 10000},
};

}  // namespace

int CodePageOfCodeSet(const char *codeSet) {
    if (!codeSet) return 0;
    char name[32];
    int n = 0;
    for (const char *p = codeSet; *p; ++p) {
        if (*p == '-' || *p == '_') continue;
        if (n == sizeof(name) - 1) return 0;
        name[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    name[n] = 0;
    for (const CodeSetName &c : codeSets) {
        if (std::strcmp(c.name, name) == 0) return c.codePage;
    }
    return 0;
}

namespace {

// The environment variables that choose the LC_CTYPE locale, as one text.
std::string LocaleSelection() {
    std::string text;
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = getenv(name);
        text += value ? value : "";
        text += '\0';
    }
    return text;
}

}  // namespace

int ConsoleCodePage() {
    // Loading a locale reads files; every command asks, so the answer is
    // kept for as long as the environment selects the same locale.
    static std::mutex lock;
    static std::string cachedSelection;
    static int cachedCodePage = -1;
    std::string selection = LocaleSelection();
    {
        std::lock_guard<std::mutex> hold(lock);
        if (cachedCodePage >= 0 && selection == cachedSelection) return cachedCodePage;
    }
    // A locale object of its own, so the process's locale stays as it is and
    // other threads are not disturbed. A locale the environment names but the
    // system lacks leaves the C locale, as setlocale would.
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0))
        loc = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return 0;
    int codePage = CodePageOfCodeSet(nl_langinfo_l(CODESET, loc));
    freelocale(loc);
    std::lock_guard<std::mutex> hold(lock);
    cachedSelection = selection;
    cachedCodePage = codePage;
    return codePage;
}

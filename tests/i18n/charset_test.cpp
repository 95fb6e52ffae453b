/*
 * Pins down how character sets are identified: by fixed number, by exact name, by code page and by
 * the code set name of a locale. The numbers are checked as literals, so reordering the sets makes
 * these tests fail even if names and ids still agree with each other. The later tests touch state
 * of the whole process, namely the environment and the file name set, and put it back for whatever
 * runs next.
 */
#include "i18n/charset.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "i18n/consolecodepage.h"

namespace {

using C = CharSetApi;

TEST(CharSetApi, NamesAndIdsMatchBothWays) {
    EXPECT_EQ(C::Count(), 38);
    for (int id = 0; id < C::Count(); ++id) {
        // Asserted first because the name is passed on to IdOfName and printed; a gap in the table
        // should stop the test here.
        ASSERT_TRUE(C::NameOfId(id));
        EXPECT_EQ(C::IdOfName(C::NameOfId(id)), id) << C::NameOfId(id);
    }
    EXPECT_STREQ(C::NameOfId(0), "none");
    EXPECT_STREQ(C::NameOfId(6), "winansi");
    EXPECT_STREQ(C::NameOfId(26), "utf8unchecked-bom");
    EXPECT_STREQ(C::NameOfId(37), "iso8859-2");
    EXPECT_EQ(C::NameOfId(-1), nullptr);
    EXPECT_EQ(C::NameOfId(38), nullptr);
}

TEST(CharSetApi, NamesMatchExactly) {
    EXPECT_EQ(C::IdOfName("utf8"), 1);
    EXPECT_EQ(C::IdOfName("UTF8"), -1);
    EXPECT_EQ(C::IdOfName("utf-8"), -1);
    EXPECT_EQ(C::IdOfName("utf8 "), -1);
    EXPECT_EQ(C::IdOfName("utf"), -1);
    EXPECT_EQ(C::IdOfName(""), -1);
    EXPECT_EQ(C::IdOfName(static_cast<const char *>(nullptr)), -1);
    // A view that is not zero-terminated.
    EXPECT_EQ(C::IdOfName(StrPtr("cp1251x", 6)), C::Cp1251);
    EXPECT_EQ(C::IdOfName(StrPtr("utf16le-bom", 7)), C::Utf16Le);
}

TEST(CharSetApi, UnicodeSets) {
    for (int id = 0; id < C::Count(); ++id) {
        // The Unicode sets are ids 1 and 3 and the run from 13 to 26, so a set inserted among them
        // shifts this condition.
        bool unicode = id == 1 || id == 3 || (id >= 13 && id <= 26);
        EXPECT_EQ(C::IsUnicodeSet(id), unicode) << id;
    }
    EXPECT_FALSE(C::IsUnicodeSet(-1));
    EXPECT_FALSE(C::IsUnicodeSet(38));
}

// Unknown pages give -1, and so do 0 and negative numbers. Page 737 is among them: it is not
// recognised by number.
TEST(CharSetApi, CodePages) {
    struct Row {
        int codePage;
        int id;
    };
    const Row rows[] = {{437, 7},   {850, 30},  {852, 36},   {858, 31},   {932, 4},    {936, 28},
                        {949, 27},  {950, 29},  {1200, 15},  {1201, 16},  {1250, 35},  {1251, 12},
                        {1252, 6},  {1253, 32}, {10000, 8},  {12000, 22}, {12001, 23}, {20866, 11},
                        {20932, 5}, {28591, 2}, {28592, 37}, {28595, 10}, {28597, 34}, {28605, 9},
                        {65001, 1}, {0, -1},    {737, -1},   {1254, -1},  {65000, -1}, {-1, -1}};
    for (const Row &r : rows) EXPECT_EQ(C::FromCodePage(r.codePage), r.id) << r.codePage;
}

// Here the failure value is 0, not -1. Plain ASCII is reported as 65001, and the last row makes
// sure that an overlong name is not cut down to the "ISO-8859-1" it begins with.
TEST(CharSetApi, CodeSetNamesOfTheLocale) {
    struct Row {
        const char *codeSet;
        int codePage;
    };
    const Row rows[] = {{"UTF-8", 65001},
                        {"utf8", 65001},
                        {"ANSI_X3.4-1968", 65001},
                        {"ISO-8859-1", 28591},
                        {"ISO-8859-15", 28605},
                        {"ISO-8859-7", 28597},
                        {"KOI8-R", 20866},
                        {"CP1251", 1251},
                        {"EUC-JP", 20932},
                        {"SHIFT_JIS", 932},
                        {"GBK", 936},
                        {"BIG5", 950},
                        {"EUC-KR", 0},
                        {"GB2312", 0},
                        {"", 0},
                        {"ISO-8859-1-and-much-more-than-fits-the-buffer", 0}};
    for (const Row &r : rows) EXPECT_EQ(CodePageOfCodeSet(r.codeSet), r.codePage) << r.codeSet;
    EXPECT_EQ(CodePageOfCodeSet(nullptr), 0);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid once the environment changes.
    ScopedEnv(const char *name, const char *value) : name(name) {
        if (const char *old = std::getenv(name)) {
            had = true;
            saved = old;
        }
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        // A variable that was set to an empty value is set again, while one that was missing is
        // removed; the flag keeps the two apart.
        if (had) {
            setenv(name, saved.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

private:
    // Only the pointer is kept, so the name has to outlive the object. String literals do.
    const char *name;
    bool had = false;
    std::string saved;
};

TEST(CharSetApi, ConsoleFollowsTheLocaleOfTheEnvironment) {
    {
        // LC_ALL takes precedence over LANG and the other locale variables, so the outcome does
        // not depend on the settings of the machine. The inner block restores it before the next
        // case.
        ScopedEnv all("LC_ALL", "C.UTF-8");
        EXPECT_EQ(C::FromConsole(), C::Utf8);
        EXPECT_EQ(C::IdOfName("auto"), C::Utf8);
    }
    {
        // Plain ASCII is taken as the UTF-8 it is a subset of.
        ScopedEnv all("LC_ALL", "POSIX");
        EXPECT_EQ(C::FromConsole(), C::Utf8);
    }
    {
        // A locale the system lacks falls back to the C locale.
        ScopedEnv all("LC_ALL", "xx_NOWHERE.ISO-8859-7");
        EXPECT_EQ(C::FromConsole(), C::Utf8);
    }
    EXPECT_EQ(C::IdOfName("Auto"), -1);
}

TEST(CharSetApi, FileNameCharsetIsProcessWide) {
    // Expects the value the process starts with, so no test that runs earlier may leave a set
    // behind; the last line of this test resets it for the same reason.
    EXPECT_EQ(C::FileNameCharset(), 0);
    C::SetFileNameCharset(C::Utf8);
    EXPECT_EQ(C::FileNameCharset(), C::Utf8);
    C::SetFileNameCharset(0);
}

}  // namespace

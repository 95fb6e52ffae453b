/*
 * Turns character-set names and Windows code page numbers into numeric ids, and ids back into
 * names. Both searches are linear scans over constant tables. The console's setting becomes an id
 * by way of its code page number, and the name "auto" takes that same path. The only state that
 * changes is one process-wide id for local file names, which starts as NoConversion.
 */
#include "i18n/charset.h"

#include <atomic>
#include <cstring>

#include "i18n/consolecodepage.h"

namespace {

// The position is the id, so the order must follow the CharSet enum; a name put in the middle
// would shift every id after it.
const char *const names[CharSetApi::CharSetCount] = {
    "none",        "utf8",          "iso8859-1",
    "utf16-nobom", "shiftjis",      "eucjp",
    "winansi",     "winoem",        "macosroman",
    "iso8859-15",  "iso8859-5",     "koi8-r",
    "cp1251",      "utf16le",       "utf16be",
    "utf16le-bom", "utf16be-bom",   "utf16",
    "utf8-bom",    "utf32-nobom",   "utf32le",
    "utf32be",     "utf32le-bom",   "utf32be-bom",
    "utf32",       "utf8unchecked", "utf8unchecked-bom",
    "cp949",       "cp936",         "cp950",
    "cp850",       "cp858",         "cp1253",
    "cp737",       "iso8859-7",     "cp1250",
    "cp852",       "iso8859-2",
};

struct CodePageId {
    int codePage;
    int id;
};

const CodePageId codePages[] = {
    {437, CharSetApi::WinOem},       {850, CharSetApi::Cp850},
    {852, CharSetApi::Cp852},        {858, CharSetApi::Cp858},
    {932, CharSetApi::ShiftJis},     {936, CharSetApi::Cp936},
    {949, CharSetApi::Cp949},        {950, CharSetApi::Cp950},
    {1200, CharSetApi::Utf16LeBom},  {1201, CharSetApi::Utf16BeBom},
    {1250, CharSetApi::Cp1250},      {1251, CharSetApi::Cp1251},
    {1252, CharSetApi::WinAnsi},     {1253, CharSetApi::Cp1253},
    {10000, CharSetApi::MacOsRoman}, {12000, CharSetApi::Utf32LeBom},
    {12001, CharSetApi::Utf32BeBom}, {20866, CharSetApi::Koi8R},
    {20932, CharSetApi::EucJp},      {28591, CharSetApi::Iso8859_1},
    {28592, CharSetApi::Iso8859_2},  {28595, CharSetApi::Iso8859_5},
    {28597, CharSetApi::Iso8859_7},  {28605, CharSetApi::Iso8859_15},
    {65001, CharSetApi::Utf8},
};

std::atomic<int> fileNameCharset{CharSetApi::NoConversion};

}  // namespace

int CharSetApi::IdOfName(const char *name) {
    if (!name) return Unknown;
    return IdOfName(StrPtr(name));
}

int CharSetApi::IdOfName(const StrPtr &name) {
    // Answered before the table is searched, so the result depends on the console and may be
    // Unknown.
    if (name.Length() == 4 && std::memcmp(name.Text(), "auto", 4) == 0) return FromConsole();
    for (int id = 0; id < CharSetCount; ++id) {
        size_t n = std::strlen(names[id]);
        // The lengths are compared first, which keeps utf16 from matching utf16le and memcmp from
        // reading past the shorter text.
        if (n == static_cast<size_t>(name.Length()) && std::memcmp(names[id], name.Text(), n) == 0)
            return id;
    }
    return Unknown;
}

const char *CharSetApi::NameOfId(int id) {
    if (id < 0 || id >= CharSetCount) return nullptr;
    return names[id];
}

bool CharSetApi::IsUnicodeSet(int id) {
    // The range rests on the order of the enum: an id added between its ends would count as
    // Unicode.
    return id == Utf8 || id == Utf16NoBom || (id >= Utf16Le && id <= Utf8UncheckedBom);
}

int CharSetApi::FromConsole() {
    int codePage = ConsoleCodePage();
    return codePage ? FromCodePage(codePage) : Unknown;
}

int CharSetApi::FromCodePage(int codePage) {
    for (const CodePageId &c : codePages) {
        if (c.codePage == codePage) return c.id;
    }
    return Unknown;
}

int CharSetApi::FileNameCharset() {
    // Relaxed order is enough because the id stands alone and no other data is published with it.
    return fileNameCharset.load(std::memory_order_relaxed);
}

void CharSetApi::SetFileNameCharset(int id) {
    fileNameCharset.store(id, std::memory_order_relaxed);
}

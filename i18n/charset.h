// Character sets: the table of names and numeric ids.
//
// The server speaks UTF-8; the client may run in any of the named sets below.
// Converters (i18n/charcvt.h) always have UTF-8 on one side; steppers
// (i18n/charstep.h) walk multibyte text one character at a time; translating
// dictionaries (i18n/transdict.h) convert variables on their way between the
// client and the RPC layer.
//
// This layer stands on orvel_support only (strings, dictionaries, errors,
// tunables) and touches no files or sockets.
//
// Threads: the name table and the mapping tables are read-only; the
// file-name character set is a process-wide value read without locking.
#ifndef ORVEL_I18N_CHARSET_H
#define ORVEL_I18N_CHARSET_H

#include "support/strbuf.h"

class CharSetApi {
public:
    // Ids are positions in the name table.
    enum CharSet : int {
        Unknown = -1,
        NoConversion = 0,  // "none"
        Utf8 = 1,
        Iso8859_1 = 2,
        Utf16NoBom = 3,
        ShiftJis = 4,
        EucJp = 5,
        WinAnsi = 6,  // code page 1252
        WinOem = 7,   // code page 437
        MacOsRoman = 8,
        Iso8859_15 = 9,
        Iso8859_5 = 10,
        Koi8R = 11,
        Cp1251 = 12,
        Utf16Le = 13,
        Utf16Be = 14,
        Utf16LeBom = 15,
        Utf16BeBom = 16,
        Utf16 = 17,
        Utf8Bom = 18,
        Utf32NoBom = 19,
        Utf32Le = 20,
        Utf32Be = 21,
        Utf32LeBom = 22,
        Utf32BeBom = 23,
        Utf32 = 24,
        Utf8Unchecked = 25,
        Utf8UncheckedBom = 26,
        Cp949 = 27,
        Cp936 = 28,
        Cp950 = 29,
        Cp850 = 30,
        Cp858 = 31,
        Cp1253 = 32,
        Cp737 = 33,
        Iso8859_7 = 34,
        Cp1250 = 35,
        Cp852 = 36,
        Iso8859_2 = 37,
    };
    enum { CharSetCount = 38 };

    // The id whose name matches exactly (case matters), or -1. The text
    // "auto" gives FromConsole().
    static int IdOfName(const char *name);
    static int IdOfName(const StrPtr &name);
    // The name of an id, or null outside 0 to 37.
    static const char *NameOfId(int id);
    // Ids 1, 3 and 13 to 26.
    static bool IsUnicodeSet(int id);
    static constexpr int Count() { return CharSetCount; }

    // The character set of the console: here the code set of the locale the
    // environment selects (LC_ALL, LC_CTYPE, LANG). -1 when it has no id.
    static int FromConsole();
    // The id of a Windows code page number, or -1 (65001 is utf8, 1252
    // winansi, 932 shiftjis, ...).
    static int FromCodePage(int codePage);

    // The character set of local file names: 0 when translation is off.
    // Set by the client's translation set-up; every file and path object
    // copies it when constructed.
    static int FileNameCharset();
    static void SetFileNameCharset(int id);
};

#endif  // ORVEL_I18N_CHARSET_H

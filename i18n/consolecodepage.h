// The one platform-dependent piece of the character-set layer: which code
// page the console uses. Each platform has its own implementation file
// (consolecodepage_posix.cpp here).
#ifndef ORVEL_I18N_CONSOLECODEPAGE_H
#define ORVEL_I18N_CONSOLECODEPAGE_H

// The Windows code page number of the console's character set, 0 when it
// has none. On POSIX systems: the code set of the locale that the environment
// selects for LC_CTYPE, without changing the process's own locale.
int ConsoleCodePage();

// POSIX: the code page number of a locale code-set name as nl_langinfo
// reports it ("UTF-8", "ISO-8859-15", "EUC-JP", ...), 0 when there is none.
// Case, "-" and "_" do not matter. Plain ASCII ("ANSI_X3.4-1968", the C
// locale) counts as UTF-8, of which it is a subset.
int CodePageOfCodeSet(const char *codeSet);

#endif  // ORVEL_I18N_CONSOLECODEPAGE_H

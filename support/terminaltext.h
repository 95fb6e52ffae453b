// Text from a server made safe to print on a terminal.
//
// A terminal acts on more than it shows: escape sequences (colours, window
// titles, the clipboard through OSC 52), C1 controls, carriage returns that
// overwrite a line, bidirectional overrides and isolates that reorder what
// is shown, and zero-width characters that hide text. Everything of that
// kind is written as a visible escape instead, so what reaches the terminal
// is exactly what it shows:
//
//   \n \r \t        line feed, carriage return, tab
//   \\              a backslash (one-line text only, see below)
//   \xHH            any other C0 control byte, DEL, and each byte that is not
//                   part of valid UTF-8
//   \uHHHH          a C1 control (U+0080-U+009F), a bidirectional control
//                   (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), a
//                   zero-width or invisible character (U+200B-U+200D,
//                   U+2060-U+2064, U+FEFF) or a line or paragraph separator
//                   (U+2028, U+2029)
//
// Everything else, printable ASCII and valid UTF-8, passes unchanged.
//
// TerminalLines keeps line feeds and tabs (messages, errors, text output);
// TerminalOneLine escapes them too, and doubles backslashes so the escaped
// text reads back unambiguously (a value in a name=value line can then never
// start a line of its own).
//
// Threads: no state.
#ifndef ORVEL_SUPPORT_TERMINALTEXT_H
#define ORVEL_SUPPORT_TERMINALTEXT_H

#include "support/strbuf.h"

enum TerminalTextMode {
    TerminalLines = 0,
    TerminalOneLine = 1,
};

// Appends text to out with everything a terminal would act on escaped.
void AppendTerminalSafe(StrBuf &out, const StrPtr &text, TerminalTextMode mode);

// True when text would pass AppendTerminalSafe unchanged.
bool IsTerminalSafe(const StrPtr &text, TerminalTextMode mode);

#endif  // ORVEL_SUPPORT_TERMINALTEXT_H

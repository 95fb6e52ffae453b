// Outside text made safe for a terminal (or any stream a terminal may show):
// the one filter both front ends print server text through.
//
// Replaced by '?': C0 controls and DEL (line feed and tab stay when
// keepNewlines), C1 controls, bytes that are not well-formed UTF-8 (overlong
// forms, surrogates and values past U+10FFFF included), bidirectional
// embeddings, overrides, isolates and marks (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069), zero-width characters (U+200B-U+200D,
// U+2060, U+FEFF) and the Unicode line and paragraph separators (U+2028,
// U+2029). Without keepNewlines the result is one line that reads the same
// in every direction the terminal might render it.
#ifndef ORVEL_FLOW_TERMINALTEXT_H
#define ORVEL_FLOW_TERMINALTEXT_H

#include <cstddef>
#include <string>

std::string terminalSafe(const char *text, size_t length, bool keepNewlines);
inline std::string terminalSafe(const std::string &text, bool keepNewlines) {
    return terminalSafe(text.data(), text.size(), keepNewlines);
}

#endif  // ORVEL_FLOW_TERMINALTEXT_H

// Outside text made safe for a terminal (or any stream a terminal may show):
// the one filter both front ends print server text through, the client
// library's terminal filter (support/terminaltext.h) with each character or
// byte a terminal would act on shown as '?': C0 controls and DEL (line feed
// and tab stay when keepNewlines), C1 controls, bytes that are not
// well-formed UTF-8, bidirectional controls, zero-width characters and the
// Unicode line and paragraph separators. Without keepNewlines the result is one line that reads the
// same in every direction the terminal might render it.
#ifndef ORVEL_FLOW_TERMINALTEXT_H
#define ORVEL_FLOW_TERMINALTEXT_H

#include <cstddef>
#include <string>

std::string terminalSafe(const char *text, size_t length, bool keepNewlines);
inline std::string terminalSafe(const std::string &text, bool keepNewlines) {
    return terminalSafe(text.data(), text.size(), keepNewlines);
}

#endif  // ORVEL_FLOW_TERMINALTEXT_H

#include "flow/terminaltext.h"

#include "support/strbuf.h"
#include "support/terminaltext.h"

std::string terminalSafe(const char *text, size_t length, bool keepNewlines) {
    StrBuf out;
    const int mode = (keepNewlines ? TerminalLines : TerminalOneLine) | TerminalReplace;
    // Server texts are far below the limit; a longer one is cut, not wrapped.
    const size_t bounded = length < StrBuf::MaxLength ? length : StrBuf::MaxLength;
    AppendTerminalSafe(out, StrPtr(text, static_cast<int>(bounded)), mode);
    return std::string(out.Text(), out.Length());
}

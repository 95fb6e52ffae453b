/*
 * Builds a one-line wait status from elapsed milliseconds and a server message, and computes when
 * the clock must look again. The width cut comes last, so the time prefix counts toward it.
 */
#include "flow/waitstatus.h"

#include <cstdio>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::string firstLine(const std::string &text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t a = start, b = end;
        while (a < b && isBlank(text[a])) ++a;
        while (b > a && isBlank(text[b - 1])) --b;
        if (a < b) return text.substr(a, b - a);
        // Without a final newline, end is the size, so this step ends the loop.
        start = end + 1;
    }
    return std::string();
}

std::string fitChars(const std::string &text, int chars) {
    if (chars < 4) chars = 4;
    int seen = 0;
    size_t keepUpTo = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes are not counted, so the cut lands on a character's first byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // With chars 10 this marks where the eighth character starts, leaving seven plus the dots;
        // only an eleventh triggers the cut, so ten return whole.
        if (seen == chars - 3) keepUpTo = i;
        if (++seen > chars) return text.substr(0, keepUpTo) + "...";
    }
    return text;
}

std::string waitElapsedText(int64_t ms) {
    const long long total = ms > 0 ? ms / 1000 : 0;
    char text[40];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

std::string waitStatusLine(int64_t elapsedMs, const std::string &message,
                           const std::string &fallback) {
    std::string shown = firstLine(message);
    // The fallback skips firstLine, so its newlines become blanks below.
    if (shown.empty()) shown = fallback;
    // Control characters from the server show as blanks.
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return fitChars("[" + waitElapsedText(elapsedMs) + "] " + shown, kWaitLineChars);
}

int64_t waitNextTick(int64_t elapsedMs, int64_t limitMs) {
    if (elapsedMs < 0) elapsedMs = 0;
    if (elapsedMs >= limitMs) return 0;
    // 2300 ms gives 700 and a whole second gives 1000, so 0 is returned only from the limit on.
    const int64_t toSecond = 1000 - elapsedMs % 1000;
    const int64_t toLimit = limitMs - elapsedMs;
    return toSecond < toLimit ? toSecond : toLimit;
}

// Word splitting of configured command lines.
#include "sys/process.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Appends the words of [p, end): runs of blanks separate them; a word that
// begins with a double quote runs to the next one, which both go.
void AddWords(const char *p, const char *end, ProcessArgs &words) {
    while (p < end) {
        while (p < end && IsBlank(*p)) ++p;
        if (p == end) break;
        StrBuf word;
        if (*p == '"') {
            const char *close = p + 1;
            while (close < end && *close != '"') ++close;
            word.Set(p + 1, static_cast<int>(close - p - 1));
            p = close < end ? close + 1 : end;
        }
        const char *start = p;
        while (p < end && !IsBlank(*p)) ++p;
        word.Add(start, static_cast<int>(p - start));
        words.push_back(std::move(word));
    }
}

}  // namespace

void SplitCommandWords(const StrPtr &line, ProcessArgs &words) {
    words.clear();
    AddWords(line.Text(), line.End(), words);
}

void SplitProgramLine(const StrPtr &line, ProcessArgs &words) {
    words.clear();
    const char *p = line.Text();
    const char *end = line.End();
    while (p < end && IsBlank(*p)) ++p;
    if (p == end) return;
    if (*p == '"') {
        // A quoted program ends at its closing quote; words follow.
        const char *close = p + 1;
        while (close < end && *close != '"') ++close;
        words.emplace_back(StrPtr(p + 1, static_cast<int>(close - p - 1)));
        AddWords(close < end ? close + 1 : end, end, words);
        return;
    }
    const char *split = p;
    while (split < end && !(*split == ' ' && split + 1 < end &&
                            (split[1] == '-' || split[1] == '+' || split[1] == '/'))) {
        ++split;
    }
    const char *programEnd = split;
    while (programEnd > p && IsBlank(programEnd[-1])) --programEnd;
    words.emplace_back(StrPtr(p, static_cast<int>(programEnd - p)));
    AddWords(split, end, words);
}

// What text-mode reading must give, worked out byte by byte with no buffer:
// the expected results that file tests and the line-reading fuzz target
// compare FileSys against. Plain functions of their arguments; any thread.
#ifndef ORVEL_TESTS_SYS_LINEMODEL_H
#define ORVEL_TESTS_SYS_LINEMODEL_H

#include <string>
#include <vector>

#include "sys/filesys.h"

namespace linemodel {

// What Read gives: the translation of the whole text.
inline std::string Translated(const std::string &in, int bits) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c != '\r' || bits == FileLineLF) {
            out += c;
        } else if (bits == FileLineCR) {
            out += '\n';
        } else if (i + 1 < in.size() && in[i + 1] == '\n') {
            out += '\n';
            ++i;
        } else {
            out += bits == FileLineLFOrCRLF ? '\n' : '\r';
        }
    }
    return out;
}

// The lines ReadLine's pieces make when fills are bufSize bytes of the file:
// in the CR LF modes a CR that is the last byte of a fill (or of the file)
// ends its line.
inline std::vector<std::string> Lines(const std::string &text, int bits, size_t bufSize) {
    const bool crlf = bits != FileLineCR && bits != FileLineLF;
    std::vector<std::string> lines;
    std::string cur;
    bool any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        any = true;
        bool ends = c == '\n' || (c == '\r' && bits == FileLineCR);
        if (c == '\r' && crlf && ((i + 1) % bufSize == 0 || i + 1 == text.size())) {
            ends = true;
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
        if (!ends) {
            cur += c;
            continue;
        }
        if (c == '\n' && crlf && !cur.empty() && cur.back() == '\r') cur.pop_back();
        lines.push_back(cur);
        cur.clear();
        any = false;
    }
    if (any) lines.push_back(cur);
    return lines;
}

}  // namespace linemodel

#endif

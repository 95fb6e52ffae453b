// Windows paths: drive letters, UNC prefixes, "\" and "/" as separators,
// names compared with ASCII letters folded. Pure text handling, so it works on
// any platform (the file layer uses it to build long-path names).
//
// Multibyte text is walked one character at a time in the path's character
// set, so a trail byte equal to a backslash is never taken for a separator.
#ifndef ORVEL_SUPPORT_PATHNT_H
#define ORVEL_SUPPORT_PATHNT_H

#include "sys/pathsys.h"

class PathNT : public PathSys {
public:
    // Copies the process-wide file-name character set.
    PathNT();

    // path = root (nothing when root is "null"), a backslash unless the path is
    // empty or ends in a separator, then canonical with "/" turned into "\".
    void SetFromCanonical(const StrPtr &root, const StrPtr &canonical) override;
    // A drive at the start of local leads; otherwise, unless local is UNC,
    // root's drive is used. A local not starting with a separator is relative
    // to root.
    void SetFromLocal(const StrPtr &root, const StrPtr &local) override;
    bool ToCanonical(const StrPtr &root, StrBuf &out) override;
    // A drive ("C:") or UNC prefix ("\\server\share") is never removed.
    bool ToParent(StrBuf *out) override;
    // Prefix comparison folding ASCII letters, "/" equal to "\".
    bool IsUnder(const StrPtr &root) const override;

private:
    // Length of the drive or UNC prefix that ToParent keeps.
    int RootLength() const;
    // Whether the last character of text is a separator.
    bool EndsInSep(const StrPtr &text) const;
    // Byte length of the character at text[i].
    int CharLength(const char *text, int i, int end) const;
};

#endif  // ORVEL_SUPPORT_PATHNT_H

#include "sys/pathnt.h"

#include <memory>

#include "i18n/charset.h"
#include "i18n/charstep.h"

namespace {

inline bool IsSep(char c) {
    return c == '\\' || c == '/';
}

inline bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool HasDrive(const StrPtr &text) {
    return text.Length() >= 2 && IsLetter(text[0]) && text[1] == ':';
}

inline char Fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Walks text one character at a time in a character set. The text must be
// zero-terminated at len (StrBuf and literals are).
class Walker {
public:
    Walker(const StrPtr &text, int charset, int from = 0)
        : base(text.Text()), len(text.Length()), step(NewStepperFor(base + from, charset)) {}

    int Pos() const { return static_cast<int>(step->Ptr() - base); }
    bool AtEnd() const { return Pos() >= len; }
    // Length of the character at the current position.
    int Advance() {
        int before = Pos();
        int after = static_cast<int>(step->Advance() - base);
        if (after <= before) after = before + 1;  // never stall on a zero byte
        if (after > len) after = len;
        return after - before;
    }

private:
    const char *base;
    int len;
    std::unique_ptr<CharStep> step;
};

}  // namespace

PathNT::PathNT() {
    charset = CharSetApi::FileNameCharset();
}

bool PathNT::EndsInSep(const StrPtr &text) const {
    // The last character decides, not the last byte: it may be a trail byte.
    bool sep = false;
    for (Walker w(text, charset); !w.AtEnd();) {
        int at = w.Pos();
        sep = w.Advance() == 1 && IsSep(text[at]);
    }
    return sep;
}

int PathNT::CharLength(const char *text, int i, int end) const {
    std::unique_ptr<CharStep> step(NewStepperFor(text + i, charset));
    int n = static_cast<int>(step->Advance() - (text + i));
    if (n < 1) n = 1;
    if (i + n > end) n = end - i;
    return n;
}

int PathNT::RootLength() const {
    const char *p = Text();
    int n = Length();
    if (n >= 2 && IsSep(p[0]) && IsSep(p[1])) {
        // "\\server\share": the server, a separator and the share.
        int i = 2, seps = 0;
        while (i < n) {
            if (IsSep(p[i])) {
                if (++seps == 2) break;
                ++i;
                continue;
            }
            i += CharLength(p, i, n);
        }
        return i;
    }
    if (HasDrive(*this)) return n > 2 && IsSep(p[2]) ? 3 : 2;
    return n > 0 && IsSep(p[0]) ? 1 : 0;
}

bool PathNT::ToParent(StrBuf *out) {
    int root = RootLength();
    const char *p = Text();
    // Walk the characters after the root: the last component starts after
    // the last run of separators that has something behind it. Separators
    // are found by character, so a trail byte equal to a backslash is text.
    bool prevSep = true;
    int runStart = root, lastStart = -1, keep = root, contentEnd = root;
    for (Walker w(*this, charset, root); !w.AtEnd();) {
        int at = w.Pos();
        int len = w.Advance();
        bool sep = len == 1 && IsSep(p[at]);
        if (sep) {
            if (!prevSep) runStart = at;
        } else {
            if (prevSep) {
                lastStart = at;
                keep = runStart;
            }
            contentEnd = at + len;
        }
        prevSep = sep;
    }
    if (lastStart < 0) {
        if (out) out->MakeEmpty();
        return false;
    }
    if (out) out->Set(p + lastStart, contentEnd - lastStart);
    SetLength(keep);
    return true;
}

bool PathNT::IsUnder(const StrPtr &root) const {
    const char *p = Text();
    const char *r = root.Text();
    int n = Length(), rn = root.Length();
    Walker w(*this, charset);
    int i = 0;
    while (i < rn) {
        if (i >= n) {
            // The path ended: what is left of root may only be separators.
            for (; i < rn; ++i)
                if (!IsSep(r[i])) return false;
            return true;
        }
        int len = w.Advance();
        if (len == 1) {
            char a = p[i], b = r[i];
            if (!(Fold(a) == Fold(b) || (IsSep(a) && IsSep(b)))) return false;
        } else {
            // Multibyte characters compare exactly.
            if (i + len > rn) return false;
            for (int k = 0; k < len; ++k)
                if (p[i + k] != r[i + k]) return false;
        }
        i += len;
    }
    if (i >= n) return true;
    return IsSep(p[i]) || EndsInSep(root);
}

bool PathNT::ToCanonical(const StrPtr &root, StrBuf &out) {
    out.MakeEmpty();
    int from = 0;
    if (root != StrPtr("null")) {
        if (!IsUnder(root)) return false;
        from = root.Length() < Length() ? root.Length() : Length();
        // A root ending in a separator has taken the rest's leading one.
        if (from == root.Length() && from > 0 && EndsInSep(root)) --from;
    }
    const char *p = Text();
    if (from >= Length() || !IsSep(p[from])) out.Add("/", 1);
    for (Walker w(*this, charset, from); !w.AtEnd();) {
        int at = w.Pos();
        int n = w.Advance();
        if (n == 1 && p[at] == '\\')
            out.Add("/", 1);
        else
            out.Add(p + at, n);
    }
    return true;
}

void PathNT::SetFromCanonical(const StrPtr &root, const StrPtr &canonical) {
    StrBuf result;
    if (root != StrPtr("null")) result.Add(root);
    int from = 0;
    if (result.Length() > 0) {
        if (EndsInSep(result)) {
            while (from < canonical.Length() && canonical[from] == '/') ++from;
        } else if (canonical.Length() == 0 || canonical[0] != '/') {
            result.Add("\\", 1);
        }
    }
    for (Walker w(canonical, charset, from); !w.AtEnd();) {
        int at = w.Pos();
        int n = w.Advance();
        if (n == 1 && canonical[at] == '/')
            result.Add("\\", 1);
        else
            result.Add(canonical.Text() + at, n);
    }
    Assign(result);
}

void PathNT::SetFromLocal(const StrPtr &root, const StrPtr &local) {
    StrBuf drive;
    StrPtr rest = local;
    StrPtr base = root;
    if (HasDrive(local)) {
        drive.Set(local.Text(), 2);
        rest.Set(local.Text() + 2, local.Length() - 2);
        // A drive-relative name continues from root only on root's drive.
        if (HasDrive(root) && Fold(root[0]) == Fold(local[0]))
            base.Set(root.Text() + 2, root.Length() - 2);
        else
            base.Set("\\");
    } else if (!(local.Length() >= 2 && local[0] == '\\' && local[1] == '\\')) {
        if (HasDrive(root)) {
            drive.Set(root.Text(), 2);
            base.Set(root.Text() + 2, root.Length() - 2);
        }
    }
    if (rest.Length() > 0 && IsSep(rest[0])) {
        StrBuf result(drive);
        result.Add(rest);
        Assign(result);
        return;
    }

    // Relative: climb and skip from root, with the drive in front so that
    // ToParent never removes it.
    StrBuf start(drive);
    start.Add(base);
    Assign(start);
    const char *p = rest.Text();
    int n = rest.Length(), i = 0;
    for (;;) {
        int end = i;
        while (end < n && !IsSep(p[end])) ++end;
        int len = end - i;
        if (len == 2 && p[i] == '.' && p[i + 1] == '.') {
            ToParent(nullptr);
        } else if (!(len == 1 && p[i] == '.')) {
            break;
        }
        i = end;
        while (i < n && IsSep(p[i])) ++i;
        if (i >= n) break;
    }
    if (i < n) {
        if (Length() > 0 && !EndsInSep(*this) && !(Length() == 2 && HasDrive(*this))) Add("\\", 1);
        Add(p + i, n - i);
    }
}

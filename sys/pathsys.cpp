/*
 * Builds, resolves, splits and compares POSIX path text held in the object itself, working on
 * bytes without touching the file system. The setters assemble a whole path and replace the old
 * text, while the other methods read that text or cut it back. Relative input goes through
 * ToParent for each leading "..", and ToCanonical relies on IsUnder before it strips the root.
 */
#include "sys/pathsys.h"

namespace {

inline bool IsRootText(const StrPtr &text) {
    return text == StrPtr("null");
}

}  // namespace

PathSys::~PathSys() = default;

void PathPosix::SetFromCanonical(const StrPtr &root, const StrPtr &canonical) {
    StrBuf result;
    if (!IsRootText(root)) result.Add(root);
    int from = 0;
    if (result.Length() > 0) {
        if (result.Text()[result.Length() - 1] == '/') {
            while (from < canonical.Length() && canonical[from] == '/') ++from;
        } else if (canonical.Length() == 0 || canonical[0] != '/') {
            result.Add("/", 1);
        }
    }
    result.Add(canonical.Text() + from, canonical.Length() - from);
    Assign(result);
}

// Dots are resolved only at the front. With root "/a/b", "../c" gives "/a/c", but "x/../y" gives
// "/a/b/x/../y". Climbing past "/" leaves "/" in place.
void PathPosix::SetFromLocal(const StrPtr &root, const StrPtr &local) {
    if (local.Length() > 0 && local[0] == '/') {
        Assign(local);
        return;
    }
    StrBuf start(root);
    Assign(start);
    const char *p = local.Text();
    int n = local.Length(), i = 0;
    while (i < n) {
        int end = i;
        while (end < n && p[end] != '/') ++end;
        int len = end - i;
        if (len == 2 && p[i] == '.' && p[i + 1] == '.')
            ToParent(nullptr);
        else if (!(len == 1 && p[i] == '.'))
            break;
        i = end;
        while (i < n && p[i] == '/') ++i;
    }
    if (i < n) {
        if (Length() > 0 && Text()[Length() - 1] != '/') Add("/", 1);
        Add(p + i, n - i);
    }
}

// The match must end at a component boundary: "/ab" is not under "/a". Extra slashes at the end of
// root are forgiven, so "/a" is under "/a//".
bool PathPosix::IsUnder(const StrPtr &root) const {
    int n = Length(), rn = root.Length();
    const char *p = Text();
    int i = 0;
    for (; i < rn; ++i) {
        if (i >= n) {
            for (; i < rn; ++i)
                if (root[i] != '/') return false;
            return true;
        }
        if (p[i] != root[i]) return false;
    }
    return i >= n || p[i] == '/' || (rn > 0 && root[rn - 1] == '/');
}

bool PathPosix::ToCanonical(const StrPtr &root, StrBuf &out) {
    out.MakeEmpty();
    int from = 0;
    if (!IsRootText(root)) {
        if (!IsUnder(root)) return false;
        from = root.Length() < Length() ? root.Length() : Length();
        // Steps back so that root's own final slash opens the result: "/a/b" under "/a/" gives
        // "/b".
        if (from == root.Length() && from > 0 && root[from - 1] == '/') --from;
    }
    if (from >= Length() || Text()[from] != '/') out.Add("/", 1);
    out.Add(Text() + from, Length() - from);
    return true;
}

bool PathPosix::ToParent(StrBuf *out) {
    const char *p = Text();
    int root = Length() > 0 && p[0] == '/' ? 1 : 0;
    int end = Length();
    while (end > root && p[end - 1] == '/') --end;
    if (end <= root) {
        if (out) out->MakeEmpty();
        return false;
    }
    int start = end;
    while (start > root && p[start - 1] != '/') --start;
    if (out) out->Set(p + start, end - start);
    int keep = start;
    while (keep > root && p[keep - 1] == '/') --keep;
    SetLength(keep);
    return true;
}

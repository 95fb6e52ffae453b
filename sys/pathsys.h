// Paths: joining, splitting and comparing file names.
//
// A PathSys is the text of a path (it is a StrBuf) plus the character set its
// bytes are in. Canonical paths use "/" and are relative to a root; local paths
// are what the operating system takes. PathSys::Create gives the class for this
// platform; PathNT (support/pathnt.h) handles Windows paths on any platform.
//
// Threads: an object belongs to one thread.
#ifndef ORVEL_SUPPORT_PATHSYS_H
#define ORVEL_SUPPORT_PATHSYS_H

#include "support/strbuf.h"

class PathSys : public StrBuf {
public:
    // The path class of this platform, with the process-wide file-name
    // character set. The caller deletes it.
    static PathSys *Create();

    PathSys() = default;
    PathSys(const PathSys &) = delete;
    PathSys &operator=(const PathSys &) = delete;
    virtual ~PathSys();

    using StrBuf::Set;

    // path = root (nothing when root is "null") joined with canonical.
    virtual void SetFromCanonical(const StrPtr &root, const StrPtr &canonical) = 0;
    // path = local, resolved against root when local is relative; leading
    // ".." components climb, leading "." components are dropped.
    virtual void SetFromLocal(const StrPtr &root, const StrPtr &local) = 0;
    // out = this path relative to root in canonical form ("/" + rest); false
    // when the path is not under root. Root "null" takes the whole path.
    virtual bool ToCanonical(const StrPtr &root, StrBuf &out) = 0;
    // Removes the last component (trailing separators ignored) and gives it in
    // *out when out is not null. A root is never removed. True when something
    // was removed.
    virtual bool ToParent(StrBuf *out) = 0;
    // True when root is a prefix of this path ending at a separator or at the
    // end of either text.
    virtual bool IsUnder(const StrPtr &root) const = 0;
    // Character set of the path's bytes (ids of i18n/charset.h).
    virtual void UseCharset(int id) { charset = id; }
    int Charset() const { return charset; }

protected:
    int charset = 0;
};

// POSIX paths: "/" separates, a leading "/" is the root, names compare as
// exact bytes.
class PathPosix : public PathSys {
public:
    PathPosix() = default;

    void SetFromCanonical(const StrPtr &root, const StrPtr &canonical) override;
    void SetFromLocal(const StrPtr &root, const StrPtr &local) override;
    bool ToCanonical(const StrPtr &root, StrBuf &out) override;
    bool ToParent(StrBuf *out) override;
    bool IsUnder(const StrPtr &root) const override;
};

#endif  // ORVEL_SUPPORT_PATHSYS_H

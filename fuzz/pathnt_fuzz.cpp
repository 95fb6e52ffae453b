// Arbitrary Windows paths and roots in any character set: joining, making
// canonical, climbing to the parent. A path that ToCanonical accepts is under
// its root, the canonical form joined back onto the root is under it again,
// and each step up shortens the path until it stops.
//
// Input: a byte choosing the character set, then root, zero byte, local,
// zero byte, canonical.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzzinput.h"
#include "i18n/charset.h"
#include "i18n/charstep.h"
#include "sys/pathnt.h"

namespace {

StrPtr Ptr(const std::string &s) {
    return StrPtr(s.c_str(), static_cast<int>(s.size()));
}

// Whether root, followed by a separator, has a character boundary at its
// end: a root ending in a lead byte would take the separator as its trail.
bool EndsACharacter(const std::string &root, int charset) {
    std::string text = root + "\\";
    std::unique_ptr<CharStep> step(NewStepperFor(text.c_str(), charset));
    const char *end = text.c_str() + root.size();
    while (step->Ptr() < end) step->Advance();
    return step->Ptr() == end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    int charset = data[0] % CharSetApi::CharSetCount;
    std::vector<std::string> f = fuzzinput::Fields(data + 1, size - 1, 3);
    const std::string &root = f[0], &local = f[1], &canonical = f[2];

    PathNT p;
    p.UseCharset(charset);
    p.SetFromLocal(Ptr(root), Ptr(local));
    StrBuf out;
    bool under = p.ToCanonical(Ptr(root), out);
    if (root != "null")
        fuzzinput::Check(under == p.IsUnder(Ptr(root)), "canonical iff under the root");
    if (under && root != "null" && EndsACharacter(root, charset)) {
        PathNT back;
        back.UseCharset(charset);
        back.SetFromCanonical(Ptr(root), out);
        fuzzinput::Check(back.IsUnder(Ptr(root)),
                         "a canonical path joined to its root is under it");
    }

    PathNT q;
    q.UseCharset(charset);
    q.SetFromCanonical(Ptr(root), Ptr(canonical));
    for (int steps = 0;; ++steps) {
        int before = q.Length();
        StrBuf last;
        if (!q.ToParent(&last)) break;
        fuzzinput::Check(q.Length() < before, "a step up shortens the path");
        fuzzinput::Check(steps <= static_cast<int>(size), "climbing ends");
    }
    return 0;
}

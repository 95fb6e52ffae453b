/*
 * Checks Windows path handling on plain text: joining names to a root, taking off the last
 * component, and turning a path under a root into a slash-separated name and back. Three tables
 * drive one parameterised test each; the single tests after them cover the round trip and
 * multi-byte characters. The paths are C++ literals, so a doubled backslash in the source is one
 * in the path.
 */
#include "sys/pathnt.h"

#include <gtest/gtest.h>

#include "i18n/charset.h"

namespace {

// The result is compared byte for byte, so the drive letter's case and the kind of slash count:
// c:\w with C:x must give C:\w\x, with the drive letter as the local name has it.
struct LocalCase {
    const char *root;
    const char *local;
    const char *result;
};

// PrintToString quotes and escapes the text, which keeps odd bytes readable; the default output
// would be pointer bytes that change from run to run.
void PrintTo(const LocalCase &c, std::ostream *os) {
    *os << ::testing::PrintToString(std::string(c.root)) << " "
        << ::testing::PrintToString(std::string(c.local));
}

class PathNTSetFromLocal : public ::testing::TestWithParam<LocalCase> {};

TEST_P(PathNTSetFromLocal, Joins) {
    const LocalCase &c = GetParam();
    PathNT p;
    p.SetFromLocal(c.root, c.local);
    EXPECT_STREQ(p.Text(), c.result) << "root " << c.root << " local " << c.local;
}

// In the row with .\..\..\f the dot is dropped, two steps up from C:\w\v reach the drive's root,
// and f gives C:\f. For a network path the share is the floor: two steps up from \\srv\share\d
// still leave \\srv\share. A forward slash inside the local name is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathNTSetFromLocal,
    ::testing::Values(LocalCase{"C:\\w", "..\\x", "C:\\x"},
                      LocalCase{"C:\\w", "\\x\\y", "C:\\x\\y"},
                      LocalCase{"C:\\w", "\\\\srv\\s\\f", "\\\\srv\\s\\f"},
                      LocalCase{"C:\\w", "f", "C:\\w\\f"}, LocalCase{"C:\\w\\", "f", "C:\\w\\f"},
                      LocalCase{"C:\\w\\v", ".\\..\\..\\f", "C:\\f"},
                      // Climbing stops at the drive.
                      LocalCase{"C:\\w", "..\\..\\..\\f", "C:\\f"},
                      LocalCase{"C:\\w", "..", "C:\\"}, LocalCase{"C:\\w", "D:\\x", "D:\\x"},
                      // A drive-relative name continues from root on root's
                      // drive and from the drive's root elsewhere.
                      LocalCase{"c:\\w", "C:x", "C:\\w\\x"}, LocalCase{"C:\\w", "D:x", "D:\\x"},
                      LocalCase{"\\\\srv\\share\\d", "..\\..\\x", "\\\\srv\\share\\x"},
                      LocalCase{"C:\\w", "a/b", "C:\\w\\a/b"}, LocalCase{"rel", "x", "rel\\x"}));

struct CanonicalCase {
    const char *path;
    const char *root;
    bool under;
    // Looked at only when under is true.
    const char *canonical;
};

void PrintTo(const CanonicalCase &c, std::ostream *os) {
    *os << ::testing::PrintToString(std::string(c.path)) << " "
        << ::testing::PrintToString(std::string(c.root));
}

class PathNTToCanonical : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(PathNTToCanonical, StripsTheRoot) {
    const CanonicalCase &c = GetParam();
    PathNT p;
    p.Set(c.path);
    StrBuf out;
    EXPECT_EQ(p.ToCanonical(c.root, out), c.under) << c.path << " under " << c.root;
    // With the root null the whole path comes out, drive included, and IsUnder is not asked. The
    // test goes through StrPtr because != on the bare pointers would compare addresses.
    if (StrPtr(c.root) != StrPtr("null")) {
        EXPECT_EQ(p.IsUnder(c.root), c.under) << c.path << " under " << c.root;
    }
    if (c.under) {
        EXPECT_STREQ(out.Text(), c.canonical);
    }
}

// C:\W\Sub\f lies under c:/w because ASCII case and the kind of slash do not matter in the match,
// yet the rest keeps its own case: /Sub/f. A match must end at a separator, so C:\Wx\f is not
// under C:\W. A path equal to its root gives a single slash.
INSTANTIATE_TEST_SUITE_P(Cases, PathNTToCanonical,
                         ::testing::Values(CanonicalCase{"C:\\W\\Sub\\f", "c:/w", true, "/Sub/f"},
                                           CanonicalCase{"C:\\W\\Sub\\f", "C:\\Wx", false, ""},
                                           CanonicalCase{"C:\\Wx\\f", "C:\\W", false, ""},
                                           CanonicalCase{"C:\\w\\f", "C:\\w\\", true, "/f"},
                                           CanonicalCase{"C:\\w", "C:\\w", true, "/"},
                                           CanonicalCase{"C:\\w", "C:\\w\\", true, "/"},
                                           CanonicalCase{"C:\\", "C:\\w", false, ""},
                                           CanonicalCase{"C:\\x\\y", "null", true, "/C:/x/y"},
                                           // Bytes from 0x80 compare exactly.
                                           CanonicalCase{"C:\\\xC0\\f", "C:\\\xE0", false, ""}));

struct ParentCase {
    const char *path;
    // What ToParent returns; when false, the path must stay as it was.
    bool removed;
    const char *parent;
    const char *component;
};

void PrintTo(const ParentCase &c, std::ostream *os) {
    *os << ::testing::PrintToString(std::string(c.path));
}

class PathNTToParent : public ::testing::TestWithParam<ParentCase> {};

TEST_P(PathNTToParent, RemovesTheLastComponent) {
    const ParentCase &c = GetParam();
    PathNT p;
    p.Set(c.path);
    // Filled beforehand, so that a ToParent that leaves the buffer untouched is noticed: rows that
    // remove nothing expect it empty.
    StrBuf component("junk");
    EXPECT_EQ(p.ToParent(&component), c.removed) << c.path;
    EXPECT_STREQ(p.Text(), c.parent) << c.path;
    EXPECT_STREQ(component.Text(), c.component) << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathNTToParent,
    ::testing::Values(ParentCase{"C:\\a\\b", true, "C:\\a", "b"},
                      ParentCase{"C:\\a\\b\\\\", true, "C:\\a", "b"},
                      ParentCase{"C:\\a", true, "C:\\", "a"}, ParentCase{"C:\\", false, "C:\\", ""},
                      ParentCase{"C:", false, "C:", ""}, ParentCase{"C:a", true, "C:", "a"},
                      ParentCase{"\\\\srv\\share\\d", true, "\\\\srv\\share", "d"},
                      ParentCase{"\\\\srv\\share", false, "\\\\srv\\share", ""},
                      ParentCase{"a/b", true, "a", "b"}, ParentCase{"a", true, "", "a"},
                      ParentCase{"", false, "", ""}));

// A root with or without a closing backslash must give exactly one separator; with null the name
// stands alone.
TEST(PathNT, SetFromCanonicalJoinsWithBackslashes) {
    PathNT p;
    p.SetFromCanonical("C:\\w", "Sub/f");
    EXPECT_STREQ(p.Text(), "C:\\w\\Sub\\f");
    p.SetFromCanonical("C:\\w\\", "Sub/f");
    EXPECT_STREQ(p.Text(), "C:\\w\\Sub\\f");
    p.SetFromCanonical("null", "a/b");
    EXPECT_STREQ(p.Text(), "a\\b");
    // What ToCanonical gives comes back as the same path.
    p.Set("C:\\W\\Sub\\f");
    StrBuf canonical;
    ASSERT_TRUE(p.ToCanonical("C:\\W", canonical));
    // This name starts with a slash, unlike Sub/f above, and must not lead to a doubled separator.
    p.SetFromCanonical("C:\\W", canonical);
    EXPECT_STREQ(p.Text(), "C:\\W\\Sub\\f");
}

// In Shift-JIS the second byte of 0x95 0x5C is a backslash, but only as part
// of the character.
TEST(PathNT, TrailBytesAreNotSeparators) {
    // The text ends in the byte 0x5C, so the charset alone decides whether that is half a
    // character or a separator.
    const char *dir = "C:\\d\\\x95\x5C";
    PathNT sjis;
    sjis.UseCharset(CharSetApi::ShiftJis);
    sjis.Set(dir);
    StrBuf component;
    ASSERT_TRUE(sjis.ToParent(&component));
    EXPECT_STREQ(sjis.Text(), "C:\\d");
    EXPECT_STREQ(component.Text(), "\x95\x5C");

    // Read as single bytes, the same text ends in a separator.
    PathNT bytes;
    bytes.UseCharset(CharSetApi::NoConversion);
    bytes.Set(dir);
    // Here 0x5C is dropped as a trailing separator, which leaves the lone byte 0x95 as the
    // component.
    ASSERT_TRUE(bytes.ToParent(&component));
    EXPECT_STREQ(component.Text(), "\x95");

    // The root's last byte looks like a backslash but is none, so a separator must still be added
    // before f.
    sjis.SetFromCanonical(dir, "f");
    EXPECT_STREQ(sjis.Text(), "C:\\d\\\x95\x5C\\f");

    // A trail byte that looks like a letter compares exactly.
    sjis.Set("C:\\\x83\x41\\f");
    // As single bytes 0x41 and 0x61 are A and a; folding them here would make two different
    // characters match. The drive letter still ignores case, as the next check shows.
    EXPECT_FALSE(sjis.IsUnder("C:\\\x83\x61"));
    EXPECT_TRUE(sjis.IsUnder("c:\\\x83\x41"));
}

}  // namespace

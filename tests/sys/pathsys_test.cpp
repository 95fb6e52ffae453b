/*
 * Checks the POSIX path class: joining a local name to a root, conversion to canonical form and
 * back, and removal of the last component. Unlike the Windows class, it compares names with their
 * case. Paths are handled as text and results compared as strings.
 */
#include "sys/pathsys.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(PathPosix, CreateGivesThePosixClass) {
    std::unique_ptr<PathSys> p(PathSys::Create());
    EXPECT_NE(dynamic_cast<PathPosix *>(p.get()), nullptr);
}

TEST(PathPosix, SetFromLocal) {
    struct {
        const char *root, *local, *result;
    } cases[] = {
        {"/w/v", "f", "/w/v/f"},        {"/w/v/", "f", "/w/v/f"}, {"/w/v", "../f", "/w/f"},
        {"/w/v", "./../../../f", "/f"}, {"/w/v", "/abs", "/abs"}, {"/w", "..", "/"},
        {"rel", "x/y", "rel/x/y"},
    };
    // With root /w/v and local ./../../../f, two of the ".." reach / and the third stays there,
    // which gives /f.
    for (auto &c : cases) {
        PathPosix p;
        p.SetFromLocal(c.root, c.local);
        EXPECT_STREQ(p.Text(), c.result) << c.root << " + " << c.local;
    }
}

TEST(PathPosix, ToCanonicalAndBack) {
    PathPosix p;
    p.Set("/w/Sub/f");
    StrBuf out;
    ASSERT_TRUE(p.ToCanonical("/w", out));
    EXPECT_STREQ(out.Text(), "/Sub/f");
    // Names compare exactly, and a root must end at a separator.
    EXPECT_FALSE(p.ToCanonical("/W", out));
    EXPECT_FALSE(p.ToCanonical("/w/Su", out));
    EXPECT_TRUE(p.ToCanonical("/w/", out));
    EXPECT_STREQ(out.Text(), "/Sub/f");

    PathPosix back;
    back.SetFromCanonical("/w", "/Sub/f");
    EXPECT_STREQ(back.Text(), "/w/Sub/f");
    back.SetFromCanonical("/w/", "Sub/f");
    EXPECT_STREQ(back.Text(), "/w/Sub/f");
}

// Extra slashes at the end go together with the last component. Once the path is /, ToParent
// returns false and leaves it alone.
TEST(PathPosix, ToParentKeepsTheRoot) {
    PathPosix p;
    p.Set("/a/b//");
    StrBuf last;
    ASSERT_TRUE(p.ToParent(&last));
    EXPECT_STREQ(p.Text(), "/a");
    EXPECT_STREQ(last.Text(), "b");
    ASSERT_TRUE(p.ToParent(&last));
    EXPECT_STREQ(p.Text(), "/");
    EXPECT_FALSE(p.ToParent(&last));
    EXPECT_STREQ(p.Text(), "/");
    p.Set("name");
    ASSERT_TRUE(p.ToParent(&last));
    EXPECT_STREQ(p.Text(), "");
}

}  // namespace

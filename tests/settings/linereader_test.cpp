// Reading a whole file at once: the size a caller expects may be right,
// unknown, too small (the file grew) or too large (it shrank), and a file
// over the limit is refused rather than cut short.
#include "settings/linereader.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "settings/hostsystem.h"
#include "support/error.h"
#include "tests/settings/testenv.h"
#include "tests/support/rendered.h"

namespace {

std::string Text(const StrBuf &text) {
    return std::string(text.Text(), static_cast<size_t>(text.Length()));
}

std::string Bytes(size_t n) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(i % 251);  // zero bytes too
    return bytes;
}

TEST(ReadToEnd, TakesTheWholeFileWhateverSizeWasExpected) {
    struct Case {
        size_t size;
        int64_t expected;  // -2: the true size
        int limit;
        bool fits;
    } cases[] = {
        {0, -2, 100, true},
        {1, -2, 100, true},
        {100000, -2, 1 << 20, true},
        {100000, -1, 1 << 20, true},
        {100000, 10, 1 << 20, true},
        {100000, 0, 1 << 20, true},
        {1000, 500000, 1 << 20, true},  // expected more than there is
        {1000, -2, 1000, true},
        {1001, -2, 1000, false},
        {100000, 10, 4000, false},
        {100000, -1, 99999, false},
        {100, 5000, 1000, false},  // said to be too large: not read at all
    };
    SettingsTestEnv env;
    for (const Case &c : cases) {
        std::string path = env.Path("whole");
        std::string content = Bytes(c.size);
        SettingsTestEnv::WriteFile(path, content);
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        StrBuf out("stale");
        int64_t expected = c.expected == -2 ? static_cast<int64_t>(c.size) : c.expected;
        errno = 0;
        bool read = hostsystem::ReadToEnd(fd, out, expected, c.limit);
        int error = errno;
        close(fd);
        std::string what = std::to_string(c.size) + " bytes, " + std::to_string(c.expected) +
                           " expected, limit " + std::to_string(c.limit);
        EXPECT_EQ(read, c.fits) << what;
        if (c.fits) {
            EXPECT_EQ(Text(out), content) << what;
            EXPECT_EQ(out.Text()[out.Length()], '\0') << what;
        } else {
            EXPECT_EQ(error, EFBIG) << what;
            EXPECT_EQ(out.Length(), 0) << what;
        }
    }
}

TEST(ReadToEnd, AReadErrorIsReported) {
    StrBuf out;
    errno = 0;
    EXPECT_FALSE(hostsystem::ReadToEnd(-1, out, -1, 100));
    EXPECT_EQ(errno, EBADF);
    SettingsTestEnv env;
    // A directory opens, but reading it fails.
    int fd = open(env.dir.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_FALSE(hostsystem::ReadToEnd(fd, out, -1, 100));
    EXPECT_EQ(errno, EISDIR);
    close(fd);
}

TEST(LineReader, ReadAllGivesTheBytesAsStoredOnce) {
    SettingsTestEnv env;
    std::string path = env.Path("lines.txt");
    SettingsTestEnv::WriteFile(path, "a=1\r\nb=2\rc\n");
    LineReader in;
    ErrorState e;
    ASSERT_TRUE(in.Open(path.c_str(), &e));
    StrBuf text;
    ASSERT_TRUE(in.ReadAll(text, 1000, &e));
    EXPECT_EQ(Text(text), "a=1\r\nb=2\rc\n");
    EXPECT_FALSE(in.ReadAll(text, 1000, &e)) << "the file was read to its end";
    EXPECT_FALSE(e.IsSerious());

    ASSERT_TRUE(in.Open(path.c_str(), &e));
    EXPECT_FALSE(in.ReadAll(text, 5, &e));
    EXPECT_TRUE(e.IsSerious());
    EXPECT_NE(Rendered(e).find("lines.txt"), std::string::npos) << Rendered(e);
}

}  // namespace

/*
 * Checks the digests of HexMd5 and of the piecewise Md5 class against fixed values and against the
 * md5sum program. Hex wraps the one-shot call for std::string input, SystemMd5 runs md5sum on a
 * temporary file with the same bytes, and RandomBytes supplies repeatable data. The comparisons
 * need a POSIX system with md5sum on the path and a writable /tmp.
 */
#include "support/md5.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <unistd.h>

namespace {

std::string Hex(const std::string &data) {
    StrBuf out;
    // The length goes in explicitly, so zero bytes inside data are hashed too.
    HexMd5(out, StrPtr(data.data(), static_cast<int>(data.size())));
    return out.Text();
}

// What md5sum says about the bytes, in the library's upper-case form.
std::string SystemMd5(const std::string &data) {
    // mkstemp replaces the six X characters in place, so this must be a writable array; afterwards
    // it holds the real path.
    char name[] = "/tmp/md5testXXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
    std::string command = std::string("md5sum ") + name;
    FILE *p = popen(command.c_str(), "r");
    char line[128] = {};
    EXPECT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    unlink(name);
    // md5sum prints the 32 hex digits first and the file name after them.
    std::string digest(line, 32);
    for (char &c : digest) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return digest;
}

std::string RandomBytes(size_t n, unsigned seed) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(gen());
    return s;
}

TEST(Md5, KnownDigests) {
    struct Case {
        const char *text;
        const char *digest;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const Case &c : cases) EXPECT_EQ(Hex(c.text), c.digest) << '"' << c.text << '"';
}

TEST(Md5, PiecesGiveTheDigestOfTheWhole) {
    Md5 split;
    split.Update(StrPtr("ab"));
    split.Update(StrPtr(""));
    split.Update(StrPtr("c"));
    StrBuf out;
    split.HexFinal(out);
    EXPECT_STREQ(out.Text(), "900150983CD24FB0D6963F7D28E17F72");

    // Uneven pieces across block boundaries.
    std::string data = RandomBytes(1000, 7);
    Md5 pieces;
    size_t at = 0;
    // 1 + 63 fills the first 64-byte block exactly, 64 is then one whole block, and 65 leaves a
    // byte over for the next piece to join.
    for (size_t step : {1, 63, 64, 65, 3, 128, 200}) {
        pieces.Update(data.data() + at, step);
        at += step;
    }
    // The steps add up to 524, so this last piece holds the other 476 bytes.
    pieces.Update(data.data() + at, data.size() - at);
    pieces.HexFinal(out);
    EXPECT_EQ(std::string(out.Text()), Hex(data));
}

TEST(Md5, HexMd5JoinsItsArguments) {
    StrBuf joined, whole;
    StrBuf middle("b");
    HexMd5(joined, "a", middle, StrPtr("c"));
    HexMd5(whole, "abc");
    EXPECT_STREQ(joined.Text(), whole.Text());
    // The result replaces what out held.
    HexMd5(joined, "");
    EXPECT_STREQ(joined.Text(), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(Md5, EmbeddedZeroBytesCount) {
    EXPECT_EQ(Hex(std::string("a\0b", 3)), SystemMd5(std::string("a\0b", 3)));
    EXPECT_NE(Hex(std::string("a\0b", 3)), Hex("a"));
}

TEST(Md5, MatchesMd5sumAroundPaddingBoundaries) {
    // Padding takes at least 9 bytes, a marker and an 8-byte length: 55 + 9 fills one block, while
    // 56 needs a second. The same edge returns at 119 and 120.
    for (size_t n : {55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129}) {
        std::string data = RandomBytes(n, static_cast<unsigned>(n));
        EXPECT_EQ(Hex(data), SystemMd5(data)) << n << " bytes";
    }
}

TEST(Md5, MatchesMd5sumOnLargeRandomData) {
    for (size_t n : {4096 + 17, 1 << 20, 3 * (1 << 20) + 5}) {
        std::string data = RandomBytes(n, static_cast<unsigned>(n));
        EXPECT_EQ(Hex(data), SystemMd5(data)) << n << " bytes";
    }
}

}  // namespace

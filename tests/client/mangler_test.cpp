// The block scrambler of masked exchanges against the openssl command line:
// the same key and block give the same bytes, so a server using OpenSSL's
// AES-128 unmasks what the client sends.
#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include <gtest/gtest.h>

#include "client/clientauth.h"
#include "support/error.h"
#include "tests/support/rendered.h"
#include "tests/sys/tempdir.h"

namespace {

// Compares the mangler's AES output with that of the openssl program, and checks its XOR and its
// refusal of malformed parameters. The mangler gives its results as hex text while openssl works
// on raw bytes in files, so the helpers convert between the two and the tests compare upper-case
// hex strings. The first two tests run openssl through the shell and need it on the path; the
// other two compare with fixed strings.
std::string Hex(const std::string &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// AES-128-ECB of bytes (a multiple of 16) with key (16 bytes) by openssl.
std::string OpensslEncrypt(const std::string &bytes, const std::string &key, bool decrypt = false) {
    TempDir dir;
    std::string in = dir / "in", out = dir / "out";
    FILE *f = fopen(in.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    // The -K option takes the key in hex, hence Hex(key). With -nopad the output is as long as the
    // input; otherwise openssl would append a whole padding block to input that already fills its
    // blocks.
    std::string cmd = std::string("openssl enc -aes-128-ecb -nopad ") + (decrypt ? "-d " : "") +
                      "-K " + Hex(key) + " -in " + in + " -out " + out;
    // The value from system is a wait status, so the exit code has to be taken out with the
    // macros. A failure is recorded without stopping the test, and a missing output file then
    // gives an empty result.
    int status = system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
    std::string result;
    f = fopen(out.c_str(), "rb");
    if (!f) return result;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) result.append(buf, n);
    fclose(f);
    return result;
}

// Goes by the stored length, not by a terminating zero.
std::string Text(const StrBuf &b) {
    return std::string(b.Text(), static_cast<size_t>(b.Length()));
}

TEST(Mangler, ScrambleTextMatchesOpenssl) {
    const std::string key = "0123456789ABCDEF0123456789ABCDEF";  // a digest as key text
    const std::string texts[] = {
        "a",
        "exactly16bytes!!",
        "seventeen bytes!!",
        std::string("with\0zero", 9),
        std::string(100, 'p'),
    };
    for (const std::string &text : texts) {
        std::string padded = text;
        // Rounds up to whole 16-byte blocks filled with zero bytes, as the scrambler is expected
        // to do: 1 byte becomes 16, 16 stay 16, 17 become 32 and 100 become 112.
        padded.resize((text.size() + 15) / 16 * 16, '\0');
        StrBuf out;
        ErrorState e;
        // The explicit length carries the text with the embedded zero through whole; as a C string
        // it would end after "with".
        Mangler::ScrambleText(StrPtr(text.data(), static_cast<int>(text.size())),
                              StrPtr(key.c_str()), out, &e);
        EXPECT_FALSE(e.IsSerious()) << Rendered(e);
        // Only the first 16 bytes of the key text are the key.
        EXPECT_EQ(Text(out), Hex(OpensslEncrypt(padded, key.substr(0, 16)))) << text;
    }
    // Starting from old content shows that empty text clears the output, rather than leaving it
    // alone or producing a block of padding.
    StrBuf out("stale");
    ErrorState e;
    Mangler::ScrambleText(StrPtr(""), StrPtr(key.c_str()), out, &e);
    EXPECT_FALSE(e.IsSerious());
    EXPECT_TRUE(out.IsEmpty());
}

TEST(Mangler, HexBlocksBothWays) {
    const std::string key = "FEDCBA9876543210";
    const std::string block = "00112233445566778899AABBCCDDEEFF";
    std::string raw;
    for (size_t i = 0; i < block.size(); i += 2)
        raw += static_cast<char>(std::stoi(block.substr(i, 2), nullptr, 16));
    StrBuf scrambled, back;
    ErrorState e;
    Mangler::ScrambleHexBlock(StrPtr(block.c_str()), StrPtr(key.c_str()), scrambled, &e);
    EXPECT_EQ(Text(scrambled), Hex(OpensslEncrypt(raw, key)));
    Mangler::UnscrambleHexBlock(scrambled, StrPtr(key.c_str()), back, &e);
    EXPECT_EQ(Text(back), block);
    // Lower-case input digits are accepted; output is upper case.
    StrBuf lower;
    Mangler::ScrambleHexBlock(StrPtr("00112233445566778899aabbccddeeff"), StrPtr(key.c_str()),
                              lower, &e);
    EXPECT_EQ(Text(lower), Text(scrambled));
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    // What the server does with openssl decrypts what the client made.
    std::string scrambledRaw;
    // 32 hex digits make 16 raw bytes, the one block that openssl then decrypts.
    for (int i = 0; i < 32; i += 2)
        scrambledRaw += static_cast<char>(std::stoi(Text(scrambled).substr(i, 2), nullptr, 16));
    EXPECT_EQ(Hex(OpensslEncrypt(scrambledRaw, key, true)), block);
}

TEST(Mangler, XorOfTwoDigests) {
    StrBuf out;
    ErrorState e;
    // Mixing cases shows that lower-case digits are read too: 0F xor ff gives F0 in the first
    // half, 0F xor 00 gives 0F in the second.
    Mangler::XorHex(StrPtr("0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F"),
                    StrPtr("ffffffffffffffff0000000000000000"), out, &e);
    EXPECT_FALSE(e.IsSerious());
    EXPECT_EQ(Text(out), "F0F0F0F0F0F0F0F00F0F0F0F0F0F0F0F");
}

TEST(Mangler, BadParameters) {
    const char *good = "00112233445566778899AABBCCDDEEFF";
    struct Case {
        const char *name;
        int op;  // 0 ScrambleHexBlock, 1 XorHex (a), 2 XorHex (b), 3 ScrambleText key
        const char *value;
    } cases[] = {
        {"short block", 0, "0011"},
        {"long block", 0, "00112233445566778899AABBCCDDEEFF00"},
        {"not hex", 0, "0011223344556677889XAABBCCDDEEFF"},
        {"empty", 0, ""},
        {"xor a", 1, "abc"},
        {"xor b", 2, "00112233445566778899AABBCCDDEEF"},
        {"short key", 3, "0123456789"},
    };
    // Each case spoils one argument and keeps the other valid, so the error can only come from the
    // value in the table. "not hex" has the right 32 characters with one bad digit, while "xor b"
    // is one digit short at 31.
    for (const Case &c : cases) {
        StrBuf out("untouched");
        ErrorState e;
        switch (c.op) {
            case 0:
                Mangler::ScrambleHexBlock(StrPtr(c.value), StrPtr(good), out, &e);
                break;
            case 1:
                Mangler::XorHex(StrPtr(c.value), StrPtr(good), out, &e);
                break;
            case 2:
                Mangler::XorHex(StrPtr(good), StrPtr(c.value), out, &e);
                break;
            case 3:
                Mangler::ScrambleText(StrPtr("text"), StrPtr(c.value), out, &e);
                break;
        }
        EXPECT_TRUE(e.IsFatal()) << c.name;
        EXPECT_EQ(Rendered(e), "Bad parameters passed to mangler!") << c.name;
        // A refused hex block or XOR must leave the output as it was; for a short key only the
        // error is checked.
        if (c.op != 3) {
            EXPECT_EQ(Text(out), "untouched") << c.name;
        }
    }
}

}  // namespace

/*
 * Checks the string support code through its public calls: a growable byte buffer, non-owning
 * views, number text, case-dependent comparison, hex, in-place edits, replacement and timestamps.
 * Buffer tests watch the block address and capacity as well as the bytes, so an unexpected
 * reallocation fails even when the text is right. Table-driven tests pair a row struct with a
 * PrintTo overload, a fixture and a list of values. Two pieces of process-wide state are touched,
 * the case mode and the TZ variable, and the fixtures that change them put them back in TearDown.
 */
#include "support/strbuf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Restores the process-wide case mode after each test that changes it.
class CaseModeTest : public ::testing::Test {
protected:
    // Runs even when an assertion in the test failed, so a changed mode does not leak into later
    // tests. Several plain TESTs, such as HasSuffixIsExact, take the insensitive mode for granted.
    void TearDown() override { CaseMode::Set(CaseInsensitive); }
};

// Copies by length, not up to a terminator, so zero bytes inside the text take part in the
// comparisons.
std::string Str(const StrPtr &p) {
    return std::string(p.Text(), p.Length());
}

// Reduces a comparison result to -1, 0 or 1. The tests rely only on the sign, so the magnitude
// stays free to change.
int Sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

TEST(StrBuf, NewBufferIsEmptyAndOwnsNothing) {
    StrBuf b;
    EXPECT_EQ(b.Length(), 0);
    EXPECT_EQ(b.Capacity(), 0u);
    // EXPECT_EQ on character pointers compares addresses: the buffer must point at the shared
    // EmptyText itself, not merely at some empty string. EXPECT_STREQ below compares the contents.
    EXPECT_EQ(b.Text(), EmptyText);
    EXPECT_STREQ(b.Text(), "");
    // Emptying an unallocated buffer must not allocate (nor write EmptyText).
    b.MakeEmpty();
    b.SetLength(0);
    EXPECT_EQ(b.Text(), EmptyText);
    // Sealing needs a terminator of its own: the first, exact allocation.
    b.Seal();
    EXPECT_NE(b.Text(), EmptyText);
    // No bytes plus a terminator need 1, and a small first allocation adds one more, giving 2.
    EXPECT_EQ(b.Capacity(), 2u);
}

// One row of the growth table. The capacities are exact expectations, so changing the growth
// formula means recomputing the rows.
struct Growth {
    int first;           // bytes appended to a new buffer
    unsigned firstCap;   // its capacity afterwards
    int second;          // bytes appended next (0: none)
    unsigned secondCap;  // capacity after the second append
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type. Without it a failing row would be shown as raw bytes.
void PrintTo(const Growth &g, std::ostream *os) {
    *os << g.first << " then " << g.second << " bytes";
}

class StrBufGrowth : public ::testing::TestWithParam<Growth> {};

// The need is the length plus one terminator byte. A first allocation takes exactly that, plus one
// if the need is below 4096. A later one takes (3 * (need + 30)) / 2 in integer arithmetic: 5000
// bytes then 1 need 5002, and 3 * 5032 / 2 is 7548.
TEST_P(StrBufGrowth, FirstAllocationExactThenHalfAgainPlus45) {
    const Growth &g = GetParam();
    std::string first(g.first, 'x'), second(g.second, 'y');
    StrBuf b;
    b.Add(first.data(), g.first);
    EXPECT_EQ(b.Capacity(), g.firstCap);
    // Rows without a second append hold 0 in secondCap, which would not match the capacity the
    // first append left.
    if (g.second) {
        b.Add(second.data(), g.second);
        EXPECT_EQ(b.Capacity(), g.secondCap);
    }
    EXPECT_EQ(Str(b), first + second);
    EXPECT_EQ(b.Text()[b.Length()], 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StrBufGrowth,
                         ::testing::Values(Growth{10, 12, 0, 0},      // need 11, small: +1
                                           Growth{5000, 5001, 0, 0},  // need 5001, large: exact
                                           Growth{4094, 4096, 0, 0},  // need 4095 < 4096: +1
                                           Growth{4095, 4096, 0, 0},  // need 4096: exact
                                           Growth{10, 12, 1, 12},     // need 12 fits: no growth
                                           Growth{10, 12, 20, 91},    // (3 * (31 + 30)) / 2
                                           Growth{5000, 5001, 1, 7548},
                                           Growth{0, 2, 3,
                                                  51}));  // an empty Add allocates its terminator

// The first text needs 17 bytes and the second 6, so the second must fit in the kept block. Equal
// address and capacity show that MakeEmpty released nothing.
TEST(StrBuf, MakeEmptyThenAddReusesBlock) {
    StrBuf b;
    b.Add("some longer text");
    const char *block = b.Text();
    unsigned cap = b.Capacity();
    b.MakeEmpty();
    EXPECT_EQ(b.Length(), 0);
    EXPECT_STREQ(b.Text(), "");
    b.Add("short");
    EXPECT_EQ(b.Text(), block);
    EXPECT_EQ(b.Capacity(), cap);
    EXPECT_STREQ(b.Text(), "short");
}

TEST(StrBuf, AssignFromOwnDataTakesLengthOnly) {
    StrBuf b;
    b.Add("hello world");
    const char *block = b.Text();
    // Cuts the text at the space, so that strlen on the buffer's own data yields 5 while the
    // recorded length is still 11.
    b.Text()[5] = 0;
    b.Assign(b.Text());  // a C string at our own data: strlen
    EXPECT_EQ(b.Length(), 5);
    EXPECT_EQ(b.Text(), block);
    // A view that starts at the buffer's own first byte needs no copying, only the shorter length
    // and a new terminator at index 3.
    b.Assign(StrPtr(b.Text(), 3));
    EXPECT_EQ(Str(b), "hel");
    EXPECT_EQ(b.Text()[3], 0);
}

TEST(StrBuf, AssignAndAddFromOwnBytesSurviveGrowth) {
    StrBuf b;
    b.Add("0123456789");
    // A tail of ourselves moves down instead of being read after it is gone.
    b.Assign(StrPtr(b.Text() + 4, 6));
    // Bytes 4 to 9 moved to 0 to 5. Source and target overlap at 4 and 5, so the copy has to
    // tolerate overlap.
    EXPECT_EQ(Str(b), "456789");
    // Appending our own bytes forces a growth that releases the old block.
    for (int i = 0; i < 6; ++i) b.Add(b);
    // Six doublings of 6 bytes give 6 * 64 = 384, so the last repetition starts at 378. The first
    // doubling already outgrows the block: 12 bytes need 13, while the ten digits got a capacity
    // of 12.
    EXPECT_EQ(b.Length(), 6 * 64);
    EXPECT_EQ(Str(b).substr(0, 12), "456789456789");
    EXPECT_EQ(Str(b).substr(378), "456789");
}

TEST(StrBuf, AddCharCountsZeroBytes) {
    StrBuf b;
    b.Add("a");
    b.AddChar(0);
    b.Add("b");
    b.AddChar(0);
    EXPECT_EQ(b.Length(), 4);
    // Both sides carry an explicit length of 4, because a C string comparison would end at the
    // first zero byte and miss the rest.
    EXPECT_EQ(std::string(b.Text(), 4), std::string("a\0b\0", 4));
    EXPECT_EQ(b.Text()[4], 0);
}

TEST(StrBuf, ClaimKeepsContentAndSealTerminates) {
    StrBuf b;
    b.Add("abc");
    // Claim counts the new bytes at once, before they are written, and returns where they start.
    // The caller fills them, then calls Seal before using the text as a C string.
    char *p = b.Claim(100);
    EXPECT_EQ(b.Length(), 103);
    EXPECT_EQ(std::string(b.Text(), 3), "abc");
    memset(p, 'z', 100);
    b.Seal();
    EXPECT_EQ(b.Length(), 103);
    EXPECT_EQ(strlen(b.Text()), 103u);
    // Shortening with SetLength places the terminator itself; no second Seal is needed.
    b.SetLength(2);
    EXPECT_STREQ(b.Text(), "ab");
}

// An append whose result would pass MaxLength is refused before anything is
// read, allocated or counted: the length never wraps, and the buffer keeps
// its bytes, its block and its terminator.
TEST(StrBuf, AppendsPastTheLargestLengthAreRefused) {
    const char source[] = "refused appends never read this";
    // The lambdas in the table capture nothing, so they convert to this plain function pointer and
    // the different calls share one loop.
    struct Case {
        const char *what;
        bool (*append)(StrBuf &b, const char *bytes);
    };
    // The buffer already holds 3 bytes, so MaxLength - 2 more would make MaxLength + 1, the
    // smallest refused length. INT32_MAX more would overflow a signed sum, so the check cannot
    // simply add first and compare later.
    const Case cases[] = {
        {"Add up to one past the most",
         [](StrBuf &b, const char *bytes) { return b.Add(bytes, StrBuf::MaxLength - 2); }},
        {"Add of the largest int",
         [](StrBuf &b, const char *bytes) { return b.Add(bytes, INT32_MAX); }},
        {"Claim up to one past the most",
         [](StrBuf &b, const char *) { return b.Claim(StrBuf::MaxLength - 2) != nullptr; }},
        {"Claim of the largest int",
         [](StrBuf &b, const char *) { return b.Claim(INT32_MAX) != nullptr; }},
        {"reserving more than the most",
         [](StrBuf &b, const char *) { return b.TryReserve(StrBuf::MaxLength + 2u); }},
    };
    for (const Case &c : cases) {
        StrBuf b("abc");
        const char *block = b.Text();
        unsigned cap = b.Capacity();
        EXPECT_FALSE(c.append(b, source)) << c.what;
        EXPECT_EQ(b.Length(), 3) << c.what;
        EXPECT_EQ(b.Text(), block) << c.what;
        EXPECT_EQ(b.Capacity(), cap) << c.what;
        EXPECT_STREQ(b.Text(), "abc") << c.what;
        // Still usable afterwards.
        EXPECT_TRUE(b.Add("d"));
        EXPECT_STREQ(b.Text(), "abcd") << c.what;
    }
}

TEST(StrBuf, CopyAndMoveKeepOwnershipApart) {
    StrBuf a("secret value");
    StrBuf copy(a);
    EXPECT_NE(copy.Text(), a.Text());
    EXPECT_EQ(Str(copy), "secret value");
    StrBuf moved(std::move(a));
    EXPECT_EQ(Str(moved), "secret value");
    // A moved-from buffer is back in the unallocated state, pointing at EmptyText, and the next
    // Add allocates afresh.
    EXPECT_EQ(a.Text(), EmptyText);  // NOLINT: moved-from is empty and usable
    a.Add("again");
    EXPECT_STREQ(a.Text(), "again");
    copy = moved;
    // Assigning through a reference keeps the compiler from warning about a plain self-assignment
    // while still exercising it.
    StrBuf &alias = copy;
    copy = alias;  // self-assignment leaves it alone
    EXPECT_EQ(Str(copy), "secret value");
    copy = std::move(moved);
    EXPECT_EQ(Str(copy), "secret value");
    StrBuf empty;
    copy = empty;
    EXPECT_EQ(copy.Length(), 0);
}

TEST(StrBuf, WipeZeroesTheWholeBlock) {
    StrBuf b;
    b.Add("password1234");
    unsigned cap = b.Capacity();
    const char *block = b.Text();
    b.Wipe();
    EXPECT_EQ(b.Length(), 0);
    EXPECT_EQ(b.Text(), block);  // still owned: readable
    // Runs over the capacity rather than the old length, so the terminator and the spare byte
    // behind it must be zero too. Reading the block here is valid only because Wipe keeps it
    // allocated.
    for (unsigned i = 0; i < cap; ++i) EXPECT_EQ(block[i], 0) << i;
    StrBuf never;
    never.Wipe();  // nothing allocated: EmptyText must stay untouched
    EXPECT_EQ(never.Text(), EmptyText);
}

TEST(StrBuf, ShiftAppendsTextAndNumbers) {
    StrBuf b;
    // Each operand type picks its own overload. The space has to be appended as a character, not
    // as the number 32, and the signed and unsigned zero and negative forms as decimal text.
    b << "n=" << 42 << ' ' << int64_t{-7} << StrPtr("!") << 0u;
    EXPECT_STREQ(b.Text(), "n=42 -7!0");
}

struct NumCase {
    int64_t value;
    const char *text;
};

void PrintTo(const NumCase &c, std::ostream *os) {
    *os << c.value;
}

class NumTextCases : public ::testing::TestWithParam<NumCase> {};

TEST_P(NumTextCases, Decimal) {
    NumText n(GetParam().value);
    EXPECT_EQ(Str(n), GetParam().text);
    EXPECT_EQ(n.Text()[n.Length()], 0);
}

// INT64_MIN is the hard row: its magnitude is one more than INT64_MAX, so negating it in the same
// type would overflow.
INSTANTIATE_TEST_SUITE_P(Values, NumTextCases,
                         ::testing::Values(NumCase{-42, "-42"}, NumCase{0, "0"}, NumCase{7, "7"},
                                           NumCase{INT64_MAX, "9223372036854775807"},
                                           NumCase{INT64_MIN, "-9223372036854775808"}));

// Returns a local by value, so a text pointer still aimed at that local would dangle in the
// caller.
NumText Make(int64_t v) {
    NumText n(v);
    return n;
}

// The digits live inside the object. If a copy kept the source's text pointer, copy.Set(9) would
// change what other shows; the last two checks confirm that other's text lies within its own
// storage.
TEST(NumText, CopyPointsIntoItsOwnBuffer) {
    NumText copy = Make(123456);
    NumText other(1);
    other = copy;
    copy.Set(9);
    EXPECT_EQ(Str(other), "123456");
    EXPECT_EQ(Str(copy), "9");
    EXPECT_GE(other.Text(), reinterpret_cast<const char *>(&other));
    EXPECT_LT(other.Text(), reinterpret_cast<const char *>(&other + 1));
}

struct ParseCase {
    const char *text;
    int64_t value;
    bool decimal;
};

void PrintTo(const ParseCase &c, std::ostream *os) {
    *os << ::testing::PrintToString(std::string(c.text));
}

class ParseCases : public ::testing::TestWithParam<ParseCase> {};

// The two functions differ in strictness. ParseInt64 takes the longest numeric start and yields 0
// if there is none, while IsDecimal demands that the text ends with the digits: "12 " parses as 12
// but is not decimal. Leading white space and one sign are accepted by both.
TEST_P(ParseCases, ParseInt64AndIsDecimal) {
    EXPECT_EQ(ParseInt64(GetParam().text), GetParam().value) << GetParam().text;
    EXPECT_EQ(IsDecimal(GetParam().text), GetParam().decimal) << GetParam().text;
}

// The last literal is split because a hex escape takes every hex digit that follows, so "\xa05"
// would be read as a single character.
INSTANTIATE_TEST_SUITE_P(Texts, ParseCases,
                         ::testing::Values(ParseCase{"  -17abc", -17, false},
                                           ParseCase{"abc", 0, false}, ParseCase{"+12", 12, true},
                                           ParseCase{"12 ", 12, false}, ParseCase{"-", 0, false},
                                           ParseCase{"", 0, false}, ParseCase{" \t\n42", 42, true},
                                           ParseCase{"--1", 0, false},
                                           ParseCase{"9223372036854775807", INT64_MAX, true},
                                           ParseCase{"\xa0"
                                                     "5",
                                                     0, false}));  // high bytes are never space

// Letter case counts here even though the process-wide mode is insensitive. A text shorter than
// the suffix has to be rejected before comparing, or the comparison would start ahead of the text.
// Lengths are explicit, so a zero byte can be part of the suffix.
TEST(StrPtr, HasSuffixIsExact) {
    StrPtr name("file.TXT");
    EXPECT_TRUE(HasSuffix(name, ".TXT", 4));
    EXPECT_FALSE(HasSuffix(name, ".txt", 4));
    EXPECT_TRUE(HasSuffix(name, "", 0));
    EXPECT_FALSE(HasSuffix(StrPtr("TXT"), ".TXT", 4));
    EXPECT_TRUE(HasSuffix(StrPtr("a\0b", 3), "\0b", 2));
}

TEST(StrPtr, NullAndEqualities) {
    // A null pointer becomes an empty view whose Text() can still be read.
    StrPtr none(static_cast<const char *>(nullptr));
    EXPECT_EQ(none.Length(), 0);
    EXPECT_STREQ(none.Text(), "");
    EXPECT_TRUE(StrPtr("ab") == StrPtr("abc", 2));
    EXPECT_TRUE(StrPtr("ab") != StrPtr("AB"));
    // Equality covers the length as well: the view of 3 bytes includes a zero byte and so differs
    // from "ab".
    EXPECT_TRUE(StrPtr("ab") != StrPtr("ab\0", 3));
}

struct CompareCase {
    int mode;
    const char *a;
    const char *b;
    int sign;
};

void PrintTo(const CompareCase &c, std::ostream *os) {
    *os << "mode " << c.mode << " " << ::testing::PrintToString(std::string(c.a)) << " "
        << ::testing::PrintToString(std::string(c.b));
}

// The parameter comes in through WithParamInterface, since TestWithParam would bring a second
// ::testing::Test base beside the one in CaseModeTest.
class CompareCases : public CaseModeTest, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(CompareCases, SignOfCompareText) {
    const CompareCase &c = GetParam();
    CaseMode::Set(static_cast<CaseModeValue>(c.mode));
    EXPECT_EQ(Sign(CompareText(c.a, c.b)), c.sign) << c.mode << " " << c.a << " " << c.b;
    // Swapping the operands must flip the sign, which catches a comparison that treats its two
    // sides differently.
    EXPECT_EQ(Sign(CompareText(c.b, c.a)), -c.sign) << "reversed";
    StrBuf a(c.a);
    EXPECT_EQ(Sign(CompareText(a, c.b)), c.sign) << "StrBuf form";
    EXPECT_EQ(Sign(CompareText(a, StrPtr(c.b))), c.sign) << "StrPtr form";
}

// Hybrid mode compares folded text first and uses the exact bytes only to break a tie: "ABC" and
// "abc" fold alike, then 'A' (0x41) sorts before 'a' (0x61). Folding goes to lower case, as the
// '_' rows show: 0x5f is above 'A' but below 'a'.
INSTANTIATE_TEST_SUITE_P(
    Modes, CompareCases,
    ::testing::Values(
        CompareCase{CaseInsensitive, "ABC", "abc", 0},
        CompareCase{CaseInsensitive, "abd", "ABC", 1}, CompareCase{CaseInsensitive, "B", "a", 1},
        CompareCase{CaseInsensitive, "ab", "ABC", -1}, CompareCase{CaseInsensitive, "", "", 0},
        CompareCase{CaseHybrid, "ABC", "abc", -1}, CompareCase{CaseHybrid, "abd", "ABC", 1},
        CompareCase{CaseHybrid, "aBd", "Abc", 1},  // folded order first
        CompareCase{CaseHybrid, "abc", "abc", 0}, CompareCase{CaseSensitive, "B", "a", -1},
        CompareCase{CaseSensitive, "abc", "ABC", 1}, CompareCase{CaseSensitive, "ab", "abc", -1},
        // Folding is ASCII only; bytes above 0x7f compare unsigned.
        CompareCase{CaseInsensitive, "\xc0", "\xe0", -1},
        CompareCase{CaseHybrid, "\xc0", "\xe0", -1}, CompareCase{CaseSensitive, "\xc0", "\xe0", -1},
        CompareCase{CaseInsensitive, "\xff", "a", 1},
        // '_' (0x5f) lies between the cases: folding moves it.
        CompareCase{CaseSensitive, "_", "A", 1}, CompareCase{CaseInsensitive, "_", "A", -1}));

TEST_F(CaseModeTest, DefaultIsInsensitive) {
    EXPECT_EQ(CaseMode::Get(), CaseInsensitive);
}

// The view covers 3 bytes of a longer literal, so a comparison that looked for a terminator would
// read "abcdef" and fail. CompareFolded ignores the mode and still finds equality when case
// counts.
TEST_F(CaseModeTest, BoundedFormsStopAtLength) {
    StrPtr view("abcdef", 3);
    EXPECT_EQ(CompareText(view, "ABC"), 0);
    EXPECT_LT(CompareText(view, "abcd"), 0);
    EXPECT_EQ(CompareText(view, StrPtr("abcxyz", 3)), 0);
    CaseMode::Set(CaseSensitive);
    EXPECT_EQ(CompareFolded(view, StrPtr("ABC")), 0);
}

TEST_F(CaseModeTest, FoldedAndCharComparisonsPerMode) {
    for (int mode : {CaseSensitive, CaseInsensitive, CaseHybrid}) {
        CaseMode::Set(static_cast<CaseModeValue>(mode));
        EXPECT_EQ(CompareFolded("ABC", "abc"), 0) << mode;
        EXPECT_GT(CompareFolded("abd", "ABC"), 0) << mode;
        // The two character tests part ways in hybrid mode: CompareChar reports 'A' and 'a' as
        // equal, while SameChar does not.
        EXPECT_EQ(CompareChar('A', 'a') == 0, mode != CaseSensitive) << mode;
        EXPECT_EQ(SameChar('A', 'a'), mode == CaseInsensitive) << mode;
        EXPECT_TRUE(SameChar('x', 'x')) << mode;
        EXPECT_FALSE(SameChar('\xc0', '\xe0')) << mode;
        EXPECT_NE(CompareChar('\xc0', '\xe0'), 0) << mode;
        EXPECT_GT(CompareChar('\xc0', 'a'), 0) << mode;  // unsigned bytes
    }
}

TEST(Hex, EncodeBothCasesAndDecode) {
    const unsigned char bytes[] = {0x00, 0x1f, 0xa0, 0xff, 0x5c};
    StrBuf upper, lower;
    upper.Add("x=");
    // Encoding appends two digits per byte and keeps the "x=" already there.
    HexEncodeUpper(bytes, 5, upper);
    HexEncodeLower(bytes, 5, lower);
    EXPECT_STREQ(upper.Text(), "x=001FA0FF5C");
    EXPECT_STREQ(lower.Text(), "001fa0ff5c");
    unsigned char back[5];
    // The count is in decoded bytes, so 5 consumes ten digits; upper and lower case may be mixed.
    HexDecode("001fA0Ff5c", back, 5);
    EXPECT_EQ(memcmp(back, bytes, 5), 0);
    StrBuf none;
    HexEncodeLower(bytes, 0, none);
    EXPECT_STREQ(none.Text(), "");
}

// The text is a std::string because one row holds a zero byte in the middle.
struct Hex32Case {
    std::string text;
    bool hex;
};

void PrintTo(const Hex32Case &c, std::ostream *os) {
    *os << ::testing::PrintToString(c.text);
}

class Hex32Cases : public ::testing::TestWithParam<Hex32Case> {};

TEST_P(Hex32Cases, IsHex32) {
    StrBuf b;
    b.Add(GetParam().text.data(), static_cast<int>(GetParam().text.size()));
    EXPECT_EQ(IsHex32(b), GetParam().hex) << GetParam().text;
}

// Exactly 32 hex digits of either case pass. The last row has 16 + 1 + 15 = 32 bytes, so only the
// embedded zero can make it fail, not its length.
INSTANTIATE_TEST_SUITE_P(Texts, Hex32Cases,
                         ::testing::Values(Hex32Case{"0123456789abcdefABCDEF0123456789", true},
                                           Hex32Case{std::string(31, 'a'), false},
                                           Hex32Case{std::string(33, 'a'), false},
                                           Hex32Case{std::string(31, 'a') + "g", false},
                                           Hex32Case{std::string(31, 'a') + " ", false},
                                           Hex32Case{std::string(16, 'F') + std::string(1, '\0') +
                                                         std::string(15, 'F'),
                                                     false}));

struct EditCase {
    void (*edit)(StrBuf &);
    std::string in;
    std::string out;
};

void PrintTo(const EditCase &c, std::ostream *os) {
    // Names the edit by comparing function pointers. Lambdas match none of them and are labelled
    // ReplaceChar, so a row with a different lambda would get a misleading label.
    const char *edit = c.edit == StripSpaces           ? "StripSpaces"
                       : c.edit == StripTrailingSpaces ? "StripTrailingSpaces"
                       : c.edit == StripLineEnd        ? "StripLineEnd"
                       : c.edit == FoldLower           ? "FoldLower"
                                                       : "ReplaceChar";
    *os << edit << " " << ::testing::PrintToString(c.in);
}

class EditCases : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditCases, InPlace) {
    StrBuf b;
    b.Add(GetParam().in.data(), static_cast<int>(GetParam().in.size()));
    GetParam().edit(b);
    EXPECT_EQ(Str(b), GetParam().out);
    EXPECT_EQ(b.Text()[b.Length()], 0);
}

// Only the space character is stripped; a tab stops the stripping, so "\ta \t" is unchanged.
// StripLineEnd drops one '\n' and then one '\r' before it, which takes "\r\n" whole but leaves
// "x\n" from "x\n\r".
INSTANTIATE_TEST_SUITE_P(
    Edits, EditCases,
    ::testing::Values(EditCase{StripSpaces, "  a b  ", "a b"},
                      EditCase{StripSpaces, "\ta \t", "\ta \t"}, EditCase{StripSpaces, "    ", ""},
                      EditCase{StripSpaces, "", ""}, EditCase{StripTrailingSpaces, "  a  ", "  a"},
                      EditCase{StripTrailingSpaces, "a\t", "a\t"},
                      EditCase{StripLineEnd, "x\r\n", "x"}, EditCase{StripLineEnd, "x\n\r", "x\n"},
                      EditCase{StripLineEnd, "x\n\n", "x\n"}, EditCase{StripLineEnd, "\r", ""},
                      EditCase{StripLineEnd, "", ""},
                      EditCase{FoldLower, "MiXeD \xc0Z", "mixed \xc0z"},
                      EditCase{[](StrBuf &b) { ReplaceChar(b, '/', '\\'); }, "a/b/c", "a\\b\\c"},
                      // Stops at the first zero byte.
                      EditCase{[](StrBuf &b) { ReplaceChar(b, 'a', 'b'); }, std::string("aa\0a", 4),
                               std::string("bb\0a", 4)}));

struct ReplaceCase {
    const char *source;
    const char *pattern;
    const char *replacement;
    const char *result;
};

void PrintTo(const ReplaceCase &c, std::ostream *os) {
    *os << ::testing::PrintToString(std::string(c.source)) << " "
        << ::testing::PrintToString(std::string(c.pattern)) << " "
        << ::testing::PrintToString(std::string(c.replacement));
}

class ReplaceAllCases : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAllCases, IntoFreshAndIntoSelf) {
    const ReplaceCase &c = GetParam();
    // Starts with old text to show that the result replaces the contents instead of being
    // appended.
    StrBuf out("stale");
    ReplaceAll(out, c.source, c.pattern, c.replacement);
    EXPECT_STREQ(out.Text(), c.result);
    // The same buffer as source and result.
    StrBuf self(c.source);
    // The source is a view of the buffer being written. With "aXa" becoming "bbXbb" the output
    // outgrows the input, so unread source bytes must survive the writing.
    ReplaceAll(self, self, c.pattern, c.replacement);
    EXPECT_STREQ(self.Text(), c.result);
}

// Matches are taken from the left without overlap: in "aaa" the first two bytes become "b" and the
// single "a" left over stays, giving "ba".
INSTANTIATE_TEST_SUITE_P(
    Texts, ReplaceAllCases,
    ::testing::Values(ReplaceCase{"aXa", "a", "bb", "bbXbb"}, ReplaceCase{"aaa", "aa", "b", "ba"},
                      ReplaceCase{"$configdir/x", "$configdir", "/etc/orvel", "/etc/orvel/x"},
                      ReplaceCase{"none", "zz", "y", "none"}, ReplaceCase{"", "a", "b", ""},
                      ReplaceCase{"abc", "abc", "", ""},
                      ReplaceCase{"abc", "", "x", "abc"}));  // empty pattern copies

// Describe prints local time, so the zone is pinned to UTC to make the expected strings hold on
// any machine. tzset makes the C library pick up the changed variable.
class TimestampTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *tz = getenv("TZ");
        hadTz = tz != nullptr;
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        if (tz) oldTz = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        // An unset TZ and an empty one mean different things, so the flag decides whether to
        // restore a value or remove the variable.
        if (hadTz)
            setenv("TZ", oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool hadTz = false;
    std::string oldTz;
};

TEST_F(TimestampTest, DescribeLocalTime) {
    StrBuf out("old");
    Timestamp t;
    t.secs = 1700000000;
    // The nanoseconds are padded to nine digits, so 5 prints as 000000005.
    t.nanos = 5;
    t.Describe(out);
    EXPECT_STREQ(out.Text(), "2023/11/14 22:13:20 000000005");
    t.secs = 0;
    t.nanos = 123000000;
    t.Describe(out);
    EXPECT_STREQ(out.Text(), "1970/01/01 00:00:00 123000000");
    // The year would not fit the calendar fields, so the conversion fails and a fixed date
    // appears, without time or nanoseconds although nanos is still set.
    t.secs = INT64_MAX;  // beyond any calendar year the library can hold
    t.Describe(out);
    EXPECT_STREQ(out.Text(), "1970/01/01");
}

TEST_F(TimestampTest, NowHasMillisecondsAndOrders) {
    // The same clock as Now: time() reads a coarser one that can lag a tick
    // behind, so a reading taken after could show the second before.
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t before = ts.tv_sec;
    Timestamp now = Timestamp::Now();
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t after = ts.tv_sec;
    EXPECT_GE(now.secs, before);
    EXPECT_LE(now.secs, after);
    // Now keeps whole milliseconds, so the nanoseconds are a multiple of one million.
    EXPECT_EQ(now.nanos % 1000000, 0);
    EXPECT_GE(now.nanos, 0);
    EXPECT_LT(now.nanos, 1000000000);

    // Seconds decide first and nanoseconds break ties, so {10, 6} comes before {11, 0}.
    Timestamp a{10, 5}, b{10, 6}, c{11, 0};
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b < c);
    EXPECT_TRUE(c > a);
    EXPECT_FALSE(b < a);
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_TRUE(a == (Timestamp{10, 5}));
    EXPECT_TRUE(a <= a);
}

}  // namespace

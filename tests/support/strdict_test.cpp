/*
 * Runs three StrDict implementations through the base interface, using typed suites that repeat
 * one body for each dictionary type. The first suite holds what all three share, the second holds
 * dropping for the two that can remove any entry, and the plain tests that follow pin down where
 * they differ: who owns the bytes, when storage is reused and how many entries fit. Contents are
 * usually compared as one ordered list, so a change in entry order or in the treatment of
 * duplicates shows up as a failure.
 */
#include "support/strdict.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/error.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Walks up from index 0 until EntryAt returns false, so it relies on the index just past the end
// being refused. Each pair is copied by length, which keeps embedded zero bytes and leaves the
// result valid after the dictionary changes.
Entries List(StrDict &d) {
    Entries out;
    StrPtr name, value;
    for (int i = 0; d.EntryAt(i, name, value); ++i)
        out.emplace_back(std::string(name.Text(), name.Length()),
                         std::string(value.Text(), value.Length()));
    return out;
}

std::string Value(StrDict &d, const char *name) {
    StrPtr *v = d.Fetch(name);
    return v ? std::string(v->Text(), v->Length()) : "<none>";
}

// Behaviour every list dictionary shares.
template <typename Dict>
class ListDict : public ::testing::Test {
protected:
    Dict dict;
};

using ListDicts = ::testing::Types<StrBufDict, StrPtrDict, BufferDict>;
TYPED_TEST_SUITE(ListDict, ListDicts);

TYPED_TEST(ListDict, RepeatedNameFirstWinsAndAllAreListed) {
    // The fixture is a dependent base class, so its member is only found through this->. The
    // StrDict reference makes the body use the same interface for each type.
    StrDict &d = this->dict;
    d.AddValue("a", "1");
    d.AddValue("a", "2");
    EXPECT_EQ(Value(d, "a"), "1");
    EXPECT_EQ(List(d), (Entries{{"a", "1"}, {"a", "2"}}));
    StrPtr name, value;
    // With two entries the valid indices are 0 and 1. Index 2 is the refusal that ends the loop in
    // List.
    EXPECT_FALSE(d.EntryAt(2, name, value));
    EXPECT_FALSE(d.EntryAt(-1, name, value));
}

TYPED_TEST(ListDict, NamesCompareExactly) {
    StrDict &d = this->dict;
    d.AddValue("Name", "upper");
    // The explicit length of 6 takes in the zero byte and the "x" after it; read as a C string the
    // name would end after 4 bytes. The lookup of plain "name" below must therefore miss.
    d.AddValue(StrPtr("name\0x", 6), "embedded");
    EXPECT_EQ(Value(d, "name"), "<none>");
    EXPECT_EQ(Value(d, "Name"), "upper");
    EXPECT_EQ(Value(d, "Nam"), "<none>");
    StrPtr *v = d.FindValue(StrPtr("name\0x", 6));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v->Text(), v->Length()), "embedded");
}

TYPED_TEST(ListDict, StoreArgsAreUnnamedInOrder) {
    StrDict &d = this->dict;
    const char *args[] = {"login2", "-S", "check-auth"};
    d.StoreArgs(3, args);
    EXPECT_EQ(List(d), (Entries{{"", "login2"}, {"", "-S"}, {"", "check-auth"}}));
    // All three entries have the empty name, so a lookup by "" returns the first of them.
    EXPECT_EQ(Value(d, ""), "login2");
}

TYPED_TEST(ListDict, NumberedAndIntegerForms) {
    StrDict &d = this->dict;
    d.StoreNumbered("code", 12, "x");
    d.StoreNumbered("fmt", 0, 77);
    d.Store("count", 0);
    // The value lies below the 32-bit minimum of -2147483648, so it would come out changed if it
    // passed through an int.
    d.Store("big", int64_t{-9000000000});
    d.Store("flag");
    StrPtr *missing = nullptr;
    // A null pointer adds no entry at all, not an empty one: "skipped" does not appear in the
    // expected list.
    d.StoreIfSet("skipped", missing);
    StrPtr there("y");
    d.StoreIfSet("kept", &there);
    EXPECT_EQ(List(d), (Entries{{"code12", "x"},
                                {"fmt0", "77"},
                                {"count", "0"},
                                {"big", "-9000000000"},
                                {"flag", ""},
                                {"kept", "y"}}));
    StrPtr *v = d.FetchNumbered("code", 12);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, StrPtr("x"));
    // "code1" is only a prefix of the stored "code12" and must not match it.
    EXPECT_EQ(d.FetchNumbered("code", 1), nullptr);
}

TYPED_TEST(ListDict, NumberedNamesAreCutToTheirArea) {
    StrDict &d = this->dict;
    std::string longName(100, 'n');
    // 100 letters and 3 digits do not fit in 63 bytes. The letters are cut and the number is kept,
    // so the digits sit at offsets 60 to 62.
    d.StoreNumbered(longName.c_str(), 123, "v");
    StrPtr name, value;
    ASSERT_TRUE(d.EntryAt(0, name, value));
    EXPECT_EQ(name.Length(), 63);
    EXPECT_EQ(std::string(name.Text() + 60, 3), "123");
}

TYPED_TEST(ListDict, CopyFromReplacesContentsAndIgnoresItself) {
    StrDict &d = this->dict;
    d.AddValue("old", "gone");
    // The source is a StrBufDict whatever the tested type is, so the copy also crosses types. It
    // lives until the last check, which matters to a dictionary that keeps only references.
    StrBufDict source;
    source.AddValue("a", "1");
    source.AddValue("", "pos");
    source.AddValue("a", "2");
    d.CopyFrom(source);
    EXPECT_EQ(List(d), (Entries{{"a", "1"}, {"", "pos"}, {"a", "2"}}));
    // Emptying the target before reading the source would lose everything here, because both are
    // the same object.
    d.CopyFrom(d);
    EXPECT_EQ(List(d).size(), 3u);
}

TYPED_TEST(ListDict, DropAllEmpties) {
    StrDict &d = this->dict;
    d.AddValue("a", "1");
    d.DropAll();
    EXPECT_EQ(d.Fetch("a"), nullptr);
    EXPECT_TRUE(List(d).empty());
    d.AddValue("b", "2");
    EXPECT_EQ(List(d), (Entries{{"b", "2"}}));
}

// StrBufDict and StrPtrDict drop anywhere and move the last entry in.
template <typename Dict>
class DroppingDict : public ::testing::Test {
protected:
    Dict dict;
};

using DroppingDicts = ::testing::Types<StrBufDict, StrPtrDict>;
TYPED_TEST_SUITE(DroppingDict, DroppingDicts);

TYPED_TEST(DroppingDict, DropFirstMovesLastIntoItsPlace) {
    StrDict &d = this->dict;
    d.AddValue("a", "1");
    d.AddValue("b", "2");
    d.AddValue("c", "3");
    // From a, b, c the last entry c moves into slot 0 and b stays in slot 1, giving c, b. Anyone
    // who drops while walking by index must expect this change of order.
    d.DropValue("a");
    EXPECT_EQ(List(d), (Entries{{"c", "3"}, {"b", "2"}}));
    d.DropValue("zz");
    EXPECT_EQ(List(d).size(), 2u);
    d.Forget("c");
    d.Forget("b");
    EXPECT_TRUE(List(d).empty());
}

TYPED_TEST(DroppingDict, ReplaceValueDropsOneAndAppends) {
    StrDict &d = this->dict;
    d.AddValue("a", "1");
    d.AddValue("a", "2");
    d.AddValue("z", "9");
    // Only the first "a" is dropped: z moves into slot 0, "a"="2" stays in slot 1 and "a"="3" is
    // appended. The older "2" now comes first, so a lookup still returns it and not the new value.
    d.ReplaceValue("a", "3");
    EXPECT_EQ(List(d), (Entries{{"z", "9"}, {"a", "2"}, {"a", "3"}}));
    EXPECT_EQ(Value(d, "a"), "2");
    d.ReplaceValue("new", "n");
    EXPECT_EQ(Value(d, "new"), "n");
}

TEST(StrBufDict, OwnsCopies) {
    StrBufDict d;
    {
        // The strings are overwritten and then destroyed before the lookup, so the expected text
        // can only come from the dictionary's own copy.
        std::string name = "user", value = "alice";
        d.AddValue(name.c_str(), value.c_str());
        name[0] = 'X';
        value[0] = 'X';
    }
    EXPECT_EQ(Value(d, "user"), "alice");
}

TEST(StrBufDict, RefillReusesEntryObjects) {
    StrBufDict d;
    d.AddValue("name0", "a longer value than the next");
    d.AddValue("name1", "v1");
    const char *block = d.Fetch("name0")->Text();
    StrPtr *slot = d.Fetch("name1");
    d.DropAll();
    // "short" fits in the buffer that held the longer first value, so the buffer address can stay
    // the same.
    d.AddValue("name0", "short");
    d.AddValue("name1", "v2");
    // Same entry objects and the same value buffer: no allocation on refill.
    EXPECT_EQ(d.Fetch("name0")->Text(), block);
    EXPECT_EQ(d.Fetch("name1"), slot);
    EXPECT_EQ(Value(d, "name0"), "short");
}

TEST(StrBufDict, ReplaceWithItsOwnValue) {
    // The dropped entry is reused by the append that follows: its bytes must
    // not be lost on the way.
    StrBufDict d;
    d.AddValue("k", "value");
    StrPtr *v = d.Fetch("k");
    d.ReplaceValue("k", *v);
    EXPECT_EQ(Value(d, "k"), "value");
}

TEST(StrBufDict, WipeZeroesLiveAndSpareEntries) {
    StrBufDict d;
    d.AddValue("user", "alice");
    d.AddValue("password", "hunter2");
    // The address is taken before the drop because Fetch cannot find a spare entry. Reading it
    // after Wipe relies on the buffer being zeroed but not freed.
    const char *secret = d.Fetch("password")->Text();
    d.DropValue("password");  // now a spare entry, bytes still there
    d.Wipe();
    EXPECT_EQ(d.Count(), 0);
    EXPECT_EQ(std::string(secret, 7), std::string(7, '\0'));
    d.AddValue("user", "bob");
    EXPECT_EQ(List(d), (Entries{{"user", "bob"}}));
}

TEST(StrPtrDict, KeepsReferencesOnly) {
    StrPtrDict d;
    char value[] = "abc";
    d.AddValue("k", value);
    value[0] = 'X';
    EXPECT_EQ(Value(d, "k"), "Xbc");
    EXPECT_EQ(d.Fetch("k")->Text(), value);
}

TEST(StrPtrDict, ComposedTextIsCopiedAndRecycled) {
    StrPtrDict d;
    d.Store("n", 12345);
    d.StoreNumbered("code", 3, "v");
    const char *number = d.Fetch("n")->Text();
    EXPECT_EQ(Value(d, "n"), "12345");
    EXPECT_EQ(Value(d, "code3"), "v");
    // A refill reuses the copies instead of piling up new ones.
    d.DropAll();
    d.Store("n", 678);
    // "678" is shorter than "12345" and fits in the recycled copy, hence the same address.
    EXPECT_EQ(d.Fetch("n")->Text(), number);
    EXPECT_EQ(Value(d, "n"), "678");
}

TEST(BufferDict, TwentyOneAndMoreOverwriteTheLast) {
    BufferDict d;
    for (int i = 1; i <= 25; ++i) {
        std::string n = "n" + std::to_string(i), v = "v" + std::to_string(i);
        // Both strings end with each pass, so the dictionary must copy them. Passes 1 to 20 fill
        // the slots and 21 to 25 each replace the last one, leaving n19 at index 18, n25 at index
        // 19 and no n20.
        d.AddValue(n.c_str(), v.c_str());
    }
    EXPECT_EQ(d.Count(), 20);
    Entries all = List(d);
    ASSERT_EQ(all.size(), 20u);
    EXPECT_EQ(all[18], (std::pair<std::string, std::string>{"n19", "v19"}));
    EXPECT_EQ(all[19], (std::pair<std::string, std::string>{"n25", "v25"}));
    EXPECT_EQ(Value(d, "n20"), "<none>");
}

TEST(BufferDict, DropValueOnlyRemovesTheLastEntry) {
    BufferDict d;
    d.AddValue("a", "1");
    d.AddValue("b", "2");
    // "a" is present but is not the last entry, so nothing is removed.
    d.DropValue("a");
    EXPECT_EQ(d.Count(), 2);
    d.DropValue("b");
    EXPECT_EQ(List(d), (Entries{{"a", "1"}}));
    // A shorter name that is a prefix of the last one does not match.
    d.AddValue("abc", "3");
    d.DropValue("ab");
    EXPECT_EQ(d.Count(), 2);
}

TEST(BufferDict, EntriesAreZeroSeparatedInOneStore) {
    BufferDict d;
    d.AddValue("arg", "x");
    d.AddValue("file", "");
    StrPtr name, value;
    ASSERT_TRUE(d.EntryAt(0, name, value));
    // Nine bytes from the first name cover "arg" and its zero (4), "x" and its zero (2), and the
    // first three letters of "file".
    EXPECT_EQ(std::string(name.Text(), 9), std::string("arg\0x\0file", 9));
    ASSERT_TRUE(d.EntryAt(1, name, value));
    EXPECT_EQ(value.Length(), 0);
    EXPECT_EQ(value.Text()[0], 0);
}

TEST(BufferDict, AddingItsOwnBytesSurvivesGrowth) {
    BufferDict d;
    d.AddValue("first", "the value that is copied");
    for (int i = 0; i < 19; ++i) {
        // Fetched again on each pass, since an append may move the store and leave earlier
        // pointers dangling. One entry plus 19 passes makes 20, just short of overwriting the
        // last.
        StrPtr *v = d.Fetch("first");
        StrPtr name, ignored;
        d.EntryAt(0, name, ignored);
        d.AddValue(name, *v);  // both point into the store that grows
    }
    Entries all = List(d);
    ASSERT_EQ(all.size(), 20u);
    for (const auto &e : all) {
        EXPECT_EQ(e.first, "first");
        EXPECT_EQ(e.second, "the value that is copied");
    }
}

TEST(BufferDict, CopiesAreIndependentAndWipeClears) {
    BufferDict a;
    a.AddValue("password", "hunter2");
    BufferDict b(a);
    a.Wipe();
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(Value(a, "password"), "<none>");
    EXPECT_EQ(Value(b, "password"), "hunter2");
    BufferDict c;
    c.AddValue("x", "y");
    // Assignment replaces the old content, so "x" must be gone afterwards.
    c = b;
    EXPECT_EQ(List(c), (Entries{{"password", "hunter2"}}));
}

TEST(StrDict, RequireReportsTheMissingName) {
    StrBufDict d;
    d.AddValue("present", "1");
    ErrorState e;
    // A name that is found must leave the error state untouched; the missing one below returns
    // null and posts exactly one fatal message.
    EXPECT_NE(d.Require("present", &e), nullptr);
    EXPECT_FALSE(e.IsSerious());
    EXPECT_EQ(d.Require("confirm", &e), nullptr);
    ASSERT_TRUE(e.IsFatal());
    ASSERT_EQ(e.Count(), 1);
    EXPECT_EQ(e.MessageAt(0)->code, 0x41210409u);
    StrBuf text;
    e.Render(text);
    EXPECT_STREQ(text.Text(), "Required parameter 'confirm' not set!");
    // No ErrorState to post into: just null.
    EXPECT_EQ(d.Require("confirm", nullptr), nullptr);
}

}  // namespace

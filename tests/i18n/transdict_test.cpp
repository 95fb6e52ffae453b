/*
 * Checks a dictionary that stands between a client using winansi and variables kept in UTF-8.
 * Lookups translate the name to UTF-8, search the target, then translate the value back and cache
 * it, while stores go the other way. The fixture shares one target, one error state and one
 * dictionary within a test, so each test can change the target directly and see what the
 * dictionary makes of it. Text that has no counterpart in the other set must turn into a warning
 * with the bytes in hex, and a variation of the dictionary replaces such characters by question
 * marks instead.
 */
#include "i18n/transdict.h"

#include <string>

#include <gtest/gtest.h>

#include "support/msgsupp.h"

namespace {

using C = CharSetApi;

// Keeps a missing value apart from an empty one in comparisons.
std::string Text(const StrPtr *p) {
    return p ? std::string(p->Text(), p->Length()) : "<null>";
}

std::string Rendered(const ErrorState &e) {
    StrBuf out;
    e.Render(out);
    return std::string(out.Text(), out.Length());
}

// The client's variables (UTF-8) behind a dictionary for a winansi client.
class TransDictTest : public ::testing::Test {
protected:
    TransDictTest() : dict(&server, CharSetCvt::MakeConverter(C::Utf8, C::WinAnsi), &errors) {}

    // The dictionary is given pointers to server and errors, so both are declared before it: they
    // are built first and destroyed last.
    StrBufDict server;
    ErrorState errors;
    TransDict dict;
};

TEST_F(TransDictTest, FindsValuesInTheClientSet) {
    // C3 A9 is é, E9 in winansi, and E2 82 AC is the euro sign, 80 in winansi.
    server.AddValue("desc", "caf\xC3\xA9 \xE2\x82\xAC");
    StrPtr *v = dict.FindValue("desc");
    EXPECT_EQ(Text(v), "caf\xE9 \x80");
    EXPECT_TRUE(errors.IsEmpty());
    EXPECT_EQ(dict.LastError(), 0);
    // The translation is cached.
    EXPECT_EQ(dict.FindValue("desc"), v);
    EXPECT_EQ(dict.Count(), 1);
}

TEST_F(TransDictTest, NamesAreLookedUpInUtf8) {
    server.AddValue("n\xC3\xA9", "1");
    EXPECT_EQ(Text(dict.FindValue("n\xE9")), "1");
    // Read as winansi, these bytes are two characters, so the name becomes a longer UTF-8 string
    // that matches nothing.
    EXPECT_EQ(Text(dict.FindValue("n\xC3\xA9")), "<null>");
}

TEST_F(TransDictTest, UntranslatableValueGivesNothingAndAWarningInHex) {
    // U+4E00 has no winansi form. The warning shows the whole value in hex, including the 61 of
    // the letter that would have translated.
    server.AddValue("path", "a\xE4\xB8\x80");
    EXPECT_EQ(dict.FindValue("path"), nullptr);
    EXPECT_EQ(dict.LastError(), CharSetCvt::Untranslatable);
    EXPECT_EQ(std::string(dict.BadBytes().Text()), "a\xE4\xB8\x80");
    EXPECT_EQ(errors.GetSeverity(), SeverityWarning);
    ASSERT_EQ(errors.Count(), 1);
    EXPECT_TRUE(errors.MessageAt(0)->SameMessage(MsgSupp::NoTranslation));
    EXPECT_EQ(Rendered(errors), "No Translation for parameter 'path' value '61E4B880'!");

    // Require reports it to its own caller the same way.
    ErrorState e;
    EXPECT_EQ(dict.Require("path", &e), nullptr);
    EXPECT_EQ(Rendered(e), "No Translation for parameter 'path' value '61E4B880'!");
    EXPECT_EQ(e.GetSeverity(), SeverityWarning);
}

TEST_F(TransDictTest, MissingValueIsNoTranslationProblem) {
    server.AddValue("path", "\xE4\xB8\x80");
    EXPECT_EQ(dict.FindValue("path"), nullptr);
    // The next operation starts afresh.
    EXPECT_EQ(dict.FindValue("other"), nullptr);
    // The second lookup cleared the warning of the first, so a name that is simply absent leaves
    // no trace.
    EXPECT_TRUE(errors.IsEmpty());
    EXPECT_EQ(dict.LastError(), 0);
    ErrorState e;
    EXPECT_EQ(dict.Require("other", &e), nullptr);
    // Require tells an unset parameter from an untranslatable one by its message.
    EXPECT_EQ(Rendered(e), "Required parameter 'other' not set!");
}

TEST_F(TransDictTest, NameThatCannotReachTheServer) {
    server.AddValue("x", "1");
    EXPECT_EQ(dict.FindValue("\x81"), nullptr);  // not a winansi character
    // The name itself is what failed, so it appears both as the parameter and, in hex, as the
    // value.
    EXPECT_EQ(Rendered(errors), "No Translation for parameter '\x81' value '81'!");
}

TEST_F(TransDictTest, AddValueStoresUtf8InTheTarget) {
    dict.AddValue("desc", "caf\xE9");
    EXPECT_EQ(Text(server.FindValue("desc")), "caf\xC3\xA9");
    EXPECT_EQ(Text(dict.FindValue("desc")), "caf\xE9");
    EXPECT_TRUE(errors.IsEmpty());

    // x is 78 in hex, which together with the unassigned 81 gives the 7881 below. Nothing may be
    // stored under the name.
    dict.AddValue("bad", "x\x81");
    EXPECT_EQ(server.FindValue("bad"), nullptr);
    EXPECT_EQ(dict.LastError(), CharSetCvt::Untranslatable);
    EXPECT_EQ(Rendered(errors), "No Translation for parameter 'bad' value '7881'!");

    // A good value clears the warning of the one before.
    dict.AddValue("good", "y");
    EXPECT_TRUE(errors.IsEmpty());
    // desc and good; the rejected value was not added.
    EXPECT_EQ(server.Count(), 2);
}

TEST_F(TransDictTest, EntryAtTranslatesNameAndValue) {
    server.AddValue("a", "\xC3\xA9");
    server.AddValue("\xE4\xB8\x80", "b");
    server.AddValue("c", "\xE4\xB8\x80");
    StrPtr name, value;
    ASSERT_TRUE(dict.EntryAt(0, name, value));
    EXPECT_EQ(Text(&name), "a");
    EXPECT_EQ(Text(&value), "\xE9");
    EXPECT_TRUE(errors.IsEmpty());

    // A name that cannot be translated is replaced by "variable" and its index, and the warning
    // shows the bytes of the name, not those of the value. The call still succeeds, so a loop over
    // the entries does not stop early.
    ASSERT_TRUE(dict.EntryAt(1, name, value));
    EXPECT_EQ(Text(&name), "variable1");
    EXPECT_EQ(Text(&value), "b");
    EXPECT_EQ(Rendered(errors), "No Translation for parameter 'variable1' value 'E4B880'!");

    ASSERT_TRUE(dict.EntryAt(2, name, value));
    EXPECT_EQ(Text(&name), "c");
    // The value gets a fixed placeholder while its name stays usable.
    EXPECT_EQ(Text(&value), "untranslatable");
    EXPECT_EQ(errors.GetSeverity(), SeverityWarning);

    // False means only that the index is past the end.
    EXPECT_FALSE(dict.EntryAt(3, name, value));
    EXPECT_EQ(dict.Count(), 3);  // the pairs went to the cache
}

TEST_F(TransDictTest, DropAllEmptiesOnlyTheCache) {
    server.AddValue("a", "1");
    EXPECT_TRUE(dict.FindValue("a"));
    // The target is changed directly, so the dictionary cannot notice it and keeps answering from
    // its cache until that is dropped.
    server.DropAll();
    server.AddValue("a", "2");
    EXPECT_EQ(Text(dict.FindValue("a")), "1");  // still the cached translation
    dict.DropAll();
    EXPECT_EQ(Text(dict.FindValue("a")), "2");
}

TEST_F(TransDictTest, OwnsItsConvertersBothWays) {
    EXPECT_EQ(dict.ToLocal()->ToId(), C::WinAnsi);
    EXPECT_EQ(dict.ToServer()->FromId(), C::WinAnsi);
    EXPECT_EQ(dict.ToServer()->ToId(), C::Utf8);
    EXPECT_EQ(dict.Target(), &server);
}

TEST_F(TransDictTest, QuestionMarkViewKeepsMessagesReadable) {
    server.AddValue("code0", "805306368");  // failed, generic 0
    server.AddValue("fmt0", "Cannot open %path%.");
    server.AddValue("path", "/d\xC3\xA9p\xC3\xB4t/\xE4\xB8\x80.txt");
    TransDictQues ques(dict);
    // Only the character without a winansi form turns into a question mark; the accented ones
    // translate as usual.
    EXPECT_EQ(Text(ques.FindValue("path")), "/d\xE9p\xF4t/?.txt");
    EXPECT_EQ(ques.FindValue("nothing"), nullptr);

    ErrorState imported;
    // The import reads the format and its parameter through the view, so the message comes out in
    // the client's set.
    imported.ImportFromDict(&ques);
    EXPECT_EQ(Rendered(imported), "Cannot open /d\xE9p\xF4t/?.txt.");

    // A copy takes the parameters through EntryAt: the untranslatable one
    // and those after it survive.
    server.AddValue("after", "z");
    TransDictQues fresh(&server, dict.ToLocal());
    ErrorState source;
    source.ImportFromDict(&fresh);
    ErrorState copy = source;
    EXPECT_EQ(Rendered(copy), "Cannot open /d\xE9p\xF4t/?.txt.");
    StrPtr name, value;
    // Index 3 is the fourth variable added, after code0, fmt0 and the untranslatable path.
    ASSERT_TRUE(fresh.EntryAt(3, name, value));
    EXPECT_EQ(Text(&name), "after");
}

}  // namespace

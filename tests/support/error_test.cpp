/*
 * Exercises the error state, which collects up to twenty messages together with the parameters
 * bound to the names in their formats, and renders them newest first. The tests follow its life:
 * posting and binding, rendering with options, copying, and moving errors through a dictionary, a
 * packed form and a binary form. After a dictionary or binary import the state may still refer to
 * its input, so a test that frees the input first detaches the state or takes a copy. The import
 * tests place input in heap blocks of exactly its size, so that a sanitizer reports any read
 * beyond it. The last parts cover template expansion, texts for errno values, and the consistency
 * of the message catalogs.
 */
#include "support/error.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/msgs.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "tests/support/rendered.h"

namespace {

std::string Str(const StrPtr &p) {
    return std::string(p.Text(), p.Length());
}

// Lists the parameters in the order they are stored, duplicates included, as in "a=1;a=2;". A
// state that has had no post has no dictionary, which gives an empty string.
std::string ParamsOf(const ErrorState &e) {
    std::string all;
    StrDict *d = e.Params();
    if (!d) return all;
    StrPtr name, value;
    for (int i = 0; d->EntryAt(i, name, value); ++i) all += Str(name) + "=" + Str(value) + ";";
    return all;
}

// The top four bits of a code are the severity and bits 16 to 23 the generic: 0x30210004 has
// severity 3 and generic 0x21. The low bits tell the messages apart.
constexpr MessageId Info1{0x10000001, "info one"};
constexpr MessageId Warn1{0x20050002, "warn one"};
constexpr MessageId Warn2{0x20110003, "warn two"};
constexpr MessageId Fail1{0x30210004, "fail one"};
constexpr MessageId Fail2{0x30260005, "fail two"};
constexpr MessageId Fatal1{0x40220006, "fatal one"};

// ---- posting: severity, generic and count

struct PostCase {
    const char *what;
    std::vector<const MessageId *> posts;
    int severity;
    int generic;
};

void PrintTo(const PostCase &c, std::ostream *os) {
    *os << c.what;
}

class PostOrder : public ::testing::TestWithParam<PostCase> {};

// A message of equal or higher severity sets both severity and generic, and a lower one changes
// neither. Fail1 then Fail2 ends at 3 and 0x26, while Fatal1 then Fail1 stays at 4 and 0x22. Each
// message is counted and kept in posting order either way.
TEST_P(PostOrder, SeverityAndGenericFollowTheRules) {
    const PostCase &c = GetParam();
    ErrorState e;
    for (const MessageId *m : c.posts) e.Post(*m);
    EXPECT_EQ(e.GetSeverity(), c.severity);
    EXPECT_EQ(e.GetGeneric(), c.generic);
    EXPECT_EQ(e.Count(), static_cast<int>(c.posts.size()));
    for (size_t i = 0; i < c.posts.size(); ++i)
        EXPECT_EQ(e.MessageAt(static_cast<int>(i))->code, c.posts[i]->code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PostOrder,
    ::testing::Values(PostCase{"warning then info keeps the warning", {&Warn1, &Info1}, 2, 0x05},
                      PostCase{
                          "equal severity takes the newest generic", {&Fail1, &Fail2}, 3, 0x26},
                      PostCase{"two warnings, second generic", {&Warn1, &Warn2}, 2, 0x11},
                      PostCase{"lower after higher changes nothing", {&Fatal1, &Fail1}, 4, 0x22},
                      PostCase{"rising severity", {&Info1, &Warn1, &Fatal1}, 4, 0x22},
                      PostCase{"info alone is not serious", {&Info1}, 1, 0}));

// The predicates are thresholds on the highest severity so far: a warning is already serious, an
// error needs severity 3, and fatal needs more than that.
TEST(ErrorState, SeriousnessFollowsSeverity) {
    ErrorState e;
    EXPECT_FALSE(e.IsSerious());
    e.Post(Info1);
    EXPECT_FALSE(e.IsSerious());
    e.Post(Warn1);
    EXPECT_TRUE(e.IsSerious());
    EXPECT_FALSE(e.IsError());
    e.Post(Fail1);
    EXPECT_TRUE(e.IsError());
    EXPECT_FALSE(e.IsFatal());
}

TEST(ErrorState, TwentyFirstPostOverwritesTheTwentieth) {
    static const char *const formats[] = {"m0",  "m1",  "m2",  "m3",  "m4",  "m5",  "m6",
                                          "m7",  "m8",  "m9",  "m10", "m11", "m12", "m13",
                                          "m14", "m15", "m16", "m17", "m18", "m19", "m20"};
    ErrorState e;
    for (int i = 0; i < 21; ++i)
        e.Post(MessageId{0x30000000u + static_cast<uint32_t>(i), formats[i]});
    ASSERT_EQ(e.Count(), 20);
    // Slots 0 to 18 keep the first nineteen messages. The last slot, index 19, is reused for each
    // further post, so m19 is gone and m20 stands in its place.
    EXPECT_STREQ(e.MessageAt(18)->fmt, "m18");
    EXPECT_STREQ(e.MessageAt(19)->fmt, "m20");
    EXPECT_EQ(e.MessageAt(20), nullptr);
    EXPECT_EQ(e.MessageAt(-1), nullptr);
}

TEST(ErrorState, TwentyFirstParameterOverwritesTheTwentieth) {
    std::string format;
    // Builds one format with 21 different names, p0 to p20, so that each bind below meets a name
    // of its own.
    for (int i = 0; i < 21; ++i) format += "%p" + std::to_string(i) + "% ";
    MessageId id{0x30000000, format.c_str()};
    ErrorState e;
    e.Post(id);
    for (int i = 0; i < 21; ++i) e.Bind(i);
    StrDict *d = e.Params();
    // The dictionary interface offers no count here, so the cast relies on Params() returning a
    // BufferDict. As with messages, the last slot is overwritten: p19 is lost and p20 kept.
    EXPECT_EQ(static_cast<BufferDict *>(d)->Count(), 20);
    EXPECT_EQ(d->Fetch("p19"), nullptr);
    ASSERT_NE(d->Fetch("p20"), nullptr);
    EXPECT_EQ(Str(*d->Fetch("p20")), "20");
    EXPECT_EQ(Str(*d->Fetch("p18")), "18");
}

TEST(ErrorState, ClearedStateStartsAfreshOnTheNextPost) {
    ErrorState e;
    e.Post(MsgSupp::ParameterMissing).Bind("func");
    e.Clear();
    EXPECT_EQ(e.Count(), 0);
    EXPECT_EQ(Rendered(e), "");
    e.Post(Fail1);
    EXPECT_EQ(e.Count(), 1);
    // The parameter bound before Clear must not survive into the next error, where a format that
    // uses the same name would show an old value.
    EXPECT_EQ(e.Params()->Fetch("arg"), nullptr);
    EXPECT_EQ(e.GetGeneric(), 0x21);
}

TEST(ErrorState, NothingToReadBeforeTheFirstPost) {
    ErrorState e;
    EXPECT_EQ(e.Count(), 0);
    EXPECT_EQ(e.MessageAt(0), nullptr);
    EXPECT_EQ(e.Params(), nullptr);
    e.Bind("ignored");  // no format: nothing happens
    EXPECT_EQ(e.Params(), nullptr);
}

// ---- binding and expansion of one message

struct FormatCase {
    const char *format;
    std::vector<const char *> binds;
    const char *text;    // Render of the one message
    const char *params;  // the stored parameters
};

void PrintTo(const FormatCase &c, std::ostream *os) {
    *os << ::testing::PrintToString(std::string(c.format));
    for (const char *b : c.binds) *os << " " << ::testing::PrintToString(std::string(b));
}

class Formatting : public ::testing::TestWithParam<FormatCase> {};

// Each Bind moves to the next name in the format and stores the value under it. When no name is
// left the value is dropped, so three binds on a format with one name store one parameter.
TEST_P(Formatting, BindThenRender) {
    const FormatCase &c = GetParam();
    ErrorState e;
    e.Post(MessageId{0x30000000, c.format});
    for (const char *b : c.binds) e.Bind(b);
    EXPECT_EQ(Rendered(e), c.text) << c.format;
    EXPECT_EQ(ParamsOf(e), c.params) << c.format;
}

// A bracket group appears only if its first variable has a non-empty value; otherwise the text
// after the bar is used, or nothing. Bind ignores brackets, so in "[%a% and %b%]" both values are
// stored although %b% is printed literally. A name starting with an exclamation mark consumes a
// value without storing it, and a repeated name consumes one each time but renders the first. An
// unclosed name, quote or group is copied as it stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, Formatting,
    ::testing::Values(
        FormatCase{"Unknown method '%method%'!", {"otp"}, "Unknown method 'otp'!", "method=otp;"},
        FormatCase{
            "Enter OTP[ (%challenge%)]: ", {"12345"}, "Enter OTP (12345): ", "challenge=12345;"},
        FormatCase{"Enter OTP[ (%challenge%)]: ", {}, "Enter OTP: ", ""},
        FormatCase{"Enter OTP[ (%challenge%)]: ", {""}, "Enter OTP: ", "challenge=;"},
        FormatCase{"[%name% |none]", {"x"}, "x ", "name=x;"},
        FormatCase{"[%name% |none]", {}, "none", ""},
        FormatCase{"a[ user %u%|] b", {"bob"}, "a user bob b", "u=bob;"},
        // only the first variable of a group counts; the rest is its text
        FormatCase{"[%a% and %b%]", {"1", "2"}, "1 and %b%", "a=1;b=2;"},
        FormatCase{
            "%'--unload (-U)'%: enables %what%", {"x"}, "--unload (-U): enables x", "what=x;"},
        FormatCase{"%%", {"x"}, "%", ""}, FormatCase{"100%", {"x"}, "100%", ""},
        FormatCase{"%a% is 50%", {"v"}, "v is 50%", "a=v;"},
        FormatCase{"%% %a% %%", {"v"}, "% v %", "a=v;"},
        FormatCase{"%!skip% %name%", {"a", "b"}, " b", "name=b;"},
        FormatCase{"%a% %a%", {"1", "2"}, "1 1", "a=1;a=2;"},
        FormatCase{"no group end [%a%", {"v"}, "no group end [%a%", "a=v;"},
        FormatCase{"open %'quote", {"v"}, "open %'quote", ""},
        FormatCase{"%a% then %'lit'% then %b%", {"1", "2"}, "1 then lit then 2", "a=1;b=2;"},
        FormatCase{"more binds than names %a%", {"1", "2", "3"}, "more binds than names 1", "a=1;"},
        FormatCase{"unclosed %name", {"v"}, "unclosed %name", ""}));

TEST(ErrorState, BindOfIntegersStoresDecimalText) {
    ErrorState e;
    e.Post(MsgNet::MaxWait).Bind("receive").Bind(30);
    EXPECT_EQ(Rendered(e), "TCP receive exceeded maximum configured duration of 30 seconds.");
    // The value -5000000000 does not fit in 32 bits, so it shows that the wide overloads keep all
    // digits. After a new post, binding starts again at the first name of the newest format.
    e.Post(MsgSupp::FileNameTooLong).Bind("p").Bind(int64_t{-5000000000}).Bind(size_t{260});
    EXPECT_EQ(Str(*e.Params()->Fetch("actual")), "-5000000000");
    EXPECT_EQ(Str(*e.Params()->Fetch("maxlen")), "260");
}

TEST(ErrorState, ExpandMessageCutsNamesTo63Bytes) {
    std::string name(70, 'n');
    std::string format = "<%" + name + "%>";
    StrBufDict dict;
    // The dictionary holds only the first 63 bytes of the 70-byte name. The value is found only if
    // the name is cut for the lookup while the scan still goes on to the closing percent sign.
    dict.AddValue(StrPtr(name.c_str(), 63), "short");
    StrBuf out;
    ErrorState::ExpandMessage(out, StrPtr(format.c_str()), &dict);
    EXPECT_EQ(Str(out), "<short>");
}

TEST(ErrorState, ExpandMessageAppends) {
    StrBuf out("head:");
    // With a null dictionary a variable has no value and expands to nothing, and the text already
    // in the buffer stays.
    ErrorState::ExpandMessage(out, "%x%", nullptr);
    ErrorState::ExpandMessage(out, "tail", nullptr);
    EXPECT_EQ(Str(out), "head:tail");
}

// A server's format may name one parameter thousands of times (22,000
// references to a 100,000-byte value fit in a few hundred compressed bytes):
// rendering stops at RenderLimit and marks the cut; a text below the limit is
// whole. A character the cut splits is dropped whole.
TEST(ErrorState, RenderedTextIsBounded) {
    const int limit = ErrorState::RenderLimit;
    struct Case {
        const char *what;
        int references;
        std::string value;
        size_t length;  // of the rendered text, final line feed included
        bool cut;
    };
    const std::string euro = "\xE2\x82\xAC";
    std::string euros;
    for (int i = 0; i < 400000; ++i) euros += euro;
    // The first case asks for 22000 x 100000 bytes and ends at the limit plus three dots and the
    // line feed. The second makes 1000000 bytes, just under 1048576, and keeps its length. The
    // third offers 1200000 bytes of three-byte characters, so the odd byte left at the limit is
    // removed before the dots, which gives limit - 1.
    const Case cases[] = {
        {"format bomb", 22000, std::string(100000, 'x'), limit + 3 + 1u, true},
        {"just below the limit", 1000, std::string(1000, 'x'), 1000 * 1000 + 1u, false},
        // 2^20 = 3 * 349525 + 1: the cut leaves one byte of a character.
        {"cut inside a character", 1, euros, limit - 1 + 3 + 1u, true},
    };
    for (const Case &c : cases) {
        std::string format;
        for (int i = 0; i < c.references; ++i) format += "%v%";
        // The imported state may keep pointing into this dictionary, so the dictionary is declared
        // first and is destroyed after the state.
        StrBufDict wire;
        // In hex the code is 0x310218c1, so its severity is 3 and Render replaces what the output
        // held.
        wire.AddValue("code0", "822220993");
        wire.AddValue(StrPtr("fmt0"), StrPtr(format.data(), static_cast<int>(format.size())));
        wire.AddValue(StrPtr("v"), StrPtr(c.value.data(), static_cast<int>(c.value.size())));
        ErrorState e;
        e.ImportFromDict(&wire);
        StrBuf out;
        e.Render(out, RenderFinalNewline);
        std::string text = Str(out);
        EXPECT_EQ(text.size(), c.length) << c.what;
        // The last four bytes are either the cut mark with its line feed, or the true end of the
        // value with a line feed, which shows that an uncut text lost nothing.
        std::string tail = c.cut ? "...\n" : std::string(c.value.end() - 3, c.value.end()) + "\n";
        EXPECT_EQ(text.substr(text.size() - 4), tail) << c.what;
        if (c.value[0] != 'x') {
            // What stands before the dots must be whole characters of three bytes, so its length
            // divides by three.
            EXPECT_EQ(text.substr(0, text.size() - 4).size() % 3, 0u) << c.what;
        }

        // Expanding one format appends at most the limit to what is there.
        StrBuf expanded("head:");
        ErrorState::ExpandMessage(expanded, StrPtr(format.data(), static_cast<int>(format.size())),
                                  &wire);
        // The 5 is the length of "head:", and 1 is taken off because c.length includes a final
        // line feed that ExpandMessage does not add.
        EXPECT_EQ(expanded.Length(), static_cast<int>(5 + c.length - 1)) << c.what;
    }

    // An info message appends its bounded text to what the output holds.
    std::string format;
    for (int i = 0; i < 22000; ++i) format += "%v%";
    StrBufDict wire;
    // In hex the code is 0x11002081, severity 1, which makes this an info message whose rendering
    // appends.
    wire.AddValue("code0", "285220993");
    wire.AddValue(StrPtr("fmt0"), StrPtr(format.data(), static_cast<int>(format.size())));
    wire.AddValue("v", std::string(100000, 'y').c_str());
    ErrorState info;
    info.ImportFromDict(&wire);
    ASSERT_TRUE(info.IsInfo());
    StrBuf out("earlier\n");
    info.Render(out);
    // The limit applies to the appended text alone: 8 bytes of "earlier" with its line feed, then
    // the limit, then three dots.
    EXPECT_EQ(out.Length(), 8 + limit + 3);
}

// ---- rendering several messages

TEST(ErrorState, InfoRenderAppendsAndErrorRenderReplaces) {
    StrBuf out("before\n");
    ErrorState info;
    info.Post(Info1);
    info.Render(out);
    EXPECT_EQ(Str(out), "before\ninfo one");

    ErrorState failed;
    failed.Post(Fail1);
    failed.Render(out);
    EXPECT_EQ(Str(out), "fail one");

    // Rendering an empty state leaves the buffer alone, so a caller that reuses a buffer still
    // finds the earlier text in it.
    ErrorState empty;
    empty.Render(out);
    EXPECT_EQ(Str(out), "fail one");
}

struct RenderCase {
    int options;
    const char *text;
};

void PrintTo(const RenderCase &c, std::ostream *os) {
    *os << "options " << c.options;
}

class RenderOptions : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderOptions, NewestFirst) {
    ErrorState e;
    e.Post(MessageId{0x30010c05, "first %a%"}).Bind("A");
    e.Post(MessageId{0x31022007, "second"});
    // The entry lfmt0 is a localized format for message 0 and uses the same parameters. There is
    // no lfmt1, so message 1 falls back to its own format, and RenderNoLocal makes message 0 do so
    // as well.
    e.Params()->AddValue("lfmt0", "localized %a%");
    EXPECT_EQ(Rendered(e, GetParam().options), GetParam().text);
}

// The number printed with RenderWithCode is the low 16 bits of the code and stands before the tab.
// Messages are separated by a line feed, and the last one gets its own only with
// RenderFinalNewline.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderOptions,
    ::testing::Values(RenderCase{RenderNoLocal, "second\nfirst A"},
                      RenderCase{RenderNoLocal | RenderFinalNewline, "second\nfirst A\n"},
                      RenderCase{RenderNoLocal | RenderTab, "\tsecond\n\tfirst A"},
                      // 0x2007 = 8199, 0x0c05 = 3077
                      RenderCase{RenderNoLocal | RenderWithCode, "8199:second\n3077:first A"},
                      RenderCase{RenderNoLocal | RenderWithCode | RenderTab | RenderFinalNewline,
                                 "8199:\tsecond\n3077:\tfirst A\n"},
                      RenderCase{0, "second\nlocalized A"}));

TEST(ErrorState, SecretParametersCanBeHidden) {
    ErrorState e;
    e.Post(MessageId{0x30000000, "user %user% password %password% ticket %ticket%"})
        .Bind("bob")
        .Bind("hunter2")
        .Bind("ABCDEF");
    // Hiding happens while rendering and goes by the parameter's name. The stored values stay as
    // they are, so the next line can still render them in full from the same state.
    EXPECT_EQ(Rendered(e, RenderHideSecrets), "user bob password ******** ticket ********");
    EXPECT_EQ(Rendered(e), "user bob password hunter2 ticket ABCDEF");
}

// The test ignores case and accepts a longer name such as newPassword, yet it is no plain
// substring search: "footprint" contains the letters otp and must not be taken for a secret.
TEST(ErrorState, SecretNames) {
    for (const char *name : {"password", "newPassword", "PASSWD", "ticket", "token", "secret",
                             "otp", "digest", "response"})
        EXPECT_TRUE(ErrorState::IsSecretName(name)) << name;
    for (const char *name : {"user", "host", "footprint", "key", "challenge", "arg", "errmsg"})
        EXPECT_FALSE(ErrorState::IsSecretName(name)) << name;
}

// ---- copying, detaching, export and import

TEST(ErrorState, CopyKeepsMessagesParametersAndBindPosition) {
    ErrorState e;
    e.Post(MsgSupp::SysError).Bind("open");
    ErrorState copy = e;
    // The copy takes over the bind position, so these values go to the second and third names.
    // Binding to the copy must not reach the original, whose last two variables stay empty.
    copy.Bind("/tmp/x").Bind("gone");
    EXPECT_EQ(Rendered(copy), "open: /tmp/x: gone");
    EXPECT_EQ(Rendered(e), "open: : ");
    EXPECT_EQ(copy.GetSeverity(), SeverityFailed);
    EXPECT_EQ(copy.GetGeneric(), 0x21);
}

TEST(ErrorState, CopyOfAnEmptyStateIsEmpty) {
    ErrorState target;
    target.Post(Fail1);
    ErrorState empty;
    // Assigning an empty state has to clear the target. Merely copying the messages that exist
    // would leave Fail1 behind.
    target = empty;
    EXPECT_EQ(target.GetSeverity(), SeverityEmpty);
    EXPECT_EQ(target.Count(), 0);
}

// The export writes its messages as code0, fmt0 and so on, so parameters whose names begin with
// code or fmt are left out, where they could be mistaken for messages. A parameter named func is
// left out too, while lfmt0 passes through.
TEST(ErrorState, ExportStripsQuotingAndSkipsReservedNames) {
    ErrorState e;
    e.Post(MessageId{0x30000000, "%'--yes (-y)'%: %what%"}).Bind("accept");
    e.Params()->AddValue("func", "client-Message");
    e.Params()->AddValue("codeX", "1");
    e.Params()->AddValue("fmtX", "2");
    e.Params()->AddValue("lfmt0", "kept");

    StrBufDict stripped;
    // With false, quoted literals lose their quote marks in the exported format, and with true the
    // format is passed on unchanged. The code is written in decimal: 0x30000000 becomes 805306368.
    e.ExportToDict(&stripped, false);
    EXPECT_EQ(Str(*stripped.Fetch("code0")), "805306368");
    EXPECT_EQ(Str(*stripped.Fetch("fmt0")), "--yes (-y): %what%");
    EXPECT_EQ(Str(*stripped.Fetch("what")), "accept");
    EXPECT_EQ(Str(*stripped.Fetch("lfmt0")), "kept");
    EXPECT_EQ(stripped.Fetch("func"), nullptr);
    EXPECT_EQ(stripped.Fetch("codeX"), nullptr);
    EXPECT_EQ(stripped.Fetch("fmtX"), nullptr);

    StrBufDict kept;
    e.ExportToDict(&kept, true);
    EXPECT_EQ(Str(*kept.Fetch("fmt0")), "%'--yes (-y)'%: %what%");
}

TEST(ErrorState, ImportedFromDictionaryAndDetachedOutlivesTheDictionary) {
    ErrorState source;
    source.Post(MsgServer::SecondFactorApproved).Bind("bob");
    source.Post(MsgNet::TcpConnect).Bind("server:1666");

    auto dict = std::make_unique<StrBufDict>();
    source.ExportToDict(dict.get(), false);
    ErrorState imported;
    imported.ImportFromDict(dict.get());
    // Entry 0 is the oldest message. Severity and generic are worked out from the imported codes
    // as if the messages had been posted in that order, so the connect failure decides both.
    EXPECT_EQ(imported.Count(), 2);
    EXPECT_EQ(imported.GetSeverity(), SeverityFailed);
    EXPECT_EQ(imported.GetGeneric(), 0x26);
    EXPECT_TRUE(imported.MessageAt(1)->SameMessage(MsgNet::TcpConnect));
    std::string text = Rendered(imported, RenderFinalNewline);
    EXPECT_EQ(text,
              "TCP connect to server:1666 failed.\n"
              "Second factor authentication approved for user bob.\n");

    ErrorState copied = imported;
    // Detach gives the state its own copies of what it still borrows from the dictionary. The copy
    // made just before needs no such call, because copying already does this.
    imported.Detach();
    dict.reset();
    EXPECT_EQ(Rendered(imported, RenderFinalNewline), text);
    EXPECT_EQ(Rendered(copied, RenderFinalNewline), text);
    EXPECT_EQ(Str(*imported.Params()->Fetch("user")), "bob");
}

// Entries are read in pairs, counting up from 0, and the first number without both a code and a
// format ends the import. The complete pair 2 is therefore never reached.
TEST(ErrorState, ImportFromDictStopsAtTheFirstGap) {
    StrBufDict dict;
    dict.AddValue("code0", "822083585");  // 0x31000001
    dict.AddValue("fmt0", "first");
    dict.AddValue("code1", "268435458");
    // no fmt1
    dict.AddValue("code2", "268435459");
    dict.AddValue("fmt2", "third");
    ErrorState e;
    e.ImportFromDict(&dict);
    EXPECT_EQ(e.Count(), 1);
    EXPECT_EQ(e.GetSeverity(), SeverityFailed);
}

TEST(ErrorState, ImportFromDictClampsServerSeverities) {
    StrBufDict dict;
    dict.AddValue("code0", "4294967295");  // severity bits 15
    dict.AddValue("fmt0", "odd");
    ErrorState e;
    e.ImportFromDict(&dict);
    // The severity bits hold 15, and the reported severity is held at fatal so that callers meet
    // only the known levels. The code itself is kept unchanged.
    EXPECT_EQ(e.GetSeverity(), SeverityFatal);
    EXPECT_EQ(e.MessageAt(0)->code, 0xffffffffu);
}

struct StripCase {
    const char *in;
    const char *out;
};

void PrintTo(const StripCase &c, std::ostream *os) {
    *os << ::testing::PrintToString(std::string(c.in));
}

class Stripping : public ::testing::TestWithParam<StripCase> {};

// StripQuoting replaces the buffer's content rather than adding to it, hence the text put there
// first. Variables and doubled percent signs are passed over whole: in "%x%'y'%" the second
// percent sign closes x, so it cannot open a quote and the text stays as it was.
TEST_P(Stripping, QuotedLiteralsLoseTheirQuotes) {
    StrBuf out("garbage");
    ErrorState::StripQuoting(out, GetParam().in);
    EXPECT_EQ(Str(out), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cases, Stripping,
                         ::testing::Values(StripCase{"%'a'% %b% %%", "a %b% %%"},
                                           StripCase{"Try '%'vq help'%' now", "Try 'vq help' now"},
                                           StripCase{"%x%'y'%", "%x%'y'%"},
                                           StripCase{"open %'quote", "open %'quote"},
                                           StripCase{"50% and %", "50% and %"}, StripCase{"", ""}));

// ---- the packed form

// Each field followed by its zero byte.
std::string Fields(std::initializer_list<std::string> fields) {
    std::string out;
    for (const std::string &f : fields) out += f + std::string(1, '\0');
    return out;
}

// The layout is a row of decimal numbers as text, then the size of the block, each ended by a zero
// byte, and then the block itself without a terminator of its own.
std::string Packed(std::initializer_list<std::string> numbers, const std::string &block) {
    return Fields(numbers) + Fields({std::to_string(block.size())}) + block;
}

// The copy is freed on return, so whatever a test reads from the state afterwards must belong to
// the state.
void ImportPackedCopy(ErrorState &e, const std::string &bytes) {
    // An exact-size heap copy: any read past the end is caught by the sanitizer.
    std::unique_ptr<char[]> copy(new char[bytes.size() ? bytes.size() : 1]);
    memcpy(copy.get(), bytes.data(), bytes.size());
    e.ImportPacked(StrPtr(copy.get(), static_cast<int>(bytes.size())));
}

TEST(ErrorState, ImportPackedSubstitutesArgumentsAndKeepsPercents) {
    // The first format takes 16 bytes and its zero, so the second starts at 17, the offset given
    // for it below. The arguments follow the formats and are used up in message order: a.txt fills
    // the first message, 1 and 2 the second.
    std::string block = std::string("%s is 100%% done\0", 17) + std::string("file %s of %s\0", 14) +
                        std::string("a.txt\0", 6) + std::string("1\0", 2) + std::string("2\0", 2);
    // severity 3, generic 17, two messages at offsets 0 and 17
    std::string packed = Packed({"3", "17", "2", "99", "0", "99", "17"}, block);
    ErrorState e;
    ImportPackedCopy(e, packed);
    EXPECT_EQ(e.GetSeverity(), SeverityFailed);
    EXPECT_EQ(e.GetGeneric(), 17);
    ASSERT_EQ(e.Count(), 2);
    // The code is put together from the severity and generic at the head of the input: 3 in the
    // top four bits and 17, or 0x11, in bits 16 to 23.
    EXPECT_EQ(e.MessageAt(0)->code, 0x30110000u);
    // the buffer is gone: formats are our own copies
    EXPECT_EQ(Rendered(e), "file 1 of 2\na.txt is 100% done");
    ErrorState copy = e;
    EXPECT_EQ(Rendered(copy), "file 1 of 2\na.txt is 100% done");
}

// Two places but one argument: the first is filled and the rest of the format is copied literally,
// so the second %s stays visible.
TEST(ErrorState, ImportPackedCopiesTheRestWhenArgumentsRunOut) {
    std::string block = std::string("%s and %s\0", 10) + std::string("only\0", 5);
    ErrorState e;
    ImportPackedCopy(e, Packed({"2", "0", "1", "0", "0"}, block));
    EXPECT_EQ(Rendered(e), "only and %s");
}

TEST(ErrorState, ImportPackedWithSeverityZeroStaysEmpty) {
    ErrorState e;
    e.Post(Fail1);
    // The input does describe one message, but severity 0 means there is no error: the message is
    // ignored and the earlier Fail1 is cleared as well.
    ImportPackedCopy(e, Packed({"0", "1", "1", "0", "0"}, std::string("x\0", 2)));
    EXPECT_EQ(e.GetSeverity(), SeverityEmpty);
    EXPECT_EQ(e.Count(), 0);
}

// Inputs that lie about their sizes or end anywhere.
TEST(ErrorState, ImportPackedNeverReadsOutsideItsInput) {
    // The format asks for more arguments than there are and ends in a lone percent sign, and the
    // last argument has no zero byte, so its end must be taken from the block size.
    std::string block = std::string("%s %s %s %\0", 11) + std::string("x\0y", 3);
    std::vector<std::string> hostile = {
        Packed({"3", "1", "1", "0", "0"}, block),
        Packed({"3", "1", "1000000000", "0", "0"}, block),          // more messages than bytes
        Packed({"4", "300", "2", "0", "-7", "0", "99999"}, block),  // offsets outside the block
        Packed({"99", "-1", "25", "0", "0"}, block),
        Fields({"3", "1", "1", "0", "0", "99999"}) + "%s",  // length beyond the input
        Fields({"3", "1", "1", "0", "0", "-5"}) + "%s",
        std::string("3"),
        std::string("-"),
        std::string(),
    };
    for (const std::string &input : hostile) {
        // Each input is tried at every possible length, from empty to complete, so the data ends
        // once inside each field and once at each boundary.
        for (size_t n = 0; n <= input.size(); ++n) {
            ErrorState e;
            ImportPackedCopy(e, input.substr(0, n));
            std::string text = Rendered(e, RenderFinalNewline);
            EXPECT_LE(e.Count(), 20);
            ErrorState copy = e;
            // The copy must render the same text. A format or value that copying failed to take
            // over would show up as a difference here or as a sanitizer report.
            EXPECT_EQ(Rendered(copy, RenderFinalNewline), text);
        }
    }
}

// ---- the binary form

struct BinaryBuilder {
    std::string bytes;
    // Writes four bytes, lowest first, so 38 becomes 26 00 00 00 in hex. The conversion to
    // unsigned keeps the shifts well defined for negative numbers.
    BinaryBuilder &Int(int32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff);
        return *this;
    }
    BinaryBuilder &Blob(const std::string &b) {
        Int(static_cast<int32_t>(b.size()));
        bytes += b;
        return *this;
    }
    // The zero byte after the format is not counted in the length, so the format can be used in
    // place as a C string. A parameter has no such byte after its name or value.
    BinaryBuilder &Message(uint32_t code, const std::string &format) {
        Int(static_cast<int32_t>(code));
        Blob(format);
        bytes += '\0';
        return *this;
    }
    BinaryBuilder &Param(const std::string &name, const std::string &value) {
        return Blob(name).Blob(value);
    }
};

// The input lives in an exact-size heap block that the test frees.
class BinaryImport : public ::testing::Test {
protected:
    // Replacing the buffer frees the previous input before the new import begins, so the import
    // must discard the old state without reading formats that pointed into it.
    void Import(const std::string &bytes) {
        buffer.reset(new char[bytes.size() ? bytes.size() : 1]);
        memcpy(buffer.get(), bytes.data(), bytes.size());
        e.ImportBinary(StrPtr(buffer.get(), static_cast<int>(bytes.size())));
    }
    void FreeInput() { buffer.reset(); }

    // Declared before the state and so destroyed after it, because the state may point into this
    // block.
    std::unique_ptr<char[]> buffer;
    ErrorState e;
};

TEST_F(BinaryImport, MessagesAndParameters) {
    BinaryBuilder b;
    // The head is severity, generic and number of messages. No count is given for the parameters,
    // which run to the end of the input.
    b.Int(3).Int(38).Int(2);
    b.Message(0x21000001, "first %a%").Message(0x31260c0c, "TCP connect to %host% failed.");
    b.Param("a", "A").Param("host", "h:1");
    Import(b.bytes);
    EXPECT_EQ(e.GetSeverity(), SeverityFailed);
    EXPECT_EQ(e.GetGeneric(), 38);
    ASSERT_EQ(e.Count(), 2);
    EXPECT_EQ(e.MessageAt(1)->code, 0x31260c0cu);
    std::string text = Rendered(e);
    EXPECT_EQ(text, "TCP connect to h:1 failed.\nfirst A");

    // Detach must come before the input is freed, since until then the formats and parameters may
    // lie in the input block.
    e.Detach();
    FreeInput();
    EXPECT_EQ(Rendered(e), text);
}

struct WalkCase {
    const char *offset;
    const char *params;  // after one Bind("x")
};

void PrintTo(const WalkCase &c, std::ostream *os) {
    *os << "offset " << c.offset;
}

class BinaryWalk : public BinaryImport, public ::testing::WithParamInterface<WalkCase> {};

// The walk offset travels as a parameter but is taken out on import and only sets the position
// from which Bind looks for its next name. In "%a% %b%", offset 0 finds a and offset 3, the space,
// finds b. Offset 6 is the last percent sign, with no name after it. Text that is no number must
// not count as 0, or the value would land in a.
TEST_P(BinaryWalk, OffsetSetsWhereTheNextBindGoes) {
    BinaryBuilder b;
    b.Int(3).Int(0).Int(1).Message(0x30000000, "%a% %b%");  // format length 7
    b.Param("errorMarshall2WalkOffset", GetParam().offset);
    Import(b.bytes);
    EXPECT_EQ(e.Params()->Fetch("errorMarshall2WalkOffset"), nullptr);
    e.Bind("x");
    EXPECT_EQ(ParamsOf(e), GetParam().params) << GetParam().offset;
}

INSTANTIATE_TEST_SUITE_P(Cases, BinaryWalk,
                         ::testing::Values(WalkCase{"0", "a=x;"}, WalkCase{"3", "b=x;"},
                                           WalkCase{"6", ""},  // inside "%b%": no name after it
                                           WalkCase{"7", ""},  // the length: cursor unset
                                           WalkCase{"-1", ""}, WalkCase{"junk", ""}));

// The position has to be carried over to the copy's own format, because the input block is gone
// when the copy binds. The value goes to b, and a stays empty before the space.
TEST_F(BinaryImport, CopyKeepsTheWalkPosition) {
    BinaryBuilder b;
    b.Int(3).Int(0).Int(1).Message(0x30000000, "%a% %b%").Param("errorMarshall2WalkOffset", "3");
    Import(b.bytes);
    ErrorState copy = e;
    FreeInput();
    copy.Bind("x");
    EXPECT_EQ(Rendered(copy), " x");
}

TEST_F(BinaryImport, SeverityZeroLeavesTheStateEmpty) {
    BinaryBuilder b;
    b.Int(0).Int(1).Int(1).Message(0x30000000, "x");
    Import(b.bytes);
    EXPECT_EQ(e.GetSeverity(), SeverityEmpty);
    EXPECT_EQ(e.Count(), 0);
}

// Unlike posting, where the newest message overwrites the last slot, an import keeps the first
// twenty. The other five must still be stepped over in the input, or the parameter after them
// would not be found.
TEST_F(BinaryImport, KeepsAtMostTwentyMessages) {
    BinaryBuilder b;
    b.Int(2).Int(0).Int(25);
    for (int i = 0; i < 25; ++i) b.Message(0x20000000, "m" + std::to_string(i));
    b.Param("p", "v");
    Import(b.bytes);
    ASSERT_EQ(e.Count(), 20);
    EXPECT_STREQ(e.MessageAt(19)->fmt, "m19");
    EXPECT_EQ(Str(*e.Params()->Fetch("p")), "v");
}

TEST_F(BinaryImport, NeverReadsOutsideItsInput) {
    std::vector<std::string> hostile;
    BinaryBuilder good;
    good.Int(4).Int(33).Int(2).Message(0x40000000, "%a% %b%").Message(0x30000000, "second");
    good.Param("a", "1").Param("errorMarshall2WalkOffset", "2");
    hostile.push_back(good.bytes);
    BinaryBuilder noZero;  // format at the very end, without its terminator
    noZero.Int(3).Int(0).Int(1).Int(0x30000000).Blob("%tail%");
    hostile.push_back(noZero.bytes);
    BinaryBuilder lying;  // lengths larger than the input, negative, huge counts
    // The count and the format length are close to the largest 32-bit value, so adding such a
    // length to a position could overflow. It has to be compared with the bytes that remain.
    lying.Int(3).Int(0).Int(0x7fffffff).Int(0x30000000).Int(0x7ffffff0).bytes += "abc";
    hostile.push_back(lying.bytes);
    BinaryBuilder negative;  // negative lengths and counts
    negative.Int(2).Int(-1).Int(1).Int(0x20000000).Int(-9).Param("n", "v").Int(-3).Int(-4);
    hostile.push_back(negative.bytes);
    BinaryBuilder fewer;  // fewer messages than announced
    fewer.Int(2).Int(0).Int(-5).Param("n", "v");
    hostile.push_back(fewer.bytes);
    BinaryBuilder notZero;  // the byte after a format is not a zero
    notZero.Int(3).Int(0).Int(1).Int(0x30000000).Blob("%x%").bytes += "Z";
    hostile.push_back(notZero.bytes);

    for (const std::string &input : hostile) {
        // The fixture's state is used again for each length, so an import also has to cope with
        // whatever the shorter one before it left behind.
        for (size_t n = 0; n <= input.size(); ++n) {
            Import(input.substr(0, n));
            std::string text = Rendered(e, RenderFinalNewline);
            // Binding after a cut import checks the bind position too, which must lie within a
            // format or be unset.
            e.Bind("bound");
            ErrorState copy = e;
            FreeInput();
            // The copy owns its formats: rendering it reads nothing freed.
            Rendered(copy, RenderFinalNewline);
            EXPECT_LE(copy.Count(), 20);
        }
    }
}

// ---- template expansion

struct VarsCase {
    const char *text;
    const char *out;
    const char *missing;
};

void PrintTo(const VarsCase &c, std::ostream *os) {
    *os << ::testing::PrintToString(std::string(c.text));
}

class Vars : public ::testing::TestWithParam<VarsCase> {};

// Names without a value go into the second dictionary, so the caller learns which ones were not
// supplied, while the text keeps them as written.
TEST_P(Vars, Expand) {
    StrBufDict dict, missing;
    dict.AddValue("a", "1");
    dict.AddValue("empty", "");
    StrBuf out;
    ErrorState::ExpandVars(out, GetParam().text, &dict, &missing);
    EXPECT_EQ(Str(out), GetParam().out);
    std::string names;
    StrPtr name, value;
    for (int i = 0; missing.EntryAt(i, name, value); ++i) names += Str(name) + ";";
    EXPECT_EQ(names, GetParam().missing);
}

// Brackets have no meaning here, and an empty value counts as present: "[%empty%]" gives "[]" with
// nothing reported. A name used twice is reported once. A percent sign without a partner is
// dropped, so "50% off" becomes "50 off", and a doubled one gives a single sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, Vars,
    ::testing::Values(VarsCase{"%a%-%b%", "1-%b%", "b;"}, VarsCase{"[%empty%]", "[]", ""},
                      VarsCase{"100%% sure", "100% sure", ""}, VarsCase{"50% off", "50 off", ""},
                      VarsCase{"%b% %b% %c%", "%b% %b% %c%", "b;c;"},
                      VarsCase{"cmd %a% 'x'", "cmd 1 'x'", ""}, VarsCase{"", "", ""}));

// ---- system and socket errors

TEST(ErrorState, SystemErrorUsesTheSystemText) {
    ErrorState e;
    // The call reads errno itself, so it must follow directly: a library call in between could
    // change the value.
    errno = ENOENT;
    e.PostSystemError("open for read", "/no/such");
    EXPECT_EQ(e.GetSeverity(), SeverityFailed);
    EXPECT_TRUE(e.MessageAt(0)->SameMessage(MsgSupp::SysError));
    EXPECT_EQ(Rendered(e), std::string("open for read: /no/such: ") + strerror(ENOENT));

    ErrorState unknown;
    errno = 98765;
    unknown.PostSystemError("stat", StrPtr("/x"));
    EXPECT_EQ(Rendered(unknown), "stat: /x: unknown errno 98765");

    // A system error can be added to a state that already holds a message. Being the newest, it is
    // rendered first, above the failure it belongs to.
    ErrorState second;
    second.Post(MsgNet::TcpConnect).Bind("h");
    errno = EACCES;
    second.PostSocketError("connect (IPv6)", "::1");
    EXPECT_EQ(Rendered(second), std::string("connect (IPv6): ::1: ") + strerror(EACCES) +
                                    "\nTCP connect to h failed.");
}

TEST(ErrorState, SystemErrorTextOfTooManyFiles) {
    StrBuf text;
    errno = EMFILE;
    // A number of 0 stands for the current errno, and any other number is used instead of it. The
    // buffer is replaced each time, so the second text does not follow the first.
    ErrorState::SystemErrorText(text, 0);
    EXPECT_EQ(Str(text), strerror(EMFILE));
    ErrorState::SystemErrorText(text, EPERM);
    EXPECT_EQ(Str(text), strerror(EPERM));
}

struct NetCase {
    int number;
    const char *text;
};

void PrintTo(const NetCase &c, std::ostream *os) {
    *os << "errno " << c.number;
}

class NetworkErrors : public ::testing::TestWithParam<NetCase> {};

// Network errors are shown by their symbolic name instead of the system's wording, which can
// differ between platforms. A number that is no known network error, such as ENOENT, is printed as
// a number.
TEST_P(NetworkErrors, NamedOrUnknown) {
    ErrorState e;
    errno = GetParam().number;
    e.PostNetworkError("connect", "127.0.0.1:1");
    EXPECT_EQ(Rendered(e), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkErrors,
    ::testing::Values(NetCase{ECONNREFUSED, "connect: 127.0.0.1:1: ECONNREFUSED"},
                      NetCase{EWOULDBLOCK, "connect: 127.0.0.1:1: EWOULDBLOCK"},
                      NetCase{ETIMEDOUT, "connect: 127.0.0.1:1: ETIMEDOUT"},
                      NetCase{EPIPE, "connect: 127.0.0.1:1: EPIPE"},
                      NetCase{0, "connect: 127.0.0.1:1: unknown network error 0"},
                      NetCase{ENOENT, "connect: 127.0.0.1:1: unknown network error 2"}));

TEST(ErrorState, RefusedConnectionIsNamed) {
    // A port that was just free: bind, learn it, close, connect.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0, which lets the system pick a free one. The call to getsockname below
    // then writes the chosen port into the same address.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    close(listener);

    int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    ASSERT_NE(connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ErrorState e;
    // Has to come before the close below, which may itself change errno.
    e.PostNetworkError("connect", "127.0.0.1");
    close(s);
    EXPECT_EQ(Rendered(e), "connect: 127.0.0.1: ECONNREFUSED");
    EXPECT_EQ(e.MessageAt(0)->code, MsgSupp::NetError.code);
}

// ---- the catalogs

struct Catalog {
    const char *name;
    const MessageId *const *rows;
    size_t count;
    std::set<int> subsystems;
};

// The array is taken by reference so that the compiler supplies its length, and a message added to
// a table is checked without a count to update here.
template <size_t N>
Catalog Table(const char *name, const MessageId *const (&rows)[N], std::set<int> subsystems) {
    return Catalog{name, rows, N, std::move(subsystems)};
}

// The distinct names a Bind can fill, as ExpandMessage reads them.
std::set<std::string> VariablesOf(const char *format) {
    std::set<std::string> names;
    const char *p = format;
    while ((p = strchr(p, '%')) != nullptr) {
        // A quoted literal is skipped up to its closing mark, so percent signs inside it open no
        // name. "%'--yes (-y)'%: %what%" yields only what.
        if (p[1] == '\'') {
            const char *close = strstr(p + 2, "'%");
            if (!close) break;
            p = close + 2;
            continue;
        }
        const char *close = strchr(p + 1, '%');
        if (!close) break;
        // A doubled percent sign has an empty name and is left out, as is a name starting with an
        // exclamation mark, whose value is consumed but not stored.
        if (close > p + 1 && p[1] != '!') names.insert(std::string(p + 1, close));
        p = close + 1;
    }
    return names;
}

TEST(Catalogs, CodesAreUniqueAndFieldsConsistent) {
    std::vector<Catalog> catalogs = {
        Table("MsgSupp", MsgSuppTable::All, {0, 1}),
        Table("MsgNet", MsgNetTable::All, {3, 7}),
        Table("MsgRpc", MsgRpcTable::All, {3}),
        Table("MsgClient", MsgClientTable::All, {8}),
        Table("MsgServer", MsgServerTable::All, {4, 6, 7}),
        Table("MsgUsage", MsgUsageTable::All, {1, 10}),
    };
    // Shared by all the tables, since a number used in two different tables would be as ambiguous
    // as one used twice in the same table.
    std::set<int> seen;
    static const std::set<int> generics = {0, 1, 2, 3, 4, 5, 17, 33, 34, 35, 36, 37, 38, 39};
    for (const Catalog &c : catalogs) {
        for (size_t i = 0; i < c.count; ++i) {
            const MessageId &m = *c.rows[i];
            SCOPED_TRACE(std::string(c.name) + ": " + m.fmt);
            EXPECT_TRUE(seen.insert(m.UniqueCode()).second) << "number used twice";
            EXPECT_GE(m.Severity(), SeverityInfo);
            EXPECT_LE(m.Severity(), SeverityFatal);
            EXPECT_TRUE(generics.count(m.Generic()));
            EXPECT_TRUE(c.subsystems.count(m.Subsystem()));
            // The code carries its own argument count, which must match the format. A name that
            // appears twice in a format counts once.
            EXPECT_EQ(static_cast<size_t>(m.ArgCount()), VariablesOf(m.fmt).size());
        }
    }
}

TEST(Catalogs, QuotedCodesKeepTheirFields) {
    // Fields as the rest of the system tests them.
    EXPECT_EQ(MsgSupp::ParameterMissing.Severity(), SeverityFatal);
    EXPECT_EQ(MsgSupp::ParameterMissing.ArgCount(), 1);
    EXPECT_EQ(MsgSupp::ParameterMissing.Generic(), GenericFault);
    EXPECT_EQ(MsgSupp::ParameterMissing.Subsystem(), 1);
    EXPECT_EQ(MsgSupp::ParameterMissing.Unique(), 9);
    EXPECT_EQ(MsgRpc::ServerKeyUnknown.Subsystem(), 3);
    EXPECT_EQ(MsgRpc::ServerKeyUnknown.Unique(), 48);
    EXPECT_EQ(MsgRpc::ServerKeyChanged.Unique(), 49);
    // Subsystem and unique number share the low 16 bits, with the unique number in the lowest ten:
    // 0x1f90 is 8080 = 7 x 1024 + 912.
    EXPECT_EQ(MsgServer::SecondFactorPending.Subsystem(), 7);
    EXPECT_EQ(MsgServer::SecondFactorPending.Unique(), 912);
    EXPECT_EQ(MsgServer::UnknownCommand.Unique(), 26);
    EXPECT_EQ(MsgServer::SpecError.Unique(), 323);
    EXPECT_EQ(MsgServer::ZeroSyncRequested.Subsystem(), 6);
    EXPECT_EQ(MsgServer::ZeroSyncRequested.Unique(), 226);
    // Same message whatever severity the server sent.
    EXPECT_TRUE(MsgServer::SecondFactorPending.SameMessage(MessageId{0x10001f90, ""}));
    EXPECT_FALSE(MsgServer::SecondFactorPending.SameMessage(MsgServer::SecondFactorRetrying));
}

TEST(Catalogs, TrustMessagesRenderWithAndWithoutTheCommand) {
    ErrorState e;
    e.Post(MsgRpc::ServerKeyUnknown).Bind("ssl:server:1666").Bind("AB:CD");
    EXPECT_EQ(Rendered(e),
              "The authenticity of 'ssl:server:1666' can't be established,\n"
              "this may be your first attempt to connect to this VQPORT.\n"
              "The fingerprint for the key sent to your client is\nAB:CD");
    // Rendering does not move the bind position, so a third value can still be added. It fills the
    // variable of a bracket group, and only then does the advice about the command appear after
    // the fingerprint.
    e.Bind("vq trust");
    EXPECT_NE(Rendered(e).find("AB:CD\nTo allow connection use the 'vq trust' command."),
              std::string::npos);
}

}  // namespace

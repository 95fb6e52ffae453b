/*
 * Checks the byte layout that RpcSendBuffer writes and RpcRecvBuffer parses, then the zeroing on
 * Clear and the trace output of both. Expected bodies mostly come from Var, which builds the
 * encoding by hand, so an error shared by the two buffer classes cannot hide itself. Parsed runs
 * the receiving path: bytes are assigned to the buffer, parsed in the constructor, and any error
 * is left in e for the test to inspect. The malformed bodies go through one parameterized test,
 * which also counts the variables that survive the failure.
 */
#include "rpc/rpcbuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error.h"
#include "support/msgs.h"
#include "support/strdict.h"
#include "tests/net/nettest.h"

namespace {

using nettest::Codes;
using nettest::Tunable;

// Copies by length, not up to the first zero byte, so values with embedded zeros compare in full.
std::string S(const StrPtr &p) {
    return std::string(p.Text(), static_cast<size_t>(p.Length()));
}
// A missing variable becomes a readable string, so a failed lookup shows up as a mismatch instead
// of a null dereference.
std::string S(const StrPtr *p) {
    return p ? S(*p) : "(null)";
}
std::string Body(const RpcSendBuffer &b) {
    return S(b.Body());
}

// Builds one variable as name, zero byte, four length bytes with the lowest first, value, zero
// byte. Var("func", "x") is 4 + 1 + 4 + 1 + 1 = 11 bytes. The length counts the value alone,
// without its terminator.
std::string Var(const std::string &name, const std::string &value) {
    uint32_t n = static_cast<uint32_t>(value.size());
    std::string v = name;
    v += '\0';
    for (int i = 0; i < 4; ++i) v += static_cast<char>((n >> (8 * i)) & 0xff);
    return v + value + '\0';
}

// A received buffer holding bytes, parsed.
struct Parsed {
    // Owns the bytes that the parsed views point into, so results of GetVars and GetArgv must not
    // be used after the Parsed object is gone.
    RpcRecvBuffer buffer;
    ErrorState e;
    explicit Parsed(const std::string &bytes) {
        buffer.GetBuffer()->Assign(bytes.data(), static_cast<int>(bytes.size()));
        buffer.Parse(&e);
    }
    std::string Get(const char *name) { return S(buffer.GetVars()->FindValue(StrPtr(name))); }
};

TEST(RpcSendBuffer, EncodesVariables) {
    RpcSendBuffer b;
    b.AppendVar("func", "x");
    // The explicit 11 is needed: built from the bare literal, the string would end at the first
    // zero byte, after "func".
    EXPECT_EQ(Body(b), std::string("func\0\x01\0\0\0x\0", 11));
    b.Clear();
    b.AppendVar("empty", "");
    EXPECT_EQ(Body(b), std::string("empty\0\0\0\0\0\0", 11));
    b.Clear();
    b.AppendVar("", StrPtr("a\0b", 3));  // positional, with a zero byte inside
    EXPECT_EQ(Body(b), Var("", std::string("a\0b", 3)));
}

TEST(RpcSendBuffer, LengthsAreLittleEndian) {
    RpcSendBuffer b;
    // 0x10203 is 66051, chosen because its length bytes 03 02 01 00 all differ, so a wrong byte
    // order cannot pass.
    std::string value(0x10203, 'v');
    b.AppendVar("n", StrPtr(value.data(), static_cast<int>(value.size())));
    EXPECT_EQ(Body(b).substr(0, 6), std::string("n\0\x03\x02\x01\0", 6));
    // One byte of name, the value, and 6 bytes of framing: the name's zero, four length bytes and
    // the value's zero.
    EXPECT_EQ(b.Length(), 1 + static_cast<int>(value.size()) + 6);
}

TEST(RpcSendBuffer, BeginVarTakesValueInPiecesAndIsClosedByTheNext) {
    RpcSendBuffer b;
    // The value's length is unknown until the variable is closed, so it can only be right in the
    // body once AppendVar or EndVar has run.
    StrBuf *body = b.BeginVar("file");
    EXPECT_TRUE(b.HasOpenVar());
    body->Add("part1");
    body->Add("-part2");
    b.AppendVar("func", "x");
    EXPECT_FALSE(b.HasOpenVar());
    EXPECT_EQ(Body(b), Var("file", "part1-part2") + Var("func", "x"));
    b.BeginVar("last");
    b.EndVar();
    b.EndVar();  // nothing open: no change
    EXPECT_EQ(Body(b), Var("file", "part1-part2") + Var("func", "x") + Var("last", ""));
}

TEST(RpcSendBuffer, CopyVarsExceptSkipsDataAndFunc) {
    StrBufDict d;
    d.AddValue("func", "flush1");
    d.AddValue("data", "payload");
    d.AddValue("fseq", "760");
    d.AddValue("rseq", "12");
    RpcSendBuffer b;
    b.CopyVarsExcept(&d);
    EXPECT_EQ(Body(b), Var("fseq", "760") + Var("rseq", "12"));
}

TEST(RpcRecvBuffer, ParsesNamedAndPositionalValues) {
    Parsed p(Var("a", "1") + Var("", "arg0") + Var("a", "2") + Var("", std::string("x\0y", 3)) +
             Var("func", "x"));
    EXPECT_TRUE(p.e.IsEmpty());
    EXPECT_EQ(p.Get("a"), "1");  // the first of repeated names
    StrPtr name, value;
    std::vector<std::string> all;
    for (int i = 0; p.buffer.GetVars()->EntryAt(i, name, value); ++i)
        all.push_back(S(name) + "=" + S(value));
    // Positional values, those with an empty name, are absent here and appear only in the argument
    // list. Both "a" entries stay, in body order, although a lookup by name finds just the first.
    EXPECT_EQ(all, (std::vector<std::string>{"a=1", "a=2", "func=x"}));
    ASSERT_EQ(p.buffer.GetArgc(), 2);
    EXPECT_EQ(S(p.buffer.GetArgv()[0]), "arg0");
    EXPECT_EQ(S(p.buffer.GetArgv()[1]), std::string("x\0y", 3));
    // Views point into the one message buffer.
    const char *start = p.buffer.GetBuffer()->Text();
    StrPtr *a = p.buffer.GetVars()->FindValue("a");
    EXPECT_GE(a->Text(), start);
    EXPECT_LT(a->Text(), start + p.buffer.GetBuffer()->Length());
}

TEST(RpcRecvBuffer, ManyPositionalValues) {
    std::string body;
    for (int i = 0; i < 25; ++i) body += Var("", std::to_string(i));
    Parsed p(body + Var("func", "x"));
    ASSERT_EQ(p.buffer.GetArgc(), 25);
    EXPECT_EQ(S(p.buffer.GetArg(24)), "24");
}

TEST(RpcRecvBuffer, LookupsStayValidAndDictionaryEditsWork) {
    Parsed p(Var("a", "1") + Var("b", "2") + Var("a", "3") + Var("", "p") + Var("func", "x"));
    RpcVarDict *vars = p.buffer.GetVars();
    StrPtr *a = vars->FindValue("a");
    StrPtr *b = vars->FindValue("b");
    // Alternates between two names, so a lookup that reused one shared result object would
    // overwrite what a and b point to.
    for (int i = 0; i < 100; ++i) vars->FindValue(i % 2 ? "b" : "func");
    EXPECT_EQ(S(a), "1") << "earlier results survive later lookups";
    EXPECT_EQ(S(b), "2");
    EXPECT_EQ(vars->FindValue("a"), a) << "one view per variable";
    EXPECT_EQ(vars->FindValue(StrPtr("fun")), nullptr) << "a prefix of a name is not the name";
    EXPECT_EQ(vars->FindValue(StrPtr("funcx")), nullptr);

    // Dropping the first "a" uncovers the second; added entries follow the
    // body's, and are found by name.
    vars->DropValue("a");
    EXPECT_EQ(p.Get("a"), "3");
    std::string added("extra");
    // The string added lives to the end of the test, so "z" stays readable whether or not the
    // dictionary copies the value.
    vars->AddValue("z", StrPtr(added.data(), 5));
    EXPECT_EQ(p.Get("z"), "extra");
    StrPtr name, value;
    std::vector<std::string> all;
    for (int i = 0; vars->EntryAt(i, name, value); ++i) all.push_back(S(name) + "=" + S(value));
    EXPECT_EQ(all, (std::vector<std::string>{"b=2", "a=3", "func=x", "z=extra"}));
    EXPECT_EQ(vars->Count(), 4);
    EXPECT_EQ(S(p.buffer.GetArg(0)), "p");
    EXPECT_EQ(p.buffer.GetArg(1), nullptr);

    // A new message replaces every view, added ones included.
    p.buffer.Clear();
    std::string next = Var("q", "9");
    p.buffer.GetBuffer()->Assign(next.data(), static_cast<int>(next.size()));
    p.buffer.Parse(&p.e);
    EXPECT_EQ(vars->Count(), 1);
    EXPECT_EQ(vars->FindValue("z"), nullptr);
    EXPECT_EQ(p.buffer.GetArgc(), 0);
    EXPECT_EQ(p.buffer.GetArgv(), nullptr);
}

// Every message may carry a password, a code or a ticket: once the buffer is
// cleared for the next one, none of its bytes remain.
TEST(RpcBuffers, ClearingZeroesTheMessage) {
    RpcSendBuffer out;
    out.AppendVar("user", "alice");
    out.AppendVar("data", "hunter2-secret");
    // Length and address are taken before Clear, because afterwards the buffer no longer reports
    // the old extent.
    int n = out.Length();
    const char *bytes = out.Data();
    out.Clear();
    // An assertion, not an expectation: the next check reads through the old pointer, which is
    // valid only if the block was kept.
    ASSERT_EQ(out.Data(), bytes) << "the block is kept for the next message";
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(n)),
              std::string(static_cast<size_t>(n), '\0'));
    // Growing past the block's size zeroes the old one: the new block holds
    // the only copy, and clearing zeroes that too.
    out.AppendVar("data", "ticket-ABCDEF");
    out.AppendVar("big", std::string(10000, 'x').c_str());
    n = out.Length();
    bytes = out.Data();
    out.Clear();
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(n)),
              std::string(static_cast<size_t>(n), '\0'));

    Parsed in(Var("data", "ticket-ABCDEF") + Var("func", "client-SetPassword"));
    // The body is 23 + 28 = 51 bytes, so 40 stays inside it and covers the whole ticket value,
    // which ends at byte 22.
    std::string before(in.buffer.GetBuffer()->Text(), 40);
    ASSERT_NE(before.find("ticket-ABCDEF"), std::string::npos);
    const char *received = in.buffer.GetBuffer()->Text();
    in.buffer.Clear();
    EXPECT_EQ(std::string(received, 40), std::string(40, '\0'));
}

struct BadBody {
    const char *what;
    std::string bytes;
    int kept;  // named variables that stay readable
};

// googletest finds this by argument-dependent lookup and prints the case's description in place of
// a raw dump of the struct.
void PrintTo(const BadBody &c, std::ostream *os) {
    *os << c.what;
}

class RpcRecvBufferBad : public testing::TestWithParam<BadBody> {};

// Parsing must stop with exactly one error, yet variables completed before the bad one remain
// readable.
TEST_P(RpcRecvBufferBad, StopsWithTheBadPartnerMessage) {
    const BadBody &c = GetParam();
    Parsed p(c.bytes);
    ASSERT_EQ(Codes(p.e), std::vector<uint32_t>{MsgRpc::BadPartner.code}) << c.what;
    EXPECT_EQ(nettest::Render(p.e), "RpcTransport: partner is not a Loomvale client/server.");
    EXPECT_EQ(p.buffer.GetVars()->Count(), c.kept) << c.what;
    if (c.kept) {
        EXPECT_EQ(p.Get("func"), "x");
    }
}

// Each body breaks at a different step of parsing. In the first, Q stands where the zero should
// be. The length ff 00 00 00 claims 255 bytes with 3 left, and ff ff ff ff is -1 as a signed
// 32-bit number. The largest length, 2147483647, would overflow an int if the terminator's 1 were
// added before the bounds check. In the last, length 2 takes both "a" and the final zero, leaving
// no terminator.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RpcRecvBufferBad,
    testing::Values(
        BadBody{"missing value terminator", Var("func", "x") + std::string("v\0\x01\0\0\0zQ", 8),
                1},
        BadBody{"ends inside a name", Var("func", "x") + "nam", 1},
        BadBody{"ends inside the length", Var("func", "x") + std::string("n\0\x05\0", 4), 1},
        BadBody{"ends right after the name", Var("func", "x") + std::string("n\0", 2), 1},
        BadBody{"length past the end", Var("func", "x") + std::string("n\0\xff\0\0\0ab\0", 9), 1},
        BadBody{"negative length", Var("func", "x") + std::string("n\0\xff\xff\xff\xff\0", 7), 1},
        BadBody{"largest length", std::string("n\0\xff\xff\xff\x7f\0", 7), 0},
        BadBody{"terminator one short", std::string("n\0\x02\0\0\0a\0", 8), 0}));

TEST(RpcRecvBuffer, ParseFailureTraceGivesTheOverrun) {
    // The level and the capture must both be in place before Parsed is constructed, since parsing,
    // and so its trace, happens in the constructor.
    Tunable rpc("rpc", 3);
    testing::internal::CaptureStdout();
    Parsed p(Var("func", "x") + std::string("v\0\x05\0\0\0ab", 8));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("RpcRecvBuffer func = x\n"), std::string::npos) << out;
    // Value start + 5 + 1 lies 4 bytes past the end.
    EXPECT_NE(out.find("Rpc Buffer parse failure v 4!\n"), std::string::npos) << out;
}

TEST(RpcBufferTrace, LongValuesAndSecretsAreNotPrinted) {
    Tunable rpc("rpc", 3);
    // The two lengths straddle the limit: 109 bytes are printed in full, 110 become <big>.
    std::string v109(109, 'a'), v110(110, 'b');
    testing::internal::CaptureStdout();
    RpcSendBuffer b;
    b.AppendVar("short", StrPtr(v109.data(), 109));
    b.AppendVar("long", StrPtr(v110.data(), 110));
    b.AppendVar("data", "hunter2");
    b.AppendVar("token", "5F4DCC3B5AA765D61D8327DEB882CF99");
    b.AppendVar("newPassword", "s3cret");
    b.AppendVar("func", "client-Prompt");
    // Parsing the sent body inside the same capture puts the receiving side's trace into out as
    // well, so the absence checks at the end cover both directions.
    Parsed p(Body(b));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("RpcSendBuffer short = " + v109 + "\n"), std::string::npos);
    EXPECT_NE(out.find("RpcSendBuffer long = <big>\n"), std::string::npos);
    EXPECT_NE(out.find("RpcRecvBuffer short = " + v109 + "\n"), std::string::npos);
    EXPECT_NE(out.find("RpcRecvBuffer long = <big>\n"), std::string::npos);
    EXPECT_NE(out.find("RpcSendBuffer data = <hidden>\n"), std::string::npos) << out;
    EXPECT_NE(out.find("RpcRecvBuffer token = <hidden>\n"), std::string::npos) << out;
    EXPECT_NE(out.find("RpcSendBuffer func = client-Prompt\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
    EXPECT_EQ(out.find("5F4DCC3B"), std::string::npos) << out;
    EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
}

TEST(RpcBufferTrace, MaskKeepsTheLayout) {
    std::string body = Var("user", "bob") + Var("data", "pw") + Var("func", "x");
    StrBuf masked;
    RpcMaskSecrets(StrPtr(body.data(), static_cast<int>(body.size())), &masked);
    // The two bytes of "pw" become two asterisks, so the length field and the offsets of later
    // variables still hold.
    EXPECT_EQ(S(masked), Var("user", "bob") + Var("data", "**") + Var("func", "x"));
}

}  // namespace

/*
 * Checks how a network address string is split into its parts and which IP families the result
 * allows. Three parameterised suites each build a NetPortParser from one row's address and compare
 * its answers with that row; plain tests cover port numbers, transport kinds and copying. The
 * family suite also sets net.rfc3484 for each row, because the same address can answer differently
 * with it on and off.
 */
#include "net/netportparser.h"

#include <gtest/gtest.h>

#include <string>

#include "support/error.h"
#include "support/msgs.h"
#include "tests/net/nettest.h"

namespace {

// Uses pointer and length, so a part from the middle of an address compares without needing a
// terminator after it.
std::string S(const StrPtr &p) {
    return std::string(p.Text(), static_cast<size_t>(p.Length()));
}

// One address and the answers expected for it. In the table, type 0 goes with an empty transport,
// and each other type with a single name, such as 5 with tcp6.
struct AddressCase {
    const char *address;
    int type;
    const char *transport;
    const char *host;
    const char *port;
    // True when a colon sets off the port. A bare 1666 is a port without a separator, so it
    // expects false.
    bool separated;
    const char *hostPort;
    // Keeps its percent sign, and the host keeps the zone as well: fe80::1%4 has zone %4.
    const char *zone;
};

// GoogleTest finds this overload by the argument's type and names the row with it instead of
// dumping the struct's bytes.
void PrintTo(const AddressCase &c, std::ostream *os) {
    *os << testing::PrintToString(std::string(c.address));
}

class AddressTable : public testing::TestWithParam<AddressCase> {};

TEST_P(AddressTable, SplitsAddress) {
    const AddressCase &c = GetParam();
    NetPortParser p(c.address);
    EXPECT_EQ(p.Type(), c.type);
    EXPECT_EQ(S(p.Transport()), c.transport);
    EXPECT_EQ(S(p.Host()), c.host);
    EXPECT_EQ(S(p.Port()), c.port);
    EXPECT_EQ(p.IsPortSeparated(), c.separated);
    EXPECT_EQ(S(p.HostPort()), c.hostPort);
    EXPECT_EQ(S(p.Zone()), c.zone);
    EXPECT_EQ(S(p.Text()), c.address);
}

// In foo:bar:1666 the text after the last colon is the port, and foo is no known transport, so
// foo:bar remains as the host. After rsh: the rest is a command, so the colon in a:b splits
// nothing and the port stays empty. A plain tcp or ssl prefix is narrowed by a literal host:
// tcp:[::1]:1666 expects type 5, not 3.
INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressTable,
    testing::Values(
        AddressCase{"1666", 0, "", "", "1666", false, "1666", ""},
        AddressCase{"server:1666", 0, "", "server", "1666", true, "server:1666", ""},
        AddressCase{"ssl:server:1666", 8, "ssl", "server", "1666", true, "server:1666", ""},
        AddressCase{"10.0.0.1:1666", 4, "tcp4", "10.0.0.1", "1666", true, "10.0.0.1:1666", ""},
        AddressCase{"ssl:10.0.0.1:1666", 9, "ssl4", "10.0.0.1", "1666", true, "10.0.0.1:1666", ""},
        AddressCase{"[::1]:1666", 5, "tcp6", "::1", "1666", true, "[::1]:1666", ""},
        AddressCase{"tcp64:[fe80::1%4]:1666", 7, "tcp64", "fe80::1%4", "1666", true,
                    "[fe80::1%4]:1666", "%4"},
        AddressCase{"::1:1666", 5, "tcp6", "::1", "1666", true, "::1:1666", ""},
        AddressCase{"tcp46:server:1666", 6, "tcp46", "server", "1666", true, "server:1666", ""},
        AddressCase{"foo:bar:1666", 0, "", "foo:bar", "1666", true, "foo:bar:1666", ""},
        AddressCase{"rsh:cmd -x a:b", 2, "rsh", "cmd -x a:b", "", false, "cmd -x a:b", ""},
        AddressCase{"jsh", 1, "jsh", "jsh", "", false, "jsh", ""},
        AddressCase{"rsh", 2, "rsh", "rsh", "", false, "rsh", ""},
        AddressCase{"[::1]", 5, "tcp6", "::1", "", false, "[::1]", ""},
        // Prefixes of two or six characters are never looked up.
        AddressCase{"tc:1666", 0, "", "tc", "1666", true, "tc:1666", ""},
        AddressCase{"tcp466:1666", 0, "", "tcp466", "1666", true, "tcp466:1666", ""},
        // Three dots make an IPv4 literal; two do not.
        AddressCase{"1.2.3:1666", 0, "", "1.2.3", "1666", true, "1.2.3:1666", ""},
        // Explicit families are kept whatever the host looks like.
        AddressCase{"tcp6:10.0.0.1:1666", 5, "tcp6", "10.0.0.1", "1666", true, "10.0.0.1:1666", ""},
        AddressCase{"tcp:[::1]:1666", 5, "tcp6", "::1", "1666", true, "[::1]:1666", ""},
        AddressCase{"ssl:[::1]:1666", 10, "ssl6", "::1", "1666", true, "[::1]:1666", ""},
        AddressCase{"ssl64:host:1666", 12, "ssl64", "host", "1666", true, "host:1666", ""},
        AddressCase{"tcp:", 3, "tcp", "", "", false, "", ""},
        AddressCase{"", 0, "", "", "", false, "", ""},
        // An IPv4-mapped literal needs its colons counted before the dots.
        AddressCase{"[::ffff:10.0.0.1]:1666", 5, "tcp6", "::ffff:10.0.0.1", "1666", true,
                    "[::ffff:10.0.0.1]:1666", ""},
        // A zone must be letters and digits; otherwise it is no literal.
        AddressCase{"[fe80::1%eth0]:1666", 5, "tcp6", "fe80::1%eth0", "1666", true,
                    "[fe80::1%eth0]:1666", "%eth0"},
        AddressCase{"[fe80::1%e-0]:1666", 0, "", "fe80::1%e-0", "1666", true, "[fe80::1%e-0]:1666",
                    ""},
        // A colon after a dot is not IPv6.
        AddressCase{"1.2.3.4::1:1666", 0, "", "1.2.3.4::1", "1666", true, "1.2.3.4::1:1666", ""},
        // An unclosed bracket is part of the host, which still reads as IPv6.
        AddressCase{"[::1:1666", 5, "tcp6", "[::1", "1666", true, "[::1:1666", ""},
        // Service names are ports too.
        AddressCase{"tcp4:host:service", 4, "tcp4", "host", "service", true, "host:service", ""}));

// Zero covers a missing port as well as a named one, so it cannot tell the two apart. Digits
// followed by letters are not cut short: 12ab gives 0, not 12.
TEST(NetPortParser, PortNumberIsZeroUnlessNumeric) {
    EXPECT_EQ(NetPortParser("host:1666").PortNum(), 1666);
    EXPECT_EQ(NetPortParser("host:http").PortNum(), 0);
    EXPECT_EQ(NetPortParser("host:12ab").PortNum(), 0);
    EXPECT_EQ(NetPortParser("host:").PortNum(), 0);
}

struct PortCase {
    const char *address;
    bool ok;
};

void PrintTo(const PortCase &c, std::ostream *os) {
    *os << testing::PrintToString(std::string(c.address));
}

class MustIncludePort : public testing::TestWithParam<PortCase> {};

// A row that passes leaves no error to examine, so the test returns early. Otherwise the single
// code is asserted first, because the parameter and the rendered text are read from that error.
TEST_P(MustIncludePort, NeedsAPortOrCommand) {
    const PortCase &c = GetParam();
    NetPortParser p(c.address);
    ErrorState e;
    EXPECT_EQ(p.MustIncludePort(&e), c.ok);
    if (c.ok) {
        EXPECT_TRUE(e.IsEmpty());
        return;
    }
    ASSERT_EQ(nettest::Codes(e), std::vector<uint32_t>{MsgNet::AddressNoPort.code});
    EXPECT_EQ(nettest::Param(e, "addr"), c.address);
    EXPECT_EQ(nettest::Render(e), std::string("This network address '") + c.address +
                                      "' does not include a port name or number.");
}

// A colon with nothing after it is enough in server:, whereas the colon in tcp: belongs to the
// prefix and does not count. A command needs no port at all.
INSTANTIATE_TEST_SUITE_P(Addresses, MustIncludePort,
                         testing::Values(PortCase{"tcp:", false}, PortCase{"", false},
                                         PortCase{"[::1]", false}, PortCase{"server:", true},
                                         PortCase{"1666", true}, PortCase{"rsh:cmd", true},
                                         PortCase{"jsh", true}));

// Predicates for every type, without and with net.rfc3484.
struct FamilyCase {
    const char *address;
    bool rfc;
    // No row sets both v4only and v6only. namesV6 and preferV6 differ only for the 46 types, which
    // name IPv6 without preferring it.
    bool v4only, v6only, namesV6, preferV6, mayV4, mayV6, resolverOrder;
};

void PrintTo(const FamilyCase &c, std::ostream *os) {
    *os << testing::PrintToString(std::string(c.address)) << (c.rfc ? " rfc3484" : "");
}

class Families : public testing::TestWithParam<FamilyCase> {};

TEST_P(Families, FollowTheTransportType) {
    const FamilyCase &c = GetParam();
    // Set before the parser exists and alive until the test ends, so it covers construction and
    // every predicate. Rows with rfc off set 0 explicitly and do not lean on a default.
    nettest::Tunable rfc("net.rfc3484", c.rfc ? 1 : 0);
    NetPortParser p(c.address);
    EXPECT_EQ(p.LookupIPv4Only(), c.v4only);
    EXPECT_EQ(p.LookupIPv6Only(), c.v6only);
    EXPECT_EQ(p.NamesIPv6(), c.namesV6);
    EXPECT_EQ(p.PreferIPv6(), c.preferV6);
    EXPECT_EQ(p.MayUseIPv4(), c.mayV4);
    EXPECT_EQ(p.MayUseIPv6(), c.mayV6);
    EXPECT_EQ(p.ResolverOrder(), c.resolverOrder);
}

// For host:1 the tunable decides: off means IPv4 only, on allows both families in the resolver's
// order. A type that names a family is unaffected, so tcp4:host:1 stays IPv4 only with it on.
INSTANTIATE_TEST_SUITE_P(
    Types, Families,
    testing::Values(
        //         address        rfc    v4only v6only names6 pref6  may4   may6   order
        FamilyCase{"host:1", false, true, false, false, false, true, false, false},
        FamilyCase{"host:1", true, false, false, false, false, true, true, true},
        FamilyCase{"tcp:host:1", false, true, false, false, false, true, false, false},
        FamilyCase{"tcp:host:1", true, false, false, false, false, true, true, true},
        FamilyCase{"ssl:host:1", true, false, false, false, false, true, true, true},
        FamilyCase{"tcp4:host:1", true, true, false, false, false, true, false, false},
        FamilyCase{"ssl4:host:1", false, true, false, false, false, true, false, false},
        FamilyCase{"tcp6:host:1", false, false, true, true, true, false, true, false},
        FamilyCase{"ssl6:host:1", true, false, true, true, true, false, true, false},
        FamilyCase{"tcp46:host:1", false, false, false, true, false, true, true, false},
        FamilyCase{"ssl46:host:1", false, false, false, true, false, true, true, false},
        FamilyCase{"tcp64:host:1", true, false, false, true, true, true, true, false},
        FamilyCase{"ssl64:host:1", false, false, false, true, true, true, true, false},
        FamilyCase{"rsh:cmd", false, false, false, false, false, false, false, false}));

TEST(NetPortParser, TransportKinds) {
    EXPECT_TRUE(NetPortParser("jsh:cmd").IsJsh());
    EXPECT_TRUE(NetPortParser("rsh:cmd").IsRsh());
    for (const char *a : {"ssl:h:1", "ssl4:h:1", "ssl6:h:1", "ssl46:h:1", "ssl64:h:1"})
        EXPECT_TRUE(NetPortParser(a).IsSsl()) << a;
    // In rsh:ssl the word is the command, which must not make the transport SSL.
    for (const char *a : {"h:1", "tcp:h:1", "tcp64:h:1", "rsh:ssl"})
        EXPECT_FALSE(NetPortParser(a).IsSsl()) << a;
}

TEST(NetPortParser, CopiesCompareEqual) {
    NetPortParser a("tcp64:[fe80::1%4]:1666");
    NetPortParser b;
    EXPECT_TRUE(a != b);
    b = a;
    EXPECT_TRUE(a == b);
    // Zone and type are results of parsing, so a copy has to deliver them too and not just the
    // text.
    EXPECT_EQ(S(b.Zone()), "%4");
    EXPECT_EQ(b.Type(), 7);
    NetPortParser c(a);
    EXPECT_TRUE(c == a);
    EXPECT_TRUE(NetPortParser("server:1666") == NetPortParser("server:1666"));
    EXPECT_TRUE(NetPortParser("server:1666") != NetPortParser("server:1667"));
    EXPECT_TRUE(NetPortParser("tcp4:h:1") != NetPortParser("tcp6:h:1"));
}

}  // namespace

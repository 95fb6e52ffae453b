// Server address syntax.
//
// A server address is one string: an optional transport prefix ("tcp",
// "tcp4", "tcp6", "tcp46", "tcp64", "ssl", "ssl4", "ssl6", "ssl46", "ssl64",
// "jsh", "rsh"), then host and port ("server:1666", "[fe80::1%4]:1666",
// "1666"), or for "jsh"/"rsh" a command line. NetPortParser splits it once,
// when constructed, and answers which transport and address families follow
// from it. It does no name resolution; there is no default host or port.
//
// Threads: a parser is used by one thread at a time. The predicates read the
// process-wide tunable net.rfc3484.
#ifndef ORVEL_NET_NETPORTPARSER_H
#define ORVEL_NET_NETPORTPARSER_H

#include "support/strbuf.h"

class ErrorState;

// One row of a prefix table; a table ends with a row whose name is null.
struct NetPortPrefix {
    const char *name;
    int32_t type;
};

// Transport types of the built-in prefix table.
enum NetPortType : int32_t {
    PortTypeNone = 0,  // no prefix: plain TCP
    PortTypeJsh = 1,
    PortTypeRsh = 2,
    PortTypeTcp = 3,
    PortTypeTcp4 = 4,
    PortTypeTcp6 = 5,
    PortTypeTcp46 = 6,
    PortTypeTcp64 = 7,
    PortTypeSsl = 8,
    PortTypeSsl4 = 9,
    PortTypeSsl6 = 10,
    PortTypeSsl46 = 11,
    PortTypeSsl64 = 12,
};

class NetPortParser {
public:
    // Empty, unparsed; meant to be assigned later.
    NetPortParser();
    // Stores and parses a zero-terminated address (null is the empty address).
    explicit NetPortParser(const char *address);
    NetPortParser(const NetPortParser &other);

    virtual ~NetPortParser();
    virtual NetPortParser &operator=(const NetPortParser &other);
    virtual bool operator==(const NetPortParser &other) const;
    virtual bool operator!=(const NetPortParser &other) const;

    // The address exactly as given.
    const StrBuf &Text() const { return given; }
    // Name of the matched prefix row; empty when no prefix matched.
    const StrBuf &Transport() const { return transport; }
    // Host part; for "jsh"/"rsh" the command line.
    const StrBuf &Host() const { return host; }
    // Port number or service name; may be empty.
    const StrBuf &Port() const { return port; }
    // The address without its prefix (for bracketed hosts from the "[" on).
    const StrBuf &HostPort() const { return hostPort; }
    // For an IPv6 literal host, the scope suffix from the last "%" on.
    const StrBuf &Zone() const { return zone; }
    // A colon separated host and port.
    bool IsPortSeparated() const { return portSeparated; }
    int32_t Type() const { return prefix.type; }
    // Decimal value of the port text, 0 when it is not a number.
    int PortNum() const;

    // True when the address names a port (or is a command line); otherwise
    // records "This network address '%addr%' does not include a port name or
    // number." and returns false.
    bool MustIncludePort(ErrorState *e) const;

    bool IsJsh() const;
    bool IsRsh() const;
    bool IsSsl() const;
    // Address families: which one the lookup asks for, which the connect may
    // use, and in which order (see NetTcpEndPoint).
    bool LookupIPv4Only() const;
    bool LookupIPv6Only() const;
    bool NamesIPv6() const;
    bool PreferIPv6() const;
    bool MayUseIPv4() const;
    bool MayUseIPv6() const;
    // Try the resolver's first answer whatever its family (net.rfc3484).
    bool ResolverOrder() const;

    // Textual literal checks, exposed for the endpoint and for tests.
    static bool IsIPv4Literal(const StrPtr &host);
    static bool IsIPv6Literal(const StrPtr &host);

private:
    void Parse();
    const NetPortPrefix &FindPrefix(const char *text, int n) const;
    bool UsesRfc3484() const;

    StrBuf given;
    StrBuf transport;
    StrBuf host;
    StrBuf port;
    StrBuf hostPort;
    StrBuf zone;
    bool portSeparated;
    NetPortPrefix prefix;
    // Searched after the built-in table; always null in this program.
    const NetPortPrefix *extraPrefixes;
};

#endif  // ORVEL_NET_NETPORTPARSER_H

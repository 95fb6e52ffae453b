/*
 * Splits an address string into prefix, host, port and zone once, in Parse, and derives the
 * transport and address family answers from the resulting prefix row. Parse strips a known prefix,
 * separates host and port, then narrows an unqualified type when the host is a numeric literal.
 * The predicates look only at that final type, some of them also at the net.rfc3484 tunable, so
 * they depend on Parse having run; a default-constructed parser answers as for an address without
 * prefix.
 */
#include "net/netportparser.h"

#include <string.h>

#include "support/debug.h"
#include "support/error.h"
#include "support/msgs.h"

namespace {

// Stands for "nothing matched" in both lookups. Its name is empty rather than null, so it can be
// assigned to the transport text like any other row.
const NetPortPrefix noPrefix = {"", PortTypeNone};

// Searched in order; with equal leading characters the earlier row wins.
const NetPortPrefix builtinPrefixes[] = {
    {"jsh", PortTypeJsh},
    {"rsh", PortTypeRsh},
    {"tcp", PortTypeTcp},
    {"tcp4", PortTypeTcp4},
    {"tcp6", PortTypeTcp6},
    {"tcp46", PortTypeTcp46},
    {"tcp64", PortTypeTcp64},
    {"ssl", PortTypeSsl},
    {"ssl4", PortTypeSsl4},
    {"ssl6", PortTypeSsl6},
    {"ssl46", PortTypeSsl46},
    {"ssl64", PortTypeSsl64},
    {nullptr, 0},
};

const NetPortPrefix &BuiltinRow(int32_t type) {
    for (const NetPortPrefix *p = builtinPrefixes; p->name; ++p)
        if (p->type == type) return *p;
    return noPrefix;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Types that name no address family of their own.
bool IsUnqualified(int32_t t) {
    return t == PortTypeNone || t == PortTypeTcp || t == PortTypeSsl;
}

}  // namespace

NetPortParser::NetPortParser() : portSeparated(false), prefix(noPrefix), extraPrefixes(nullptr) {}

NetPortParser::NetPortParser(const char *address)
    : given(address ? address : ""),
      portSeparated(false),
      prefix(noPrefix),
      extraPrefixes(nullptr) {
    Parse();
}

// The prefix name and extraPrefixes are copied as pointers, so the tables behind them must outlive
// every parser using them; the built-in table is static.
NetPortParser::NetPortParser(const NetPortParser &other)
    : given(other.given),
      transport(other.transport),
      host(other.host),
      port(other.port),
      hostPort(other.hostPort),
      zone(other.zone),
      portSeparated(other.portSeparated),
      prefix(other.prefix),
      extraPrefixes(other.extraPrefixes) {}

NetPortParser::~NetPortParser() = default;

NetPortParser &NetPortParser::operator=(const NetPortParser &other) {
    if (this == &other) return *this;
    given = other.given;
    transport = other.transport;
    host = other.host;
    port = other.port;
    hostPort = other.hostPort;
    // The zone is derived from the host; keep the pair consistent.
    zone = other.zone;
    portSeparated = other.portSeparated;
    prefix = other.prefix;
    extraPrefixes = other.extraPrefixes;
    return *this;
}

// The zone is left out because it follows from the host. The given text counts, so "1666" and
// "tcp:1666" differ although both name the same port.
bool NetPortParser::operator==(const NetPortParser &other) const {
    if (this == &other) return true;
    return given == other.given && transport == other.transport && host == other.host &&
           port == other.port && hostPort == other.hostPort &&
           portSeparated == other.portSeparated && prefix.type == other.prefix.type &&
           extraPrefixes == other.extraPrefixes;
}

bool NetPortParser::operator!=(const NetPortParser &other) const {
    return !(*this == other);
}

// Checking the limit after each digit keeps the 64-bit value from overflowing however long the
// text is. "1666" grows as 1, 16, 166, 1666; a service name, an empty port or a value above
// 2147483647 gives 0.
int NetPortParser::PortNum() const {
    if (port.IsEmpty()) return 0;
    int64_t value = 0;
    for (int i = 0; i < port.Length(); ++i) {
        char c = port[i];
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
        if (value > 0x7fffffff) return 0;
    }
    return static_cast<int>(value);
}

// A separating colon is enough, so "server:" passes with an empty port, while "[::1]" and "tcp:"
// fail. A lone "server" passes too, because Parse takes text without a colon as the port.
bool NetPortParser::MustIncludePort(ErrorState *e) const {
    int32_t t = prefix.type;
    if (t == PortTypeJsh || t == PortTypeRsh || portSeparated || !port.IsEmpty()) return true;
    e->Post(MsgNet::AddressNoPort).Bind(given);
    return false;
}

bool NetPortParser::UsesRfc3484() const {
    return debug::level(TUNE_NET_RFC3484) != 0;
}

bool NetPortParser::IsJsh() const {
    return prefix.type == PortTypeJsh;
}

bool NetPortParser::IsRsh() const {
    return prefix.type == PortTypeRsh;
}

// Relies on the ssl types being numbered consecutively, 8 to 12.
bool NetPortParser::IsSsl() const {
    return prefix.type >= PortTypeSsl && prefix.type <= PortTypeSsl64;
}

// Without net.rfc3484, an address that names no family is looked up as IPv4 only. The 46 and 64
// types match neither this nor LookupIPv6Only, which leaves both families open.
bool NetPortParser::LookupIPv4Only() const {
    int32_t t = prefix.type;
    return t == PortTypeTcp4 || t == PortTypeSsl4 || (IsUnqualified(t) && !UsesRfc3484());
}

bool NetPortParser::LookupIPv6Only() const {
    return prefix.type == PortTypeTcp6 || prefix.type == PortTypeSsl6;
}

bool NetPortParser::NamesIPv6() const {
    switch (prefix.type) {
        case PortTypeTcp6:
        case PortTypeTcp46:
        case PortTypeTcp64:
        case PortTypeSsl6:
        case PortTypeSsl46:
        case PortTypeSsl64:
            return true;
        default:
            return false;
    }
}

bool NetPortParser::PreferIPv6() const {
    switch (prefix.type) {
        case PortTypeTcp6:
        case PortTypeTcp64:
        case PortTypeSsl6:
        case PortTypeSsl64:
            return true;
        default:
            return false;
    }
}

bool NetPortParser::MayUseIPv4() const {
    switch (prefix.type) {
        case PortTypeNone:
        case PortTypeTcp:
        case PortTypeTcp4:
        case PortTypeTcp46:
        case PortTypeTcp64:
        case PortTypeSsl:
        case PortTypeSsl4:
        case PortTypeSsl46:
        case PortTypeSsl64:
            return true;
        default:
            return false;
    }
}

// Unlike IPv4, which unqualified types may use regardless, IPv6 needs either a type that names it
// or net.rfc3484.
bool NetPortParser::MayUseIPv6() const {
    return NamesIPv6() || (IsUnqualified(prefix.type) && UsesRfc3484());
}

bool NetPortParser::ResolverOrder() const {
    return IsUnqualified(prefix.type) && UsesRfc3484();
}

// Compares just the n characters before the colon, as text is not terminated there. A row longer
// than n can match too, so "tcp" must precede "tcp4" and "tcp4" must precede "tcp46". A shorter
// row cannot match, since its terminating zero differs from the text.
const NetPortPrefix &NetPortParser::FindPrefix(const char *text, int n) const {
    if (n < 3 || n > 5) return noPrefix;
    for (const NetPortPrefix *p = builtinPrefixes; p->name; ++p)
        if (strncmp(text, p->name, static_cast<size_t>(n)) == 0) return *p;
    if (extraPrefixes) {
        for (const NetPortPrefix *p = extraPrefixes; p->name && *p->name; ++p)
            if (strncmp(text, p->name, static_cast<size_t>(n)) == 0) return *p;
    }
    return noPrefix;
}

// Tests the shape only, digits and exactly three dots; the size of each number is not checked.
bool NetPortParser::IsIPv4Literal(const StrPtr &text) {
    if (text.IsEmpty()) return false;
    int dots = 0;
    for (int i = 0; i < text.Length(); ++i) {
        char c = text[i];
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

bool NetPortParser::IsIPv6Literal(const StrPtr &text) {
    const char *p = text.Text();
    const char *end = text.End();
    bool bracketed = p < end && *p == '[';
    if (bracketed) ++p;
    if (p >= end) return false;
    int colons = 0;
    int dots = 0;
    for (; p < end; ++p) {
        char c = *p;
        if (c == ':') {
            if (dots) return false;
            ++colons;
        } else if (c == '.') {
            ++dots;
        } else if (c == ']') {
            if (!bracketed || p + 1 != end) return false;
        } else if (c == '%') {
            // Everything after "%" is the zone, which must be alphanumeric to the end of the text;
            // its characters need not be hex digits.
            for (++p; p < end; ++p)
                if (!IsAlnum(*p)) return false;
            break;
        } else if (!IsHexDigit(c)) {
            return false;
        }
    }
    return colons >= 2 && (dots == 0 || dots == 3);
}

void NetPortParser::Parse() {
    const char *s = given.Text();
    int n = given.Length();
    const char *colon = static_cast<const char *>(memchr(s, ':', static_cast<size_t>(n)));
    const NetPortPrefix *row = &noPrefix;
    const char *r = s;  // the text after any prefix

    if (colon) {
        // The text before the first colon may be a host instead: for "server:1666" nothing matches
        // and r stays at the start, while "tcp:server:1666" continues at "server:1666".
        const NetPortPrefix &found = FindPrefix(s, static_cast<int>(colon - s));
        if (found.type != PortTypeNone) {
            row = &found;
            r = colon + 1;
        }
        // A command line may contain colons and brackets of its own, so it is kept whole as the
        // host and returned before any splitting.
        if (row->type == PortTypeJsh || row->type == PortTypeRsh) {
            prefix = *row;
            host.Assign(r, static_cast<int>(s + n - r));
            hostPort = host;
            transport.Assign(row->name);
            return;
        }
    } else if (given == StrPtr("jsh") || given == StrPtr("rsh")) {
        // The bare word without a colon serves as both the type and the host text.
        prefix = BuiltinRow(given[0] == 'j' ? PortTypeJsh : PortTypeRsh);
        host = given;
        hostPort = given;
        transport.Assign(prefix.name);
        return;
    }

    const char *end = s + n;
    const char *scan = r;
    const char *closing = nullptr;
    // Looks for the last "]" from the end. If there is none, the bracket gets no special treatment
    // and the text is split at its last colon.
    if (r < end && *r == '[') {
        for (const char *p = end; p > r;)
            if (*--p == ']') {
                closing = p;
                break;
            }
        if (closing) scan = r + 1;
    }

    int colons = 0;
    const char *lastColon = nullptr;
    for (const char *p = scan; p < end; ++p)
        if (*p == ':') {
            ++colons;
            lastColon = p;
        }

    // For "[fe80::1%4]:1666" the host is "fe80::1%4" and the port "1666", while hostPort keeps the
    // brackets. The separator is taken off the count, 3 to 2, so that colons covers just the host
    // when the family is chosen below.
    if (closing) {
        host.Assign(scan, static_cast<int>(closing - scan));
        hostPort.Assign(r, static_cast<int>(end - r));
        const char *after = closing + 1;
        if (after < end && *after == ':') {
            portSeparated = true;
            --colons;
            ++after;
        }
        port.Assign(after, static_cast<int>(end - after));
    } else if (lastColon) {
        // Splitting at the last colon lets an unbracketed "fe80::1:1666" give host "fe80::1" and
        // port "1666".
        port.Assign(lastColon + 1, static_cast<int>(end - lastColon - 1));
        host.Assign(r, static_cast<int>(lastColon - r));
        hostPort.Assign(r, static_cast<int>(end - r));
        portSeparated = true;
        --colons;
    } else {
        // With no colon the whole text is the port and the host stays empty, as for "1666".
        port.Assign(r, static_cast<int>(end - r));
        hostPort = port;
    }

    bool v6 = IsIPv6Literal(host);
    if (v6) {
        for (int i = host.Length() - 1; i >= 1; --i)
            if (host[i] == '%') {
                // The zone keeps its percent sign: "fe80::1%4" gives "%4".
                zone.Assign(host.Text() + i, host.Length() - i);
                break;
            }
    }

    prefix = *row;
    if (IsUnqualified(prefix.type)) {
        bool ssl = prefix.type == PortTypeSsl;
        if (colons >= 2 && v6)
            prefix = BuiltinRow(ssl ? PortTypeSsl6 : PortTypeTcp6);
        else if (colons < 2 && IsIPv4Literal(host))
            prefix = BuiltinRow(ssl ? PortTypeSsl4 : PortTypeTcp4);
    }
    // Taken from the narrowed row, so a numeric host given without a prefix still reports "tcp4"
    // or "tcp6".
    transport.Assign(prefix.name);
}

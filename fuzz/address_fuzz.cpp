// Arbitrary server addresses: the parser splits any text, every question
// about it has an answer, and parsing its own text again gives an equal
// parser.
#include <cstdint>
#include <string>

#include "fuzz/fuzzinput.h"
#include "net/netportparser.h"
#include "support/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    // The parser takes C text: cut at the first zero byte, as a caller would.
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));
    NetPortParser p(text.c_str());

    // The transport may be inferred ("tcp6" for a bare IPv6 host), but host
    // and port are taken from the text.
    bool inside = p.Host().Length() <= p.Text().Length() && p.Port().Length() <= p.Text().Length();
    fuzzinput::Check(inside, "host and port are no longer than the address");
    p.PortNum();
    p.IsPortSeparated();
    p.Type();
    p.IsJsh();
    p.IsRsh();
    p.IsSsl();
    p.LookupIPv4Only();
    p.LookupIPv6Only();
    p.NamesIPv6();
    p.PreferIPv6();
    p.MayUseIPv4();
    p.MayUseIPv6();
    p.ResolverOrder();
    NetPortParser::IsIPv4Literal(p.Host());
    ErrorState e;
    p.MustIncludePort(&e);

    NetPortParser again(p.Text().Text());
    fuzzinput::Check(again == p, "the same text parses the same");
    NetPortParser copy(p);
    fuzzinput::Check(copy == p && !(copy != p), "a copy equals its original");
    NetPortParser assigned;
    assigned = p;
    fuzzinput::Check(assigned == p, "an assigned parser equals its source");
    return 0;
}

/*
 * Turns the captured outcome of a command into strings and lookups for its readers. The error
 * accessors test hasError first and hand back an empty string or null without one.
 */
#include "flow/runresults.h"

#include "support/strdict.h"

namespace {

// Needs at least one digit after the prefix and nothing else: with "code", "code0" and "code12"
// match, while "code" and "codes1" do not.
bool isNumbered(const std::string &name, const char *prefix) {
    const std::string p(prefix);
    if (name.size() <= p.size() || name.compare(0, p.size(), p) != 0) return false;
    for (size_t i = p.size(); i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

}  // namespace

std::string RunResults::infoJoined() const {
    std::string out;
    for (size_t i = 0; i < info.size(); ++i) {
        if (i) out += '\n';
        out += info[i];
    }
    return out;
}

std::string RunResults::errorText() const {
    if (!hasError) return std::string();
    StrBuf text;
    error.Render(text, RenderFinalNewline);
    return std::string(text.Text(), text.Length());
}

const MessageId *RunResults::firstMessage() const {
    if (!hasError) return nullptr;
    return error.MessageAt(0);
}

std::string RunResults::lastParamValue() const {
    if (!hasError) return std::string();
    StrDict *params = error.Params();
    if (!params) return std::string();
    std::string last;
    StrPtr name, value;
    // Each kept entry overwrites last, so the final one wins; with only code0 and fmt0 present the
    // result stays empty.
    for (int i = 0; params->EntryAt(i, name, value); ++i) {
        // A copied error keeps its message codes and formats among them.
        const std::string n(name.Text(), name.Length());
        if (isNumbered(n, "code") || isNumbered(n, "fmt")) continue;
        last.assign(value.Text(), value.Length());
    }
    return last;
}

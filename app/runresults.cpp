#include "app/runresults.h"

#include "support/strdict.h"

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
    for (int i = 0; params->EntryAt(i, name, value); ++i) last.assign(value.Text(), value.Length());
    return last;
}

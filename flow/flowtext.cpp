#include "flow/flowtext.h"

#include <atomic>

namespace {

std::atomic<TranslateHook> installed{nullptr};

}  // namespace

void setTranslateHook(TranslateHook hook) {
    installed.store(hook);
}

std::string flowText(const char *context, const char *text) {
    const TranslateHook hook = installed.load();
    return hook ? hook(context, text) : std::string(text);
}

std::string flowArgs(const std::string &text, std::initializer_list<std::string> args) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const size_t n = static_cast<size_t>(text[i + 1] - '1');
            if (n < args.size()) {
                out += *(args.begin() + n);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

size_t utf16Length(const std::string &text) {
    size_t units = 0;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t need = 0;
        if ((c & 0xE0) == 0xC0)
            need = 1;
        else if ((c & 0xF0) == 0xE0)
            need = 2;
        else if ((c & 0xF8) == 0xF0)
            need = 3;
        bool whole = c < 0x80 || (need > 0 && i + need < text.size());
        for (size_t k = 1; whole && k <= need; ++k)
            whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!whole) need = 0;
        // Characters beyond the basic plane take a surrogate pair.
        units += need == 3 ? 2 : 1;
        i += need + 1;
    }
    return units;
}

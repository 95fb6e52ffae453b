// Formats come from the server (fmt and lfmt variables): expansion, quoting
// and template expansion of any bytes stay inside the text.
//
// Input: a format, then optionally a zero byte and name=value lines that
// become the parameters.
#include <cstdint>
#include <cstring>
#include <memory>

#include "support/error.h"
#include "support/strbuf.h"
#include "support/strdict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20) return 0;
    std::unique_ptr<char[]> input(new char[size ? size : 1]);
    if (size) memcpy(input.get(), data, size);
    const char *begin = input.get();
    const char *end = begin + size;

    const char *zero = static_cast<const char *>(memchr(begin, 0, size));
    StrPtr format(begin, static_cast<int>((zero ? zero : end) - begin));
    StrBufDict dict;
    for (const char *p = zero ? zero + 1 : end; p < end;) {
        const char *eol = static_cast<const char *>(memchr(p, '\n', end - p));
        const char *lineEnd = eol ? eol : end;
        const char *eq = static_cast<const char *>(memchr(p, '=', lineEnd - p));
        if (eq)
            dict.AddValue(StrPtr(p, static_cast<int>(eq - p)),
                          StrPtr(eq + 1, static_cast<int>(lineEnd - eq - 1)));
        p = lineEnd + 1;
    }

    StrBuf out;
    ErrorState::ExpandMessage(out, format, &dict);
    ErrorState::ExpandMessage(out, format, nullptr);
    StrBufDict missing;
    ErrorState::ExpandVars(out, format, &dict, &missing);
    ErrorState::StripQuoting(out, format);

    // The same format posted as a message: binds walk it as a C string.
    StrBuf terminated(format);
    ErrorState e;
    e.Post(MessageId{0x30000000, terminated.Text()});
    for (int i = 0; i < 25; ++i) e.Bind(i);
    e.Render(out, RenderFinalNewline | RenderHideSecrets);
    return 0;
}

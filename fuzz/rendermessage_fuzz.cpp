// A server's message (client-Message: code, format and parameters, all its
// own) rendered as the client renders it: whatever the format repeats, the
// text stays within ErrorState::RenderLimit plus the cut marker.
//
// Input: a repeat count (one byte, 0 to 255, times 256), the render options
// and the severity (one byte), then the format up to a zero byte, then name=value lines. Each
// value is repeated until it is count bytes long (or its own length when
// that is longer), so a short input makes a large parameter that the format
// may name thousands of times.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/strbuf.h"
#include "support/strdict.h"

namespace {

// Larger values only make a run slower: the bound is reached well before.
const size_t maxValue = 64 * 1024;

void Check(bool ok, const char *what, long long got) {
    if (ok) return;
    std::fprintf(stderr, "bound broken: %s (%lld bytes)\n", what, got);
    std::abort();
}

StrPtr View(const std::string &s) {
    return StrPtr(s.data(), static_cast<int>(s.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 1 << 16) return 0;
    size_t repeatTo = static_cast<size_t>(data[0]) * 256;
    int options = data[1] & (RenderTab | RenderFinalNewline | RenderNoLocal | RenderWithCode |
                             RenderHideSecrets);
    const char *begin = reinterpret_cast<const char *>(data) + 2;
    const char *end = reinterpret_cast<const char *>(data) + size;

    const char *zero =
        static_cast<const char *>(memchr(begin, 0, static_cast<size_t>(end - begin)));
    std::string format(begin, zero ? zero : end);
    std::vector<std::string> names, values;
    for (const char *p = zero ? zero + 1 : end; p < end;) {
        const char *eol = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *lineEnd = eol ? eol : end;
        const char *eq =
            static_cast<const char *>(memchr(p, '=', static_cast<size_t>(lineEnd - p)));
        if (eq) {
            std::string piece(eq + 1, lineEnd);
            std::string value = piece;
            while (!piece.empty() && value.size() < repeatTo && value.size() < maxValue)
                value += piece;
            names.emplace_back(p, eq);
            values.push_back(value);
        }
        p = lineEnd + 1;
    }

    // One format expanded directly, after text already in the buffer.
    StrBufDict params;
    for (size_t i = 0; i < names.size(); ++i) params.AddValue(View(names[i]), View(values[i]));
    StrBuf out("before:");
    ErrorState::ExpandMessage(out, View(format), &params);
    Check(out.Length() - 7 <= ErrorState::RenderLimit + 3, "ExpandMessage", out.Length() - 7);

    // The same as the client's message handler sees it: imported from the
    // call's variables (the fuzzer's own code, fmt and lfmt ones included).
    StrBufDict wire;
    // Severity info (appends to the output) to fatal (replaces it).
    NumText code(static_cast<int64_t>(1 + ((data[1] >> 5) & 3)) << 28 | 0x0218c1);
    wire.AddValue(StrPtr("code0"), code);
    wire.AddValue(StrPtr("fmt0"), View(format));
    for (size_t i = 0; i < names.size(); ++i) wire.AddValue(View(names[i]), View(values[i]));
    ErrorState message;
    message.ImportFromDict(&wire);
    StrBuf text("before:");
    int had = message.IsInfo() ? text.Length() : 0;
    message.Render(text, options);
    Check(text.Length() - had <= ErrorState::RenderLimit + ErrorState::RenderCutExtra, "Render",
          text.Length() - had);
    return 0;
}

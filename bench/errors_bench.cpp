// Posting a catalog message with two parameters and rendering it, against
// snprintf producing the same text from a format it finds by the message's
// code in the same catalog.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "support/error.h"
#include "support/msgnet.h"
#include "support/strbuf.h"

namespace {

void ErrorFormat_ours(benchmark::State &state) {
    ErrorState e;
    StrBuf out;
    for (auto _ : state) {
        e.Clear();
        e.Post(MsgNet::MaxWait).Bind("receive").Bind(30);
        e.Render(out);
        benchmark::DoNotOptimize(out.Text());
    }
    if (out != StrPtr("TCP receive exceeded maximum configured duration of 30 seconds."))
        state.SkipWithError("wrong text");
}

// The network catalog as printf formats ("%name%" as "%s"), by code.
std::unordered_map<uint32_t, std::string> PrintfCatalog() {
    std::unordered_map<uint32_t, std::string> catalog;
    for (const MessageId *m : MsgNetTable::All) {
        std::string format;
        for (const char *p = m->fmt; *p; ++p) {
            const char *close = *p == '%' ? strchr(p + 1, '%') : nullptr;
            if (close) {
                format += close == p + 1 ? "%%" : "%s";
                p = close;
            } else {
                format += *p;
            }
        }
        catalog.emplace(m->code, format);
    }
    return catalog;
}

void ErrorFormat_reference(benchmark::State &state) {
    state.SetLabel(
        "the message's printf format found by its code in a hash map of the same catalog, "
        "the number made text, snprintf");
    const std::unordered_map<uint32_t, std::string> catalog = PrintfCatalog();
    char out[256];
    for (auto _ : state) {
        auto format = catalog.find(MsgNet::MaxWait.code);
        char seconds[24];
        *std::to_chars(seconds, seconds + sizeof seconds - 1, 30).ptr = 0;
        int n = snprintf(out, sizeof out, format->second.c_str(), "receive", seconds);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out);
    }
    if (std::string(out) != "TCP receive exceeded maximum configured duration of 30 seconds.")
        state.SkipWithError("wrong text");
}

}  // namespace

// The part before the slash pairs the two results in the report.
BENCHMARK(ErrorFormat_ours)->Name("ErrorFormat/ours");
BENCHMARK(ErrorFormat_reference)->Name("ErrorFormat/reference");

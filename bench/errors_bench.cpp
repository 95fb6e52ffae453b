// Posting a catalog message with two parameters and rendering it, against
// snprintf producing the same text.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "support/error.h"
#include "support/msgnet.h"
#include "support/strbuf.h"

namespace {

void ErrorFormat_ours(benchmark::State &state) {
    ErrorState e;
    StrBuf out;
    for (auto _ : state) {
        // e outlives the loop, so it is emptied first and each round posts onto a clean error.
        e.Clear();
        // The parameters are bound in order, text and then number, the same two values the
        // snprintf version formats.
        e.Post(MsgNet::MaxWait).Bind("receive").Bind(30);
        e.Render(out);
        benchmark::DoNotOptimize(out.Text());
    }
}

void ErrorFormat_reference(benchmark::State &state) {
    state.SetLabel("snprintf of the same text");
    char out[256];
    for (auto _ : state) {
        int n =
            snprintf(out, sizeof out, "TCP %s exceeded maximum configured duration of %d seconds.",
                     "receive", 30);
        benchmark::DoNotOptimize(n);
        // Marks the buffer as used, so the compiler cannot drop the formatting.
        benchmark::DoNotOptimize(out);
    }
}

}  // namespace

// The part before the slash pairs the two results in the report.
BENCHMARK(ErrorFormat_ours)->Name("ErrorFormat/ours");
BENCHMARK(ErrorFormat_reference)->Name("ErrorFormat/reference");

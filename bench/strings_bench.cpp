// Strings and dictionaries against the standard library doing the same work:
// appending many short pieces to one buffer, and a dictionary refilled and
// searched for every message as the RPC layer does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/strbuf.h"
#include "support/strdict.h"

namespace {

const char *const pieces[] = {"func",       "\0",    "user-login2", "\0",    "client",
                              "\0",         "ws-01", "\0",          "-S",    "\0",
                              "check-auth", "\0",    "host",        "\0",    "laptop",
                              "\0",         "prog",  "\0",          "orvel", "\x00\x00\x00\x05"};
const int pieceCount = sizeof pieces / sizeof pieces[0];
// Runs parallel to pieces and is zero until init below fills it, during static initialization and
// so before main runs a benchmark. Lengths are kept apart because strlen cannot measure a piece
// that starts with a zero byte.
int pieceLength[pieceCount];

// With 20 pieces this is 100 passes over the array; one pass adds 67 bytes, so a run builds a
// buffer of 6,700 bytes.
const int appends = 2000;

struct Init {
    Init() {
        for (int i = 0; i < pieceCount; ++i) {
            int n = static_cast<int>(strlen(pieces[i]));
            pieceLength[i] = n ? n : 1;  // the separators are one zero byte
        }
    }
} init;

void StrBufAppendOurs(benchmark::State &state) {
    for (auto _ : state) {
        // The buffer starts empty in each iteration, so the cost of growing it is measured, as it
        // is for std::string below.
        StrBuf b;
        for (int i = 0; i < appends; ++i)
            b.Add(pieces[i % pieceCount], pieceLength[i % pieceCount]);
        benchmark::DoNotOptimize(b.Text());
        // Makes the compiler treat the bytes behind the pointer as read, so the appends cannot be
        // dropped as dead stores.
        benchmark::ClobberMemory();
    }
}

void StrBufAppendReference(benchmark::State &state) {
    state.SetLabel("std::string::append");
    for (auto _ : state) {
        std::string b;
        for (int i = 0; i < appends; ++i)
            b.append(pieces[i % pieceCount], pieceLength[i % pieceCount]);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

// One message's variables: names as the wire has them, values of mixed size.
const char *const names[] = {"func",   "client",  "user",    "host",          "cwd",  "os",
                             "prog",   "version", "charset", "clientCase",    "tag",  "data",
                             "handle", "confirm", "digest",  "serverAddress", "port", "state",
                             "method", "himark"};
// Paired with names by index. The loops run to varCount, which is taken from names, so a name
// added there needs a value at the same place here or the loops read past the end.
const char *const values[] = {"user-login2",
                              "ws-01",
                              "alice",
                              "laptop",
                              "/home/alice/projects/work/orvel",
                              "UNIX",
                              "orvel-mfa",
                              "1.0.0/LINUX26X86_64",
                              "utf8",
                              "1",
                              "",
                              "some data of a message",
                              "h1",
                              "dm-OpenFile",
                              "0123456789ABCDEF0123456789ABCDEF",
                              "ssl:server.example.com:1666",
                              "1666",
                              "check-auth",
                              "push",
                              "2000"};
const int varCount = sizeof names / sizeof names[0];

// The dictionary outlives the iterations and DropAll empties it before each refill. The pointers
// and lengths are prepared ahead of the loop, so measuring the literals is not part of the time.
void StrBufDictRefillOurs(benchmark::State &state) {
    StrBufDict dict;
    StrPtr namePtrs[varCount], valuePtrs[varCount];
    for (int i = 0; i < varCount; ++i) {
        namePtrs[i].Set(names[i]);
        valuePtrs[i].Set(values[i]);
    }
    for (auto _ : state) {
        dict.DropAll();
        for (int i = 0; i < varCount; ++i) dict.AddValue(namePtrs[i], valuePtrs[i]);
        int total = 0;
        for (int i = varCount - 1; i >= 0; --i) total += dict.FindValue(namePtrs[i])->Length();
        benchmark::DoNotOptimize(total);
    }
}

void StrBufDictRefillReference(benchmark::State &state) {
    state.SetLabel("std::vector of std::string pairs");
    std::vector<std::pair<std::string, std::string>> dict;
    std::pair<const char *, size_t> namePtrs[varCount], valuePtrs[varCount];
    for (int i = 0; i < varCount; ++i) {
        namePtrs[i] = {names[i], strlen(names[i])};
        valuePtrs[i] = {values[i], strlen(values[i])};
    }
    for (auto _ : state) {
        // clear() destroys the strings but leaves the vector's capacity, so after the first
        // iteration the array of pairs is not allocated again, while strings too long for their
        // in-place buffer are.
        dict.clear();
        for (int i = 0; i < varCount; ++i)
            dict.emplace_back(std::string(namePtrs[i].first, namePtrs[i].second),
                              std::string(valuePtrs[i].first, valuePtrs[i].second));
        int total = 0;
        // The search is linear: the name at index i is met after i + 1 entries, so one iteration
        // visits 20 + 19 + ... + 1 = 210 entries.
        for (int i = varCount - 1; i >= 0; --i) {
            auto it = std::find_if(dict.begin(), dict.end(), [&](const auto &e) {
                return e.first.size() == namePtrs[i].second &&
                       memcmp(e.first.data(), namePtrs[i].first, namePtrs[i].second) == 0;
            });
            total += static_cast<int>(it->second.size());
        }
        benchmark::DoNotOptimize(total);
    }
}

// The constant exists for its initializer, which registers the four benchmarks before main starts
// running them.
const bool registered = [] {
    benchmark::RegisterBenchmark("StrBufAppend/ours", StrBufAppendOurs);
    benchmark::RegisterBenchmark("StrBufAppend/reference", StrBufAppendReference);
    benchmark::RegisterBenchmark("StrBufDictRefill/ours", StrBufDictRefillOurs);
    benchmark::RegisterBenchmark("StrBufDictRefill/reference", StrBufDictRefillReference);
    return true;
}();

}  // namespace

// Character-set conversion of a few megabytes against the system's iconv
// doing the same conversion: UTF-8 to code page 1252, to Shift-JIS and to
// UTF-16, and each of them back to UTF-8.
#include <iconv.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "i18n/charcvt.h"
#include "i18n/charset.h"

namespace {

// A lower bound, not an exact size: 4 << 20 is 4194304 bytes, and Repeat ends with the whole line
// that reaches or passes it.
const int textBytes = 4 << 20;

// Appends whole lines only, so no multibyte character is cut at the end, which a converter would
// reject. The line must not be empty, or the loop would not end.
std::string Repeat(const char *line) {
    std::string text;
    while (static_cast<int>(text.size()) < textBytes) text += line;
    return text;
}

// Mostly ASCII with the accents and signs of Western European text.
const char westernLine[] =
    "Le caf\xC3\xA9 co\xC3\xBBte 3 \xE2\x82\xAC \xE2\x80\x94 na\xC3\xAFve fa\xC3\xA7"
    "ade, "
    "Gr\xC3\xBC\xC3\x9F"
    "e aus K\xC3\xB6ln; 100% \xC3\xA7"
    "a va.\n";
// Kanji, kana and some ASCII.
const char japaneseLine[] =
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83"
    "\x88\xE3\x82\x92\xE5\xA4\x89\xE6\x8F\x9B\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82\xE6"
    "\xBC\xA2\xE5\xAD\x97\xE3\x81\xA8\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A\xE3\x80\x81"
    "\xE3\x81\xB2\xE3\x82\x89\xE3\x81\x8C\xE3\x81\xAA\xE3\x82\x92\xE5\x90\xAB\xE3\x82\x80\xE6\x96"
    "\x87\xE7\xAB\xA0\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82 ABC 123\n";

// These strings are initialised in order of definition, before registered at the end of the file,
// whose initialiser reads them through Source. They have to stay above it.
const std::string western = Repeat(westernLine);
const std::string japanese = Repeat(japaneseLine);
const std::string mixed = Repeat((std::string(westernLine) + japaneseLine).c_str());

// Picks text that the target set can represent, so that no conversion meets an unmappable
// character; UTF-16 can take both scripts and gets the mixed text. The references stay valid for
// the benchmarks that run later.
const std::string &Source(int set) {
    if (set == CharSetApi::ShiftJis) return japanese;
    return set == CharSetApi::WinAnsi ? western : mixed;
}

// CP932 is the Windows variant of Shift-JIS. Naming the byte order in UTF-16LE keeps iconv from
// writing a byte order mark.
const char *IconvName(int set) {
    switch (set) {
        case CharSetApi::WinAnsi:
            return "CP1252";
        case CharSetApi::ShiftJis:
            return "CP932";
        default:
            return "UTF-16LE";
    }
}

// The text in the other set, made once by our own converter.
std::string Encoded(int set) {
    std::unique_ptr<CharSetCvt> cvt(CharSetCvt::MakeConverter(CharSetApi::Utf8, set));
    const std::string &text = Source(set);
    int n = 0;
    const char *out = cvt->TranslateBuffer(text.data(), static_cast<int>(text.size()), n);
    // This runs while static objects are initialised, before there is a benchmark state that could
    // take an error.
    if (!out) std::abort();
    // The length must come from n, because UTF-16 text holds zero bytes. The copy is made before
    // cvt is destroyed.
    return std::string(out, n);
}

void Ours(benchmark::State &state, int from, int to, const std::string &input) {
    // Made outside the loop, so the time covers conversion and not the set-up of the converter.
    std::unique_ptr<CharSetCvt> cvt(CharSetCvt::MakeConverter(from, to));
    int n = 0;
    for (auto _ : state) {
        const char *out = cvt->TranslateBuffer(input.data(), static_cast<int>(input.size()), n);
        if (!out) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * input.size());
}

void Reference(benchmark::State &state, const char *to, const char *from,
               const std::string &input) {
    state.SetLabel(std::string("iconv ") + from + " to " + to);
    // iconv_open takes the target first and the source second, the reverse of the order in Ours.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    // Four output bytes per input byte cover every pair used here: ASCII doubles in UTF-16, and
    // one CP1252 byte becomes at most three in UTF-8.
    std::vector<char> buffer(input.size() * 4 + 16);
    for (auto _ : state) {
        // Puts the reused descriptor back into its initial state, so that each round starts alike.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv advances both pointers and counts down both lengths, so all four are set again in
        // every round. The cast only satisfies its signature; the input is not written to.
        char *in = const_cast<char *>(input.data());
        size_t inLeft = input.size();
        char *out = buffer.data();
        size_t outLeft = buffer.size();
        if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1))
            state.SkipWithError("iconv failed");
        benchmark::DoNotOptimize(out);
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * input.size());
}

// Adds four benchmarks per set; "Cp1252" gives Utf8ToCp1252 and Cp1252ToUtf8, each as /ours and
// /reference. The lambdas run after this function has returned, so what they refer to must live
// until then.
void Register(const char *thing, int set) {
    const std::string &text = Source(set);
    // Holds the encoded inputs for the rest of the run. The pointers keep each string in place
    // when the vector grows, so local stays valid.
    static std::vector<std::unique_ptr<std::string>> kept;
    kept.emplace_back(new std::string(Encoded(set)));
    const std::string &local = *kept.back();
    const char *name = IconvName(set);

    std::string to = std::string("Utf8To") + thing;
    benchmark::RegisterBenchmark((to + "/ours").c_str(), [set, &text](benchmark::State &s) {
        Ours(s, CharSetApi::Utf8, set, text);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((to + "/reference").c_str(), [name, &text](benchmark::State &s) {
        Reference(s, name, "UTF-8", text);
    })->Unit(benchmark::kMillisecond);

    std::string from = std::string(thing) + "ToUtf8";
    benchmark::RegisterBenchmark((from + "/ours").c_str(), [set, &local](benchmark::State &s) {
        Ours(s, set, CharSetApi::Utf8, local);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((from + "/reference").c_str(), [name,
                                                                 &local](benchmark::State &s) {
        Reference(s, "UTF-8", name, local);
    })->Unit(benchmark::kMillisecond);
}

// Initialising this constant registers the benchmarks before main starts; its value carries no
// information.
const bool registered = [] {
    Register("Cp1252", CharSetApi::WinAnsi);
    Register("ShiftJis", CharSetApi::ShiftJis);
    Register("Utf16", CharSetApi::Utf16Le);
    return true;
}();

}  // namespace

// Every code-page converter against the system's iconv: each byte sequence
// and each code point that both define must convert to the same thing.
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/charcvt.h"
#include "i18n/charset.h"

namespace {

// Runs the project's converters and the system's iconv over the same inputs, in both directions,
// for each code page in a table. A test builds one converter of each kind and feeds inputs to
// Compare, which sorts the outcomes into a Tally; Summarise then turns the tally into test
// failures. Inputs that only one side converts are counted but do not fail, whereas differing
// results do unless they are listed as known.
class Iconv {
public:
    Iconv(const char *to, const char *from) : cd(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd);
    }
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }

    // The whole input converted, or false.
    bool Convert(const std::string &in, std::string &out) {
        // Puts the descriptor back in its initial state, since it is reused for many inputs and an
        // earlier one may have failed halfway.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char buf[64];
        char *inp = const_cast<char *>(in.data());
        size_t inLeft = in.size();
        char *outp = buf;
        size_t outLeft = sizeof(buf);
        // iconv returns -1 for an invalid or cut-off sequence and also when the buffer is full, so
        // 64 bytes limit this to short inputs such as the one to four bytes used here. A positive
        // return counts inexact conversions and is accepted.
        if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1) || inLeft)
            return false;
        // A call without input writes out whatever the converter still holds back or needs to
        // return to its initial state; without it the end of the output could be lost.
        if (iconv(cd, nullptr, nullptr, &outp, &outLeft) == static_cast<size_t>(-1)) return false;
        out.assign(buf, outp - buf);
        return true;
    }

private:
    iconv_t cd;
};

bool Ours(CharSetCvt &cvt, const std::string &in, std::string &out) {
    int n = 0;
    // A null return is taken as "not convertible". Otherwise n holds the length, which the copy
    // uses so that a converted zero byte is not lost.
    const char *r = cvt.TranslateBuffer(in.data(), static_cast<int>(in.size()), n);
    if (!r) return false;
    out.assign(r, n);
    return true;
}

// Built by hand so that the test input depends on neither converter. U+20AC, for example, takes
// the three-byte branch: E0|2, 80|02 and 80|2C give E2 82 AC. Surrogates are not refused here; the
// caller has to skip them.
std::string Utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

std::string Hex(const std::string &s) {
    std::string h;
    char b[4];
    // The unsigned type matters: a negative char would be widened to int and print as FFFFFFC6
    // instead of C6.
    for (unsigned char c : s) {
        std::snprintf(b, sizeof(b), "%02X", c);
        h += b;
    }
    return h;
}

// One test parameter. doubleByte adds the sweep over two-byte sequences when decoding.
struct CodePage {
    int id;
    const char *iconvName;
    bool doubleByte;
};

// Lets googletest print the parameter by name in its messages.
std::ostream &operator<<(std::ostream &os, const CodePage &c) {
    return os << CharSetApi::NameOfId(c.id);
}

const CodePage codePages[] = {
    {CharSetApi::Iso8859_1, "ISO-8859-1", false}, {CharSetApi::WinOem, "CP437", false},
    {CharSetApi::MacOsRoman, "MACINTOSH", false}, {CharSetApi::Iso8859_15, "ISO-8859-15", false},
    {CharSetApi::Iso8859_5, "ISO-8859-5", false}, {CharSetApi::Koi8R, "KOI8-R", false},
    {CharSetApi::Cp1251, "CP1251", false},        {CharSetApi::WinAnsi, "CP1252", false},
    {CharSetApi::Cp850, "CP850", false},          {CharSetApi::Cp858, "CP858", false},
    {CharSetApi::Cp1253, "CP1253", false},        {CharSetApi::Iso8859_7, "ISO-8859-7", false},
    {CharSetApi::Cp737, "CP737", false},          {CharSetApi::Cp1250, "CP1250", false},
    {CharSetApi::Cp852, "CP852", false},          {CharSetApi::Iso8859_2, "ISO-8859-2", false},
    {CharSetApi::ShiftJis, "CP932", true},        {CharSetApi::EucJp, "EUC-JP", true},
    {CharSetApi::Cp949, "CP949", true},           {CharSetApi::Cp936, "CP936", true},
    {CharSetApi::Cp950, "CP950", true},
};

// Where the published tables we carry and glibc's differ on purpose (the
// input in hexadecimal):
// - Mac OS Roman: Apple's current table has 0xC6 as U+2206 INCREMENT and 0xF0
//   as U+F8FF (the Apple logo); glibc has U+0394 and U+E01E.
// - EUC-JP: JIS X 0212 row 2 cell 23 is U+007E TILDE in the JIS X 0212
//   table; glibc makes it U+FF5E FULLWIDTH TILDE.
struct Known {
    // An entry holds for one code page in one direction. The input must be in upper-case hex
    // without spaces, because it is compared with the output of Hex.
    int id;
    bool decoding;
    const char *input;
};

const Known knownDifferences[] = {
    {CharSetApi::MacOsRoman, true, "C6"},
    {CharSetApi::MacOsRoman, true, "F0"},
    {CharSetApi::EucJp, true, "8FA2B7"},
};

class IconvAgreement : public ::testing::TestWithParam<CodePage> {
protected:
    // ORVEL_ICONV_VERBOSE=1 lists what only one side defines.
    const bool verbose = std::getenv("ORVEL_ICONV_VERBOSE") != nullptr;

    struct Tally {
        bool decoding;
        // both counts inputs that the two sides convert, whether or not the results match; known
        // and the differ list are parts of it.
        int both = 0, oursOnly = 0, iconvOnly = 0, known = 0;
        std::vector<std::string> differ;
    };

    bool IsKnown(const Tally &t, const std::string &in) {
        for (const Known &k : knownDifferences)
            if (k.id == GetParam().id && k.decoding == t.decoding && Hex(in) == k.input)
                return true;
        return false;
    }

    // How many listed differences the current code page should show in this direction: 2 for Mac
    // OS Roman when decoding, 0 when encoding.
    int KnownCount(bool decoding) {
        int n = 0;
        for (const Known &k : knownDifferences)
            n += k.id == GetParam().id && k.decoding == decoding;
        return n;
    }

    // An input that neither side converts leaves the tally unchanged, so the sweeps can include
    // invalid sequences freely.
    void Compare(CharSetCvt &ours, Iconv &ref, const std::string &in, Tally &t) {
        std::string a, b;
        bool okA = Ours(ours, in, a), okB = ref.Convert(in, b);
        if (okA && okB) {
            ++t.both;
            if (a != b && IsKnown(t, in)) {
                ++t.known;
            } else if (a != b) {
                t.differ.push_back(Hex(in) + ": ours " + Hex(a) + ", iconv " + Hex(b));
            }
        } else if (okA) {
            ++t.oursOnly;
            if (verbose) std::printf("  only ours: %s -> %s\n", Hex(in).c_str(), Hex(a).c_str());
        } else if (okB) {
            ++t.iconvOnly;
            if (verbose) std::printf("  only iconv: %s -> %s\n", Hex(in).c_str(), Hex(b).c_str());
        }
    }

    void Summarise(const char *what, const Tally &t) {
        std::printf("%s %s: %d agree, %d only ours, %d only iconv, %zu differ\n",
                    CharSetApi::NameOfId(GetParam().id), what, t.both, t.oursOnly, t.iconvOnly,
                    t.differ.size());
        // Stops at 40 reported failures so that a wrong table does not flood the log; the line
        // printed above still gives the full number.
        for (size_t i = 0; i < t.differ.size() && i < 40; ++i)
            ADD_FAILURE() << CharSetApi::NameOfId(GetParam().id) << " " << what << " "
                          << t.differ[i];
        // The list of known differences stays true.
        EXPECT_EQ(t.known, KnownCount(t.decoding));
    }
};

TEST_P(IconvAgreement, EveryByteSequenceDecodesAlike) {
    const CodePage &cp = GetParam();
    std::unique_ptr<CharSetCvt> ours(CharSetCvt::MakeConverter(cp.id, CharSetApi::Utf8));
    // Has to be fatal, as the converter is dereferenced below.
    ASSERT_TRUE(ours);
    Iconv ref("UTF-8", cp.iconvName);
    ASSERT_TRUE(ref.ok()) << cp.iconvName;
    Tally t;
    t.decoding = true;
    for (int b = 0; b < 256; ++b) Compare(*ours, ref, std::string(1, static_cast<char>(b)), t);
    if (cp.doubleByte) {
        // Covers 128 lead bytes with 256 trail bytes each, 32768 pairs. A pair need not be one
        // character: in CP932 some bytes from 0x80 up are characters by themselves, so two may
        // decode separately.
        for (int lead = 0x80; lead < 256; ++lead)
            for (int trail = 0; trail < 256; ++trail)
                Compare(*ours, ref, std::string{static_cast<char>(lead), static_cast<char>(trail)},
                        t);
    }
    if (cp.id == CharSetApi::EucJp) {
        // The three-byte form of EUC-JP: 0x8F, then row and cell, each 0xA1 to 0xFE, which makes
        // 94 x 94 sequences. The known difference 8FA2B7 is among them.
        for (int lead = 0xA1; lead < 0xFF; ++lead)
            for (int trail = 0xA1; trail < 0xFF; ++trail)
                Compare(*ours, ref,
                        std::string{'\x8F', static_cast<char>(lead), static_cast<char>(trail)}, t);
    }
    Summarise("decoding", t);
    // Guards against an empty success: if one side converted nothing, no result could differ and
    // the test would otherwise pass.
    EXPECT_GT(t.both, 90);
}

TEST_P(IconvAgreement, EveryCodePointEncodesAlike) {
    const CodePage &cp = GetParam();
    std::unique_ptr<CharSetCvt> ours(CharSetCvt::MakeConverter(CharSetApi::Utf8, cp.id));
    ASSERT_TRUE(ours);
    Iconv ref(cp.iconvName, "UTF-8");
    ASSERT_TRUE(ref.ok()) << cp.iconvName;
    Tally t;
    t.decoding = false;
    for (uint32_t c = 0; c < 0x10000; ++c) {
        // Surrogates are not characters and have no valid UTF-8 form.
        if (c >= 0xD800 && c < 0xE000) continue;
        Compare(*ours, ref, Utf8(c), t);
    }
    // Beyond the BMP no code page here has characters: a sample must agree too.
    for (uint32_t c = 0x10000; c <= 0x10FFFF; c += 0x3FF) Compare(*ours, ref, Utf8(c), t);
    Summarise("encoding", t);
    EXPECT_GT(t.both, 90);
}

INSTANTIATE_TEST_SUITE_P(CodePages, IconvAgreement, ::testing::ValuesIn(codePages),
                         [](const ::testing::TestParamInfo<CodePage> &info) {
                             // googletest allows only letters, digits and underscores in these
                             // names, so the hyphens are replaced; the names must also stay
                             // distinct from one another.
                             std::string name = CharSetApi::NameOfId(info.param.id);
                             for (char &c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace

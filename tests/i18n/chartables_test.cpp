// Properties of the generated mapping tables that the converters rely on.
#include "i18n/chartables.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "i18n/charcvt.h"
#include "i18n/charset.h"

namespace {

// A failed ASSERT leaves only this helper, so the caller still goes on to the next table;
// SCOPED_TRACE puts the table's name into the failure message.
void ExpectSortedAndIndexed(const CharPairTable &t, const char *what) {
    SCOPED_TRACE(what);
    ASSERT_GT(t.count, 0);
    // Strictly ascending also rules out duplicate keys, which the per-block bitmap could not
    // represent.
    for (int i = 1; i < t.count; ++i) ASSERT_LT(t.pairs[i - 1].key, t.pairs[i].key) << i;
    // The index agrees with the list: each block starts at its first pair and
    // its bitmap holds exactly its keys.
    int i = 0;
    // 1024 blocks of 64 keys cover 0 to 0xFFFF. Key 0x3042, for example, belongs to block 193
    // (0x3042 >> 6) and to bit 2 of its bitmap (0x3042 & 63).
    for (int block = 0; block < 1024; ++block) {
        // A block without keys must still hold the position of the next pair, with an empty
        // bitmap; i does not move in that case.
        ASSERT_EQ(t.starts[block], i) << block;
        uint64_t bits = 0;
        for (; i < t.count && t.pairs[i].key >> 6 == block; ++i)
            bits |= uint64_t{1} << (t.pairs[i].key & 63);
        ASSERT_EQ(t.bits[block], bits) << block;
    }
    // The extra entry after the last block closes the final range.
    EXPECT_EQ(t.starts[1024], t.count);
    // Every key is found, and keys that are not there are missing.
    for (int k = 0; k < t.count; ++k) ASSERT_EQ(t.Find(t.pairs[k].key), t.pairs[k].value);
    // Only the key right after each gap's lower end is probed, which is enough to catch a lookup
    // that takes a neighbour for a match.
    for (int k = 0; k + 1 < t.count; ++k) {
        if (t.pairs[k + 1].key - t.pairs[k].key > 1) {
            ASSERT_EQ(t.Find(t.pairs[k].key + 1u), CharMapMissing);
        }
    }
    // 0x10000 >> 6 is 1024, one past the last block, so Find has to reject it rather than index
    // with it.
    EXPECT_EQ(t.Find(0x10000), CharMapMissing);
}

TEST(CharTables, PairListsAreSortedAndIndexed) {
    for (int i = 0; i < SimpleCharTableCount; ++i)
        ExpectSortedAndIndexed(CharMapSimple[i].fromUnicode,
                               ("simple " + std::to_string(i)).c_str());
    ExpectSortedAndIndexed(CharMapShiftJisToUnicode, "Shift-JIS to Unicode");
    ExpectSortedAndIndexed(CharMapUnicodeToShiftJis, "Unicode to Shift-JIS");
    ExpectSortedAndIndexed(CharMapEucJpToUnicode, "EUC-JP to Unicode");
    ExpectSortedAndIndexed(CharMapUnicodeToEucJp, "Unicode to EUC-JP");
    ExpectSortedAndIndexed(CharMapCp949ToUnicode, "cp949 to Unicode");
    ExpectSortedAndIndexed(CharMapUnicodeToCp949, "Unicode to cp949");
    ExpectSortedAndIndexed(CharMapCp936ToUnicode, "cp936 to Unicode");
    ExpectSortedAndIndexed(CharMapUnicodeToCp936, "Unicode to cp936");
    ExpectSortedAndIndexed(CharMapCp950ToUnicode, "cp950 to Unicode");
    ExpectSortedAndIndexed(CharMapUnicodeToCp950, "Unicode to cp950");
}

// Whatever a converter writes reads back as the same character: the encoding
// tables hold no one-way mappings.
TEST(CharTables, EveryEncodedCharacterReadsBack) {
    // Unicode sets are skipped because they have no mapping table to check.
    for (int id = CharSetApi::Iso8859_1; id < CharSetApi::CharSetCount; ++id) {
        if (CharSetApi::IsUnicodeSet(id)) continue;
        SCOPED_TRACE(CharSetApi::NameOfId(id));
        std::unique_ptr<CharSetCvt> out(CharSetCvt::MakeConverter(CharSetApi::Utf8, id));
        std::unique_ptr<CharSetCvt> back(CharSetCvt::MakeConverter(id, CharSetApi::Utf8));
        ASSERT_TRUE(out && back);
        int encoded = 0;
        for (uint32_t c = 1; c < 0x10000; ++c) {
            // Surrogates are not characters and have no valid UTF-8 form.
            if (c >= 0xD800 && c < 0xE000) continue;
            char utf8[4];
            // The UTF-8 form is built by hand. U+20AC takes three bytes: 0xE0 | 2, 0x80 | 0x02 and
            // 0x80 | 0x2C give E2 82 AC.
            int n = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
            if (n == 1) utf8[0] = static_cast<char>(c);
            if (n == 2) {
                utf8[0] = static_cast<char>(0xC0 | (c >> 6));
                utf8[1] = static_cast<char>(0x80 | (c & 0x3F));
            }
            if (n == 3) {
                utf8[0] = static_cast<char>(0xE0 | (c >> 12));
                utf8[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                utf8[2] = static_cast<char>(0x80 | (c & 0x3F));
            }
            int m = 0, k = 0;
            const char *local = out->TranslateBuffer(utf8, n, m);
            // Null here means that the set lacks the character, which is expected for much of the
            // range.
            if (!local) continue;
            ++encoded;
            std::string bytes(local, m);
            const char *again = back->TranslateBuffer(bytes.data(), m, k);
            ASSERT_TRUE(again) << std::hex << c;
            ASSERT_EQ(std::string(again, k), std::string(utf8, n)) << std::hex << c;
        }
        // Keeps the loop from passing without testing much: ASCII alone gives 127 characters, so a
        // set must also encode a good number of others.
        EXPECT_GT(encoded, 160);
    }
}

}  // namespace

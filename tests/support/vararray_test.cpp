/*
 * Pins down the growth, bounds handling, sorting and tracing of the pointer arrays, and the text
 * lists StrVarArray and TextRefList. The sort tests go through IntArray, which supplies the
 * virtual comparison and counts its calls; Shape builds the inputs, and the results are held to
 * std::sort and to a ceiling on comparisons. The list tests look at order, at element lifetime and
 * at whether text is copied or only referenced.
 */
#include "support/vararray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/debug.h"

namespace {

TEST(VarArray, GrowthSteps) {
    VarArray a;
    EXPECT_EQ(a.Get(0), nullptr);
    // Each pair is a number of pushes and the capacity expected then. The capacities fit old + old
    // / 2 + 75: 75 + 37 + 75 = 187, then 187 + 93 + 75 = 355, then 355 + 177 + 75 = 607.
    const int steps[][2] = {{1, 75}, {75, 75}, {76, 187}, {188, 355}, {356, 607}};
    int pushed = 0;
    int value = 0;
    for (const auto &step : steps) {
        while (pushed < step[0]) {
            a.Put(&value + pushed);  // distinct addresses, never dereferenced
            ++pushed;
        }
        EXPECT_EQ(a.Capacity(), step[1]) << "after " << step[0];
    }
    // By now the array has grown past three earlier capacities, so this shows that no pointer was
    // lost or moved on the way.
    for (int i = 0; i < pushed; ++i) ASSERT_EQ(a.Get(i), &value + i);
}

TEST(VarArray, OutOfRangeIsHarmless) {
    VarArray a;
    int x[3];
    for (int &e : x) a.Put(&e);
    EXPECT_EQ(a.Get(-1), nullptr);
    EXPECT_EQ(a.Get(3), nullptr);
    // Index 3 equals the count, the first position out of range; neither this call nor the next
    // may change the array.
    a.RemoveAt(3);
    a.RemoveAt(-1);
    EXPECT_EQ(a.Count(), 3);
    a.RemoveAt(0);
    ASSERT_EQ(a.Count(), 2);
    EXPECT_EQ(a.Get(0), &x[1]);  // order kept
    EXPECT_EQ(a.Get(1), &x[2]);
    // Clear drops the elements but keeps the storage, so Get must check the count and not the
    // capacity.
    a.Clear();
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Get(0), nullptr);
    EXPECT_EQ(a.Capacity(), 75);
}

TEST(VarArray, RecordsTraces) {
    debug::setList("records=5");
    testing::internal::CaptureStdout();
    {
        // The inner scope makes the destructor run while stdout is still captured; its line, count
        // over capacity, is part of the expected text.
        VarArray a;
        int x;
        for (int i = 0; i < 76; ++i) a.Put(&x);
    }
    std::string out = testing::internal::GetCapturedStdout();
    // The level outlives this test, so it is put back before anything else runs.
    debug::setList("records=-1");
    EXPECT_EQ(out, "VarArray extend 75\nVarArray extend 187\n~VarArray 76/187\n");
}

// Sorts integers through the virtual comparison and counts the comparisons.
class IntArray : public VVarArray {
public:
    // The array holds pointers into values, so that vector must not be resized afterwards, and a
    // copied IntArray would still point into the original.
    explicit IntArray(const std::vector<int> &v) : values(v) {
        for (int &e : values) Put(&e);
    }
    int Compare(const void *a, const void *b) const override {
        ++compares;
        int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    // The integers belong to values, so there is nothing to release here.
    void Dispose(void *) override {}
    // Reads the elements in their present order; it does no sorting itself.
    std::vector<int> Sorted() const {
        std::vector<int> out;
        for (int i = 0; i < Count(); ++i) out.push_back(*static_cast<int *>(Get(i)));
        return out;
    }

    mutable long compares = 0;

private:
    std::vector<int> values;
};

struct SortCase {
    const char *shape;
    int n;
};

void PrintTo(const SortCase &c, std::ostream *os) {
    *os << c.shape << " " << c.n;
}

// An unknown shape name falls through to the organ pipe, which for n = 20000 climbs from 0 to 9999
// and then falls from 10000 to 1.
std::vector<int> Shape(const SortCase &c) {
    std::vector<int> v(c.n);
    // Seeding with the length makes each case repeatable, so a failure comes back with the same
    // data.
    std::mt19937 rng(c.n);
    std::string shape = c.shape;
    for (int i = 0; i < c.n; ++i) {
        if (shape == "random")
            v[i] = static_cast<int>(rng() % 1000000);
        else if (shape == "few")
            v[i] = static_cast<int>(rng() % 3);
        else if (shape == "equal")
            v[i] = 7;
        else if (shape == "sorted")
            v[i] = i;
        else if (shape == "reversed")
            v[i] = c.n - i;
        else  // organ pipe
            v[i] = i < c.n / 2 ? i : c.n - i;
    }
    return v;
}

class SortCases : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortCases, MatchesStdSortWithinNLogNCompares) {
    std::vector<int> input = Shape(GetParam());
    IntArray a(input);
    a.SortRange(0, a.Count());
    std::vector<int> expected = input;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(a.Sorted(), expected);
    // A broken partition or pivot choice goes quadratic on these shapes.
    long n = GetParam().n;
    // For n = 20000 this is 4 * 20000 * 15 + 50 = 1200050, far below the roughly 200 million of a
    // quadratic sort. Using n + 1 keeps log2 defined for the empty case, and the 50 gives tiny
    // inputs some slack.
    long bound = 4 * n * (1 + static_cast<long>(std::log2(n + 1))) + 50;
    EXPECT_LE(a.compares, bound) << GetParam().shape << " " << n;
}

INSTANTIATE_TEST_SUITE_P(Shapes, SortCases,
                         ::testing::Values(SortCase{"random", 0}, SortCase{"random", 1},
                                           SortCase{"random", 2}, SortCase{"random", 6},
                                           SortCase{"random", 7}, SortCase{"random", 8},
                                           SortCase{"random", 40}, SortCase{"random", 41},
                                           SortCase{"random", 1000}, SortCase{"random", 20000},
                                           SortCase{"few", 7}, SortCase{"few", 5000},
                                           SortCase{"equal", 20000}, SortCase{"sorted", 20000},
                                           SortCase{"reversed", 20000}, SortCase{"organ", 20000}));

TEST(VVarArray, SortRangeLeavesTheRestAlone) {
    IntArray a({9, 8, 7, 6, 5, 4, 3, 2, 1, 0});
    // The arguments are a start and a count: indexes 2 to 6 are sorted.
    a.SortRange(2, 5);
    EXPECT_EQ(a.Sorted(), (std::vector<int>{9, 8, 3, 4, 5, 6, 7, 2, 1, 0}));
    a.SortRange(8, 100);  // clipped to the array
    EXPECT_EQ(a.Sorted(), (std::vector<int>{9, 8, 3, 4, 5, 6, 7, 2, 0, 1}));
    // The part before index 0 uses up count: -3 to 1 leaves only indexes 0 and 1. Moving the start
    // to 0 and keeping all five would have brought 3 to the front.
    a.SortRange(-3, 5);
    EXPECT_EQ(a.Sorted(), (std::vector<int>{8, 9, 3, 4, 5, 6, 7, 2, 0, 1}));
}

// Copies each text only up to its first zero byte, so it cannot tell apart texts that differ after
// one.
std::vector<std::string> Texts(const StrVarArray &list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.emplace_back(list.Get(i)->Text());
    return out;
}

TEST(StrVarArray, FoldedAndExactSorts) {
    StrVarArray *list = StrVarArray::Create();
    for (const char *s : {"b", "A", "a", "\xc0", "_"}) list->AddNew()->Add(s);
    // With "_" (0x5F) expected before both "A" and "a", folding has to go to lower case; upper
    // case would put "A" (0x41) first.
    list->Sort(false);
    std::vector<std::string> folded = Texts(*list);
    ASSERT_EQ(folded.size(), 5u);
    // "A" and "a" are equal under folding: either order.
    EXPECT_TRUE((folded[0] == "_" && folded[1] == "A" && folded[2] == "a") ||
                (folded[0] == "_" && folded[1] == "a" && folded[2] == "A"));
    EXPECT_EQ(folded[3], "b");
    EXPECT_EQ(folded[4], "\xc0");  // high bytes sort unsigned, after ASCII
    list->Sort(true);
    EXPECT_EQ(Texts(*list), (std::vector<std::string>{"A", "_", "a", "b", "\xc0"}));
    EXPECT_EQ(list->Get(5), nullptr);
    list->Clear();
    EXPECT_EQ(list->Count(), 0);
    list->AddNew()->Add("again");
    StrVarArray::Destroy(list);  // the sanitizer build checks nothing leaks
}

TEST(StrVarArray, ExactSortComparesWholeLength) {
    // The longer text goes in first, so the sort has to swap them. A comparison that stopped at
    // the zero byte would call them equal.
    StrVarArray list;
    StrBuf *a = list.AddNew();
    a->Add("ab");
    a->AddChar(0);
    a->Add("z");
    list.AddNew()->Add("ab");
    list.Sort(true);
    EXPECT_EQ(list.Get(0)->Length(), 2);
    EXPECT_EQ(list.Get(1)->Length(), 4);
}

TEST(TextRefList, GrowsByTenAndKeepsViews) {
    TextRefList refs;
    std::vector<std::string> texts;
    // All strings are made before any is added, because a later push_back could move them and
    // leave the list with dangling pointers.
    for (int i = 0; i < 25; ++i) texts.push_back("t" + std::to_string(i));
    const int caps[] = {10, 10, 20, 30};
    const int marks[] = {1, 10, 11, 25};
    int added = 0;
    for (int k = 0; k < 4; ++k) {
        while (added < marks[k]) {
            refs.Add(texts[added].data(), static_cast<int>(texts[added].size()));
            ++added;
        }
        EXPECT_EQ(refs.Capacity(), caps[k]) << marks[k];
    }
    for (int i = 0; i < 25; ++i) {
        ASSERT_NE(refs.Get(i), nullptr);
        // Comparing addresses, not contents, proves that the list refers to the caller's text
        // without copying it.
        EXPECT_EQ(refs.Get(i)->Text(), texts[i].data());
        EXPECT_EQ(refs.Get(i)->Length(), static_cast<int>(texts[i].size()));
    }
    EXPECT_EQ(refs.Get(25), nullptr);
    EXPECT_EQ(refs.Get(-1), nullptr);
    refs.Clear();
    EXPECT_EQ(refs.Count(), 0);
    EXPECT_EQ(refs.Capacity(), 30);
}

TEST(TextRefList, LongListsGrowGeometrically) {
    // A received message may carry any number of positional values; copying
    // the list on every tenth one made a large message take minutes to parse.
    TextRefList refs;
    int growths = 0;
    int lastCap = refs.Capacity();
    for (int i = 0; i < 200000; ++i) {
        // An empty text still takes a slot, so the list grows without any text to store.
        refs.Add("", 0);
        if (refs.Capacity() != lastCap) {
            ++growths;
            lastCap = refs.Capacity();
        }
    }
    EXPECT_EQ(refs.Count(), 200000);
    // Growing by ten each time would need about 20000 steps. The capacity limit below guards the
    // other side: at most about half again as much as is used.
    EXPECT_LT(growths, 40);
    EXPECT_LT(refs.Capacity(), 200000 * 3 / 2 + 10);
}

}  // namespace

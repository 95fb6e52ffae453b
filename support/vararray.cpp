#include "support/vararray.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/debug.h"

// ---- VarArray

VarArray::~VarArray() {
    if (debug::level(DT_RECORDS) >= 4) debug::trace("~VarArray %d/%d\n", count, cap);
    free(slots);
}

void **VarArray::PushSlot() {
    if (count >= cap) {
        int64_t wanted = (static_cast<int64_t>(cap) + 50) * 3 / 2;
        int newCap = wanted > INT_MAX ? INT_MAX : static_cast<int>(wanted);
        if (newCap <= count) abort();  // cannot address more slots
        // 64-bit size: the byte count cannot overflow.
        size_t bytes = static_cast<size_t>(newCap) * sizeof(void *);
        void **block = static_cast<void **>(malloc(bytes));
        if (!block) abort();
        if (cap) memcpy(block, slots, static_cast<size_t>(cap) * sizeof(void *));
        free(slots);
        slots = block;
        cap = newCap;
        if (debug::level(DT_RECORDS) >= 5) debug::trace("VarArray extend %d\n", cap);
    }
    return &slots[count++];
}

void VarArray::RemoveAt(int i) {
    if (i < 0 || i >= count) return;
    memmove(&slots[i], &slots[i + 1], static_cast<size_t>(count - i - 1) * sizeof(void *));
    --count;
}

// ---- VVarArray

VVarArray::~VVarArray() {}

void VVarArray::SortRange(int first, int n) {
    if (first < 0) {
        n += first;
        first = 0;
    }
    if (n > count - first) n = count - first;
    if (n > 1) Sort(first, n);
}

int VVarArray::Median3(int a, int b, int c) const {
    const void *x = slots[a], *y = slots[b], *z = slots[c];
    if (Compare(x, y) < 0) return Compare(y, z) < 0 ? b : (Compare(x, z) < 0 ? c : a);
    return Compare(y, z) > 0 ? b : (Compare(x, z) < 0 ? a : c);
}

void VVarArray::SwapRange(int i, int j, int n) {
    for (; n > 0; --n) Swap(i++, j++);
}

// Three-way quicksort after Bentley and McIlroy: pseudo-median pivot, elements
// equal to the pivot gathered at both ends and swapped into the middle. The
// smaller side recurses, the larger one loops, so the stack stays shallow.
void VVarArray::Sort(int a, int n) {
    for (;;) {
        if (n < 7) {
            for (int m = a + 1; m < a + n; ++m)
                for (int l = m; l > a && Compare(slots[l - 1], slots[l]) > 0; --l) Swap(l, l - 1);
            return;
        }
        int m = a + n / 2;
        if (n > 7) {
            int l = a, r = a + n - 1;
            if (n > 40) {
                int s = n / 8;
                l = Median3(l, l + s, l + 2 * s);
                m = Median3(m - s, m, m + s);
                r = Median3(r - 2 * s, r - s, r);
            }
            m = Median3(l, m, r);
        }
        Swap(a, m);
        const void *pivot = slots[a];

        int pa = a + 1, pb = a + 1;
        int pc = a + n - 1, pd = a + n - 1;
        for (;;) {
            int r;
            while (pb <= pc && (r = Compare(slots[pb], pivot)) <= 0) {
                if (r == 0) Swap(pa++, pb);
                ++pb;
            }
            while (pb <= pc && (r = Compare(slots[pc], pivot)) >= 0) {
                if (r == 0) Swap(pc, pd--);
                --pc;
            }
            if (pb > pc) break;
            Swap(pb++, pc--);
        }

        int pn = a + n;
        int s = pa - a < pb - pa ? pa - a : pb - pa;
        SwapRange(a, pb - s, s);
        s = pd - pc < pn - pd - 1 ? pd - pc : pn - pd - 1;
        SwapRange(pb, pn - s, s);

        int left = pb - pa;   // elements less than the pivot, now at a
        int right = pd - pc;  // elements greater, now at the end
        if (left < right) {
            if (left > 1) Sort(a, left);
            if (right <= 1) return;
            a = pn - right;
            n = right;
        } else {
            if (right > 1) Sort(pn - right, right);
            if (left <= 1) return;
            n = left;
        }
    }
}

// ---- StrVarArray

StrVarArray::~StrVarArray() {
    Clear();
}

StrBuf *StrVarArray::AddNew() {
    StrBuf *text = new StrBuf;
    Put(text);
    return text;
}

void StrVarArray::Sort(bool exact) {
    caseSensitive = exact;
    SortRange(0, Count());
}

void StrVarArray::Clear() {
    for (int i = 0; i < Count(); ++i) delete Get(i);
    VarArray::Clear();
}

int StrVarArray::Compare(const void *a, const void *b) const {
    const StrBuf &x = *static_cast<const StrBuf *>(a);
    const StrBuf &y = *static_cast<const StrBuf *>(b);
    if (!caseSensitive) return CompareFolded(x, y);
    int n = x.Length() < y.Length() ? x.Length() : y.Length();
    int r = memcmp(x.Text(), y.Text(), static_cast<size_t>(n));
    if (r == 0) r = x.Length() - y.Length();
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// ---- TextRefList

TextRefList::~TextRefList() {
    delete[] refs;
}

void TextRefList::Add(const StrPtr &text) {
    if (count >= cap) {
        // Steps of 10 while the list is short, as positional values usually
        // are; half again once it is long, so that a peer sending a flood of
        // them costs linear time, not quadratic.
        int step = cap / 2 > 10 ? cap / 2 : 10;
        StrPtr *grown = new StrPtr[cap + step];
        for (int i = 0; i < count; ++i) grown[i] = refs[i];
        delete[] refs;
        refs = grown;
        cap += step;
    }
    refs[count++] = text;
}

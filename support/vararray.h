// Growable arrays of the client library.
//
// VarArray is an array of pointers that never owns what they point to.
// VVarArray adds a virtual comparison and a sort; StrVarArray is a sortable
// list of StrBufs that it owns; TextRefList is a flat list of StrPtr views.
//
// Threads: not locked; each array is used by one thread at a time.
#ifndef ORVEL_SUPPORT_VARARRAY_H
#define ORVEL_SUPPORT_VARARRAY_H

#include "support/strbuf.h"

class VarArray {
public:
    VarArray() : cap(0), count(0), slots(nullptr) {}
    VarArray(const VarArray &) = delete;
    VarArray &operator=(const VarArray &) = delete;
    ~VarArray();

    // Grow if full, then return the address of a new slot at the end.
    void **PushSlot();
    // Append one pointer.
    void Put(void *p) { *PushSlot() = p; }
    // The pointer at i, or null when i is outside 0 .. Count() - 1.
    void *Get(int i) const { return i >= 0 && i < count ? slots[i] : nullptr; }
    // Replace the pointer at i (ignored when out of range).
    void Set(int i, void *p) {
        if (i >= 0 && i < count) slots[i] = p;
    }
    // Remove the pointer at i; later ones move down, order kept. Ignored when
    // out of range.
    void RemoveAt(int i);
    int Count() const { return count; }
    int Capacity() const { return cap; }
    // count = 0; the slots stay allocated.
    void Clear() { count = 0; }

protected:
    void Swap(int i, int j) {
        void *t = slots[i];
        slots[i] = slots[j];
        slots[j] = t;
    }

    int cap;
    int count;
    void **slots;
};

// A VarArray whose elements are compared and disposed of by the subclass.
class VVarArray : public VarArray {
public:
    virtual ~VVarArray();
    // Negative, zero or positive, like strcmp.
    virtual int Compare(const void *a, const void *b) const = 0;
    // Release one element.
    virtual void Dispose(void *element) = 0;

    // Sort n elements starting at first (three-way quicksort, insertion sort
    // for short ranges). Out-of-range parts of the request are ignored.
    void SortRange(int first, int n);

private:
    void Sort(int base, int n);
    int Median3(int a, int b, int c) const;
    void SwapRange(int i, int j, int n);
};

// A sortable list of StrBufs owned by the list.
class StrVarArray : public VVarArray {
public:
    StrVarArray() : caseSensitive(false) {}
    ~StrVarArray() override;

    // An empty list on the heap; release it with Destroy.
    static StrVarArray *Create() { return new StrVarArray; }
    // Release every element, then the list. Null is allowed.
    static void Destroy(StrVarArray *list) { delete list; }

    // Append a new empty StrBuf for the caller to fill.
    StrBuf *AddNew();
    StrBuf *Get(int i) const { return static_cast<StrBuf *>(VarArray::Get(i)); }
    // Sort exactly (unsigned bytes) or folded.
    void Sort(bool caseSensitive);
    // Release every element; count = 0.
    void Clear();

    int Compare(const void *a, const void *b) const override;
    // Elements are released by Clear and the destructor only.
    void Dispose(void *) override {}

private:
    bool caseSensitive;
};

// A flat list of StrPtr values; grows by exactly 10 slots when full.
class TextRefList {
public:
    TextRefList() : cap(0), count(0), refs(nullptr) {}
    TextRefList(const TextRefList &) = delete;
    TextRefList &operator=(const TextRefList &) = delete;
    ~TextRefList();

    void Add(const StrPtr &text);
    void Add(const char *bytes, int n) { Add(StrPtr(bytes, n)); }
    // The view at i, or null when out of range.
    StrPtr *Get(int i) const { return i >= 0 && i < count ? &refs[i] : nullptr; }
    int Count() const { return count; }
    int Capacity() const { return cap; }
    void Clear() { count = 0; }

private:
    int cap;
    int count;
    StrPtr *refs;
};

#endif  // ORVEL_SUPPORT_VARARRAY_H

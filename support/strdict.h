// Sets of named text variables.
//
// A StrDict is an ordered list of (name, value) entries, not a map: adding a
// name already present adds a second entry and lookups find the earliest one
// (ReplaceValue gives replacement). Positional values have empty names. Names
// compare exactly, byte for byte, never folded.
//
// StrBufDict owns copies, StrPtrDict holds references only (the caller keeps the
// bytes alive), BufferDict is a compact, bounded dictionary of at most 20
// entries in one buffer (used inside ErrorState).
//
// Threads: not locked; each dictionary is used by one thread at a time. A StrPtr
// returned by FindValue is invalidated by an AddValue that grows the storage.
#ifndef ORVEL_SUPPORT_STRDICT_H
#define ORVEL_SUPPORT_STRDICT_H

#include <cstdint>
#include <type_traits>

#include "support/strbuf.h"
#include "support/vararray.h"

class ErrorState;

class StrDict {
public:
    virtual ~StrDict();

    // The first entry named name, or null.
    virtual StrPtr *FindValue(const StrPtr &name) = 0;
    // Append an entry (base: does nothing).
    virtual void AddValue(const StrPtr &name, const StrPtr &value);
    // Remove an entry named name (base: does nothing).
    virtual void DropValue(const StrPtr &name);
    // Name and value of entry index; false when there is none (base: false).
    // The outputs are views into the dictionary; pass plain StrPtrs, never a
    // StrBuf, as they are re-pointed.
    virtual bool EntryAt(int index, StrPtr &name, StrPtr &value);
    // Posts "Required parameter '%arg%' not set!" with arg = name.
    virtual void ReportMissing(const StrPtr &name, ErrorState *e);
    // Remove every entry (base: does nothing).
    virtual void DropAll();

    StrPtr *Fetch(const char *name) { return FindValue(StrPtr(name)); }
    StrPtr *Fetch(const StrPtr &name) { return FindValue(name); }
    // FindValue; when absent, ReportMissing and null.
    StrPtr *Require(const char *name, ErrorState *e);
    StrPtr *Require(const StrPtr &name, ErrorState *e);
    // FindValue of name followed by the decimal index ("code", 0 -> "code0").
    StrPtr *FetchNumbered(const StrPtr &name, int index);

    void Store(const StrPtr &name, const StrPtr &value) { AddValue(name, value); }
    // Any integer value is stored as its decimal text.
    template <typename T,
              typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, char>::value &&
                                          !std::is_same<T, bool>::value,
                                      int>::type = 0>
    void Store(const StrPtr &name, T value) {
        StoreNumber(name, static_cast<int64_t>(value));
    }
    // An entry with an empty value.
    void Store(const StrPtr &name) { AddValue(name, StrPtr()); }
    // AddValue only when value is not null.
    void StoreIfSet(const StrPtr &name, const StrPtr *value);
    void StoreNumbered(const StrPtr &name, int index, const StrPtr &value);
    template <typename T,
              typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, char>::value &&
                                          !std::is_same<T, bool>::value,
                                      int>::type = 0>
    void StoreNumbered(const StrPtr &name, int index, T value) {
        StoreNumberedNumber(name, index, static_cast<int64_t>(value));
    }
    // Drop the first entry named name if there is one, then AddValue.
    void ReplaceValue(const StrPtr &name, const StrPtr &value);
    void Forget(const char *name) { DropValue(StrPtr(name)); }
    void Forget(const StrPtr &name) { DropValue(name); }
    // Each argument in order as an entry with an empty name.
    void StoreArgs(int count, const char *const *args);
    void StoreArgs(int count, const StrPtr *args);
    // DropAll, then AddValue of every entry of other in index order.
    void CopyFrom(StrDict &other);

protected:
    // AddValue for a name or value that the conveniences composed in their own
    // temporary storage (numbered names, numbers as text). Dictionaries that
    // keep references must copy them; the others just AddValue.
    virtual void AddComposed(const StrPtr &name, const StrPtr &value) { AddValue(name, value); }

    void StoreNumber(const StrPtr &name, int64_t value);
    void StoreNumberedNumber(const StrPtr &name, int index, int64_t value);

    // Numbered names are composed in a fixed area, terminator included.
    enum { NumberedNameSize = 64 };
    // name + decimal index into area; returns the composed name (cut to fit).
    static StrPtr ComposeNumbered(char (&area)[NumberedNameSize], const StrPtr &name, int index);
};

// Owns copies of names and values. Entry objects are recycled across DropAll,
// so a dictionary refilled for every call stops allocating after the first.
class StrBufDict : public StrDict {
public:
    StrBufDict();
    StrBufDict(const StrBufDict &) = delete;
    StrBufDict &operator=(const StrBufDict &) = delete;
    ~StrBufDict() override;

    StrPtr *FindValue(const StrPtr &name) override;
    void AddValue(const StrPtr &name, const StrPtr &value) override;
    void DropValue(const StrPtr &name) override;
    bool EntryAt(int index, StrPtr &name, StrPtr &value) override;
    void DropAll() override;

    int Count() const { return used; }
    // Zero every name and value buffer, spare ones included, and empty the
    // dictionary (variables may have carried passwords or tickets).
    void Wipe();

private:
    struct Entry {
        StrBuf name;
        StrBuf value;
    };

    VarArray entries;  // Entry*, allocated of them
    int allocated;
    int used;
};

// Holds references only: AddValue copies the two views, not the bytes. Names
// and values composed by the conveniences (StoreNumbered, integer Store) are
// the exception: the dictionary keeps its own copies of those.
class StrPtrDict : public StrDict {
public:
    StrPtrDict();
    StrPtrDict(const StrPtrDict &) = delete;
    StrPtrDict &operator=(const StrPtrDict &) = delete;
    ~StrPtrDict() override;

    StrPtr *FindValue(const StrPtr &name) override;
    void AddValue(const StrPtr &name, const StrPtr &value) override;
    void DropValue(const StrPtr &name) override;
    bool EntryAt(int index, StrPtr &name, StrPtr &value) override;
    void DropAll() override;

    int Count() const { return used; }

protected:
    // Copies what the conveniences composed, so no entry refers to their
    // temporaries. The copies live until DropAll or destruction.
    void AddComposed(const StrPtr &name, const StrPtr &value) override;

private:
    struct Entry {
        StrPtr name;
        StrPtr value;
    };

    VarArray entries;  // Entry*, allocated of them
    int allocated;
    int used;
    VarArray composed;  // StrBuf*, recycled across DropAll
    int composedUsed;
};

// At most 20 entries, all bytes in one buffer (name, zero, value, zero each).
// A full dictionary overwrites its last entry. DropValue only removes the last
// entry. FindValue's result lives in `found` until the next FindValue.
class BufferDict : public StrDict {
public:
    enum { MaxEntries = 20 };

    BufferDict();
    BufferDict(const BufferDict &other);
    BufferDict &operator=(const BufferDict &other);
    ~BufferDict() override;

    StrPtr *FindValue(const StrPtr &name) override;
    void AddValue(const StrPtr &name, const StrPtr &value) override;
    void DropValue(const StrPtr &name) override;
    bool EntryAt(int index, StrPtr &name, StrPtr &value) override;
    void DropAll() override;

    int Count() const { return count; }
    // Zero the stored bytes and empty the dictionary (parameters may be secret).
    void Wipe();

private:
    static void CopyStore(BufferDict &to, const BufferDict &from);

    struct Slot {
        int32_t nameOffset;
        int32_t nameLength;
        int32_t valueOffset;
        int32_t valueLength;
    };

    StrPtr found;
    int count;
    Slot slots[MaxEntries];
    StrBuf store;
};

#endif  // ORVEL_SUPPORT_STRDICT_H

/*
 * Stores name and value pairs behind a common dictionary base, whose helpers are built on finding,
 * adding, dropping and reading by index. One store copies the bytes into entry objects, one keeps
 * only views of the caller's bytes, and one packs everything into a single buffer addressed by
 * offsets. Adding never looks for an existing name, so duplicates can exist, and a lookup returns
 * the first match by index. Clearing a store keeps its memory for reuse, and views obtained
 * earlier should not be used after that.
 */
#include "support/strdict.h"

#include <cstring>

#include "support/error.h"
#include "support/msgsupp.h"

namespace {

// Names compare exactly: same length, same bytes.
inline bool SameName(const StrPtr &a, const StrPtr &b) {
    // Unlike CompareText, this ignores the case mode, and a zero byte does not end a name.
    return a.Length() == b.Length() && memcmp(a.Text(), b.Text(), a.Length()) == 0;
}

// StrBufDict and StrPtrDict keep their entry objects alike: 0 to used - 1 are
// live, the rest up to allocated are spares for the next AddValue.
template <typename Entry>
void DeleteEntries(VarArray &entries, int allocated) {
    // Goes up to allocated, not used, since spares are owned too. The cast is needed for the
    // entry's destructor to run.
    for (int i = 0; i < allocated; ++i) delete static_cast<Entry *>(entries.Get(i));
}

template <typename Entry>
Entry *FindEntry(const VarArray &entries, int used, const StrPtr &name) {
    // A linear search over live entries only; spares still hold old names and must not be matched.
    for (int i = 0; i < used; ++i) {
        Entry *e = static_cast<Entry *>(entries.Get(i));
        if (SameName(e->name, name)) return e;
    }
    return nullptr;
}

// A spare object if there is one, else a new one.
template <typename Entry>
Entry *NextEntry(VarArray &entries, int &allocated, int &used) {
    Entry *e;
    if (used < allocated) {
        // A spare still carries its former name and value, so the caller must set both.
        e = static_cast<Entry *>(entries.Get(used));
    } else {
        e = new Entry;
        entries.Put(e);
        ++allocated;
    }
    ++used;
    return e;
}

// The last live entry takes the freed place; the dropped object becomes the
// first spare.
template <typename Entry>
void DropEntry(VarArray &entries, int &used, const StrPtr &name) {
    for (int i = 0; i < used; ++i) {
        void *e = entries.Get(i);
        if (!SameName(static_cast<Entry *>(e)->name, name)) continue;
        // Dropping A from A, B, C leaves C, B live and A as the spare. Indexes therefore change,
        // and a loop over EntryAt that drops entries must allow for it. Of several equal names
        // only the first found goes.
        entries.Set(i, entries.Get(used - 1));
        entries.Set(used - 1, e);
        --used;
        return;
    }
}

template <typename Entry>
bool EntryOf(const VarArray &entries, int used, int index, StrPtr &name, StrPtr &value) {
    if (index < 0 || index >= used) return false;
    const Entry *e = static_cast<const Entry *>(entries.Get(index));
    // Hands out views, not copies: they hold only while the entry's bytes stay unchanged.
    name = e->name;
    value = e->value;
    return true;
}

}  // namespace

// ---- StrDict

StrDict::~StrDict() {}

// The base keeps nothing: added values are discarded and dropping has no effect.
void StrDict::AddValue(const StrPtr &, const StrPtr &) {}

void StrDict::DropValue(const StrPtr &) {}

bool StrDict::EntryAt(int, StrPtr &, StrPtr &) {
    // Ends a loop over the entries at once, so CopyFrom takes nothing from such a dictionary.
    return false;
}

void StrDict::ReportMissing(const StrPtr &name, ErrorState *e) {
    // With a null e the missing name is not reported, and Require's null result is the only sign.
    if (e) e->Post(MsgSupp::ParameterMissing).Bind(name);
}

void StrDict::DropAll() {}

StrPtr *StrDict::Require(const char *name, ErrorState *e) {
    return Require(StrPtr(name), e);
}

StrPtr *StrDict::Require(const StrPtr &name, ErrorState *e) {
    StrPtr *value = FindValue(name);
    if (!value) ReportMissing(name, e);
    return value;
}

StrPtr StrDict::ComposeNumbered(char (&area)[NumberedNameSize], const StrPtr &name, int index) {
    NumText digits(index);
    // Space is set aside for the digits and the terminator first, so a long name is cut but the
    // number stays whole. "file" with index 12 gives "file12".
    int room = NumberedNameSize - 1 - digits.Length();
    int n = name.Length() < room ? name.Length() : room;
    memcpy(area, name.Text(), n);
    memcpy(area + n, digits.Text(), digits.Length());
    n += digits.Length();
    area[n] = 0;
    // The result points into area, so it must not outlive the caller's array.
    return StrPtr(area, n);
}

StrPtr *StrDict::FetchNumbered(const StrPtr &name, int index) {
    char area[NumberedNameSize];
    return FindValue(ComposeNumbered(area, name, index));
}

void StrDict::StoreNumber(const StrPtr &name, int64_t value) {
    NumText text(value);
    // text is a local, so this goes through AddComposed: StrPtrDict would otherwise keep a view of
    // memory that is gone on return.
    AddComposed(name, text);
}

void StrDict::StoreNumberedNumber(const StrPtr &name, int index, int64_t value) {
    char area[NumberedNameSize];
    NumText text(value);
    AddComposed(ComposeNumbered(area, name, index), text);
}

void StrDict::StoreIfSet(const StrPtr &name, const StrPtr *value) {
    // A null value adds no entry at all, which FindValue can tell apart from an empty value.
    if (value) AddValue(name, *value);
}

void StrDict::StoreNumbered(const StrPtr &name, int index, const StrPtr &value) {
    char area[NumberedNameSize];
    AddComposed(ComposeNumbered(area, name, index), value);
}

void StrDict::ReplaceValue(const StrPtr &name, const StrPtr &value) {
    if (FindValue(name)) DropValue(name);
    // The new entry goes in at the end rather than in the old one's place.
    AddValue(name, value);
}

void StrDict::StoreArgs(int count, const char *const *args) {
    // Arguments share the empty name and are told apart by index alone. A null argument becomes
    // the empty text.
    for (int i = 0; i < count; ++i) AddValue(StrPtr(), StrPtr(args[i]));
}

void StrDict::StoreArgs(int count, const StrPtr *args) {
    for (int i = 0; i < count; ++i) AddValue(StrPtr(), args[i]);
}

void StrDict::CopyFrom(StrDict &other) {
    // Copying a dictionary onto itself would empty it first.
    if (&other == this) return;
    DropAll();
    StrPtr name, value;
    // Passes on views of other's bytes. If this dictionary stores views, other must stay alive and
    // unchanged for as long as the entries are used.
    for (int i = 0; other.EntryAt(i, name, value); ++i) AddValue(name, value);
}

// ---- StrBufDict

StrBufDict::StrBufDict() : allocated(0), used(0) {}

StrBufDict::~StrBufDict() {
    DeleteEntries<Entry>(entries, allocated);
}

StrPtr *StrBufDict::FindValue(const StrPtr &name) {
    Entry *e = FindEntry<Entry>(entries, used, name);
    // Points at the entry's own StrBuf, seen as a StrPtr: read through it, but never re-point it,
    // or the buffer loses its block. Entries are separate objects, so later additions do not move
    // it.
    return e ? &e->value : nullptr;
}

void StrBufDict::AddValue(const StrPtr &name, const StrPtr &value) {
    Entry *e = NextEntry<Entry>(entries, allocated, used);
    // Assign reuses the block a spare still has, so refilling a cleared dictionary often needs no
    // allocation.
    e->name.Assign(name);
    e->value.Assign(value);
}

void StrBufDict::DropValue(const StrPtr &name) {
    DropEntry<Entry>(entries, used, name);
}

bool StrBufDict::EntryAt(int index, StrPtr &name, StrPtr &value) {
    return EntryOf<Entry>(entries, used, index, name, value);
}

void StrBufDict::DropAll() {
    // The entry objects stay as spares with their bytes intact; only Wipe overwrites them.
    used = 0;
}

void StrBufDict::Wipe() {
    // Includes the spares, because dropped entries keep their old contents.
    for (int i = 0; i < allocated; ++i) {
        Entry *e = static_cast<Entry *>(entries.Get(i));
        e->name.Wipe();
        e->value.Wipe();
    }
    used = 0;
}

// ---- StrPtrDict

StrPtrDict::StrPtrDict() : allocated(0), used(0), composedUsed(0) {}

StrPtrDict::~StrPtrDict() {
    DeleteEntries<Entry>(entries, allocated);
    for (int i = 0; i < composed.Count(); ++i) delete static_cast<StrBuf *>(composed.Get(i));
}

// Copies the name and value into StrBufs that the dictionary owns, then stores views of those.
// Each call takes the next two from the pool: 0 and 1 first, then 2 and 3. The StrBufs are
// separate heap objects, so a growing pool does not disturb earlier views.
void StrPtrDict::AddComposed(const StrPtr &name, const StrPtr &value) {
    StrBuf *copies[2];
    for (StrBuf *&copy : copies) {
        if (composedUsed < composed.Count()) {
            copy = static_cast<StrBuf *>(composed.Get(composedUsed));
        } else {
            copy = new StrBuf;
            composed.Put(copy);
        }
        ++composedUsed;
    }
    copies[0]->Assign(name);
    copies[1]->Assign(value);
    AddValue(*copies[0], *copies[1]);
}

StrPtr *StrPtrDict::FindValue(const StrPtr &name) {
    Entry *e = FindEntry<Entry>(entries, used, name);
    return e ? &e->value : nullptr;
}

void StrPtrDict::AddValue(const StrPtr &name, const StrPtr &value) {
    Entry *e = NextEntry<Entry>(entries, allocated, used);
    // Only pointer and length are kept, so the caller's bytes must live as long as the entry.
    e->name = name;
    e->value = value;
}

void StrPtrDict::DropValue(const StrPtr &name) {
    // Copies made by AddComposed for this entry stay taken until DropAll.
    DropEntry<Entry>(entries, used, name);
}

bool StrPtrDict::EntryAt(int index, StrPtr &name, StrPtr &value) {
    return EntryOf<Entry>(entries, used, index, name, value);
}

void StrPtrDict::DropAll() {
    used = 0;
    // Copies may be handed out again only now that no live entry points at them.
    composedUsed = 0;
}

// ---- BufferDict

BufferDict::BufferDict() : count(0) {}

BufferDict::BufferDict(const BufferDict &other) : StrDict(), count(0) {
    CopyStore(*this, other);
}

BufferDict &BufferDict::operator=(const BufferDict &other) {
    if (this != &other) CopyStore(*this, other);
    return *this;
}

void BufferDict::CopyStore(BufferDict &to, const BufferDict &from) {
    // Offsets stay valid because the store is copied byte for byte.
    to.store.Assign(from.store);
    to.count = from.count;
    memcpy(to.slots, from.slots, sizeof to.slots);
    // An earlier lookup result points into the store as it was before the copy, so it is cleared.
    to.found = StrPtr();
}

BufferDict::~BufferDict() {}

StrPtr *BufferDict::FindValue(const StrPtr &name) {
    const char *base = store.Text();
    const int n = name.Length();
    for (int i = 0; i < count; ++i) {
        const Slot &s = slots[i];
        // Length and first byte are compared before memcmp to reject other names cheaply; n == 0
        // avoids reading a first byte that does not exist.
        if (s.nameLength == n && (n == 0 || base[s.nameOffset] == name.Text()[0]) &&
            memcmp(base + s.nameOffset, name.Text(), static_cast<size_t>(n)) == 0) {
            // A single result object serves all lookups: the next successful one overwrites it,
            // and an addition that moves the store leaves it pointing at the old block.
            found.Set(base + s.valueOffset, s.valueLength);
            return &found;
        }
    }
    return nullptr;
}

void BufferDict::AddValue(const StrPtr &name, const StrPtr &value) {
    // A name or value taken from our own store would move when it grows:
    // copy by offset.
    uintptr_t base = reinterpret_cast<uintptr_t>(store.Text());
    auto offsetIn = [&](const StrPtr &p) -> int {
        uintptr_t at = reinterpret_cast<uintptr_t>(p.Text());
        // -1 means the bytes lie outside. Capacity 0 is tested because the store then points at
        // the shared EmptyText.
        if (store.Capacity() == 0 || at < base || at >= base + store.Capacity()) return -1;
        return static_cast<int>(at - base);
    };
    int nameAt = offsetIn(name), valueAt = offsetIn(value);
    int nameLength = name.Length(), valueLength = value.Length();

    // A full table gives its last slot to the new entry, so the index stays in range.
    if (count == MaxEntries) count = MaxEntries - 1;
    Slot &s = slots[count++];

    s.nameOffset = store.Length();
    s.nameLength = nameLength;
    // Added in 64 bits so that two long lengths cannot overflow; the 2 is for the zeros after name
    // and value.
    int64_t total = static_cast<int64_t>(nameLength) + valueLength + 2;
    if (nameAt < 0 && valueAt < 0 && total <= (1 << 30)) {
        // The common case in one claim: both from outside, name and value
        // each followed by its zero.
        char *at = store.Claim(static_cast<int>(total));
        memcpy(at, name.Text(), static_cast<size_t>(nameLength));
        at[nameLength] = 0;
        memcpy(at + nameLength + 1, value.Text(), static_cast<size_t>(valueLength));
        at[nameLength + 1 + valueLength] = 0;
        // With 10 bytes already stored, "ab" and "xyz" claim 7: the name is at 10, the value at
        // 13, and the length becomes 17. Both zeros are counted, and Seal writes a further one
        // past them.
        store.Seal();
        s.valueOffset = s.nameOffset + nameLength + 1;
        s.valueLength = valueLength;
        return;
    }
    // Store.Text() is read afresh for each append, since adding the name may move the block that
    // the value comes from.
    if (nameAt >= 0)
        store.Add(store.Text() + nameAt, nameLength);
    else
        store.Add(name.Text(), nameLength);
    // Add's own terminator is not counted in the length, so this counted zero is what keeps the
    // next offset clear of it.
    store.AddChar(0);

    s.valueOffset = store.Length();
    s.valueLength = valueLength;
    if (valueAt >= 0)
        store.Add(store.Text() + valueAt, valueLength);
    else
        store.Add(value.Text(), valueLength);
    store.AddChar(0);
}

void BufferDict::DropValue(const StrPtr &name) {
    // Only the newest entry is considered; any other name leaves the dictionary as it is. The
    // bytes of a dropped entry remain in the store until it is emptied.
    if (count == 0) return;
    const Slot &s = slots[count - 1];
    if (s.nameLength == name.Length() &&
        memcmp(store.Text() + s.nameOffset, name.Text(), name.Length()) == 0)
        --count;
}

bool BufferDict::EntryAt(int index, StrPtr &name, StrPtr &value) {
    if (index < 0 || index >= count) return false;
    const Slot &s = slots[index];
    // These views hold until the store grows or is emptied.
    name.Set(store.Text() + s.nameOffset, s.nameLength);
    value.Set(store.Text() + s.valueOffset, s.valueLength);
    return true;
}

void BufferDict::DropAll() {
    count = 0;
    // Offsets start from 0 again, while the block is kept for the next entries.
    store.MakeEmpty();
}

void BufferDict::Wipe() {
    // Clears the whole block, including bytes of entries already dropped.
    store.Wipe();
    count = 0;
    found = StrPtr();
}

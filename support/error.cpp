/*
 * Gathers posted messages and their parameters into an error state, moves that state through
 * dictionaries and two byte formats, and renders it as text. Posting puts a cursor at the start of
 * the new message's format, and binding walks that cursor to the next placeholder to learn the
 * name a value is stored under. Rendering later looks the same names up again. Severity decides
 * whether the state holds anything: at zero, counting and rendering ignore what is left in the
 * detail, and the next post clears it. Formats can be borrowed from imported input, which must
 * then outlive the state unless it is detached first.
 */
#include "support/error.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include "support/msgsupp.h"
#include "support/strbuf.h"
#include "support/strdict.h"

namespace {

// Render writes a message index with at most two digits, so MaxMessages cannot go above 100
// without changing how it builds the local format name.
enum { MaxMessages = 20, MaxNameLength = 63 };

// Severities read from outside (server codes, packed and binary forms) may be
// anything; the state itself only ever holds 0 to 4.
inline int ClampSeverity(int64_t s) {
    // The argument is 64 bits wide so that a packed number is clamped before it is narrowed. The
    // top four bits of a code can give 0 to 15; 5 and above become fatal.
    if (s < SeverityEmpty) return SeverityEmpty;
    if (s > SeverityFatal) return SeverityFatal;
    return static_cast<int>(s);
}

inline const char *FindByte(const char *p, const char *end, char c) {
    // Callers pass p equal to end when a "%" is the last byte, so an empty range has to count as
    // not found.
    if (p >= end) return nullptr;
    return static_cast<const char *>(memchr(p, c, static_cast<size_t>(end - p)));
}

// The closing quote of a quoted literal "%'text'%" whose text starts at p: the
// first "'" directly followed by "%", or null.
const char *QuoteEnd(const char *p, const char *end) {
    while ((p = FindByte(p, end, '\'')) != nullptr) {
        // In "it's'%" the first quote is followed by "s" and is passed over; the second one ends
        // the literal.
        if (p + 1 < end && p[1] == '%') return p;
        ++p;
    }
    return nullptr;
}

inline bool StartsWith(const StrPtr &text, const char *prefix) {
    size_t n = strlen(prefix);
    return static_cast<size_t>(text.Length()) >= n && memcmp(text.Text(), prefix, n) == 0;
}

// ASCII-folded search for a lower-case word.
bool ContainsFolded(const StrPtr &text, const char *word) {
    int n = static_cast<int>(strlen(word));
    for (int i = 0; i + n <= text.Length(); ++i) {
        int j = 0;
        while (j < n) {
            char c = text[i + j];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            if (c != word[j]) break;
            ++j;
        }
        if (j == n) return true;
    }
    return false;
}

bool EqualsFolded(const StrPtr &text, const char *word) {
    // With equal lengths the search can only match at offset 0, which makes it an equality test.
    return text.Length() == static_cast<int>(strlen(word)) && ContainsFolded(text, word);
}

// The same eight stars stand for any value, so the output does not show how long the hidden one
// is.
const char HiddenValue[] = "********";

// A view of a parameter dictionary that hides secret values.
class HidingDict : public StrDict {
public:
    explicit HidingDict(StrDict *inner) : inner(inner) {}
    StrPtr *FindValue(const StrPtr &name) override {
        // The real lookup comes first: a secret parameter that is absent stays null, so a
        // bracketed group around it still takes its alternative. One that is present but empty is
        // shown as stars and counts as having a value.
        StrPtr *value = inner ? inner->FindValue(name) : nullptr;
        if (!value || !ErrorState::IsSecretName(name)) return value;
        hidden.Set(HiddenValue, sizeof HiddenValue - 1);
        return &hidden;
    }

private:
    StrDict *inner;
    StrPtr hidden;
};

}  // namespace

// The part of an ErrorState that exists once something was posted.
class ErrorDetail {
public:
    // Only the address of params is stored here, so it does not matter that params is constructed
    // after paramDict.
    ErrorDetail() : paramDict(&params) {}

    // Empties everything (Post on an empty state, imports).
    void Reset() {
        // Emptying formats can leave old message pointers dangling. Setting count to zero puts
        // them out of reach, so the two belong together.
        count = 0;
        params.DropAll();
        formats.MakeEmpty();
        paramDict = &params;
        importMode = 0;
        cursor = nullptr;
    }

    // Never null, as Bind, Render and the export use it unchecked. An imported dictionary is
    // borrowed: it is neither wiped nor deleted here.
    StrDict *paramDict;  // &params, or an imported dictionary
    BufferDict params;
    int count = 0;
    MessageId messages[MaxMessages] = {};
    StrBuf formats;                // private copies, each followed by a counted zero byte
    int importMode = 0;            // 0 catalog formats, 1 own copies, 2 outside storage
    const char *cursor = nullptr;  // where the next Bind looks
};

// ---- construction and copying

ErrorState::ErrorState(const ErrorState &other) {
    *this = other;
}

// The detail changes hands as a pointer and does not move in memory, so paramDict pointing at its
// own params and messages pointing into its own formats stay valid. The source is left empty and
// gets a new detail when it next needs one.
ErrorState::ErrorState(ErrorState &&other) noexcept
    : severity(other.severity), generic(other.generic), detail(other.detail) {
    other.detail = nullptr;
    other.severity = SeverityEmpty;
}

ErrorState &ErrorState::operator=(ErrorState &&other) noexcept {
    if (this != &other) {
        // Parameters can hold values under secret names, so they are wiped before their memory is
        // given back. Only the state's own params are touched, not an imported dictionary.
        if (detail) detail->params.Wipe();
        delete detail;
        severity = other.severity;
        generic = other.generic;
        detail = other.detail;
        other.detail = nullptr;
        other.severity = SeverityEmpty;
    }
    return *this;
}

ErrorState::~ErrorState() {
    if (detail) detail->params.Wipe();
    delete detail;
}

ErrorDetail *ErrorState::Detail() {
    if (!detail) detail = new ErrorDetail;
    return detail;
}

void ErrorState::Reset() {
    severity = SeverityEmpty;
    generic = GenericNone;
    // Going through Detail() guarantees that the detail exists afterwards. The import functions
    // rely on this when they dereference it right after Reset.
    Detail()->Reset();
}

ErrorState &ErrorState::operator=(const ErrorState &other) {
    if (this == &other) return *this;
    severity = other.severity;
    // An empty source only sets the severity here. The old detail is kept for reuse, and the next
    // Post clears it.
    if (severity == SeverityEmpty || !other.detail) {
        severity = SeverityEmpty;
        return *this;
    }
    const ErrorDetail &from = *other.detail;
    ErrorDetail &to = *Detail();
    generic = other.generic;
    to.count = from.count;
    to.importMode = from.importMode;
    for (int i = 0; i < from.count; ++i) to.messages[i] = from.messages[i];
    to.cursor = nullptr;

    // Whichever dictionary the source uses, the copy ends up with its own params, so it does not
    // depend on how long an imported dictionary lives.
    if (from.paramDict != &from.params)
        to.params.CopyFrom(*from.paramDict);
    else
        to.params = from.params;
    to.paramDict = &to.params;

    // At this point the messages still point into the source's buffer or outside storage, so they
    // need copies of their own. Catalog formats, mode 0, are shared by pointer.
    if (to.importMode != 0) CopyOwnFormats();

    // The cursor is carried over as a distance into the last format: 9 bytes into the source's
    // text becomes 9 bytes into the copy's, wherever that now lies.
    if (from.cursor && from.count > 0) {
        const char *last = from.messages[from.count - 1].fmt;
        to.cursor = to.messages[to.count - 1].fmt + (from.cursor - last);
    }
    return *this;
}

// Copies every format into formats and points the messages at the copies.
// Sources may lie in the current formats buffer, so build a new one first.
void ErrorState::CopyOwnFormats() {
    ErrorDetail &d = *detail;
    StrBuf copies;
    // The buffer can move while it grows, so offsets are noted first and turned into pointers once
    // it has reached its final place in the detail. For "ab" and "cde" they are 0 and 3, since the
    // zero byte counts.
    int offsets[MaxMessages];
    for (int i = 0; i < d.count; ++i) {
        offsets[i] = copies.Length();
        copies.Add(d.messages[i].fmt ? d.messages[i].fmt : "");
        copies.AddChar(0);
    }
    d.formats = std::move(copies);
    for (int i = 0; i < d.count; ++i) d.messages[i].fmt = d.formats.Text() + offsets[i];
    d.importMode = 1;
}

void ErrorState::Detach() {
    if (severity == SeverityEmpty || !detail) return;
    ErrorDetail &d = *detail;
    // Borrowed parameters are copied even when the formats are already the state's own, because
    // the two are borrowed independently.
    if (d.paramDict != &d.params) {
        d.params.CopyFrom(*d.paramDict);
        d.paramDict = &d.params;
    }
    if (d.importMode == 1) return;
    // The distance has to be taken before CopyOwnFormats re-points the messages; -1 stands for no
    // cursor.
    std::ptrdiff_t at = -1;
    if (d.cursor && d.count > 0) at = d.cursor - d.messages[d.count - 1].fmt;
    CopyOwnFormats();
    d.cursor = at >= 0 ? d.messages[d.count - 1].fmt + at : nullptr;
}

// ---- posting and binding

ErrorState &ErrorState::Post(const MessageId &id) {
    ErrorDetail &d = *Detail();
    // Only an empty state is cleared. Otherwise the message is stacked on the earlier ones and
    // shares their parameters, so a name bound again concerns those messages too.
    if (severity == SeverityEmpty) {
        d.Reset();
        generic = GenericNone;
    }
    Append(id);
    return *this;
}

void ErrorState::Append(const MessageId &id) {
    ErrorDetail &d = *detail;
    int s = ClampSeverity(id.code >> 28);
    // With ">=" the latest of the most severe messages supplies the generic code. After severities
    // 3 and 2 the state keeps the 3 and its generic; another 3 replaces the generic.
    if (s >= severity) {
        severity = s;
        generic = id.Generic();
    }
    // A full list gives up its last slot: after 21 posts, slots 0 to 18 hold the first 19 messages
    // and slot 19 the newest. The severity of a dropped message still counts.
    if (d.count == MaxMessages) d.count = MaxMessages - 1;
    d.messages[d.count++] = id;
    d.cursor = id.fmt;
}

ErrorState &ErrorState::Bind(const StrPtr &value) {
    // Values go to the placeholders of the newest message in order: for "%file%: %reason%" the
    // first call stores file and the second reason. Further calls find no placeholder and do
    // nothing. The scan uses strchr, so each format must end in a zero byte.
    if (!detail || !detail->cursor) return *this;
    ErrorDetail &d = *detail;
    const char *p = d.cursor;
    for (;;) {
        p = strchr(p, '%');
        if (!p) break;
        if (p[1] == '\'') {
            // Quoted literal: its closing "%" ends it.
            p = strchr(p + 2, '%');
            if (!p) break;
            ++p;
            continue;
        }
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        const char *name = p + 1;
        const char *close = strchr(name, '%');
        if (!close) break;
        // A name starting with "!" uses up its value without storing it, which keeps later values
        // lined up with their placeholders.
        if (*name != '!')
            d.paramDict->AddValue(StrPtr(name, static_cast<int>(close - name)), value);
        d.cursor = close + 1;
        return *this;
    }
    d.cursor = nullptr;
    return *this;
}

ErrorState &ErrorState::Bind(const char *value) {
    return Bind(StrPtr(value));
}

ErrorState &ErrorState::BindNumber(int64_t value) {
    NumText text(value);
    return Bind(static_cast<const StrPtr &>(text));
}

// ---- reading

int ErrorState::Count() const {
    return severity == SeverityEmpty || !detail ? 0 : detail->count;
}

const MessageId *ErrorState::MessageAt(int i) const {
    // Count() is zero for an empty state, so messages left over from earlier use cannot be
    // reached.
    if (i < 0 || i >= Count()) return nullptr;
    return &detail->messages[i];
}

StrDict *ErrorState::Params() const {
    return detail ? detail->paramDict : nullptr;
}

bool ErrorState::IsSecretName(const StrPtr &name) {
    static const char *const words[] = {"passw", "ticket", "secret", "token"};
    // These words match anywhere in the name and the list below only as a whole: "userPassword"
    // and "CODE" are secret, while "decode" is not.
    for (const char *w : words)
        if (ContainsFolded(name, w)) return true;
    static const char *const exact[] = {"otp", "digest", "response", "code"};
    for (const char *w : exact)
        if (EqualsFolded(name, w)) return true;
    return false;
}

// ---- rendering

namespace {

// Appends to out until its length reaches end; what does not fit is dropped
// and the text is marked as cut. A server's format may repeat a large
// parameter thousands of times: this is what keeps the result small.
class BoundedText {
public:
    // The limit counts from what out already holds, so earlier text does not use it up. The sum is
    // done in 64 bits to avoid overflow, and RenderCutExtra is held back below the maximum length
    // for what is added after a cut.
    BoundedText(StrBuf &out, int limit) : out(out), start(out.Length()) {
        int64_t most = static_cast<int64_t>(StrBuf::MaxLength) - ErrorState::RenderCutExtra;
        int64_t wanted = static_cast<int64_t>(start) + limit;
        end = static_cast<int>(wanted < most ? wanted : most);
    }

    bool Cut() const { return cut; }

    void Add(const char *p, int n) {
        if (cut || n <= 0) return;
        // Text that fits exactly is not a cut: with room for 5, adding 5 passes, while adding 8
        // writes 5 and sets the flag. From then on all further text is dropped, even pieces short
        // enough to fit.
        int room = end - out.Length();
        if (n > room) {
            if (room > 0) out.Add(p, room);
            cut = true;
            return;
        }
        out.Add(p, n);
    }
    void Add(const StrPtr &text) { Add(text.Text(), text.Length()); }
    void AddChar(char c) { Add(&c, 1); }

    // Ends a cut text: a character the cut split is dropped whole, then the
    // marker follows.
    void MarkIfCut() {
        if (!cut) return;
        const unsigned char *t = reinterpret_cast<const unsigned char *>(out.Text());
        int n = out.Length(), i = n;
        while (i > start && n - i < 3 && (t[i - 1] & 0xC0) == 0x80) --i;
        // The loop above steps back over UTF-8 continuation bytes to the lead byte, whose value
        // tells the length needed. If the text ends in E2 82, two of three bytes are there, so
        // both go; after E2 82 AC nothing is removed. Text before start is never touched.
        if (i > start && t[i - 1] >= 0xC0) {
            int need = t[i - 1] >= 0xF0 ? 4 : t[i - 1] >= 0xE0 ? 3 : 2;
            if (n - (i - 1) < need) out.SetLength(i - 1);
        }
        out.Add(ErrorState::RenderCutMarker);
    }

private:
    StrBuf &out;
    int start;
    int end;
    bool cut = false;
};

// Replaces "%name%" by its value, or by nothing if there is none. In "[on %host%|locally]" a host
// of "a" gives "on a", and a missing or empty one gives "locally". When a closing mark is missing,
// the loop stops and the remainder from src is copied unchanged.
void Expand(BoundedText &out, const StrPtr &format, StrDict *dict) {
    const char *src = format.Text();
    const char *end = format.End();
    while (src < end && !out.Cut()) {
        const char *pos = FindByte(src, end, '%');
        if (!pos) break;

        if (pos + 1 < end && pos[1] == '\'') {
            // Quoted literal: up to the pair "'%".
            const char *close = QuoteEnd(pos + 2, end);
            if (!close) break;
            out.Add(src, static_cast<int>(pos - src));
            out.Add(pos + 2, static_cast<int>(close - (pos + 2)));
            src = close + 2;
            continue;
        }

        const char *close = FindByte(pos + 1, end, '%');
        if (!close) break;
        if (close == pos + 1) {
            // The piece copied includes the first "%" and src then skips the second, so "50%%
            // done" becomes "50% done".
            out.Add(src, static_cast<int>(pos + 1 - src));
            src = close + 1;
            continue;
        }

        int nameLength = static_cast<int>(close - (pos + 1));
        // A longer name is looked up by its first 63 bytes, but src still moves past the whole
        // placeholder.
        if (nameLength > MaxNameLength) nameLength = MaxNameLength;
        StrPtr *value = dict ? dict->FindValue(StrPtr(pos + 1, nameLength)) : nullptr;

        // Only text not yet copied is searched, so a bracket from an earlier group cannot match
        // again. The text around the value inside a group is copied literally, without expanding
        // further placeholders.
        const char *open = FindByte(src, pos, '[');
        if (!open) {
            out.Add(src, static_cast<int>(pos - src));
            if (value) out.Add(*value);
            src = close + 1;
            continue;
        }
        const char *groupEnd = FindByte(close + 1, end, ']');
        if (!groupEnd) break;
        out.Add(src, static_cast<int>(open - src));
        const char *bar = FindByte(close + 1, groupEnd, '|');
        if (value && !value->IsEmpty()) {
            out.Add(open + 1, static_cast<int>(pos - (open + 1)));
            out.Add(*value);
            const char *tail = bar ? bar : groupEnd;
            out.Add(close + 1, static_cast<int>(tail - (close + 1)));
        } else if (bar) {
            out.Add(bar + 1, static_cast<int>(groupEnd - (bar + 1)));
        }
        src = groupEnd + 1;
    }
    if (src < end) out.Add(src, static_cast<int>(end - src));
}

}  // namespace

const char ErrorState::RenderCutMarker[] = "...";

void ErrorState::Render(StrBuf &out, int options) const {
    if (severity == SeverityEmpty || !detail) return;
    // Informational text is appended to out, while every other severity replaces what was there.
    // This must precede the BoundedText, which takes its starting length from out.
    if (severity != SeverityInfo) out.MakeEmpty();
    const ErrorDetail &d = *detail;
    HidingDict hiding(d.paramDict);
    StrDict *dict = (options & RenderHideSecrets) ? &hiding : d.paramDict;
    BoundedText text(out, RenderLimit);
    // The newest message comes first, so when the limit is reached it is the oldest ones that are
    // lost.
    for (int i = d.count - 1; i >= 0 && !text.Cut(); --i) {
        const MessageId &m = d.messages[i];
        if (options & RenderWithCode) {
            NumText code(m.UniqueCode());
            text.Add(code);
            text.AddChar(':');
        }
        if (options & RenderTab) text.AddChar('\t');
        StrPtr format(m.fmt);
        if (!(options & RenderNoLocal)) {
            // "lfmt" and the index (below 20: at most two digits).
            char name[8] = {'l', 'f', 'm', 't'};
            int n = 4;
            if (i >= 10) name[n++] = static_cast<char>('0' + i / 10);
            name[n++] = static_cast<char>('0' + i % 10);
            // A format stored among the parameters, such as "lfmt3" for message 3, replaces the
            // message's own unless RenderNoLocal is set.
            if (StrPtr *local = d.paramDict->FindValue(StrPtr(name, n))) format = *local;
        }
        Expand(text, format, dict);
        if (i > 0 || (options & RenderFinalNewline)) text.AddChar('\n');
    }
    if (!text.Cut()) return;
    text.MarkIfCut();
    // Once the text is cut, BoundedText drops whatever it is given, so the final newline goes to
    // out directly, after the marker.
    if (options & RenderFinalNewline) out.AddChar('\n');
}

void ErrorState::ExpandMessage(StrBuf &out, const StrPtr &format, StrDict *dict) {
    BoundedText text(out, RenderLimit);
    Expand(text, format, dict);
    text.MarkIfCut();
}

// Unlike Expand, this knows no groups or quoted literals and sets no length limit. An unknown
// placeholder stays in the text and its name is noted once in missing with an empty value: "a%%b
// %x%" gives "a%b %x%" and records x.
void ErrorState::ExpandVars(StrBuf &out, const StrPtr &text, StrDict *dict, StrDict *missing) {
    const char *src = text.Text();
    const char *end = text.End();
    while (src < end) {
        const char *pos = FindByte(src, end, '%');
        if (!pos) break;
        out.Add(src, static_cast<int>(pos - src));
        const char *close = FindByte(pos + 1, end, '%');
        if (!close) {
            // A lone "%" is dropped.
            src = pos + 1;
            break;
        }
        if (close == pos + 1) {
            out.AddChar('%');
        } else {
            StrPtr name(pos + 1, static_cast<int>(close - (pos + 1)));
            StrPtr *value = dict ? dict->FindValue(name) : nullptr;
            if (value) {
                out.Add(*value);
            } else {
                out.Add(pos, static_cast<int>(close + 1 - pos));
                if (missing && !missing->FindValue(name)) missing->AddValue(name, StrPtr());
            }
        }
        src = close + 1;
    }
    if (src < end) out.Add(src, static_cast<int>(end - src));
}

void ErrorState::StripQuoting(StrBuf &out, const StrPtr &format) {
    // Built apart from out and moved in at the end, so format may be a view of out itself.
    // "%'[a]'% %n%" becomes "[a] %n%"; an unclosed quote or placeholder leaves the rest as it was.
    StrBuf result;
    const char *src = format.Text();
    const char *end = format.End();
    while (src < end) {
        const char *pos = FindByte(src, end, '%');
        if (!pos) break;
        result.Add(src, static_cast<int>(pos - src));
        if (pos + 1 < end && pos[1] == '\'') {
            const char *close = QuoteEnd(pos + 2, end);
            if (!close) {
                src = pos;
                break;
            }
            result.Add(pos + 2, static_cast<int>(close - (pos + 2)));
            src = close + 2;
            continue;
        }
        // "%name%" and "%%" stay whole, so a quote after them is plain text.
        const char *close = FindByte(pos + 1, end, '%');
        if (!close) {
            src = pos;
            break;
        }
        result.Add(pos, static_cast<int>(close + 1 - pos));
        src = close + 1;
    }
    if (src < end) result.Add(src, static_cast<int>(end - src));
    out = std::move(result);
}

// ---- dictionaries

void ErrorState::ExportToDict(StrDict *dict, bool keepQuoting) const {
    if (severity == SeverityEmpty || !detail || !dict) return;
    const ErrorDetail &d = *detail;
    StrBuf stripped;
    for (int i = 0; i < d.count; ++i) {
        dict->StoreNumbered(StrPtr("code", 4), i, static_cast<int64_t>(d.messages[i].code));
        StrPtr format(d.messages[i].fmt);
        if (keepQuoting) {
            dict->StoreNumbered(StrPtr("fmt", 3), i, format);
        } else {
            StripQuoting(stripped, format);
            dict->StoreNumbered(StrPtr("fmt", 3), i, stripped);
        }
    }
    // Exporting into the dictionary the parameters live in adds nothing new
    // (and would never end).
    if (dict == d.paramDict) return;
    StrPtr name, value;
    for (int i = 0; d.paramDict->EntryAt(i, name, value); ++i) {
        // These names would clash with the numbered code and format entries written above. The
        // test is by prefix, so a parameter called "codec" is left out too, while "lfmt0" passes.
        if (name == StrPtr("func", 4) || StartsWith(name, "code") || StartsWith(name, "fmt"))
            continue;
        dict->AddValue(name, value);
    }
}

void ErrorState::ImportFromDict(StrDict *dict) {
    Reset();
    if (!dict) return;
    ErrorDetail &d = *detail;
    // The dictionary and the formats in it are borrowed, so it must stay alive and unchanged until
    // Detach or for as long as this state is used.
    d.paramDict = dict;
    d.importMode = 2;
    for (int i = 0; i < MaxMessages; ++i) {
        StrPtr *code = dict->FetchNumbered(StrPtr("code", 4), i);
        // The list ends at the first number that has no code or no format; later entries are not
        // looked for.
        if (!code) break;
        // Both views are taken before the next lookup may re-point them.
        uint32_t value = static_cast<uint32_t>(ParseInt64(code->Text()));
        StrPtr *format = dict->FetchNumbered(StrPtr("fmt", 3), i);
        if (!format) break;
        MessageId &m = d.messages[d.count++];
        m.code = value;
        m.fmt = format->Text();
        int s = ClampSeverity(value >> 28);
        // The same severity rule as in Append, but the cursor stays null, so Bind does nothing
        // until another message is posted.
        if (s >= severity) {
            severity = s;
            generic = m.Generic();
        }
    }
}

namespace {

// Decimal numbers ended by a zero byte, never read past the end.
struct PackedReader {
    const char *p;
    const char *end;

    int64_t Number() {
        bool negative = false;
        int64_t value = 0;
        if (p < end && *p == '-') {
            negative = true;
            ++p;
        }
        while (p < end && *p >= '0' && *p <= '9') {
            // Once the value reaches 2^40 further digits are read but ignored, so it cannot
            // overflow however long the number is.
            if (value < (int64_t{1} << 40)) value = value * 10 + (*p - '0');
            ++p;
        }
        // Anything between the digits and the zero byte is skipped: "12ab" reads as 12. Without a
        // zero byte the reader goes to the end, and later calls return 0.
        const char *zero = FindByte(p, end, 0);
        p = zero ? zero + 1 : end;
        return negative ? -value : value;
    }
};

// Little-endian integers and length-prefixed blobs, cut to what remains.
struct BinaryReader {
    const unsigned char *p;
    const unsigned char *end;

    bool AtEnd() const { return p >= end; }
    int32_t Int() {
        // A short remainder moves to the end as well as giving 0, so loops that test AtEnd() stop.
        // Otherwise the lowest byte comes first: hex 10 01 00 00 is 272.
        if (end - p < 4) {
            p = end;
            return 0;
        }
        uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
        p += 4;
        return static_cast<int32_t>(v);
    }
    StrPtr Blob() {
        int64_t n = Int();
        if (n < 0) n = 0;
        // A length beyond the input is cut to what is left. The result is a view, so it lives only
        // as long as the input and need not end in a zero byte.
        if (n > end - p) n = end - p;
        StrPtr blob(reinterpret_cast<const char *>(p), static_cast<int>(n));
        p += n;
        return blob;
    }
    void Skip() {
        if (p < end) ++p;
    }
};

}  // namespace

void ErrorState::ImportPacked(const StrPtr &text) {
    Reset();
    // The input is a run of numbers: severity, generic, message count, a code and a format offset
    // for each message, then a block length. The block holds the formats followed by their
    // arguments.
    PackedReader in{text.Text(), text.End()};
    int sev = ClampSeverity(in.Number());
    if (sev == SeverityEmpty) return;
    int64_t gen = in.Number();
    int64_t n = in.Number();

    // Posting more than 20 keeps the first 19 and the last, so keep just those.
    int64_t offsets[MaxMessages];
    int kept = 0;
    // Each pass uses up at least one byte, so a count far larger than the input still ends with
    // the input.
    for (int64_t i = 0; i < n && in.p < in.end; ++i) {
        in.Number();  // the message's own code is not used
        int64_t offset = in.Number();
        if (kept == MaxMessages) kept = MaxMessages - 1;
        offsets[kept++] = offset;
    }

    int64_t length = in.Number();
    if (length < 0) length = 0;
    if (length > in.end - in.p) length = in.end - in.p;
    const char *block = in.p;
    const char *blockEnd = block + length;

    // Each format runs to its zero byte; the arguments follow the last one.
    auto formatEnd = [&](int64_t offset) -> const char * {
        // An offset outside the block gives null. Its message is kept with an empty text, so the
        // other messages keep their places.
        if (offset < 0 || offset >= length) return nullptr;
        const char *zero = FindByte(block + offset, blockEnd, 0);
        return zero ? zero : blockEnd;
    };
    const char *args = block;
    for (int i = 0; i < kept; ++i) {
        const char *e = formatEnd(offsets[i]);
        // The arguments start after the format that ends last, whatever the order of the offsets.
        // With "ab" at 0 and "cd" at 3 they start at 6.
        if (e && e + 1 > args) args = e < blockEnd ? e + 1 : blockEnd;
    }

    ErrorDetail &d = *detail;
    int starts[MaxMessages];
    StrBuf expanded;
    for (int i = 0; i < kept; ++i) {
        const char *f = formatEnd(offsets[i]) ? block + offsets[i] : nullptr;
        const char *fEnd = f ? formatEnd(offsets[i]) : nullptr;
        expanded.MakeEmpty();
        while (f && f < fEnd) {
            // A "%" and the character after it, whatever that is, take one argument: "%s: %d" with
            // "f" and "3" gives "f: 3". A "%" at the very end is plain text. The args position
            // carries on from one message to the next.
            if (*f != '%' || f + 1 >= fEnd) {
                expanded.AddChar(*f++);
                continue;
            }
            if (f[1] == '%') {
                expanded.AddChar('%');
                f += 2;
                continue;
            }
            if (args >= blockEnd) {
                // Out of arguments: the rest goes as it is.
                expanded.Add(f, static_cast<int>(fEnd - f));
                break;
            }
            const char *argEnd = FindByte(args, blockEnd, 0);
            if (!argEnd) argEnd = blockEnd;
            expanded.Add(args, static_cast<int>(argEnd - args));
            args = argEnd < blockEnd ? argEnd + 1 : blockEnd;
            f += 2;
        }
        // Double every "%" so that the copy expands to itself.
        starts[i] = d.formats.Length();
        for (int k = 0; k < expanded.Length(); ++k) {
            char c = expanded.Text()[k];
            d.formats.AddChar(c);
            if (c == '%') d.formats.AddChar('%');
        }
        d.formats.AddChar(0);
    }

    uint32_t code =
        (static_cast<uint32_t>(sev) << 28) | ((static_cast<uint32_t>(gen) & 0xFF) << 16);
    // Pointers are formed only now that formats has stopped growing. All messages share one code:
    // severity 3 with generic 1 gives hex 30010000. If none were kept, Append never runs and the
    // state stays empty.
    for (int i = 0; i < kept; ++i) Append(MessageId{code, d.formats.Text() + starts[i]});
    d.importMode = 1;
}

void ErrorState::ImportBinary(const StrPtr &bytes) {
    Reset();
    ErrorDetail &d = *detail;
    d.importMode = 2;
    const unsigned char *base = reinterpret_cast<const unsigned char *>(bytes.Text());
    BinaryReader in{base, base + bytes.Length()};

    int sev = ClampSeverity(in.Int());
    if (sev == SeverityEmpty) return;
    int gen = in.Int();
    int32_t n = in.Int();

    // A format is used in place only when the zero byte after it is there;
    // otherwise it is copied, so nothing ever reads past the input.
    int copied[MaxMessages];
    for (int32_t i = 0; i < n && !in.AtEnd(); ++i) {
        uint32_t code = static_cast<uint32_t>(in.Int());
        StrPtr format = in.Blob();
        bool terminated = !in.AtEnd() && *in.p == 0;
        in.Skip();
        // Messages beyond the twentieth are still read, because the parameters can only be found
        // by passing over them.
        if (d.count == MaxMessages) continue;
        MessageId &m = d.messages[d.count];
        m.code = code;
        // -1 marks a format used in place; other values are offsets into formats, resolved after
        // the loop because the buffer may move while it grows.
        copied[d.count] = -1;
        if (terminated) {
            m.fmt = format.Text();
        } else {
            copied[d.count] = d.formats.Length();
            d.formats.Add(format);
            d.formats.AddChar(0);
        }
        ++d.count;
    }
    for (int i = 0; i < d.count; ++i)
        if (copied[i] >= 0) d.messages[i].fmt = d.formats.Text() + copied[i];

    static const char walkName[] = "errorMarshall2WalkOffset";
    const StrPtr walk(walkName, sizeof walkName - 1);
    bool haveWalk = false;
    int64_t walkOffset = -1;
    while (!in.AtEnd()) {
        StrPtr name = in.Blob();
        StrPtr value = in.Blob();
        if (name == walk) {
            // Not a parameter: only where the next Bind would look.
            if (!haveWalk) {
                // The value is a view without a zero byte of its own, so it is copied before being
                // parsed. Only the first such entry counts.
                StrBuf text(value);
                walkOffset = IsDecimal(text.Text()) ? ParseInt64(text.Text()) : -1;
                haveWalk = true;
            }
            continue;
        }
        d.params.AddValue(name, value);
    }

    // Severity and generic come from the header and not from the codes of the messages.
    severity = sev;
    generic = gen;
    if (haveWalk && d.count > 0) {
        const char *last = d.messages[d.count - 1].fmt;
        // The offset must fall inside the last format. For "%a% %b%" an offset of 3 makes the next
        // Bind fill b; one of 7 or more leaves no cursor.
        if (walkOffset >= 0 && walkOffset < static_cast<int64_t>(strlen(last)))
            d.cursor = last + walkOffset;
    }
}

// ---- system errors

void ErrorState::PostErrno(const MessageId &named, const MessageId &unknown, const char *operation,
                           const StrPtr &arg, int number) {
    // Both messages take the operation, the argument and then the cause, in that order. A number
    // without a known name is bound as the number itself.
    if (!HasSystemErrorName(number)) {
        Post(unknown).Bind(operation).Bind(arg).Bind(number);
        return;
    }
    StrBuf text;
    SystemErrorText(text, number);
    Post(named).Bind(operation).Bind(arg).Bind(text);
}

void ErrorState::PostSystemError(const char *operation, const char *arg) {
    // The error number is read before anything else, since posting may allocate memory or make
    // calls that change it.
    int number = LastSystemError();
    PostErrno(MsgSupp::SysError, MsgSupp::SysErrorUnknown, operation, StrPtr(arg), number);
}

void ErrorState::PostSystemError(const char *operation, const StrPtr &arg) {
    int number = LastSystemError();
    PostErrno(MsgSupp::SysError, MsgSupp::SysErrorUnknown, operation, arg, number);
}

void ErrorState::PostSocketError(const char *operation, const char *arg) {
    // The number comes from the network layer, but PostErrno describes it with the system error
    // texts; PostNetworkError uses the network names instead.
    int number = LastNetworkError();
    PostErrno(MsgSupp::SysError2, MsgSupp::SysErrorUnknown2, operation, StrPtr(arg), number);
}

void ErrorState::PostNetwork(const char *operation, const StrPtr &arg, int number) {
    if (const char *name = NetworkErrorName(number)) {
        Post(MsgSupp::NetError).Bind(operation).Bind(arg).Bind(name);
        return;
    }
    Post(MsgSupp::NetErrorUnknown).Bind(operation).Bind(arg).Bind(number);
}

void ErrorState::PostNetworkError(const char *operation, const char *arg) {
    int number = LastNetworkError();
    PostNetwork(operation, StrPtr(arg), number);
}

void ErrorState::PostNetworkError(const char *operation, const StrPtr &arg) {
    int number = LastNetworkError();
    PostNetwork(operation, arg, number);
}

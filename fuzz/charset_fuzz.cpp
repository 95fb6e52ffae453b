// Feeds arbitrary bytes to every decoder and encoder of the character-set
// layer, whole and in pieces into small exact-size output blocks, plus the
// validator, the steppers and the translating dictionaries. Besides memory
// errors (caught by the sanitizers) it checks the contracts callers rely on.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "i18n/charcvt.h"
#include "i18n/charset.h"
#include "i18n/transdict.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool ValidUtf8(const char *p, int n) {
    CharSetUTF8Valid v;
    return v.Check(p, n) == CharSetValid::Valid;
}

// Decoders of these sets may pass bytes through unchecked.
bool Unchecked(int id) {
    return id == CharSetApi::Utf8 || id == CharSetApi::Utf8Unchecked ||
           id == CharSetApi::Utf8UncheckedBom;
}

// Translate into output blocks of exactly room bytes until done or stuck.
void Pieces(CharSetCvt &cvt, const char *data, int size, int room) {
    const char *in = data;
    const char *end = data + size;
    std::unique_ptr<char[]> block(new char[room]);
    for (int guard = 0; in < end && guard <= size + 1; ++guard) {
        char *out = block.get();
        const char *before = in;
        int kind = cvt.Translate(in, end, out, block.get() + room);
        Check(in >= before && in <= end);
        Check(out >= block.get() && out <= block.get() + room);
        if (kind == CharSetCvt::Untranslatable) break;
        if (kind == CharSetCvt::PartialChar && in == before && out == block.get()) {
            // Stuck: either the input ends inside a character or the room is
            // too small for one; both are fine to stop at.
            break;
        }
        cvt.ClearErrorKind();
    }
}

std::unique_ptr<CharSetCvt> Make(int from, int to, bool restart) {
    std::unique_ptr<CharSetCvt> cvt(CharSetCvt::MakeConverter(from, to));
    Check(cvt != nullptr);
    if (restart) cvt->Restart();
    return cvt;
}

// The three buffer operations, each on a converter of its own (state such as
// a flipped byte order lasts for the text).
void Whole(const char *data, int size, int from, int to, bool restart) {
    std::unique_ptr<CharSetCvt> cvt = Make(from, to, restart);
    int n = -1;
    const char *out = cvt->TranslateBuffer(data, size, n);
    if (out) {
        Check(n >= 0 && out[n] == 0 && out[n + 1] == 0);
        if (to == CharSetApi::Utf8 && !Unchecked(from)) Check(ValidUtf8(out, n));
        // What a Unicode form was written as reads back unchanged.
        if (!restart && from == CharSetApi::Utf8 && CharSetApi::IsUnicodeSet(to) &&
            !Unchecked(to)) {
            std::unique_ptr<CharSetCvt> back = Make(to, CharSetApi::Utf8, false);
            std::unique_ptr<char[]> copy(new char[n ? n : 1]);
            std::memcpy(copy.get(), out, n);
            int m = -1;
            const char *again = back->TranslateBuffer(copy.get(), n, m);
            if (again) Check(m == size && !std::memcmp(again, data, m));
        }
    } else {
        Check(cvt->ErrorKind() != CharSetCvt::NoError);
    }

    std::unique_ptr<CharSetCvt> other = Make(from, to, restart);
    char *fresh = other->TranslateToNew(data, size, n);
    Check((fresh != nullptr) == (out != nullptr));
    delete[] fresh;

    std::unique_ptr<CharSetCvt> lossy = Make(from, to, restart);
    const char *text = lossy->TranslateLossy(data, size, n);
    Check(text != nullptr);
    Check(text[n] == 0 && text[n + 1] == 0);
    if (to == CharSetApi::Utf8 && !Unchecked(from)) Check(ValidUtf8(text, n));
}

void Steppers(const char *data, int size) {
    // Steppers walk zero-terminated text.
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = 0;
    const char *end = text.get() + size;
    for (int id = 0; id < CharSetApi::CharSetCount; ++id) {
        std::unique_ptr<CharStep> step(NewStepperFor(text.get(), id));
        while (step->Ptr() < end) {
            const char *before = step->Ptr();
            step->Advance();
            Check(step->Ptr() > before && step->Ptr() <= end);
        }
    }
}

void Dictionaries(const char *data, int size, int id) {
    // Split the input into a name and a value.
    int half = size / 2;
    std::unique_ptr<char[]> name(new char[half + 1]);
    std::memcpy(name.get(), data, half);
    name[half] = 0;
    StrPtr nameText(name.get(), half);
    StrPtr value(data + half, size - half);

    CharSetCvt *toLocal = CharSetCvt::MakeConverter(CharSetApi::Utf8, id);
    if (!toLocal) return;
    StrBufDict server;
    ErrorState errors;
    TransDict dict(&server, toLocal, &errors);
    server.AddValue(nameText, value);
    dict.FindValue(nameText);
    dict.AddValue(nameText, value);
    StrPtr n, v;
    for (int i = 0; dict.EntryAt(i, n, v) && i < 8; ++i) {
    }
    StrBuf rendered;
    errors.Render(rendered);
    TransDictQues ques(dict);
    ques.FindValue(nameText);
    for (int i = 0; ques.EntryAt(i, n, v) && i < 8; ++i) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t length) {
    if (length > 4096) return 0;
    // The first byte picks the output piece size and whether text starts here.
    unsigned mode = length ? bytes[0] : 0;
    int size = length ? static_cast<int>(length) - 1 : 0;
    // An exact-size copy, so that reading past the end is caught.
    std::unique_ptr<char[]> data(new char[size ? size : 1]);
    if (size) std::memcpy(data.get(), bytes + 1, size);
    int room = 1 + (mode & 7);
    bool restart = mode & 8;

    for (int id = 1; id < CharSetApi::CharSetCount; ++id) {
        const int pairs[2][2] = {{id, CharSetApi::Utf8}, {CharSetApi::Utf8, id}};
        for (const auto &p : pairs) {
            Whole(data.get(), size, p[0], p[1], restart);
            std::unique_ptr<CharSetCvt> cvt = Make(p[0], p[1], restart);
            std::unique_ptr<CharSetCvt> copy(cvt->Duplicate());
            if (restart) copy->Restart();
            Pieces(*copy, data.get(), size, room);
        }
    }

    CharSetUTF8Valid valid;
    for (int i = 0; i < size; i += 1 + (mode >> 4)) {
        int n = size - i < 5 ? size - i : 5;
        const char *stop = nullptr;
        valid.Check(data.get() + i, n, &stop);
        Check(stop >= data.get() + i && stop <= data.get() + i + n);
    }

    Steppers(data.get(), size);
    Dictionaries(data.get(), size, 1 + mode % (CharSetApi::CharSetCount - 1));
    return 0;
}

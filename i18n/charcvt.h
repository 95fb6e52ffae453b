// Converters between UTF-8 and the other character sets.
//
// Every converter has UTF-8 on one side; there is no direct conversion between
// two other sets. A converter never posts errors: it records an error kind
// (untranslatable input, or a partial character) and its caller turns that
// into a message. It counts lines and columns of the text it passes, so that
// file translations can report where they failed.
//
// Start of text: a new converter treats its input as the middle of a text.
// Restart() arms the start-of-text handling (byte-order marks written or
// removed, a leading U+FEFF dropped), which disarms itself after the first
// character.
//
// Threads: a converter holds state and is used by one thread at a time. The
// mapping tables are read-only and shared.
#ifndef ORVEL_I18N_CHARCVT_H
#define ORVEL_I18N_CHARCVT_H

#include <cstdint>

#include "i18n/charset.h"
#include "i18n/charsetvalid.h"
#include "i18n/charstep.h"

struct CharPairTable;
class CharPageIndex;
struct SimpleCharTable;

// The base converter copies bytes unchanged ("utf8unchecked").
class CharSetCvt {
public:
    enum ErrorKinds {
        NoError = 0,
        Untranslatable = 1,  // a character the other set does not have
        PartialChar = 2,     // the input ends inside a character, or the output is full
    };

    CharSetCvt();
    CharSetCvt(const CharSetCvt &) = delete;
    CharSetCvt &operator=(const CharSetCvt &) = delete;
    virtual ~CharSetCvt();

    // A new converter of the same kind and settings (fresh state). The caller
    // deletes it.
    virtual CharSetCvt *Duplicate() const;
    // A new converter for the reverse direction. The caller deletes it.
    virtual CharSetCvt *Opposite() const;

    // Converts as much as fits, advancing both cursors past what was done.
    // Stops at the first problem, leaving in at the start of the character
    // concerned, records it as the error kind and returns it; returns 0 when
    // all input was converted. The error kind is kept until ClearErrorKind.
    virtual int Translate(const char *&in, const char *inEnd, char *&out, char *outEnd);

    virtual int ErrorKind() const;
    virtual void ClearErrorKind();

    // Converts n complete bytes into a new block (delete[] it), terminated by
    // two zero bytes that outLen excludes. Null when the input holds an
    // untranslatable character or ends inside one.
    virtual char *TranslateToNew(const char *bytes, int n, int &outLen);
    // The same into the converter's own buffer, valid until the next call.
    virtual const char *TranslateBuffer(const char *bytes, int n, int &outLen);
    // Like TranslateBuffer, but an untranslatable character (or one cut off
    // at the end) becomes "?" and conversion goes on. Null only when the
    // output cannot be produced at all.
    virtual const char *TranslateLossy(const char *bytes, int n, int &outLen);

    // Back to start-of-text: byte-order mark handling armed, byte order as
    // configured. Line and column counts are kept.
    virtual void Restart();

    // Trace dumps of one mapping entry: "%04x -> %04x\n", and with an
    // intermediate value "%04x -> %04x -> %04x\n" (to < 0 prints "unknown").
    virtual void DumpMapping(unsigned from, unsigned to) const;
    virtual void DumpRoundTrip(unsigned from, unsigned via, int to) const;

    // A stepper over text of this converter's source set. The caller deletes it.
    virtual CharStep *NewStepper(const char *position) const;

    // Line feeds passed plus one, and characters since the last line feed.
    int Line() const { return line; }
    int Column() const { return column; }
    void ResetCounts() {
        line = 1;
        column = 0;
    }
    // The character-set ids of the two sides.
    int FromId() const { return fromId; }
    int ToId() const { return toId; }

    // A new converter from one set to another, or null when neither side is
    // utf8 or the pair has no converter. The caller deletes it.
    static CharSetCvt *MakeConverter(int from, int to);
    // One converter per pair, made on first use and kept until the process
    // ends; returned with its error kind cleared. Never delete it. Used by
    // the thread running client commands.
    static CharSetCvt *SharedConverter(int from, int to);

protected:
    CharSetCvt(int from, int to);

    // Writes the replacement character "?" in the output set; false when it
    // does not fit.
    virtual bool WriteReplacement(char *&out, char *outEnd);

    int Fail(int kind) {
        errorKind = kind;
        return kind;
    }
    // Counts one character of the text passed.
    void CountChar(uint32_t ch) {
        if (ch == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    // Counts the characters of UTF-8 text passed.
    void CountUtf8(const char *begin, const char *end);

    int errorKind = NoError;
    int line = 1;
    int column = 0;
    bool atStart = false;  // start-of-text handling armed
    int fromId;
    int toId;

private:
    // The shared body of the three buffer operations.
    char *Convert(const char *bytes, int n, int &outLen, char *&block, int &blockSize, bool lossy);
    // Convert into the own buffer, first grown to fit n bytes twice over.
    const char *ConvertInBuffer(const char *bytes, int n, int &outLen, bool lossy);
    // Just past the source character at in, never beyond inEnd.
    const char *SkipCharacter(const char *in, const char *inEnd) const;

    char *buffer = nullptr;
    int bufferSize = 0;
};

// UTF-8 to UTF-8: "utf8" both ways (a byte-order mark is removed, never
// added), to "utf8-bom" and "utf8unchecked-bom" (writes a mark), and from them
// (removes a mark; from "utf8-bom" the text is also validated).
class CharSetCvtUTF8UTF8 : public CharSetCvt {
public:
    CharSetCvtUTF8UTF8(int from, int to);
    int Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) override;
    void Restart() override;
    CharStep *NewStepper(const char *position) const override;

private:
    bool writeMark;
    bool validate;
    bool markDue = false;
    CharSetUTF8Valid validator;
};

// UTF-8 to ISO 8859-1.
class CharSetCvtUTF8to8859_1 : public CharSetCvt {
public:
    CharSetCvtUTF8to8859_1();
    int Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) override;
    CharStep *NewStepper(const char *position) const override;
};

// ISO 8859-1 to UTF-8.
class CharSetCvt8859_1toUTF8 : public CharSetCvt {
public:
    CharSetCvt8859_1toUTF8();
    int Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) override;
};

// UTF-8 to one of the UTF-16 sets ("utf16-nobom", "utf16le", "utf16be",
// "utf16le-bom", "utf16be-bom", "utf16"). Characters above U+FFFF become
// surrogate pairs.
class CharSetCvtUTF816 : public CharSetCvt {
public:
    explicit CharSetCvtUTF816(int charset = CharSetApi::Utf16);
    int Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) override;
    void Restart() override;
    CharStep *NewStepper(const char *position) const override;

protected:
    bool WriteReplacement(char *&out, char *outEnd) override;

private:
    bool bigEndian;
    bool withMark;
    bool markDue = false;
};

// One of the UTF-16 sets to UTF-8. At start of text U+FEFF is dropped and a
// reversed mark flips the byte order (and is dropped).
class CharSetCvtUTF168 : public CharSetCvt {
public:
    explicit CharSetCvtUTF168(int charset = CharSetApi::Utf16);
    int Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) override;
    void Restart() override;
    CharStep *NewStepper(const char *position) const override;

private:
    bool configuredBigEndian;
    bool bigEndian;
};

// UTF-8 to one of the UTF-32 sets.
class CharSetCvtUTF832 : public CharSetCvt {
public:
    explicit CharSetCvtUTF832(int charset = CharSetApi::Utf32);
    int Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) override;
    void Restart() override;
    CharStep *NewStepper(const char *position) const override;

protected:
    bool WriteReplacement(char *&out, char *outEnd) override;

private:
    bool bigEndian;
    bool withMark;
    bool markDue = false;
};

// One of the UTF-32 sets to UTF-8.
class CharSetCvtUTF328 : public CharSetCvt {
public:
    explicit CharSetCvtUTF328(int charset = CharSetApi::Utf32);
    int Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) override;
    void Restart() override;
    CharStep *NewStepper(const char *position) const override;

private:
    bool configuredBigEndian;
    bool bigEndian;
};

// UTF-8 to a single-byte code page ("winansi", "winoem", "macosroman",
// "iso8859-15", "iso8859-5", "koi8-r", "cp1251", "cp850", "cp858", "cp1253",
// "cp737", "iso8859-7", "cp1250", "cp852", "iso8859-2").
class CharSetCvtUTF8toSimple : public CharSetCvt {
public:
    explicit CharSetCvtUTF8toSimple(int charset);
    int Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) override;
    CharStep *NewStepper(const char *position) const override;

    // The table number of a single-byte set (0 winoem ... 14 iso8859-2), or -1.
    static int TableOf(int charset);

private:
    const SimpleCharTable *table;
};

// A single-byte code page to UTF-8.
class CharSetCvtSimpletoUTF8 : public CharSetCvt {
public:
    explicit CharSetCvtSimpletoUTF8(int charset);
    int Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) override;

private:
    const SimpleCharTable *table;
};

// Decoders of the multibyte sets: a lead byte takes the next byte as trail.
class CharSetCvtMBtoUTF8 : public CharSetCvt {
public:
    virtual bool IsLeadByte(unsigned char b) const = 0;

protected:
    CharSetCvtMBtoUTF8(int charset, const CharPairTable *toUnicode);
    // Fills leads and singles. IsLeadByte is virtual, so the most derived
    // class calls it from its constructor. Single bytes below firstLooked
    // are copied as they are; the others are looked up.
    void InitTables(unsigned firstLooked);
    // Writes the UTF-8 of ch when it fits.
    static bool Emit(uint32_t ch, char *&out, char *outEnd);

    const CharPairTable *map;
    bool leads[256] = {};
    uint16_t singles[256] = {};  // what a byte that is not a lead byte stands for
};

// Encoders of the multibyte sets.
class CharSetCvtUTF8toMB : public CharSetCvt {
public:
    int Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) override;
    CharStep *NewStepper(const char *position) const override;

    // The bytes of code point ch in the other set, first byte first, into
    // bytes; returns how many (0 when the set has no such character).
    int Encode(uint32_t ch, unsigned char *bytes) const;

protected:
    // Code points below firstLooked are copied as they are.
    CharSetCvtUTF8toMB(int charset, const CharPairTable *fromUnicode, uint32_t firstLooked);

    const CharPairTable *map;
    const CharPageIndex *index;  // map, for the per-character lookups
    uint32_t firstLooked;
    int16_t ascii[128];  // the byte of each ASCII character, -1 when it takes more
    // Every ASCII character is the same byte in the other set, so runs of
    // them are copied whole.
    bool asciiSame;
};

// Lead byte and trail byte, or a single byte: Shift-JIS and the double-byte
// code pages 949, 936 and 950.
class CharSetCvtDBCStoUTF8 : public CharSetCvtMBtoUTF8 {
public:
    int Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) override;

protected:
    using CharSetCvtMBtoUTF8::CharSetCvtMBtoUTF8;
    // The character of a pair the table lacks (a user-defined area), or
    // 0xFFFD when there is none.
    virtual uint32_t UserDefined(unsigned lead, unsigned trail) const;
};

// Shift-JIS (Windows code page 932). The user-defined area, leads 0xF0-0xF9,
// maps to U+E000-U+E757.
class CharSetCvtShiftJistoUTF8 : public CharSetCvtDBCStoUTF8 {
public:
    CharSetCvtShiftJistoUTF8();
    bool IsLeadByte(unsigned char b) const override;
    CharStep *NewStepper(const char *position) const override;

protected:
    uint32_t UserDefined(unsigned lead, unsigned trail) const override;
};

class CharSetCvtUTF8toShiftJis : public CharSetCvtUTF8toMB {
public:
    CharSetCvtUTF8toShiftJis();
};

// EUC-JP: JIS X 0208, JIS X 0212 after 0x8F, half-width katakana after 0x8E.
// The user-defined rows 0xF5-0xFE map to U+E000-U+E3AB, and after 0x8F to
// U+E3AC-U+E757.
class CharSetCvtEUCJPtoUTF8 : public CharSetCvtMBtoUTF8 {
public:
    CharSetCvtEUCJPtoUTF8();
    int Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) override;
    bool IsLeadByte(unsigned char b) const override;
    CharStep *NewStepper(const char *position) const override;
};

class CharSetCvtUTF8toEUCJP : public CharSetCvtUTF8toMB {
public:
    CharSetCvtUTF8toEUCJP();
};

class CharSetCvtCp949toUTF8 : public CharSetCvtDBCStoUTF8 {
public:
    CharSetCvtCp949toUTF8();
    bool IsLeadByte(unsigned char b) const override;
    CharStep *NewStepper(const char *position) const override;
};

class CharSetCvtCp936toUTF8 : public CharSetCvtDBCStoUTF8 {
public:
    CharSetCvtCp936toUTF8();
    bool IsLeadByte(unsigned char b) const override;
    CharStep *NewStepper(const char *position) const override;
};

class CharSetCvtCp950toUTF8 : public CharSetCvtDBCStoUTF8 {
public:
    CharSetCvtCp950toUTF8();
    bool IsLeadByte(unsigned char b) const override;
    CharStep *NewStepper(const char *position) const override;
};

class CharSetCvtUTF8toCp949 : public CharSetCvtUTF8toMB {
public:
    CharSetCvtUTF8toCp949();
};

class CharSetCvtUTF8toCp936 : public CharSetCvtUTF8toMB {
public:
    CharSetCvtUTF8toCp936();
};

class CharSetCvtUTF8toCp950 : public CharSetCvtUTF8toMB {
public:
    CharSetCvtUTF8toCp950();
};

#endif  // ORVEL_I18N_CHARCVT_H

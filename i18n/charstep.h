// Steppers: walk text one character at a time, so that a trail byte of a
// multibyte character (which may equal '\\' or '/') is never taken for a
// character of its own.
//
// A multibyte step never moves past a zero byte, nor onto a byte that cannot
// belong to the character (an ASCII byte after a UTF-8 lead byte, say): a
// broken character is stepped over as far as it goes, and the next real
// character is never swallowed.
//
// Threads: a stepper is used by one thread at a time.
#ifndef ORVEL_I18N_CHARSTEP_H
#define ORVEL_I18N_CHARSTEP_H

// Single-byte text: every character is one byte.
class CharStep {
public:
    explicit CharStep(const char *position) : cur(position) {}
    // Moves past the character at the current position; returns the new one.
    virtual const char *Advance();
    virtual ~CharStep();

    const char *Ptr() const { return cur; }

protected:
    const char *cur;
};

// UTF-8: lead 0xC0-0xDF 2 bytes, 0xE0-0xEF 3, 0xF0-0xF7 4, 0xF8-0xFB 5,
// 0xFC-0xFD 6, anything else 1; only continuation bytes are taken as trail.
class CharStepUTF8 : public CharStep {
public:
    using CharStep::CharStep;
    const char *Advance() override;
};

// Shift-JIS (code page 932): lead 0x81-0x9F or 0xE0-0xFC, 2 bytes.
class CharStepShiftJis : public CharStep {
public:
    using CharStep::CharStep;
    const char *Advance() override;
};

// EUC-JP: lead 0x8F 3 bytes; 0x8E or 0xA1-0xFE 2 bytes.
class CharStepEUCJP : public CharStep {
public:
    using CharStep::CharStep;
    const char *Advance() override;
};

// Code page 949: lead 0x81-0xFD except 0xC9, 2 bytes.
class CharStepCP949 : public CharStep {
public:
    using CharStep::CharStep;
    const char *Advance() override;
};

// Code pages 936 and 950: lead 0x81-0xFE, 2 bytes.
class CharStepCN : public CharStep {
public:
    using CharStep::CharStep;
    const char *Advance() override;
};

// A new stepper for text in the character set id (i18n/charset.h): UTF-8 for
// utf8, the Shift-JIS, EUC-JP, cp949 and Chinese steppers for their sets, the
// single-byte stepper otherwise. The caller deletes it.
CharStep *NewStepperFor(const char *text, int charset);

#endif  // ORVEL_I18N_CHARSTEP_H

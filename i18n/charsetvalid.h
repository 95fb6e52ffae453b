// Validators: decide whether bytes are well-formed text of a character set,
// keeping their state between calls so that text may arrive in pieces.
//
// Threads: a validator is used by one thread at a time.
#ifndef ORVEL_I18N_CHARSETVALID_H
#define ORVEL_I18N_CHARSETVALID_H

class CharSetValid {
public:
    enum Result {
        Invalid = 0,  // an ill-formed sequence
        Valid = 1,    // everything so far is well-formed and complete
        Partial = 2,  // well-formed so far, but the last character is cut off
    };

    virtual ~CharSetValid();
    // Forget any character begun by an earlier Check.
    virtual void ResetValidator() = 0;
    // Checks n more bytes. When stop is given it receives, for Invalid, the
    // start of the ill-formed sequence (or bytes when it began in an earlier
    // call); for Partial, the start of the unfinished character (likewise);
    // for Valid, bytes + n. After Invalid the validator starts afresh.
    virtual int Check(const char *bytes, int n, const char **stop = nullptr) = 0;
};

// Exactly the well-formed UTF-8 of RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF, none of the bytes C0, C1, F5-FF.
class CharSetUTF8Valid : public CharSetValid {
public:
    CharSetUTF8Valid() = default;
    void ResetValidator() override;
    int Check(const char *bytes, int n, const char **stop = nullptr) override;

private:
    int followers = 0;         // continuation bytes still expected
    unsigned char low = 0x80;  // bounds of the next continuation byte
    unsigned char high = 0xBF;
};

#endif  // ORVEL_I18N_CHARSETVALID_H

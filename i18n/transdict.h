// Translating dictionaries: stand in front of another dictionary (normally the
// client's RPC variables, in UTF-8) and convert names and values between
// UTF-8 and the client's character set on the way in and out. Translated
// entries are cached in the StrBufDict part; DropAll empties the cache only.
//
// A value that cannot be translated is not returned: the dictionary keeps its
// bytes, records the converter's error kind and posts a warning with the
// bytes in hexadecimal ("No Translation for parameter ...").
//
// Threads: used by the thread running client commands, like its target.
#ifndef ORVEL_I18N_TRANSDICT_H
#define ORVEL_I18N_TRANSDICT_H

#include "i18n/charcvt.h"
#include "support/error.h"
#include "support/strdict.h"

class TransDict : public StrBufDict {
public:
    // target: the untranslated dictionary (not owned). toLocal: converter
    // from UTF-8 to the client's set; the dictionary takes it over and makes
    // its Opposite for the way to the server. errors, when given, receives
    // the translation warnings.
    TransDict(StrDict *target, CharSetCvt *toLocal, ErrorState *errors = nullptr);
    ~TransDict() override;

    // The cached translation, or the target's value for the UTF-8 form of
    // name, converted to the client's set.
    StrPtr *FindValue(const StrPtr &name) override;
    // Stores the UTF-8 form of value in the target under name (unchanged).
    void AddValue(const StrPtr &name, const StrPtr &value) override;
    // Entry index of the target, translated: a name that cannot be becomes
    // "variable<index>", a value "untranslatable", each with a warning.
    bool EntryAt(int index, StrPtr &name, StrPtr &value) override;
    // After a failed translation the no-translation warning, otherwise the
    // missing-parameter message.
    void ReportMissing(const StrPtr &name, ErrorState *e) override;

    StrDict *Target() const { return target; }
    CharSetCvt *ToLocal() const { return toLocal; }
    CharSetCvt *ToServer() const { return toServer; }
    // The error kind of the last conversion, and the bytes that failed.
    int LastError() const { return lastError; }
    const StrBuf &BadBytes() const { return badBytes; }

private:
    void Begin();
    void Report(const StrPtr &name);

    StrDict *target;
    CharSetCvt *toLocal;
    CharSetCvt *toServer;
    int lastError = CharSetCvt::NoError;
    StrBuf badBytes;
    ErrorState *errors;
};

// A view for messages and prompts: values are looked up unconverted by name
// and translated with "?" in place of what the client's set lacks, so a
// message always stays readable. Borrows its target and converter.
class TransDictQues : public StrBufDict {
public:
    TransDictQues(StrDict *target, CharSetCvt *toLocal);
    explicit TransDictQues(const TransDict &from);
    ~TransDictQues() override;

    StrPtr *FindValue(const StrPtr &name) override;
    // Entry index of the target, its value translated ("?" for what cannot be).
    bool EntryAt(int index, StrPtr &name, StrPtr &value) override;

private:
    StrDict *target;
    CharSetCvt *toLocal;
};

#endif  // ORVEL_I18N_TRANSDICT_H

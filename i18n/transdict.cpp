/*
 * Converts dictionary entries between the server's and the client's character sets as they are
 * looked up, stored or walked. TransDict looks in its own cached entries first, then asks the
 * target and caches the converted result; each public lookup or store starts with Begin and leaves
 * its outcome in lastError, which ReportMissing reads afterwards. TransDictQues does the same walk
 * with lossy conversion and no reporting.
 */
#include "i18n/transdict.h"

#include "support/msgsupp.h"

TransDict::TransDict(StrDict *target, CharSetCvt *toLocal, ErrorState *errors)
    : target(target), toLocal(toLocal), toServer(toLocal->Opposite()), errors(errors) {}

TransDict::~TransDict() {
    delete toServer;
    delete toLocal;
}

// Wipes the outcome of the previous operation, including anything in errors, so a caller must read
// a warning before the next lookup. badBytes is left alone and means something only while
// lastError is set.
void TransDict::Begin() {
    toLocal->ClearErrorKind();
    toServer->ClearErrorKind();
    lastError = CharSetCvt::NoError;
    if (errors) errors->Clear();
}

void TransDict::Report(const StrPtr &name) {
    if (errors && lastError != CharSetCvt::NoError) ReportMissing(name, errors);
}

void TransDict::ReportMissing(const StrPtr &name, ErrorState *e) {
    // No conversion failed, so the entry is simply absent and the base class words the message.
    if (lastError == CharSetCvt::NoError) {
        StrBufDict::ReportMissing(name, e);
        return;
    }
    if (!e) return;
    StrBuf hex;
    HexEncodeUpper(badBytes.Text(), badBytes.Length(), hex);
    e->Post(MsgSupp::NoTranslation).Bind(name).Bind(hex);
}

StrPtr *TransDict::FindValue(const StrPtr &name) {
    Begin();
    if (StrPtr *cached = StrBufDict::FindValue(name)) return cached;

    int n;
    const char *serverName = toServer->TranslateBuffer(name.Text(), name.Length(), n);
    if (!serverName) {
        badBytes.Set(name);
        lastError = toServer->ErrorKind();
        Report(name);
        return nullptr;
    }
    StrPtr *value = target->FindValue(StrPtr(serverName, n));
    // lastError is still NoError here, so a following ReportMissing calls the parameter missing,
    // not untranslatable.
    if (!value) return nullptr;

    StrPtr *result = nullptr;
    const char *local = toLocal->TranslateBuffer(value->Text(), value->Length(), n);
    if (local) {
        StrBufDict::AddValue(name, StrPtr(local, n));
        // Hands out the cached entry, not the converter's buffer, which a later conversion reuses.
        result = StrBufDict::FindValue(name);
    } else {
        badBytes.Set(*value);
    }
    lastError = toLocal->ErrorKind();
    Report(name);
    return result;
}

void TransDict::AddValue(const StrPtr &name, const StrPtr &value) {
    Begin();
    int n;
    const char *serverValue = toServer->TranslateBuffer(value.Text(), value.Length(), n);
    if (serverValue) {
        target->AddValue(name, StrPtr(serverValue, n));
        // The cache keeps the value in its local form, so a later FindValue needs no conversion.
        // If the conversion fails, neither dictionary is changed.
        StrBufDict::AddValue(name, value);
    } else {
        badBytes.Set(value);
    }
    lastError = toServer->ErrorKind();
    Report(name);
}

bool TransDict::EntryAt(int index, StrPtr &name, StrPtr &value) {
    Begin();
    StrPtr serverName, serverValue;
    if (!target->EntryAt(index, serverName, serverValue)) return false;

    // The converter's buffer is reused by the value: keep the name apart.
    StrBuf localName;
    int n = 0;
    const char *local = toLocal->TranslateBuffer(serverName.Text(), serverName.Length(), n);
    if (local) {
        localName.Set(local, n);
    } else {
        badBytes.Set(serverName);
        lastError = toLocal->ErrorKind();
        // A placeholder keeps the walk going: an untranslatable name at index 3 becomes
        // "variable3".
        localName << "variable" << index;
        Report(localName);
    }

    local = toLocal->TranslateBuffer(serverValue.Text(), serverValue.Length(), n);
    StrPtr localValue(local, n);
    if (!local) {
        badBytes.Set(serverValue);
        lastError = toLocal->ErrorKind();
        localValue = StrPtr("untranslatable");
        Report(localName);
    }
    StrBufDict::AddValue(localName, localValue);
    // The read-back relies on AddValue having put the new entry last.
    return StrBufDict::EntryAt(Count() - 1, name, value);
}

TransDictQues::TransDictQues(StrDict *target, CharSetCvt *toLocal)
    : target(target), toLocal(toLocal) {}

// Shares the converter that from deletes in its destructor, so from must outlive this view.
TransDictQues::TransDictQues(const TransDict &from)
    : target(from.Target()), toLocal(from.ToLocal()) {}

TransDictQues::~TransDictQues() = default;

StrPtr *TransDictQues::FindValue(const StrPtr &name) {
    if (StrPtr *cached = StrBufDict::FindValue(name)) return cached;
    StrPtr *value = target->FindValue(name);
    if (!value) return nullptr;
    int n;
    const char *local = toLocal->TranslateLossy(value->Text(), value->Length(), n);
    if (!local) return nullptr;
    StrBufDict::AddValue(name, StrPtr(local, n));
    return StrBufDict::FindValue(name);
}

bool TransDictQues::EntryAt(int index, StrPtr &name, StrPtr &value) {
    StrPtr serverName, serverValue;
    if (!target->EntryAt(index, serverName, serverValue)) return false;
    // A value that cannot be translated exactly still shows, with "?" for what
    // is missing: ending the walk here would lose every later entry.
    int n;
    toLocal->ClearErrorKind();
    const char *local = toLocal->TranslateBuffer(serverValue.Text(), serverValue.Length(), n);
    // The exact conversion is tried first; the lossy one runs only when it fails.
    if (!local) local = toLocal->TranslateLossy(serverValue.Text(), serverValue.Length(), n);
    if (!local) return false;
    StrBufDict::AddValue(serverName, StrPtr(local, n));
    return StrBufDict::EntryAt(Count() - 1, name, value);
}

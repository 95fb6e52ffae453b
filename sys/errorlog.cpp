/*
 * Delivers rendered errors to the system log, a file or a standard stream, and tracks named
 * objects that may die before their users are done with them. Report renders and hands over to
 * Write, except for the system log, where it picks the event type itself. In the handle table,
 * slot and object point at each other; whichever side changes first must clear the other's
 * pointer, and a failure mark outlives the object until it is taken.
 */
#include "sys/errorlog.h"

#include <cstring>
#include <memory>

#include "support/debug.h"
#include "support/msgsupp.h"
#include "sys/filesys.h"

ReportLog LibraryLog;

// ---- ReportLog

ReportLog::~ReportLog() {
    std::lock_guard<std::mutex> hold(fileLock);
    delete logFile;
    logFile = nullptr;
}

const char *ReportLog::SeverityName(int severity) {
    static const char *const names[] = {"empty", "info", "warning", "error", "error"};
    if (severity < SeverityEmpty || severity > SeverityFatal) return "error";
    return names[severity];
}

// Null brings back "Error". A 70-byte name keeps its first 63 bytes, leaving room for the
// terminator.
void ReportLog::SetTag(const char *name) {
    if (!name) name = "Error";
    size_t n = strlen(name);
    if (n > sizeof tagStore - 1) n = sizeof tagStore - 1;
    memcpy(tagStore, name, n);
    tagStore[n] = 0;
    tag = tagStore;
}

void ReportLog::SetLogFile(const StrPtr &path) {
    // Built before the lock is taken, so the lock covers just the swap of the pointer.
    StrBuf *replacement = path.IsEmpty() ? nullptr : new StrBuf(path);
    std::lock_guard<std::mutex> hold(fileLock);
    delete logFile;
    logFile = replacement;
}

void ReportLog::Report(const ErrorState *error, int options) {
    if (!error || error->GetSeverity() == SeverityEmpty) return;

    bool headed = (options & ReportHeaded) != 0;
    StrBuf text;
    error->Render(text, RenderFinalNewline | RenderHideSecrets | (headed ? RenderTab : 0));

    // No heading is composed here: the tag travels as the event source and the severity as the
    // event type.
    if (destination == ToEventLog) {
        ErrorLogPlatform::ReportEvent(
            Tag(), error->IsFatal() ? ErrorLogPlatform::EventError : ErrorLogPlatform::EventWarning,
            text);
    } else if (!headed) {
        Write(text);
    } else {
        // One write, so that the heading stays with its messages.
        StrBuf all;
        all << Tag() << ' ' << SeverityName(error->GetSeverity()) << ":\n" << text;
        Write(all);
    }

    // Runs after Write has released fileLock, so a hook may itself write to this log.
    if ((options & ReportHook) && hook) hook(hookContext, error);
}

// The append kind locks the far end of the file while it writes, so reports
// from several processes sharing one log never interleave.
static void AppendToLogFile(const StrPtr &path, const StrPtr &text, ErrorState *e) {
    std::unique_ptr<FileSys> file(FileSys::Create(FileKindAppend));
    file->SetPath(path);
    file->SetPerms(FilePermWritable);  // stays writable (owner only) for the next report
    file->Open(FileOpenWrite, e);
    // An open that failed leaves its error in e for Write to report; the file object is freed on
    // return.
    if (e->IsSerious()) return;
    file->Write(text, e);
    file->Close(e);
}

void ReportLog::Write(const StrPtr &text) {
    if (destination == ToEventLog) {
        ErrorLogPlatform::ReportEvent(Tag(), ErrorLogPlatform::EventInformation, text);
        return;
    }
    {
        // Held across the whole append, so SetLogFile cannot delete the path while it is in use.
        std::lock_guard<std::mutex> hold(fileLock);
        if (logFile) {
            ErrorState e;
            AppendToLogFile(*logFile, text, &e);
            if (e.IsSerious()) {
                // Nowhere else to go: the text and why it could not be written.
                ErrorLogPlatform::ReportEvent(Tag(), ErrorLogPlatform::EventInformation, text);
                StrBuf why;
                e.Render(why, RenderFinalNewline | RenderHideSecrets);
                ErrorLogPlatform::ReportEvent(
                    Tag(),
                    e.IsFatal() ? ErrorLogPlatform::EventError : ErrorLogPlatform::EventWarning,
                    why);
            }
            return;
        }
    }
    // Any destination value other than ToStdout ends up on standard error.
    ErrorLogPlatform::WriteStream(destination == ToStdout ? ToStdout : ToStderr, text);
}

// ---- LastChance and HandleTable

LastChance::~LastChance() {
    if (!slot) return;
    if (debug::level(DT_HANDLE) > 0) debug::trace("finish handle %s\n", slot->name.Text());
    slot->object = nullptr;
    // ORed in, so a mark already on the slot survives an object that ended well.
    slot->failed |= failed;
    slot = nullptr;
}

HandleTable::~HandleTable() {
    for (int i = 0; i < count; ++i) {
        // The object's destructor clears the slot.
        delete slots[i].object;
        slots[i].object = nullptr;
    }
}

HandleSlot *HandleTable::Lookup(const StrPtr &name) {
    for (int i = 0; i < count; ++i)
        if (slots[i].name == name) return &slots[i];
    return nullptr;
}

// Finds a slot, evicts what lives there, detaches the object from any earlier slot, then links
// both ways. A null object is allowed and leaves the name registered with nothing behind it.
void HandleTable::Install(const StrPtr &name, LastChance *object, ErrorState *err) {
    StrBuf shown(name);
    if (debug::level(DT_HANDLE) > 0) debug::trace("set handle %s\n", shown.Text());

    // The slot of that name first, so a name never sits in two slots.
    HandleSlot *slot = Lookup(name);
    // A dead slot with a failure mark is passed over, so TakeFailure can still find it by name.
    // With "a" dead and marked 1 and "b" dead and unmarked, installing "c" takes over the slot of
    // "b", and "b" is then an unknown name.
    for (int i = 0; !slot && i < count; ++i)
        if (!slots[i].object && !slots[i].failed) slot = &slots[i];
    if (!slot) {
        if (count == MaxHandles) {
            if (err) err->Post(MsgSupp::TooManyHandles).Bind(name);
            return;
        }
        slot = &slots[count++];
        slot->failed = 0;
    }

    if (slot->object && slot->object != object) {
        // The table owns what is registered: a displaced object goes, and
        // its failure stays marked on the slot.
        LastChance *old = slot->object;
        delete old;
    }
    // An object knows one slot only. If its earlier slot kept the pointer, the table's destructor
    // would delete the object twice.
    if (object && object->slot && object->slot != slot) object->slot->object = nullptr;

    slot->name.Assign(name);
    slot->object = object;
    if (object) object->slot = slot;
}

LastChance *HandleTable::Find(const StrPtr &name, ErrorState *err) {
    StrBuf shown(name);
    if (debug::level(DT_HANDLE) > 0) debug::trace("get handle %s\n", shown.Text());
    HandleSlot *slot = Lookup(name);
    if (!slot) {
        if (err) err->Post(MsgSupp::NoSuchHandle).Bind(name);
        return nullptr;
    }
    if (!slot->object) {
        if (err) err->Post(MsgSupp::DeletedHandle).Bind(name);
        // Marked even when err is null. An object destroyed with failed 1 and then looked up once
        // gives 2 from TakeFailure, and 0 the next time.
        slot->failed += 1;
        return nullptr;
    }
    return slot->object;
}

int HandleTable::TakeFailure(const StrPtr &name) {
    HandleSlot *slot = Lookup(name);
    int failed = slot ? slot->failed : 0;
    // Clearing the mark also makes a slot without an object free for another name in Install.
    if (slot) slot->failed = 0;
    if (debug::level(DT_HANDLE) > 0) {
        StrBuf shown(name);
        debug::trace("anyError handle %s = %d\n", shown.Text(), failed);
    }
    return failed;
}

// Line-by-line reading of text files.
#include "settings/linereader.h"

#include <memory>

#include "settings/hostsystem.h"
#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strdict.h"
#include "sys/filesys.h"

LineReader::LineReader() = default;

LineReader::~LineReader() {
    Close();
}

bool LineReader::Open(const StrPtr &path, ErrorState *e) {
    Close();
    // Only a regular file is read: a directory opens here but gives no
    // lines, and opening a FIFO or a device would wait for a writer.
    if (hostsystem::IsSpecialFile(path)) {
        e->PostSystemError("open for read", path);
        return false;
    }
    file.reset(FileSys::Create(FileTypeTextLFOrCRLF));
    file->SetPath(path);
    file->Open(FileOpenRead, e);
    if (e->IsSerious()) {
        file.reset();
        return false;
    }
    atEnd = false;
    return true;
}

bool LineReader::Next(StrBuf &line, ErrorState *e) {
    line.MakeEmpty();
    if (!file || atEnd) return false;
    bool any = false;
    for (;;) {
        piece.MakeEmpty();
        int got = file->ReadLine(piece, e);
        if (e->IsSerious()) {
            atEnd = true;
            return false;
        }
        if (got == 0) {
            // The last line had no terminator: it is still a line.
            atEnd = true;
            return any;
        }
        line << piece;
        any = true;
        if (got == 1) return true;
        // -1: the rest of this line, or the end of the file, comes next.
    }
}

bool LineReader::ReadAll(StrBuf &text, int limit, ErrorState *e) {
    text.MakeEmpty();
    if (!file || atEnd) return false;
    atEnd = true;
    if (!hostsystem::ReadToEnd(file->Descriptor(), text, file->Size(), limit)) {
        e->PostSystemError("read", file->Path());
        return false;
    }
    return true;
}

void LineReader::Close() {
    piece.Wipe();
    if (!file) return;
    ErrorState ignored;
    file->Close(&ignored);
    file.reset();
}

hostsystem::FileTrust LineReader::Trust() const {
    return hostsystem::OpenFileTrust(file ? file->Descriptor() : -1);
}

int64_t LineReader::Size() const {
    return file ? file->Size() : -1;
}

bool CheckTrust(const LineReader &in, const StrPtr &path, bool refuse, ErrorState *e) {
    switch (in.Trust()) {
        case hostsystem::FileTrusted:
            return true;
        case hostsystem::FileForeignOwner:
            e->Post(refuse ? MsgSupp::CredentialFileForeign : MsgSupp::SettingsFileForeign)
                .Bind(path);
            return false;
        case hostsystem::FileOthersWrite:
            e->Post(refuse ? MsgSupp::CredentialFileWritable : MsgSupp::SettingsFileWritable)
                .Bind(path);
            return false;
        case hostsystem::FileUnknown:
            break;
    }
    e->PostSystemError("stat", path);
    return false;
}

bool BreaksLine(const StrPtr &text) {
    for (int i = 0; i < text.Length(); i++) {
        if (text[i] == '\n' || text[i] == '\r' || text[i] == '\0') return true;
    }
    return false;
}

namespace {

// A system error about file, posted again about shown instead.
void NameTheTarget(ErrorState &e, const StrPtr &file, const StrPtr &shown) {
    StrDict *params = e.Params();
    if (!params) return;
    // Each lookup may reuse the storage of the one before: copy as we go.
    auto value = [params](const char *name, StrBuf &out) {
        StrPtr *found = params->FindValue(name);
        if (found) out.Set(*found);
        return found != nullptr;
    };
    StrBuf arg, operation, reason;
    if (!value("arg", arg) || arg != file || !value("operation", operation)) return;
    ErrorState named;
    if (value("errmsg", reason))
        named.Post(MsgSupp::SysError).Bind(operation).Bind(shown).Bind(reason);
    else if (value("errno", reason))
        named.Post(MsgSupp::SysErrorUnknown).Bind(operation).Bind(shown).Bind(reason);
    else
        return;
    e = named;
}

}  // namespace

void ReplaceFile(FileSys *target, const StrPtr &content, ErrorState *e) {
    std::unique_ptr<FileSys> temp(FileSys::Create(FileTypeTextLFOrCRLF));
    temp->MakeLocalTemp(target->Path());
    // Until the rename succeeds the temporary is ours to remove: it may hold
    // secrets and must not be left behind by a failed write.
    temp->SetDeleteOnClose();
    temp->SetPerms(FilePermWritable);
    ErrorState writing;
    temp->Open(FileOpenWrite, &writing);
    if (!writing.IsSerious()) temp->Write(content, &writing);
    if (!writing.IsSerious()) temp->Close(&writing);
    if (writing.IsSerious()) {
        ErrorState closing;
        temp->Close(&closing);
        // The user named the target and has never heard of the temporary:
        // a failure to write it is the target's.
        NameTheTarget(writing, temp->Path(), target->Path());
        ReportRewrite(writing, e);
        return;
    }
    temp->Rename(target, e);
}

void ReportRewrite(const ErrorState &local, ErrorState *e) {
    if (local.IsEmpty()) return;
    if (e->IsEmpty() || local.GetSeverity() >= e->GetSeverity()) *e = local;
}

// Line-by-line reading of text files.
#include "settings/linereader.h"

#include "support/error.h"
#include "support/filesys.h"

LineReader::LineReader() = default;

LineReader::~LineReader() {
    Close();
}

bool LineReader::Open(const StrPtr &path, ErrorState *e) {
    Close();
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

void LineReader::Close() {
    piece.Wipe();
    if (!file) return;
    ErrorState ignored;
    file->Close(&ignored);
    file.reset();
}

bool BreaksLine(const StrPtr &text) {
    for (int i = 0; i < text.Length(); i++) {
        if (text[i] == '\n' || text[i] == '\r' || text[i] == '\0') return true;
    }
    return false;
}

void ReportRewrite(const ErrorState &local, ErrorState *e) {
    if (local.IsEmpty()) return;
    if (e->IsEmpty() || local.GetSeverity() >= e->GetSeverity()) *e = local;
}

// Reads a text file line by line through the file layer, joining the pieces
// of a line longer than the file layer's buffer. Lines end at a line feed, or
// a carriage return and a line feed, or a carriage return that is the last
// byte of the file (or of one buffer fill of it); the terminator is not kept.
// ReadAll instead gives the whole file in one buffer, for readers that split
// it themselves.
//
// Threads: an object belongs to one thread.
#ifndef ORVEL_SETTINGS_LINEREADER_H
#define ORVEL_SETTINGS_LINEREADER_H

#include <memory>

#include "settings/hostsystem.h"
#include "support/strbuf.h"

class ErrorState;
class FileSys;

class LineReader {
public:
    LineReader();
    ~LineReader();
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // False with e set when path cannot be opened for reading or is not a
    // regular file.
    bool Open(const StrPtr &path, ErrorState *e);
    // The next line; false at the end of the file or on a read error (in e).
    bool Next(StrBuf &line, ErrorState *e);
    // In place of Next, right after Open: the whole file as it is stored
    // (line ends untranslated), in one read when its size holds still. False
    // with e set on a read error or when it holds more than limit bytes.
    bool ReadAll(StrBuf &text, int limit, ErrorState *e);
    void Close();
    // Of the open file, examined through its descriptor (so what was
    // examined is what is read).
    hostsystem::FileTrust Trust() const;
    // The open file's size in bytes, -1 when unknown.
    int64_t Size() const;

private:
    std::unique_ptr<FileSys> file;
    StrBuf piece;
    bool atEnd = false;
};

// A field that would split its line, or end it early, if written into a line
// of such a file: a line feed, a carriage return or a zero byte.
bool BreaksLine(const StrPtr &text);

// Replaces target's file by one holding content: the bytes go to a fresh
// temporary file beside it (owner read-write) that is then renamed over it, so
// readers see the old or the new file, never a partial one. The temporary is
// removed when anything fails; errors go to e.
void ReplaceFile(FileSys *target, const StrPtr &content, ErrorState *e);

// Whether the file open in in may be used: nothing happens for a trusted
// one; otherwise, when refuse is set the refusal naming path and the fix is
// posted in e (the caller stops), else the matching warning is (the caller
// skips the file).
bool CheckTrust(const LineReader &in, const StrPtr &path, bool refuse, ErrorState *e);

// A rewrite works on an ErrorState of its own, so that a warning the caller
// already holds does not stop it; what it reports then goes to the caller's,
// unless that holds something worse.
void ReportRewrite(const ErrorState &local, ErrorState *e);

#endif  // ORVEL_SETTINGS_LINEREADER_H

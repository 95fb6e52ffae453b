// Text files: line-ending translation through one buffer, and the Unicode
// kinds that add a character-set converter beneath it.
#include <errno.h>
#include <string.h>

#include "i18n/charcvt.h"
#include "i18n/charset.h"
#include "support/debug.h"
#include "support/error.h"
#include "support/md5.h"
#include "support/msgsupp.h"
#include "sys/fileio.h"

namespace {

// Bounds for SetBufferSize. The lower one matters to translation: FillBuffer may have to keep a
// waiting CR and still have room for the byte after it.
constexpr int MinBufferSize = 16;
constexpr int MaxBufferSize = 10485760;

}  // namespace

FileIOBuffer::FileIOBuffer(int type) : FileIO(type), bufSize(BufferSize()) {
    switch (type & FileLineMask) {
        case FileLineLF:
            lineMode = LineLF;
            break;
        case FileLineCR:
            lineMode = LineCR;
            break;
        case FileLineLFOrCRLF:
            lineMode = LineLFOrCRLF;
            break;
        default:  // native, CR LF, and anything unknown
            lineMode = LineCRLF;
            break;
    }
}

FileIOBuffer::~FileIOBuffer() {
    CloseQuietly();
}

// Ignored while the file is open, because rpos, rend and wlen refer to a buf of the present size.
// A changed size drops buf, and the next Open allocates it anew.
void FileIOBuffer::SetBufferSize(int size) {
    if (fd >= 0) return;
    if (size < MinBufferSize) size = MinBufferSize;
    if (size > MaxBufferSize) size = MaxBufferSize;
    if (size != bufSize) buf.reset();
    bufSize = size;
}

void FileIOBuffer::ResetBuffer() {
    rpos = rend = wlen = 0;
    atEof = false;
    skipLF = false;
    position = 0;
}

void FileIOBuffer::Open(int mode, ErrorState *e) {
    if (e->IsSerious()) return;
    if (type & FileCompressMask) {
        // Text is never compressed.
        e->Post(MsgSupp::DeflateFailed);
        return;
    }
    OpenDescriptor(mode, e);
    if (e->IsSerious()) return;
    if (!buf) buf.reset(new char[bufSize]);
    seekBase = 0;
    ResetBuffer();
}

// Moves the unread bytes to the front and appends new ones behind them. Returns the number added,
// 0 at the end of the file and -1 on error; the kept bytes stay readable in all three cases.
// Callers come here with nothing unread or with a single CR, so there is room to read into.
int FileIOBuffer::FillBuffer(ErrorState *e) {
    int keep = rend - rpos;
    if (keep > 0 && rpos > 0) memmove(buf.get(), buf.get() + rpos, static_cast<size_t>(keep));
    rpos = 0;
    rend = keep;
    if (atEof) return 0;
    int n = FillRaw(buf.get() + rend, bufSize - rend, e);
    if (e->IsSerious()) return -1;
    if (n <= 0) {
        atEof = true;
        return 0;
    }
    rend += n;
    return n;
}

// Serves large reads without going through buf: the bytes land in the caller's memory and are
// translated there. Translation never lengthens the text, so o cannot overtake p. In CR LF mode
// "a\r\nb" arrives as 4 bytes and leaves as the 3 bytes "a\nb". A result of 0 means the end only
// if atEof is set too, since a single byte read may have been a dropped LF or a parked CR.
int FileIOBuffer::ReadDirect(char *out, int n, ErrorState *e) {
    int k = FillRaw(out, n, e);
    if (e->IsSerious()) return -1;
    if (k <= 0) {
        atEof = true;
        return 0;
    }
    const char *p = out;
    const char *end = out + k;
    if (skipLF) {
        skipLF = false;
        if (*p == '\n') ++p;
    }
    char *o = out;
    if (lineMode == LineLF) {
        if (o != p) memmove(o, p, static_cast<size_t>(end - p));
        return k - static_cast<int>(p - out);
    }
    if (lineMode == LineCR) {
        if (o != p) memmove(o, p, static_cast<size_t>(end - p));
        char *stop = out + (end - p);
        for (char *q = out;
             (q = static_cast<char *>(memchr(q, '\r', static_cast<size_t>(stop - q)))) != nullptr;)
            *q++ = '\n';
        return static_cast<int>(stop - out);
    }
    const char crAlone = lineMode == LineLFOrCRLF ? '\n' : '\r';
    while (p < end) {
        const char *cr = static_cast<const char *>(memchr(p, '\r', static_cast<size_t>(end - p)));
        size_t span = static_cast<size_t>((cr ? cr : end) - p);
        if (o != p) memmove(o, p, span);
        o += span;
        p += span;
        if (!cr) break;
        // With "ab\r" read, 2 bytes go out and the CR is parked. Since rpos < rend now holds, Read
        // takes its buffered path next, where FillBuffer puts the following bytes behind the CR.
        if (p + 1 == end) {
            // The CR's partner may start the next read: it waits in buf.
            buf[0] = '\r';
            rpos = 0;
            rend = 1;
            break;
        }
        if (p[1] == '\n') {
            *o++ = '\n';
            p += 2;
        } else {
            *o++ = crAlone;
            ++p;
        }
    }
    return static_cast<int>(o - out);
}

int FileIOBuffer::Read(char *out, int n, ErrorState *e) {
    if (e->IsSerious() || fd < 0 || n <= 0) return 0;
    int got = 0;
    while (got < n) {
        // Only with buf empty: bytes waiting there come earlier in the file and must go out first.
        if (rpos >= rend && !atEof && n - got >= bufSize) {
            int m = ReadDirect(out + got, n - got, e);
            if (m < 0 || (m == 0 && atEof)) break;
            got += m;
            continue;
        }
        if (rpos >= rend && FillBuffer(e) <= 0) break;
        if (SkipLineFeed()) continue;
        const char *p = buf.get() + rpos;
        const char *end = buf.get() + rend;
        char *o = out + got;
        char *oend = out + n;
        if (lineMode == LineLF) {
            int take = static_cast<int>(end - p < oend - o ? end - p : oend - o);
            memcpy(o, p, static_cast<size_t>(take));
            p += take;
            o += take;
        } else if (lineMode == LineCR) {
            for (; p < end && o < oend; ++p) *o++ = *p == '\r' ? '\n' : *p;
        } else {
            bool needMore = false;
            while (p < end && o < oend) {
                // Copy up to the next CR in one go.
                size_t room = static_cast<size_t>(end - p < oend - o ? end - p : oend - o);
                const char *cr = static_cast<const char *>(memchr(p, '\r', room));
                size_t span = cr ? static_cast<size_t>(cr - p) : room;
                memcpy(o, p, span);
                o += span;
                p += span;
                if (!cr) continue;
                if (p + 1 == end && !atEof) {
                    // The CR's partner may start the next fill.
                    needMore = true;
                    break;
                }
                if (p + 1 < end && p[1] == '\n') {
                    *o++ = '\n';
                    p += 2;
                } else {
                    *o++ = lineMode == LineLFOrCRLF ? '\n' : '\r';
                    ++p;
                }
            }
            // FillBuffer works from rpos, so it must be up to date before the call. A result of 0
            // does not stop the loop: atEof is set by then, and the next pass delivers the waiting
            // CR as a lone one.
            rpos = static_cast<int>(p - buf.get());
            got = static_cast<int>(o - out);
            if (needMore && FillBuffer(e) < 0) break;
            continue;
        }
        rpos = static_cast<int>(p - buf.get());
        got = static_cast<int>(o - out);
    }
    position += got;
    return got;
}

// The first byte after a line that ended in a bare CR uses up the flag, whether it is an LF or
// not; otherwise the LF of a later line could be lost. With nothing buffered the flag waits for
// the next fill. After true, rpos may equal rend.
bool FileIOBuffer::SkipLineFeed() {
    if (!skipLF || rpos >= rend) return false;
    skipLF = false;
    if (buf[rpos] != '\n') return false;
    ++rpos;
    return true;
}

// Returns 1 for a whole line, stored without its terminator, -1 for text cut off by the size
// limit, the end of the file or an error, and 0 when there is nothing. A last line "abc" without a
// newline gives -1, and the call after it 0.
int FileIOBuffer::ReadLine(StrBuf &line, ErrorState *e) {
    line.MakeEmpty();
    if (e->IsSerious() || fd < 0) return 0;
    bool crModes = lineMode == LineCRLF || lineMode == LineLFOrCRLF;
    for (;;) {
        if (rpos >= rend && FillBuffer(e) <= 0) return line.Length() > 0 ? -1 : 0;
        if (SkipLineFeed()) {
            position += 1;
            continue;
        }
        const char *p = buf.get() + rpos;
        const char *end = buf.get() + rend;
        // No call gives more than a buffer of text; a terminator just after
        // a full buffer of it still ends the line.
        int room = bufSize - line.Length();
        const char *limit = end - p > room ? p + room : end;
        const char *scanEnd = limit < end ? limit + 1 : end;
        const char *stop = nullptr;
        // buf holds untranslated line endings, so the scan looks for the CR itself. An LF counts
        // too, because Read also hands it on as a newline.
        if (lineMode == LineCR) {
            for (const char *q = p; q < scanEnd; ++q)
                if (*q == '\r' || *q == '\n') {
                    stop = q;
                    break;
                }
        } else {
            stop = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(scanEnd - p)));
        }
        if (stop) {
            line.Add(p, static_cast<int>(stop - p));
            rpos = static_cast<int>(stop + 1 - buf.get());
            position += stop + 1 - p;
            if (crModes && line.Length() > 0 && line.Text()[line.Length() - 1] == '\r')
                line.SetLength(line.Length() - 1);
            return 1;
        }
        if (limit < end) {
            // A full buffer without a terminator: the rest comes next time.
            line.Add(p, static_cast<int>(limit - p));
            position += limit - p;
            rpos = static_cast<int>(limit - buf.get());
            return -1;
        }
        if (crModes && end[-1] == '\r') {
            // A CR that ends the buffered data ends the line: the reader
            // cannot look past it, and a line must not run on into the text
            // of the next one.
            line.Add(p, static_cast<int>(end - 1 - p));
            position += end - p;
            rpos = rend;
            // With "abc\r" buffered the line is "abc". If the next fill begins with '\n',
            // SkipLineFeed drops it, so that it does not turn up as an empty line.
            skipLF = true;
            return 1;
        }
        line.Add(p, static_cast<int>(end - p));
        position += end - p;
        rpos = rend;
        if (line.Length() >= bufSize) return -1;  // the rest comes next time
    }
}

// The store stays inside buf even after an error, because FlushBuffer then discards what was
// pending.
void FileIOBuffer::PutByte(char c, ErrorState *e) {
    if (wlen >= bufSize) FlushBuffer(e);
    buf[wlen++] = c;
}

void FileIOBuffer::Write(const char *bytes, int n, ErrorState *e) {
    if (e->IsSerious() || fd < 0) return;
    if (openMode == FileOpenRead) {
        // As the descriptor would say, rather than dropping the text unseen.
        errno = EBADF;
        e->PostSystemError("write", path);
        return;
    }
    // The digest covers the text as the caller gave it, before line endings or character set
    // change. position counts the same bytes, so '\n' adds 1 even where CR LF goes out.
    if (digest) digest->Update(bytes, static_cast<size_t>(n));
    position += n;
    if (lineMode == LineLF || lineMode == LineLFOrCRLF) {
        while (n > 0 && !e->IsSerious()) {
            if (wlen >= bufSize) FlushBuffer(e);
            int take = bufSize - wlen < n ? bufSize - wlen : n;
            memcpy(buf.get() + wlen, bytes, static_cast<size_t>(take));
            wlen += take;
            bytes += take;
            n -= take;
        }
        return;
    }
    for (int i = 0; i < n && !e->IsSerious(); ++i) {
        char c = bytes[i];
        if (c != '\n') {
            PutByte(c, e);
        } else if (lineMode == LineCR) {
            PutByte('\r', e);
        } else {
            PutByte('\r', e);
            PutByte('\n', e);
        }
    }
}

void FileIOBuffer::FlushBuffer(ErrorState *e) {
    if (wlen > 0 && !e->IsSerious()) WriteRaw(buf.get(), wlen, e);
    wlen = 0;
}

void FileIOBuffer::Close(ErrorState *e) {
    if (fd < 0) return;
    if (openMode != FileOpenRead) FlushBuffer(e);
    CloseDescriptor(e);
}

void FileIOBuffer::Seek(int64_t offset, ErrorState *e) {
    if (e->IsSerious()) return;
    // Pending text belongs at the old offset, so it has to go out before the descriptor moves.
    if (openMode != FileOpenRead) FlushBuffer(e);
    FileIO::Seek(offset, e);
    seekBase = offset;
    ResetBuffer();
}

int64_t FileIOBuffer::Tell() {
    return fd >= 0 ? seekBase + position : -1;
}

// Unicode text.

FileIOUnicode::FileIOUnicode(int type) : FileIOBuffer(type) {}

// Closing cannot be left to the base destructor: by then cvt and raw are gone, and virtual calls
// no longer reach this class.
FileIOUnicode::~FileIOUnicode() {
    CloseQuietly();
}

// Text in buf is UTF-8 in both directions; the converter stands between it and the file's own
// character set. It has to be made before FileIOBuffer::Open, which calls ResetBuffer to put it in
// its starting state.
void FileIOUnicode::Open(int mode, ErrorState *e) {
    if (e->IsSerious()) return;
    if (mode == FileOpenRead)
        cvt.reset(CharSetCvt::MakeConverter(ReadCharset(), CharSetApi::Utf8));
    else
        cvt.reset(CharSetCvt::MakeConverter(CharSetApi::Utf8, WriteCharset()));
    raw.reset(new char[bufSize]);
    FileIOBuffer::Open(mode, e);
}

void FileIOUnicode::ResetBuffer() {
    FileIOBuffer::ResetBuffer();
    rawLen = 0;
    rawEof = false;
    if (cvt) {
        cvt->ResetCounts();
        cvt->Restart();
    }
}

void FileIOUnicode::ReportUntranslatable(ErrorState *e) {
    e->Post(MsgSupp::FileTranslation).Bind(cvt->Line()).Bind(path);
}

// Feeds FillBuffer and ReadDirect with converted text, so line endings are looked for after
// conversion: a UTF-16 CR LF takes 4 bytes in the file and arrives here as 2. Bytes that do not
// yet make a whole character stay at the front of raw until the next ReadRaw completes them.
int FileIOUnicode::FillRaw(char *out, int n, ErrorState *e) {
    if (!cvt) return ReadRaw(out, n, e);
    char *o = out;
    for (;;) {
        if (rawLen > 0) {
            const char *in = raw.get();
            int kind = cvt->Translate(in, raw.get() + rawLen, o, out + n);
            int used = static_cast<int>(in - raw.get());
            rawLen -= used;
            if (rawLen > 0 && used > 0) memmove(raw.get(), in, static_cast<size_t>(rawLen));
            // What converted before a bad character is handed on first; the
            // next call stops at the character itself.
            if (o > out) return static_cast<int>(o - out);
            if (kind == CharSetCvt::Untranslatable) {
                ReportUntranslatable(e);
                return 0;
            }
        }
        if (rawEof) {
            // Bytes left that make no whole character.
            if (rawLen > 0) e->Post(MsgSupp::PartialChar);
            return 0;
        }
        int got = ReadRaw(raw.get() + rawLen, bufSize - rawLen, e);
        if (e->IsSerious()) return 0;
        if (got == 0) rawEof = true;
        rawLen += got;
    }
}

// Converts what Write gathered, in passes of as much as fits in raw, and may leave bytes behind:
// if buf ends with 2 bytes of a 3-byte character, they move to the front, wlen becomes 2 and the
// next flush completes them.
void FileIOUnicode::FlushBuffer(ErrorState *e) {
    if (!cvt) {
        FileIOBuffer::FlushBuffer(e);
        return;
    }
    const char *in = buf.get();
    const char *inEnd = buf.get() + wlen;
    while (in < inEnd && !e->IsSerious()) {
        char *o = raw.get();
        int kind = cvt->Translate(in, inEnd, o, raw.get() + bufSize);
        if (o > raw.get()) WriteRaw(raw.get(), static_cast<int>(o - raw.get()), e);
        if (kind == CharSetCvt::Untranslatable) {
            ReportUntranslatable(e);
            in = inEnd;
            break;
        }
        // No output for a partial character: the rest waits for more text.
        if (kind == CharSetCvt::PartialChar && o == raw.get()) break;
    }
    if (e->IsSerious()) in = inEnd;
    wlen = static_cast<int>(inEnd - in);
    if (wlen > 0) memmove(buf.get(), in, static_cast<size_t>(wlen));
}

// Does the work of the base Close itself in order to look at wlen between flushing and closing,
// when no further text can complete a character.
void FileIOUnicode::Close(ErrorState *e) {
    if (fd < 0) return;
    if (openMode != FileOpenRead) {
        FlushBuffer(e);
        // Text that ends inside a character.
        if (wlen > 0 && !e->IsSerious()) e->Post(MsgSupp::PartialChar);
        wlen = 0;
    }
    CloseDescriptor(e);
}

// The tunable decides only the recorded content character set; ReadCharset gives the same answer
// under either setting.
FileIOUTF8::FileIOUTF8(int type) : FileIOUnicode(type) {
    contentCharset = debug::level(TUNE_FILESYS_UTF8BOM) ? CharSetApi::Utf8Bom : CharSetApi::Utf8;
}

// Reading always validates and drops a leading mark, whichever form the file
// is written in.
int FileIOUTF8::ReadCharset() const {
    return CharSetApi::Utf8Bom;
}

FileIOUTF16::FileIOUTF16(int type) : FileIOUnicode(type) {
    contentCharset = CharSetApi::Utf16;
}

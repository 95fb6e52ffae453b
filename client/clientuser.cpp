#include "client/clientuser.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "i18n/charset.h"
#include "settings/settingsstore.h"
#include "support/debug.h"
#include "support/error.h"
#include "support/msgs.h"
#include "support/strdict.h"
#include "sys/console.h"
#include "sys/filesys.h"
#include "sys/interrupts.h"
#include "sys/process.h"

namespace {

bool IsTextKind(int kind) {
    return kind == FileKindText || kind == FileKindUnicode || kind == FileKindUTF16 ||
           kind == FileKindUTF8;
}

bool IsUnicodeKind(int kind) {
    return kind == FileKindUnicode || kind == FileKindUTF16 || kind == FileKindUTF8;
}

const char *KindName(int kind) {
    switch (kind) {
        case FileKindText:
            return "text";
        case FileKindBinary:
            return "binary";
        case FileKindSymlink:
            return "symlink";
        case FileKindResource:
            return "resource";
        case FileKindEmpty:
            return "empty";
        case FileKindUnicode:
            return "unicode";
        case FileKindUTF16:
            return "utf16";
        case FileKindUTF8:
            return "utf8";
        case FileKindAppend:
            return "append";
        case FileKindAppleText:
            return "apple-text";
        case FileKindAppleFile:
            return "apple";
        default:
            return "unknown";
    }
}

// Leaves the data in the stdio buffer. Code that writes to standard error, prompts or starts a
// child flushes stdout first, which keeps the output in order.
void WriteStdout(const char *data, int length) {
    fwrite(data, 1, static_cast<size_t>(length), stdout);
}

// Where the output of a comparison goes: a file, a pager's input, or
// standard output.
class DiffSink {
public:
    // Both pointers are borrowed and either may be null; the file wins over the pager, and with
    // neither the data goes to standard output.
    DiffSink(FileSys *file, Process *pager) : file(file), pager(pager) {}
    void Write(const char *data, int n, ErrorState *e) {
        if (n <= 0) return;
        if (file)
            file->Write(data, n, e);
        else if (pager)
            pager->WriteInput(data, n, e);
        else
            WriteStdout(data, n);
    }
    void Write(const StrPtr &text, ErrorState *e) { Write(text.Text(), text.Length(), e); }

private:
    FileSys *file;
    Process *pager;
};

// Runs an external program from its setting (which may carry options) and
// further arguments, with interrupts ignored while it owns the console. Its
// output goes to sink, or straight to standard output without one.
void RunExternal(const StrPtr &program, const StrPtr *const *args, int argCount, DiffSink *sink,
                 ErrorState *e) {
    ProcessArgs argv;
    SplitProgramLine(program, argv);
    // A setting that splits into no words is used whole as the program name.
    if (argv.empty()) argv.emplace_back(program);
    StrBuf line;
    for (const StrBuf &w : argv) line << (line.IsEmpty() ? "" : " ") << w;
    for (int i = 0; i < argCount; ++i) {
        // Each argument becomes its own argv element, so a path with spaces reaches the program
        // intact. The string in line is only a readable form of the command, handed to Start.
        argv.emplace_back(*args[i]);
        line << " " << *args[i];
    }
    // The child may share standard output, so text buffered earlier has to leave first or it would
    // appear after the child's.
    fflush(stdout);
    // There is no return between this and CatchInterrupts, so a failed start restores interrupt
    // handling too.
    Interrupts::IgnoreInterrupts();
    Process child;
    if (child.Start(argv, sink ? Process::PipeOutput : 0, e, "Execution Failed", &line)) {
        if (sink) {
            char block[4096];
            int n;
            while ((n = child.ReadOutput(block, sizeof block, e)) > 0) sink->Write(block, n, e);
            // The pipe is read to its end before the wait; a child blocked on a full pipe would
            // otherwise never exit.
            child.CloseOutput();
        }
        child.Wait(-1);
    }
    Interrupts::CatchInterrupts();
}

// Each line keeps its newline, and a last line without one still counts: "a\nb" gives "a\n" and
// "b", and empty text gives no lines. Since the newline is part of the line, "b" and "b\n" compare
// as different.
void SplitLines(const StrBuf &text, std::vector<StrPtr> &lines) {
    const char *p = text.Text(), *end = text.End();
    while (p < end) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *stop = nl ? nl + 1 : end;
        lines.emplace_back(p, static_cast<int>(stop - p));
        p = stop;
    }
}

// from is the 0-based index of the first line. With from 4, a count of 0 prints "4", 1 prints "5",
// and 3 prints "5,7".
void AddRange(StrBuf &out, size_t from, size_t count) {
    // Normal-format line ranges are 1-based; an empty range names the line
    // before it.
    if (count == 0) {
        out << static_cast<int64_t>(from);
    } else if (count == 1) {
        out << static_cast<int64_t>(from + 1);
    } else {
        out << static_cast<int64_t>(from + 1) << "," << static_cast<int64_t>(from + count);
    }
}

// Writes one change, with the letter chosen by which side is empty. Adding one line after the
// second line gives the header "2a3" and then the new line marked "> ".
void EmitHunk(const std::vector<StrPtr> &a, size_t aFrom, size_t aCount,
              const std::vector<StrPtr> &b, size_t bFrom, size_t bCount, DiffSink &sink,
              ErrorState *e) {
    // Callers pass empty runs freely, for example between two neighbouring matching lines, and
    // rely on this to print nothing.
    if (aCount == 0 && bCount == 0) return;
    StrBuf head;
    AddRange(head, aFrom, aCount);
    head << (aCount == 0 ? "a" : bCount == 0 ? "d" : "c");
    AddRange(head, bFrom, bCount);
    head << "\n";
    sink.Write(head, e);
    auto lines = [&](const std::vector<StrPtr> &v, size_t from, size_t count, const char *mark) {
        for (size_t i = from; i < from + count; ++i) {
            sink.Write(StrPtr(mark), e);
            sink.Write(v[i], e);
            // Supplies the newline that the last line of a file may lack, so the next mark starts
            // on its own line.
            if (!v[i].Length() || v[i][v[i].Length() - 1] != '\n') sink.Write("\n", 1, e);
        }
    };
    lines(a, aFrom, aCount, "< ");
    if (aCount && bCount) sink.Write(StrPtr("---\n"), e);
    lines(b, bFrom, bCount, "> ");
}

// The built-in line comparison in the normal diff format. The changed middle
// (after the common head and tail) is aligned by a longest common
// subsequence when it is small enough, and otherwise shown as one change.
void BuiltinDiff(const StrBuf &textA, const StrBuf &textB, DiffSink &sink, ErrorState *e) {
    std::vector<StrPtr> a, b;
    SplitLines(textA, a);
    SplitLines(textB, b);
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    // The tail may only use lines the head has not taken. For one line "x" against two, the head
    // is 1 and the tail stays 0, which leaves a single added line, "1a2", instead of counting the
    // same line twice.
    size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    size_t n = a.size() - head - tail, m = b.size() - head - tail;
    // At 4 bytes a cell this caps the table at 16 MiB. A middle of 2047 by 2047 lines makes 2048 *
    // 2048 cells and just fits.
    const size_t maxCells = 4u * 1024 * 1024;
    // Equal texts also leave here, with n and m both 0 and therefore no output.
    if (n == 0 || m == 0 || (n + 1) * (m + 1) > maxCells) {
        EmitHunk(a, head, n, b, head, m, sink, e);
        return;
    }
    // lcs[i][j]: common lines of a[head+i..] and b[head+j..] within the middle.
    std::vector<uint32_t> lcs((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> uint32_t & { return lcs[i * (m + 1) + j]; };
    // Runs from the end backwards because each cell depends on the cells after it.
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            at(i, j) = a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1
                                                  : std::max(at(i + 1, j), at(i, j + 1));
    // runA and runB mark where the current unmatched run began. For a = p, q and b = q, r the walk
    // drops p, matches q and prints "1d0", and then the call after the loop prints "2a2" for r.
    size_t i = 0, j = 0, runA = 0, runB = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[head + i] == b[head + j]) {
            EmitHunk(a, head + runA, i - runA, b, head + runB, j - runB, sink, e);
            ++i, ++j;
            runA = i, runB = j;
        } else if (j >= m || (i < n && at(i + 1, j) >= at(i, j + 1))) {
            ++i;
        } else {
            ++j;
        }
    }
    // Prints whatever follows the last match; the common tail is never printed.
    EmitHunk(a, head + runA, n - runA, b, head + runB, m - runB, sink, e);
}

}  // namespace

// Only the attached transfer is owned; the client and the settings store are left alone.
ClientUser::~ClientUser() {
    delete transfer;
}

void ClientUser::SupplyInput(StrBuf *buf, ErrorState *e) {
    buf->MakeEmpty();
    buf->Seal();
    int chunk = debug::level(TUNE_FILESYS_BUFSIZE);
    if (chunk <= 0) chunk = 4096;
    for (;;) {
        int had = buf->Length();
        char *room = buf->Claim(chunk);
        if (!room) {
            // More input than a buffer can hold.
            errno = EFBIG;
            e->PostSystemError("read", "stdin");
            return;
        }
        ssize_t n = read(Console::Input, room, static_cast<size_t>(chunk));
        buf->SetLength(had + (n > 0 ? static_cast<int>(n) : 0));
        if (n > 0) continue;
        if (n == 0) return;
        if (errno == EINTR) continue;
        e->PostSystemError("read", "stdin");
        return;
    }
}

void ClientUser::ReportError(const ErrorState *e) {
    StrBuf text;
    e->Render(text, RenderFinalNewline);
    EmitErrorText(text);
}

// Shows the message and then settles the fate of the edited file, if there is one. After an info
// message the file is kept only for SpecNotCorrected; after anything else it is kept unless the
// first message is SpecError. Either way editedFile is empty on return, so one edit is settled
// once.
void ClientUser::ShowMessage(ErrorState *e) {
    int keep;
    const MessageId *first = e->MessageAt(0);
    if (e->IsInfo()) {
        StrBuf text;
        e->Render(text);
        // The low byte of the generic code becomes the level digit: 1 gives '1', which prints with
        // the prefix "... ".
        EmitInfoLine(static_cast<char>('0' + (e->GetGeneric() & 0xff)), text);
        keep = first && first->SameMessage(MsgServer::SpecNotCorrected);
    } else {
        ReportError(e);
        keep = !(first && first->SameMessage(MsgServer::SpecError));
    }
    if (editedFile.IsEmpty()) return;
    if (keep) {
        ErrorState kept;
        kept.Post(MsgClient::EditedFileKept).Bind(editedFile);
        ReportError(&kept);
        editedFile.MakeEmpty();
        return;
    }
    DiscardEditedFile(e);
}

int ClientUser::EmitErrorText(const StrPtr &text) {
    WriteErrorText(text);
    return 0;
}

void ClientUser::WriteErrorText(const StrPtr &text) {
    // Flushing stdout first keeps errors in their place among normal output when both streams go
    // to the same terminal.
    fflush(stdout);
    fwrite(text.Text(), 1, static_cast<size_t>(text.Length()), stderr);
    fflush(stderr);
}

int ClientUser::EmitInfoLine(char lvl, const StrPtr &text) {
    WriteInfoLine(lvl, text);
    return 0;
}

void ClientUser::WriteInfoLine(char lvl, const StrPtr &text) {
    // Quiet mode silences info lines only; errors, text and binary output are still written.
    if (quiet) return;
    if (lvl == '1') fputs("... ", stdout);
    if (lvl == '2') fputs("... ... ", stdout);
    WriteStdout(text.Text(), text.Length());
    fputc('\n', stdout);
}

int ClientUser::EmitBinary(const char *data, int length) {
    WriteBinary(data, length);
    return 0;
}

void ClientUser::WriteBinary(const char *data, int length) {
    // The flag limits mode switches to real transitions: blocks of 5, 7 and 0 bytes turn binary
    // mode on once and off once. A sender has to finish with an empty block, or stdout stays in
    // binary mode.
    if (length > 0 && !binaryOutput) {
        Console::SetBinaryOutput(true);
        binaryOutput = 1;
    } else if (length <= 0 && binaryOutput) {
        Console::SetBinaryOutput(false);
        binaryOutput = 0;
    }
    if (length > 0) WriteStdout(data, length);
}

int ClientUser::EmitText(const char *data, int length) {
    WriteText(data, length);
    return 0;
}

void ClientUser::WriteText(const char *data, int length) {
    if (length > 0) WriteStdout(data, length);
}

void ClientUser::ShowRecord(StrDict *record) {
    StrPtr name, value;
    for (int i = 0; record->EntryAt(i, name, value); ++i) {
        if (name == StrPtr("func") || name == StrPtr("specFormatted")) continue;
        StrBuf line;
        line << name << " " << value;
        // Names beginning with "other" are set one level deeper, as in "... ... otherOpen value".
        bool other = name.Length() >= 5 && !memcmp(name.Text(), "other", 5);
        EmitInfoLine(other ? '2' : '1', line);
    }
    // The separator line goes straight to WriteInfoLine, so a subclass that overrides only
    // EmitInfoLine does not receive it.
    WriteInfoLine('0', StrPtr());
}

int ClientUser::ShowPartialRecord(StrDict *) {
    return 0;
}

void ClientUser::AskUser(const StrPtr &prompt, StrBuf *response, int noEcho, int noOutput,
                         ErrorState *e) {
    // Typed-ahead input is dropped before the prompt shows, never after, so
    // an answer typed once the prompt is visible is always read.
    fflush(stdout);
    // Only a character device is flushed. With piped input the answers are already waiting, and
    // dropping them would lose them.
    if (Console::IsCharDevice(Console::Input)) Console::FlushInput();
    ConsoleEcho echo;
    if (noEcho) echo.Disable();
    if (!noOutput) {
        WriteStdout(prompt.Text(), prompt.Length());
        fflush(stdout);
    }
    // End of input does not return early, because the echo still has to be restored below.
    if (!Console::ReadLine(response, MaxAnswerLength)) e->Post(MsgClient::EofTerminal);
    if (echo.IsDisabled()) {
        echo.Restore();
        // The user's return key was not echoed, so the cursor is still on the prompt line.
        fputc('\n', stdout);
        fflush(stdout);
    }
}

// Goes through the virtual five-argument form, so a subclass that replaces that one also handles
// prompts made here.
void ClientUser::AskUser(const StrPtr &prompt, StrBuf *response, int noEcho, ErrorState *e) {
    AskUser(prompt, response, noEcho, 0, e);
}

void ClientUser::AskUser(const ErrorState &prompt, StrBuf *response, int noEcho, int noOutput,
                         ErrorState *e) {
    StrBuf text;
    prompt.Render(text);
    AskUser(text, response, noEcho, noOutput, e);
}

void ClientUser::AskUser(const ErrorState &prompt, StrBuf *response, int noEcho, ErrorState *e) {
    StrBuf text;
    prompt.Render(text);
    AskUser(text, response, noEcho, e);
}

// The answer is thrown away, and the edited file is deleted even if the prompt met end of input.
void ClientUser::PauseAfterError(const StrPtr &text, ErrorState *e) {
    EmitErrorText(text);
    StrBuf scratch;
    AskUser(StrPtr("Hit return to continue..."), &scratch, 0, e);
    DiscardEditedFile(e);
}

void ClientUser::DiscardEditedFile(ErrorState *e) {
    if (editedFile.IsEmpty()) return;
    std::unique_ptr<FileSys> f(FileSys::Create(FileKindText));
    if (f) {
        f->SetPath(editedFile);
        f->Unlink(e);
    }
    // The name is dropped even when the unlink failed, so a later message does not try the same
    // file again.
    editedFile.MakeEmpty();
}

int ClientUser::ResolveFile(ClientResolve *resolve, int preview, ErrorState *e) {
    return resolve->Resolve(preview, e);
}

int ClientUser::ResolveFile(ClientMerge *merge, int flag) {
    return merge->Resolve(flag);
}

int ClientUser::EmitHelp(const char *const *lines) {
    WriteHelp(lines);
    return 0;
}

void ClientUser::WriteHelp(const char *const *lines) {
    // A null list prints nothing, just like one whose first entry is null.
    for (; lines && *lines; ++lines) {
        fputs(*lines, stdout);
        fputc('\n', stdout);
    }
}

FileSys *ClientUser::MakeFile(int type) {
    return FileSys::Create(type);
}

ProgressReport *ClientUser::MakeProgress(int) {
    return nullptr;
}

int ClientUser::WantsProgress() {
    return 0;
}

void ClientUser::CommandFinished() {}

void ClientUser::SetDisplayCharset(int charset) {
    displayCharset = charset;
}

void ClientUser::DisableInterruptCleanup() {
    Interrupts::DisableCleanup();
}

void ClientUser::MakeQuiet() {
    quiet = 1;
}

int ClientUser::IsInteractive() {
    // loginPrompting starts at 0, so the answer is no until a subclass sets it. All three standard
    // streams must be terminals, since a prompt needs both input and visible output.
    return loginPrompting && !quiet && Console::IsTerminal(Console::Input) &&
           Console::IsTerminal(Console::Output) && Console::IsTerminal(Console::Error);
}

int ClientUser::StoredLevel() {
    return level;
}

void ClientUser::AttachTransfer(ClientTransfer *t) {
    // Attaching the same object again must not destroy it. Attaching null deletes the current one.
    if (t != transfer) delete transfer;
    transfer = t;
}

ClientTransfer *ClientUser::AttachedTransfer() {
    return transfer;
}

const StrPtr *ClientUser::Setting(const char *name) {
    return settings ? settings->Get(StrPtr(name)) : nullptr;
}

void ClientUser::EditFile(FileSys *file, ErrorState *e) {
    // The Unicode kinds count as text here, so they can be edited as well.
    if (!IsTextKind(file->Kind())) {
        e->Post(MsgClient::CantEditType).Bind(KindName(file->Kind()));
        return;
    }
    StrPtr editor("notepad");
    if (const StrPtr *v = Setting("VQEDITOR"))
        editor = *v;
    else if (const StrPtr *v = Setting("EDITOR"))
        editor = *v;
    else if (Setting("SHELL"))
        editor = StrPtr("vi");
    StrBuf name(file->Path());
    const StrPtr *args[] = {&name};
    RunExternal(editor, args, 1, nullptr, e);
    // Recorded even if the editor failed to run, so the next ShowMessage or PauseAfterError still
    // deals with the file.
    editedFile = name;
    // From here on the edited file's removal belongs to DiscardEditedFile. With the flag left set,
    // closing the file object would delete the user's edit.
    file->ClearDeleteOnClose();
}

// Files that are not both text are only tested for a difference. Otherwise the output route is set
// up first (file, pager or standard output), then the configured program or the built-in
// comparison writes to it, and finally the route is closed in turn.
void ClientUser::CompareFiles(FileSys *file1, FileSys *file2, FileSys *output, int page,
                              const char *flags, ErrorState *e) {
    if (!IsTextKind(file1->Kind()) || !IsTextKind(file2->Kind())) {
        // Equal files produce no output, and the output file is not even opened.
        if (!file1->Differs(file2, e)) return;
        static const char differ[] = "(... files differ ...)\n";
        if (output) {
            output->Open(FileOpenWrite, e);
            if (e->IsSerious()) return;
            output->Write(differ, sizeof differ - 1, e);
            output->Close(e);
        } else {
            WriteStdout(differ, sizeof differ - 1);
        }
        return;
    }
    const StrPtr *program = Setting("VQDIFF");
    if (!program) program = Setting("DIFF");
    const StrPtr *pagerSetting = nullptr;
    if (page) {
        pagerSetting = Setting("VQPAGER");
        if (!pagerSetting) pagerSetting = Setting("PAGER");
    }
    StrBuf charsetName;
    // The first file's kind alone decides this. The Unicode program replaces the ordinary one and
    // gets the character set name as its first argument, which is left out when the set has no
    // name.
    if (IsUnicodeKind(file1->Kind())) {
        if (const StrPtr *u = Setting("VQDIFFUNICODE")) {
            program = u;
            const char *cs = CharSetApi::NameOfId(file1->ContentCharset());
            charsetName = cs ? cs : "";
        }
    }

    // A pager reads the comparison from a pipe; a file or standard output
    // get it directly.
    Process pager;
    if (pagerSetting && !output) {
        // A pager setting is a plain command line.
        ProcessArgs argv;
        SplitCommandWords(*pagerSetting, argv);
        // The pager writes to the same standard output, so earlier text must be out before it
        // starts.
        fflush(stdout);
        if (!pager.Start(argv, Process::PipeInput, e, "Execution Failed", pagerSetting)) return;
    }
    if (output) {
        output->Open(FileOpenWrite, e);
        if (e->IsSerious()) return;
    }
    DiffSink sink(output, pager.Started() ? &pager : nullptr);

    if (program) {
        StrBuf flagWord, name1(file1->Path()), name2(file2->Path());
        // Four slots cover the longest case: character set, flags and the two paths. Flags given
        // as "u" become the single word "-u".
        const StrPtr *args[4];
        int n = 0;
        if (!charsetName.IsEmpty()) args[n++] = &charsetName;
        if (flags && *flags) {
            flagWord << "-" << flags;
            args[n++] = &flagWord;
        }
        args[n++] = &name1;
        args[n++] = &name2;
        // Without a file or pager no sink is passed, so the program inherits standard output
        // directly instead of going through a pipe.
        RunExternal(*program, args, n, output || pager.Started() ? &sink : nullptr, e);
    } else {
        StrBuf text1, text2;
        file1->ReadAll(text1, e);
        // The second file is read only if the first succeeded, so e keeps the first failure.
        if (!e->IsSerious()) file2->ReadAll(text2, e);
        if (!e->IsSerious()) BuiltinDiff(text1, text2, sink, e);
    }

    if (output) {
        // The file is closed in any case. After an earlier error the close gets its own
        // ErrorState, so the original cause stays in e; otherwise a failed close is reported as
        // the error.
        ErrorState closeError;
        output->Close(e->IsSerious() ? &closeError : e);
    }
    if (pager.Started()) {
        // The pager sees the end of its input only once the pipe is closed, so waiting first could
        // hang. Interrupts are ignored again because the user may still be reading after the
        // comparison has finished.
        pager.CloseInput();
        Interrupts::IgnoreInterrupts();
        pager.Wait(-1);
        Interrupts::CatchInterrupts();
    }
}

void ClientUser::CompareFiles(FileSys *file1, FileSys *file2, int page, const char *flags,
                              ErrorState *e) {
    CompareFiles(file1, file2, nullptr, page, flags, e);
}

void ClientUser::MergeFiles(FileSys *base, FileSys *theirs, FileSys *yours, FileSys *result,
                            ErrorState *e) {
    // Slot 0 is reserved for the character set name. The Unicode program gets all five entries,
    // while the ordinary one starts at args + 1 and gets just base, theirs, yours and result.
    StrBuf names[5];
    names[1] = base->Path();
    names[2] = theirs->Path();
    names[3] = yours->Path();
    names[4] = result->Path();
    const StrPtr *args[5];
    for (int i = 0; i < 5; ++i) args[i] = &names[i];
    const char *cs = CharSetApi::NameOfId(result->ContentCharset());
    const StrPtr *unicode = Setting("VQMERGEUNICODE");
    // If any of these conditions fails, the merge falls through to the ordinary program.
    if (IsUnicodeKind(result->Kind()) && result->ContentCharset() && cs && unicode) {
        names[0] = cs;
        RunExternal(*unicode, args, 5, nullptr, e);
        return;
    }
    const StrPtr *program = Setting("VQMERGE");
    if (!program) program = Setting("MERGE");
    // Unlike comparing, merging has no built-in substitute, so a missing program is an error.
    if (!program) {
        e->Post(MsgClient::NoMergeProgram);
        return;
    }
    RunExternal(*program, args + 1, 4, nullptr, e);
}

// Hands the error over as an object instead of rendering it, so the text path through
// EmitErrorText is not used.
void ClientUserNULL::ReportError(const ErrorState *e) {
    if (!errorSink) return;
    *errorSink = *e;
    errorSink->Detach();
}

// The inherited Emit forms still run and return 0; they end in these empty Write forms.
void ClientUserNULL::WriteErrorText(const StrPtr &) {}

void ClientUserNULL::WriteInfoLine(char, const StrPtr &) {}

void ClientUserNULL::WriteText(const char *, int) {}

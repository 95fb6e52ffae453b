// The callback interface through which a running command reaches its user.
//
// ClientUser gives every callback a console behaviour: output lines and text
// on standard output, errors on standard error, prompts on standard input
// (without echo through the console layer, with a restore callback in the
// interrupt registry), and external editor, diff and merge programs started
// without a shell. A program replaces what it needs; most replace the Write
// forms of the Emit/Write pairs (the client calls Emit, whose base calls
// Write). Subclasses overriding one AskUser overload should add
// "using ClientUser::AskUser;" so the others stay visible.
//
// ClientUserNULL swallows all output and collects reported errors in an
// optional sink; the client uses it for commands nobody watches.
//
// Threads: a callback object is used by the thread running the command it
// was given to; it is not locked.
#ifndef ORVEL_CLIENT_CLIENTUSER_H
#define ORVEL_CLIENT_CLIENTUSER_H

#include "support/strbuf.h"

class Client;
class ErrorState;
class FileSys;
class ProgressReport;
class SettingsStore;
class StrDict;

// Parallel file transfer (file operations only). Owned by the callback
// object it is attached to.
class ClientTransfer {
public:
    virtual ~ClientTransfer() = default;
};

// The interactive resolve of one file (file operations only).
class ClientResolve {
public:
    virtual ~ClientResolve() = default;
    // Runs the interactive resolve; returns the chosen action.
    virtual int Resolve(int preview, ErrorState *e) = 0;
};

// A merge object's own resolve (file operations only).
class ClientMerge {
public:
    virtual ~ClientMerge() = default;
    virtual int Resolve(int flag) = 0;
};

class ClientUser {
public:
    ClientUser() = default;
    ClientUser(const ClientUser &) = delete;
    ClientUser &operator=(const ClientUser &) = delete;

    // Slot order of the interface.
    virtual ~ClientUser();  // 0: destroys the attached transfer

    // 1: reads standard input to its end (chunks of filesys.bufsize).
    virtual void SupplyInput(StrBuf *buf, ErrorState *e);
    // 2: renders the error with a final newline and passes it to
    // EmitErrorText.
    virtual void ReportError(const ErrorState *e);
    // 3: info messages become info lines; others go to ReportError. Decides
    // whether the last edited file is kept.
    virtual void ShowMessage(ErrorState *e);
    virtual int EmitErrorText(const StrPtr &text);    // 4
    virtual void WriteErrorText(const StrPtr &text);  // 5: stderr
    // 6, 7: level '1' indents "... ", '2' indents "... ... ", others none.
    virtual int EmitInfoLine(char level, const StrPtr &text);
    virtual void WriteInfoLine(char level, const StrPtr &text);
    // 8, 9: a non-empty block switches stdout to binary mode; an empty one
    // back to text mode.
    virtual int EmitBinary(const char *data, int length);
    virtual void WriteBinary(const char *data, int length);
    virtual int EmitText(const char *data, int length);    // 10
    virtual void WriteText(const char *data, int length);  // 11
    // 12: one info line per variable (except "func" and "specFormatted"),
    // then an empty line.
    virtual void ShowRecord(StrDict *record);
    // 13: 0 = not consumed (the client keeps collecting).
    virtual int ShowPartialRecord(StrDict *record);

    // 14: the console prompt. Prints the prompt unless noOutput, reads one
    // line of at most 2048 bytes without its line end. At end of input posts
    // "EOF reading terminal." and leaves response empty.
    virtual void AskUser(const StrPtr &prompt, StrBuf *response, int noEcho, int noOutput,
                         ErrorState *e);
    // 15: slot 14 with noOutput 0.
    virtual void AskUser(const StrPtr &prompt, StrBuf *response, int noEcho, ErrorState *e);
    // 16, 17: the prompt rendered from an error state, then slot 14 / 15.
    virtual void AskUser(const ErrorState &prompt, StrBuf *response, int noEcho, int noOutput,
                         ErrorState *e);
    virtual void AskUser(const ErrorState &prompt, StrBuf *response, int noEcho, ErrorState *e);

    // 18: shows text, waits for return, then deletes the edited file.
    virtual void PauseAfterError(const StrPtr &text, ErrorState *e);
    // 19: runs the editor (VQEDITOR, EDITOR, vi, notepad) on a text file and
    // records it as the edited file.
    virtual void EditFile(FileSys *file, ErrorState *e);
    // 20, 21: VQDIFF/DIFF (VQDIFFUNICODE for Unicode kinds), through
    // VQPAGER/PAGER when page is set; without a program a line comparison.
    // flags may be null.
    virtual void CompareFiles(FileSys *file1, FileSys *file2, FileSys *output, int page,
                              const char *flags, ErrorState *e);
    virtual void CompareFiles(FileSys *file1, FileSys *file2, int page, const char *flags,
                              ErrorState *e);
    // 22: VQMERGEUNICODE for Unicode results with a character set, else
    // VQMERGE or MERGE, with base, theirs, yours, result.
    virtual void MergeFiles(FileSys *base, FileSys *theirs, FileSys *yours, FileSys *result,
                            ErrorState *e);
    virtual int ResolveFile(ClientResolve *resolve, int preview, ErrorState *e);  // 23
    virtual int ResolveFile(ClientMerge *merge, int flag);                        // 24
    // 25, 26: lines ends with a null pointer.
    virtual int EmitHelp(const char *const *lines);
    virtual void WriteHelp(const char *const *lines);
    virtual FileSys *MakeFile(int type);                    // 27: caller deletes
    virtual ProgressReport *MakeProgress(int type);         // 28: none
    virtual int WantsProgress();                            // 29: 0
    virtual void CommandFinished();                         // 30
    virtual void SetDisplayCharset(int charset);            // 31
    virtual void DisableInterruptCleanup();                 // 32: process-wide
    virtual void MakeQuiet();                               // 33
    virtual int IsInteractive();                            // 34
    virtual int StoredLevel();                              // 35
    virtual void AttachTransfer(ClientTransfer *transfer);  // 36: takes ownership
    virtual ClientTransfer *AttachedTransfer();             // 37

    // Set by the client when it sends a command.
    void SetClient(Client *c) { client = c; }
    Client *GetClient() const { return client; }
    void SetSettingsStore(SettingsStore *s) { settings = s; }
    SettingsStore *GetSettingsStore() const { return settings; }
    int DisplayCharset() const { return displayCharset; }
    int IsQuiet() const { return quiet; }
    int IsBinaryOutput() const { return binaryOutput; }
    const StrBuf &EditedFile() const { return editedFile; }

    // The longest line AskUser reads.
    static const int MaxAnswerLength = 2048;

protected:
    // A setting through the store, or null when unset or there is no store.
    const StrPtr *Setting(const char *name);
    // Deletes the edited file (failures into e) and forgets its name.
    void DiscardEditedFile(ErrorState *e);

    Client *client = nullptr;
    SettingsStore *settings = nullptr;
    int binaryOutput = 0;
    int quiet = 0;
    int loginPrompting = 0;
    int displayCharset = 0;
    StrBuf editedFile;
    int level = 0;
    ClientTransfer *transfer = nullptr;
};

class ClientUserNULL : public ClientUser {
public:
    // sink (not owned) collects reported errors; null drops them.
    explicit ClientUserNULL(ErrorState *sink = nullptr) : errorSink(sink) {}

    void ReportError(const ErrorState *e) override;
    void WriteErrorText(const StrPtr &text) override;
    void WriteInfoLine(char level, const StrPtr &text) override;
    void WriteText(const char *data, int length) override;

    void SetErrorSink(ErrorState *sink) { errorSink = sink; }

private:
    ErrorState *errorSink;
};

#endif  // ORVEL_CLIENT_CLIENTUSER_H

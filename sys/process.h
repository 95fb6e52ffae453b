// Starting other programs: an argument vector goes straight to the program
// (no shell sees it), optionally with pipes to its standard input and output.
// A started child is always reaped: waiting is bounded, and ending sends the
// terminate signal, then the kill signal after a bounded wait. The word
// splitters turn configured command lines into argument vectors.
//
// Threads: a Process belongs to one thread at a time. Starting from several
// threads at once is safe: the pipe ends this process keeps are never
// inherited by another child.
#ifndef ORVEL_SYS_PROCESS_H
#define ORVEL_SYS_PROCESS_H

#include <mutex>
#include <vector>

#include "support/strbuf.h"

class ErrorState;

using ProcessArgs = std::vector<StrBuf>;

// Splits a command line at runs of spaces and tabs. A word that begins with a
// double quote runs to the next double quote (spaces included) and loses both
// quotes.
void SplitCommandWords(const StrPtr &line, ProcessArgs &words);

// Splits the setting of an external program (editor, diff, merge), which may
// carry its own options: the text before the first space followed by "-", "+"
// or "/" is the program, spaces and all; from there every space separates one
// more word. A program or word beginning with a double quote runs to the next
// double quote and loses both quotes.
void SplitProgramLine(const StrPtr &line, ProcessArgs &words);

class Process {
public:
    enum StartFlags {
        PipeInput = 0x1,      // InputFd() writes to the child's standard input
        PipeOutput = 0x2,     // OutputFd() reads the child's standard output
        ErrorToOutput = 0x4,  // with PipeOutput: standard error joins that pipe
        // Until the child is reaped, an interrupt of this process
        // (sys/interrupts.h) sends it the terminate signal and, when it has
        // not gone a moment later, the kill signal: a child that waits on us
        // does not outlive an interrupted parent, even one interrupted while
        // the child starts.
        EndsOnInterrupt = 0x8,
    };

    Process() = default;
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    // Closes the pipes and, when the child still runs, waits for it, ends it
    // and reaps it within the bounds of SetEndWaits.
    ~Process();

    // Starts args[0] (searched in PATH when it holds no "/") with args. Other
    // standard streams are inherited. The child starts with the interrupt,
    // terminate and broken-pipe signals at their default actions and no signal
    // blocked. A failure records "%operation%: %arg%: %errmsg%" with arg
    // defaulting to args[0]. Only one child per object.
    bool Start(const ProcessArgs &args, int flags, ErrorState *e, const char *operation = "exec",
               const StrPtr *arg = nullptr);

    int InputFd() const { return toChild; }
    int OutputFd() const { return fromChild; }
    void CloseInput();
    void CloseOutput();

    // Writes all n bytes to the child's standard input. A child that has gone
    // gives the "write" system error (EPIPE, with arg) instead of the
    // broken-pipe signal. After a failure errno tells why.
    bool WriteInput(const char *bytes, int n, ErrorState *e, const char *arg = "");
    // One read of up to size bytes from the child's standard output: the count,
    // 0 at its end, -1 with the "read" system error (with arg) recorded.
    int ReadOutput(char *buffer, int size, ErrorState *e, const char *arg = "");
    // The same, waiting at most timeoutMs (negative: without limit) for
    // output: ReadTimedOut, with nothing recorded, when none came in time.
    enum { ReadTimedOut = -2 };
    int ReadOutputWithin(char *buffer, int size, int timeoutMs, ErrorState *e,
                         const char *arg = "");

    // Waits up to timeoutMs (negative: without limit) for the child to end and
    // reaps it. True once it has ended (also when it was never started).
    bool Wait(int timeoutMs);
    // Ends the child: the terminate signal, up to graceMs for it to go, then the
    // kill signal; always reaps.
    void End(int graceMs);
    // What the destructor waits: after closing the pipes, up to eofMs for the
    // child to leave by itself; after the terminate signal, up to termMs.
    void SetEndWaits(int eofMs, int termMs) {
        endEofMs = eofMs;
        endTermMs = termMs;
    }

    bool Started() const { return started; }
    bool Running() const { return pid > 0; }
    int Id() const { return pid; }
    // After the child has ended: its exit code, or -1 when a signal ended it.
    int ExitCode() const { return exitCode; }
    // After the child has ended: the signal that ended it, or 0.
    int TermSignal() const { return termSignal; }

private:
    void Reaped(int status);
    // The interrupt callback of EndsOnInterrupt.
    static void EndAtInterrupt(void *context);
    // Withdraws EndsOnInterrupt; before reaping, so that the callback never
    // signals a process id that is free again.
    void KeepAtInterrupt();

    int pid = -1;
    int toChild = -1;
    int fromChild = -1;
    bool started = false;
    int exitCode = -1;
    int termSignal = 0;
    int endEofMs = 2000;
    int endTermMs = 2000;
    bool endsOnInterrupt = false;
    // Held while the child is spawned and its id stored, so the interrupt
    // callback never reads the id of a child that exists but is not known.
    std::mutex spawning;
};

// Runs args with the standard streams inherited and waits for it to end: its
// exit code (128 plus the signal number when a signal ended it), or -1 with
// the error recorded when it could not be started.
int RunProcess(const ProcessArgs &args, ErrorState *e, const char *operation = "exec");

#endif  // ORVEL_SYS_PROCESS_H

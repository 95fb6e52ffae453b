/*
 * Runs an external command without a shell and returns its exit status together with its output,
 * into which standard error is merged. The input is written and closed before the output is read.
 * One deadline, fixed on entry, bounds both the reading and the wait for the exit; a command that
 * passes it is ended and its output discarded.
 */
#include "client/clientcommand.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "support/error.h"
#include "support/msgclient.h"
#include "support/strdict.h"
#include "sys/process.h"

namespace {

// Output of a failing command that printed nothing.
const char noMessage[] = "no error message";
const int readBlock = 1024;
// How long a command past its time gets to leave after the terminate signal.
const int endGraceMs = 1000;

using Clock = std::chrono::steady_clock;

// "300", or "0.25" for 250 ms.
StrBuf Seconds(int ms) {
    StrBuf text;
    text << ms / 1000;
    int rest = ms % 1000;
    if (rest) {
        char digits[4] = {static_cast<char>('0' + rest / 100),
                          static_cast<char>('0' + rest / 10 % 10),
                          static_cast<char>('0' + rest % 10), 0};
        // Trailing zeros go but the first digit stays: 1500 gives "1" and "500", cut to "5", so
        // "1.5"; 1005 keeps "005" and gives "1.005".
        for (int i = 2; i > 0 && digits[i] == '0'; --i) digits[i] = 0;
        text << "." << digits;
    }
    return text;
}

}  // namespace

int ClientRunCommand(const StrPtr &commandLine, StrDict *vars, const StrPtr &input, StrBuf &output,
                     ErrorState *e, int outputLimit, int timeoutMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Milliseconds left before the deadline; -1 without one.
    auto left = [&]() -> int {
        if (timeoutMs < 0) return -1;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return ms.count() > 0 ? static_cast<int>(ms.count()) : 0;
    };
    output.MakeEmpty();

    // Words first, variables second: a value can never add an argument or
    // reach a shell.
    ProcessArgs args;
    SplitCommandWords(commandLine, args);
    if (vars) {
        for (StrBuf &word : args) {
            StrBuf expanded;
            ErrorState::ExpandVars(expanded, word, vars, nullptr);
            // Expanded words may hold secret values, so each buffer is wiped once it is no longer
            // needed.
            word.Wipe();
            word = expanded;
            expanded.Wipe();
        }
    }

    Process child;
    if (args.empty() ||
        !child.Start(args, Process::PipeInput | Process::PipeOutput | Process::ErrorToOutput, e,
                     "Execution Failed", &commandLine)) {
        // An empty command line never reaches Start, so the error is made here, as for a program
        // that was not found.
        if (args.empty() && !e->IsSerious()) {
            errno = ENOENT;
            e->PostSystemError("Execution Failed", commandLine);
        }
        for (StrBuf &word : args) word.Wipe();
        return -1;
    }
    for (StrBuf &word : args) word.Wipe();

    if (input.Length()) {
        ErrorState writeError;
        if (!child.WriteInput(input.Text(), input.Length(), &writeError)) {
            // The child stopped reading; its output still says why.
            writeError.Render(output);
        }
    }
    // Gives the child end of file; one that reads its input to the end would otherwise go on
    // waiting.
    child.CloseInput();

    char block[readBlock];
    bool timedOut = false;
    for (;;) {
        int wait = left();
        int n =
            wait == 0 ? Process::ReadTimedOut : child.ReadOutputWithin(block, readBlock, wait, e);
        if (n == Process::ReadTimedOut) timedOut = true;
        if (n <= 0) break;
        // With a limit of 131072 and 131000 bytes held, a block of 1024 adds 72 and later ones
        // nothing. Reading goes on regardless, so the child does not block on a full pipe.
        int keep = outputLimit < 0 ? n : std::min(n, outputLimit - output.Length());
        if (keep > 0) output.Add(block, keep);
    }
    child.CloseOutput();
    // A child may close its output and keep running, so the exit is awaited with whatever time is
    // left.
    if (!timedOut && !child.Wait(left())) timedOut = true;
    if (timedOut) {
        child.End(endGraceMs);
        output.Wipe();
        e->Post(MsgClient::CommandTimedOut).Bind(commandLine).Bind(Seconds(timeoutMs));
        return -1;
    }

    // A child ended by signal 9 yields 137, which keeps it apart from success and from the -1 used
    // for failures here.
    int status = child.TermSignal() ? 128 + child.TermSignal() : child.ExitCode();
    if (status != 0 && output.IsEmpty()) output.Set(noMessage);
    StripLineEnd(output);
    return status;
}

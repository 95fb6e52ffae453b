/*
 * Runs one configured command line as a child process without a shell and collects what it prints.
 * The line is split, variables are expanded inside each word, and the child is started. Its input
 * is then written and closed, and its output is read to the end before the exit status is taken.
 * The words are wiped whether or not the child started, since expansion may have put values from
 * the call into them.
 */
#include "client/clientcommand.h"

#include <cerrno>

#include "support/error.h"
#include "support/strdict.h"
#include "sys/process.h"

namespace {

// Output of a failing command that printed nothing.
const char noMessage[] = "no error message";
const int readBlock = 1024;

}  // namespace

int ClientRunCommand(const StrPtr &commandLine, StrDict *vars, const StrPtr &input, StrBuf &output,
                     ErrorState *e) {
    output.MakeEmpty();

    // Words first, variables second: a value can never add an argument or
    // reach a shell.
    ProcessArgs args;
    SplitCommandWords(commandLine, args);
    if (vars) {
        for (StrBuf &word : args) {
            StrBuf expanded;
            ErrorState::ExpandVars(expanded, word, vars, nullptr);
            word.Wipe();
            word = expanded;
            expanded.Wipe();
        }
    }

    Process child;
    if (args.empty() ||
        !child.Start(args, Process::PipeInput | Process::PipeOutput | Process::ErrorToOutput, e,
                     "Execution Failed", &commandLine)) {
        if (args.empty() && !e->IsSerious()) {
            // A line without words never reaches Start, so errno is set here for PostSystemError
            // to report.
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
    // A child that reads its input to the end would wait forever if this pipe stayed open.
    child.CloseInput();

    char block[readBlock];
    for (;;) {
        int n = child.ReadOutput(block, readBlock, e);
        if (n <= 0) break;
        output.Add(block, n);
    }
    child.CloseOutput();
    child.Wait(-1);

    // A child ended by signal 9 gives 137, so it cannot pass for success.
    int status = child.TermSignal() ? 128 + child.TermSignal() : child.ExitCode();
    if (status != 0 && output.IsEmpty()) output.Set(noMessage);
    StripLineEnd(output);
    return status;
}

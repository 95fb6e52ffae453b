/*
 * Splits command lines into words, then runs real programs such as sh, cat and sleep to check how
 * children are started, fed, read, ended and reaped. A test starts a child, uses the pipes it
 * asked for, waits, and only then reads the exit code or signal. Where reaping is checked, the
 * process id is saved while the child is still known. The programs are found through PATH, so the
 * test machine must have them.
 */
#include "sys/process.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "support/error.h"
#include "tests/support/rendered.h"
#include "tests/sys/processoutput.h"

namespace {

// Each literal becomes exactly one argument; nothing is split at spaces.
ProcessArgs Args(std::initializer_list<const char *> words) {
    ProcessArgs args;
    for (const char *w : words) args.emplace_back(w);
    return args;
}

std::vector<std::string> Strings(const ProcessArgs &words) {
    std::vector<std::string> out;
    for (const StrBuf &w : words) out.emplace_back(w.Text(), static_cast<size_t>(w.Length()));
    return out;
}

// True when pid is no child of ours any more: reaped, not a zombie.
bool Reaped(int pid) {
    // With WNOHANG, waitpid gives 0 for a running child and the pid for a zombie, and fails with
    // ECHILD only when there is no such child. Asking about a zombie reaps it, so only the first
    // answer for a pid counts.
    return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// The same line goes through both splitters: commandWords is what SplitCommandWords must give,
// programWords what SplitProgramLine must give.
struct SplitCase {
    const char *line;
    std::vector<std::string> commandWords;
    std::vector<std::string> programWords;
};

TEST(ProcessSplit, CommandLinesBecomeWords) {
    // For a program line, a word that starts with a hyphen or a slash ends the program name: "diff
    // /x" gives two words, while "/opt/My Editor/ed" stays one. A tab separates command words but
    // does not end a program name. An empty pair of quotes gives an empty word, and an unclosed
    // quote runs to the end of the line.
    const SplitCase cases[] = {
        {"", {}, {}},
        {"   ", {}, {}},
        {"vi", {"vi"}, {"vi"}},
        {"vi -x file", {"vi", "-x", "file"}, {"vi", "-x", "file"}},
        {"  emacs   -nw  ", {"emacs", "-nw"}, {"emacs", "-nw"}},
        // The program may hold spaces up to the first option-like word.
        {"/opt/My Editor/ed -w +3",
         {"/opt/My", "Editor/ed", "-w", "+3"},
         {"/opt/My Editor/ed", "-w", "+3"}},
        {"/opt/My Editor/ed", {"/opt/My", "Editor/ed"}, {"/opt/My Editor/ed"}},
        {"diff /x", {"diff", "/x"}, {"diff", "/x"}},
        // A hyphen inside a word does not split the program.
        {"my-tool a -b", {"my-tool", "a", "-b"}, {"my-tool a", "-b"}},
        // A word already in double quotes stays one word, quotes removed.
        {"\"/opt/My Editor/ed\" -w", {"/opt/My Editor/ed", "-w"}, {"/opt/My Editor/ed", "-w"}},
        {"ed -t \"a b\" c", {"ed", "-t", "a b", "c"}, {"ed", "-t", "a b", "c"}},
        {"ed -t \"\"", {"ed", "-t", ""}, {"ed", "-t", ""}},
        {"ed -t \"open", {"ed", "-t", "open"}, {"ed", "-t", "open"}},
        {"ed\t-x", {"ed", "-x"}, {"ed\t-x"}},
    };
    for (const SplitCase &c : cases) {
        // Holds an old word, so the rows that expect no words show that the splitter replaces the
        // list instead of adding to it.
        ProcessArgs words{StrBuf("stale")};
        SplitCommandWords(c.line, words);
        EXPECT_EQ(Strings(words), c.commandWords) << "words of [" << c.line << "]";
        SplitProgramLine(c.line, words);
        EXPECT_EQ(Strings(words), c.programWords) << "program line [" << c.line << "]";
    }
}

// A child that exits has signal 0; one killed by a signal has exit code -1.
struct ExitCase {
    const char *script;
    int exitCode;
    int signal;
};

TEST(Process, ReportsHowTheChildEnded) {
    const ExitCase cases[] = {
        {"exit 0", 0, 0},
        {"exit 3", 3, 0},
        {"exit 255", 255, 0},
        {"kill -KILL $$", -1, SIGKILL},
        {"kill -TERM $$", -1, SIGTERM},
    };
    for (const ExitCase &c : cases) {
        Process child;
        ErrorState e;
        // "sh" without a slash: found through PATH.
        ASSERT_TRUE(child.Start(Args({"sh", "-c", c.script}), 0, &e)) << Rendered(e);
        int pid = child.Id();
        EXPECT_TRUE(child.Wait(-1));
        EXPECT_EQ(child.ExitCode(), c.exitCode) << c.script;
        EXPECT_EQ(child.TermSignal(), c.signal) << c.script;
        EXPECT_FALSE(child.Running());
        EXPECT_TRUE(Reaped(pid));

        ErrorState run;
        // RunProcess has one number for both outcomes and follows the shell: 128 plus the signal,
        // so SIGKILL (9) gives 137 and SIGTERM (15) gives 143. A non-zero exit of the program is a
        // result, not an error, so the ErrorState stays clean.
        EXPECT_EQ(RunProcess(Args({"sh", "-c", c.script}), &run),
                  c.signal ? 128 + c.signal : c.exitCode)
            << c.script;
        EXPECT_FALSE(run.IsSerious());
    }
}

TEST(Process, ArgumentsReachTheProgramUntouched) {
    // No shell in between: quotes, dollars and semicolons arrive as given.
    Process child;
    ErrorState e;
    // printf repeats its format for each argument left, so the bars show where every argument
    // ended.
    ASSERT_TRUE(child.Start(Args({"printf", "%s|", "a b", "$HOME", "x;rm -rf y", "\"q\""}),
                            Process::PipeOutput, &e));
    EXPECT_EQ(ReadAllOutput(child), "a b|$HOME|x;rm -rf y|\"q\"|");
    EXPECT_TRUE(child.Wait(-1));
    EXPECT_EQ(child.ExitCode(), 0);
}

TEST(Process, PipesCarryBytesBothWays) {
    // More than a pipe holds, so writing and reading must overlap.
    std::string sent;
    // The running numbers make lost or reordered parts visible. The null byte is added as a char,
    // because a string literal would end at it.
    for (int i = 0; sent.size() < 300000; ++i) sent += std::to_string(i) + '\0' + "\xff\n";
    Process child;
    ErrorState e;
    ASSERT_TRUE(child.Start(Args({"cat"}), Process::PipeInput | Process::PipeOutput, &e));
    std::string received;
    // Without a second thread both sides could block: cat stops reading once its output pipe is
    // full, and then WriteInput waits for cat.
    std::thread reader([&] { received = ReadAllOutput(child); });
    ErrorState we;
    EXPECT_TRUE(child.WriteInput(sent.data(), static_cast<int>(sent.size()), &we)) << Rendered(we);
    // Must come before the join: cat ends only at end of input, and the reader only when cat's
    // output closes.
    child.CloseInput();
    reader.join();
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
    EXPECT_TRUE(child.Wait(-1));
    EXPECT_EQ(child.ExitCode(), 0);
}

TEST(Process, ErrorOutputJoinsTheOutputPipeWhenAsked) {
    struct {
        int flags;
        const char *expected;
    } cases[] = {
        {Process::PipeOutput | Process::ErrorToOutput, "out\nerr\n"},
        {Process::PipeOutput, "out\n"},
    };
    for (const auto &c : cases) {
        Process child;
        ErrorState e;
        ASSERT_TRUE(child.Start(Args({"sh", "-c", "echo out; echo err >&2"}), c.flags, &e));
        EXPECT_EQ(ReadAllOutput(child), c.expected);
        EXPECT_TRUE(child.Wait(-1));
    }
}

TEST(Process, StartFailuresAreReported) {
    // A name with a slash is run directly, one without is looked up through PATH. "/" is a
    // directory and cannot be executed, and an empty list is reported with an empty program name.
    // In each case Start itself must fail with the system's reason, both pipe descriptors must be
    // -1 though pipes were requested, and RunProcess must return -1.
    struct {
        ProcessArgs args;
        const char *operation;
        std::string message;
    } cases[] = {
        {Args({"/no/such/program", "-x"}), "exec",
         "exec: /no/such/program: No such file or directory"},
        {Args({"no-such-program-orvel"}), "Execution Failed",
         "Execution Failed: no-such-program-orvel: No such file or directory"},
        {Args({"/"}), "exec", "exec: /: Permission denied"},
        {ProcessArgs{}, "exec", "exec: : No such file or directory"},
    };
    for (const auto &c : cases) {
        Process child;
        ErrorState e;
        EXPECT_FALSE(
            child.Start(c.args, Process::PipeInput | Process::PipeOutput, &e, c.operation));
        EXPECT_EQ(Rendered(e), c.message);
        EXPECT_FALSE(child.Running());
        EXPECT_EQ(child.InputFd(), -1);
        EXPECT_EQ(child.OutputFd(), -1);
        ErrorState run;
        EXPECT_EQ(RunProcess(c.args, &run, c.operation), -1);
        EXPECT_EQ(Rendered(run), c.message);
    }
}

TEST(Process, WritingToAChildThatHasGoneFailsWithoutTheSignal) {
    Process child;
    ErrorState e;
    ASSERT_TRUE(child.Start(Args({"true"}), Process::PipeInput, &e));
    // Waiting first makes sure that nobody reads the pipe any more; a write to a living child
    // could still succeed. The default action of SIGPIPE would end the whole test program.
    ASSERT_TRUE(child.Wait(-1));
    std::string bytes(100000, 'x');
    ErrorState we;
    EXPECT_FALSE(child.WriteInput(bytes.data(), static_cast<int>(bytes.size()), &we));
    EXPECT_EQ(Rendered(we), "write: : Broken pipe");
    // The signal was swallowed, not left pending for someone else.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// Ignored signals and the signal mask survive exec. If Start did not reset them, the kill in each
// script would have no effect, the shell would reach "exit 0" and TermSignal would not report the
// signal.
TEST(Process, ChildStartsWithDefaultSignalsWhateverTheParentSet) {
    struct sigaction ignore = {}, previous;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &previous);
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &oldMask);

    Process interrupted, terminated;
    ErrorState e;
    ASSERT_TRUE(interrupted.Start(Args({"sh", "-c", "kill -INT $$; exit 0"}), 0, &e));
    ASSERT_TRUE(terminated.Start(Args({"sh", "-c", "kill -TERM $$; exit 0"}), 0, &e));
    interrupted.Wait(-1);
    terminated.Wait(-1);

    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGINT, &previous, nullptr);
    EXPECT_EQ(interrupted.TermSignal(), SIGINT);
    EXPECT_EQ(terminated.TermSignal(), SIGTERM);
}

TEST(Process, EndingAChildThatIgnoresTheTerminateSignalKillsIt) {
    Process child;
    ErrorState e;
    // "ready" is printed after the trap is set, so the terminate signal cannot arrive too early.
    // An ignored signal stays ignored across exec, and exec lets sleep keep the shell's pid, so
    // End acts on sleep itself.
    ASSERT_TRUE(child.Start(Args({"sh", "-c", "trap '' TERM; echo ready; exec sleep 30"}),
                            Process::PipeInput | Process::PipeOutput, &e));
    // Exactly "ready" and its newline, with no room for a terminating null.
    char ready[6];
    ASSERT_EQ(child.ReadOutput(ready, sizeof ready, &e), 6);
    int pid = child.Id();
    EXPECT_FALSE(child.Wait(20));
    child.End(100);
    EXPECT_FALSE(child.Running());
    EXPECT_EQ(child.TermSignal(), SIGKILL);
    EXPECT_TRUE(Reaped(pid));
}

TEST(Process, EndingAChildThatObeysStopsAtTheTerminateSignal) {
    Process child;
    ErrorState e;
    ASSERT_TRUE(child.Start(Args({"sleep", "30"}), 0, &e));
    int pid = child.Id();
    // The limit is generous so that a slow machine does not turn the expected SIGTERM into a
    // SIGKILL.
    child.End(20000);
    EXPECT_EQ(child.TermSignal(), SIGTERM);
    EXPECT_TRUE(Reaped(pid));
}

// One way for a child to behave when its Process object is destroyed while it still runs.
struct DestroyCase {
    const char *script;
    bool ignoresEnd;  // stays after end of input, so waits are cut short
    bool printsReady;
};

TEST(Process, DestructionAlwaysReaps) {
    // A child that leaves at end of input, one that ignores it, and one that
    // also ignores the terminate signal.
    const DestroyCase cases[] = {
        {"cat >/dev/null", false, false},
        {"exec sleep 30", true, false},
        {"trap '' TERM; echo ready; exec sleep 30", true, true},
    };
    for (const DestroyCase &c : cases) {
        // Declared outside the inner block, because the check comes after the destructor has run
        // at the block's end.
        int pid;
        {
            Process child;
            ErrorState e;
            ASSERT_TRUE(child.Start(Args({"sh", "-c", c.script}),
                                    Process::PipeInput | Process::PipeOutput, &e));
            if (c.ignoresEnd) child.SetEndWaits(50, 50);
            // Reading the line proves that the trap is set before the destructor starts to end the
            // child.
            if (c.printsReady) {
                char ready[6];
                ASSERT_EQ(child.ReadOutput(ready, sizeof ready, &e), 6);
            }
            pid = child.Id();
        }
        EXPECT_TRUE(Reaped(pid)) << c.script;
    }
}

}  // namespace

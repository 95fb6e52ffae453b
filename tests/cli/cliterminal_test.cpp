// The terminal layer of orvelmfa-cli: what outside text may print, the
// one-line status, and, on a real pseudo-terminal, a secret prompt that
// never echoes and a Ctrl+C at it that restores the terminal.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "cli/cliguard.h"
#include "cli/cliterminal.h"

namespace {

TEST(CliTerminal, PrintableStripsWhatCouldDriveTheTerminal) {
    const struct {
        std::string in;
        bool keepNewlines;
        std::string out;
    } cases[] = {
        {"plain text", false, "plain text"},
        {"a\nb\tc", true, "a\nb\tc"},
        {"a\nb\tc", false, "a?b?c"},
        {"\033[2Jwiped\r", true, "?[2Jwiped?"},
        {"bell\a del\x7f", true, "bell? del?"},
        {"caf\xC3\xA9 \xE2\x9C\x93", false, "caf\xC3\xA9 \xE2\x9C\x93"},
        {"c1 \xC2\x9B"
         "31m",
         false, "c1 ?31m"},
        {"raw \x9B"
         "31m",
         false, "raw ?31m"},
        {"cut \xE2\x9C", false, "cut ??"},
        {"overlong \xC0\xAF", false, "overlong ??"},
        // Text that reads other than it is: bidirectional controls, zero-width
        // characters, line separators, and forms that are not UTF-8.
        {"rtl \xE2\x80\xAEgnp.exe\xE2\x80\xAC", true, "rtl ?gnp.exe?"},
        {"isolate \xE2\x81\xA6x\xE2\x81\xA9 mark \xE2\x80\x8F\xD8\x9C", true,
         "isolate ?x? mark ??"},
        {"zero\xE2\x80\x8Bwidth\xE2\x81\xA0\xEF\xBB\xBF", true, "zero?width??"},
        {"line\xE2\x80\xA8sep", true, "line?sep"},
        {"overlong lf \xE0\x80\x8A surrogate \xED\xA0\x80", true, "overlong lf ??? surrogate ???"},
        {"past \xF4\x90\x80\x80 ok \xF0\x9F\x98\x80", true, "past ???? ok \xF0\x9F\x98\x80"},
        {"bidi text \xD7\x90\xD7\x91 stays", false, "bidi text \xD7\x90\xD7\x91 stays"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CliPrintable(StrPtr(c.in.data(), static_cast<int>(c.in.size())), c.keepNewlines),
                  c.out)
            << c.in;
}

// A child on a pseudo-terminal running one prompt; the parent types.
class PtyChild {
public:
    // body runs in the child, whose standard streams are the terminal.
    template <typename Body>
    bool Start(Body body) {
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0) return false;
        if (pid == 0) {
            _exit(body());
        }
        return true;
    }
    // Reads until text has appeared or the deadline passes.
    bool WaitFor(const std::string &text, int ms = 10000) {
        for (int waited = 0; output.find(text) == std::string::npos; waited += 50) {
            if (waited > ms) return false;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[512];
                ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) return output.find(text) != std::string::npos;
                output.append(buf, static_cast<size_t>(n));
            }
        }
        return true;
    }
    void Type(const std::string &text) {
        ASSERT_EQ(write(master, text.data(), text.size()), ssize_t(text.size()));
    }
    // Waits (bounded) for the child to end; its exit status, -1 when a signal
    // ended it, -2 when it had to be killed.
    int Wait() {
        timespec start, now;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec > 10) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -2;
            }
            pollfd p{master, POLLIN, 0};
            char buf[512];
            ssize_t n = poll(&p, 1, 20) > 0 ? read(master, buf, sizeof buf) : 0;
            if (n > 0) output.append(buf, static_cast<size_t>(n));
            // After the last close the terminal reports a hang-up at once:
            // keep checking the exit without spinning.
            if (n < 0 || (p.revents & POLLHUP)) {
                timespec pause{0, 5 * 1000 * 1000};
                nanosleep(&pause, nullptr);
            }
        }
    }
    bool EchoOn() {
        termios mode;
        return tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO);
    }
    ~PtyChild() {
        if (master >= 0) close(master);
    }

    pid_t pid = -1;
    int master = -1;
    std::string output;
};

TEST(CliTerminal, SecretNeverEchoesAndArrivesWhole) {
    PtyChild child;
    ASSERT_TRUE(child.Start([] {
        CliTerminal terminal;
        StrBuf secret;
        if (!terminal.ReadSecret("Code: ", &secret)) return 3;
        std::string seen(secret.Text(), static_cast<size_t>(secret.Length()));
        terminal.Say(seen == "s3cr3t-value" ? "matched" : "mismatch");
        secret.Wipe();
        return 0;
    }));
    ASSERT_TRUE(child.WaitFor("Code: "));
    // Echo is already off when the prompt shows, so an answer typed at once
    // is not echoed.
    EXPECT_FALSE(child.EchoOn());
    child.Type("s3cr3t-value\r");
    ASSERT_TRUE(child.WaitFor("matched")) << child.output;
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(child.output.find("s3cr3t"), std::string::npos) << child.output;
}

TEST(CliTerminal, InterruptAtSecretPromptRestoresEchoAndExitsOne) {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    // The interrupt watcher is a thread the forked child starts itself, and
    // the thread checker refuses threads started after a fork. The same flow
    // runs in the other builds and in the terminal tests of the program.
    GTEST_SKIP() << "threads started after fork are not supported by ThreadSanitizer";
#endif
#endif
    PtyChild child;
    ASSERT_TRUE(child.Start([] {
        CliGuard::Install();
        CliTerminal terminal;
        terminal.ShowStatus("0:01", "waiting");
        StrBuf secret;
        terminal.ReadSecret("Password: ", &secret);
        return 7;  // not reached: the interrupt ends the process
    }));
    ASSERT_TRUE(child.WaitFor("Password: "));
    for (int i = 0; i < 200 && child.EchoOn(); ++i) child.WaitFor("\x01never", 10);
    ASSERT_FALSE(child.EchoOn());
    child.Type("\x03");
    ASSERT_TRUE(child.WaitFor("interrupted")) << child.output;
    EXPECT_EQ(child.Wait(), 1);
    EXPECT_TRUE(child.EchoOn());
}

TEST(CliTerminal, StatusLineRewritesOneLine) {
    PtyChild child;
    ASSERT_TRUE(child.Start([] {
        CliTerminal terminal;
        terminal.ShowStatus("0:00", "first");
        terminal.ShowStatus("0:05", "second \033]0;title\a");
        terminal.Say("done");
        return 0;
    }));
    ASSERT_TRUE(child.WaitFor("done"));
    EXPECT_EQ(child.Wait(), 0);
    // Both states start with a carriage return and clear the rest of the
    // line; only the final message ends a line.
    EXPECT_NE(child.output.find("\r[0:00] first\033[K\r[0:05] second"), std::string::npos)
        << child.output;
    // The control sequence in the text became harmless.
    EXPECT_EQ(child.output.find("\033]"), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find('\n'), child.output.find("done") - 1) << child.output;
}

}  // namespace

// The console layer on a real pseudo-terminal: echo switched off and back,
// the interrupt registration that guards it, and answer lines typed on it.
#include "sys/console.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "sys/interrupts.h"

namespace {

// A pseudo-terminal whose slave side is standard input while it lives.
class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process. The slave can be opened only after grantpt and unlockpt.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        savedInput = dup(0);
        dup2(slave, 0);
    }
    // Also runs when an assertion in SetUp failed. If savedInput is still -1, dup2 fails and
    // standard input stays as it was.
    void TearDown() override {
        dup2(savedInput, 0);
        close(savedInput);
        close(slave);
        close(master);
    }

    // The mode belongs to the terminal and not to a descriptor, so a change made through standard
    // input is visible through slave.
    bool Echoing() {
        struct termios mode;
        EXPECT_EQ(tcgetattr(slave, &mode), 0);
        return (mode.c_lflag & ECHO) != 0;
    }

    // Bytes written to the master reach the slave as if typed on a keyboard.
    void Type(const std::string &text) {
        ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    int master = -1, slave = -1, savedInput = -1;
};

TEST_F(Terminal, EchoOffWhileDisabledAndGuardedByAnInterruptCallback) {
    ASSERT_TRUE(Echoing());
    EXPECT_TRUE(Console::IsTerminal(Console::Input));
    EXPECT_TRUE(Console::IsCharDevice(Console::Input));
    // Callbacks may already be registered, so the checks compare with this count and not with
    // zero.
    int before = Interrupts::Count();
    {
        ConsoleEcho echo;
        ASSERT_TRUE(echo.Disable());
        EXPECT_FALSE(echo.Disable());  // once only
        EXPECT_FALSE(Echoing());
        EXPECT_EQ(Interrupts::Count(), before + 1);
        echo.Restore();
        EXPECT_TRUE(Echoing());
        EXPECT_EQ(Interrupts::Count(), before);
        echo.Restore();  // harmless twice
        // Left disabled on purpose, so that the destructor has something to undo.
        ASSERT_TRUE(echo.Disable());
    }
    // The destructor puts the mode back as well.
    EXPECT_TRUE(Echoing());
    EXPECT_EQ(Interrupts::Count(), before);
}

TEST_F(Terminal, OtherTerminalSettingsSurvive) {
    struct termios mode;
    ASSERT_EQ(tcgetattr(slave, &mode), 0);
    // Clearing a second flag makes the test fail if restoring sets default modes instead of the
    // saved ones.
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHOE);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
    {
        ConsoleEcho echo;
        ASSERT_TRUE(echo.Disable());
    }
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, mode.c_lflag);
}

TEST_F(Terminal, TypedLinesAreReadOneAtATime) {
    Type("first\nsecond\n");
    StrBuf line;
    ASSERT_TRUE(Console::ReadLine(&line, 2048));
    EXPECT_EQ(std::string(line.Text()), "first");
    ASSERT_TRUE(Console::ReadLine(&line, 2048));
    EXPECT_EQ(std::string(line.Text()), "second");
}

TEST_F(Terminal, TypedAheadInputIsDiscardedByFlush) {
    Type("early\n");
    // The line discipline has the bytes once the slave reports them.
    for (int i = 0; i < 1000; ++i) {
        int n = 0;
        struct timespec pause = {0, 1000000};
        // Waits up to about a second, 1000 pauses of 1 ms. A flush before the bytes arrive would
        // leave "early" to be read as the answer.
        if (ioctl(slave, FIONREAD, &n) == 0 && n > 0) break;
        nanosleep(&pause, nullptr);
    }
    Console::FlushInput();
    Type("late\n");
    StrBuf line;
    ASSERT_TRUE(Console::ReadLine(&line, 2048));
    EXPECT_EQ(std::string(line.Text()), "late");
}

TEST(ConsoleOffTerminal, NothingToSwitchOnAPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int saved = dup(0);
    dup2(fds[0], 0);
    EXPECT_FALSE(Console::IsTerminal(Console::Input));
    EXPECT_FALSE(Console::IsCharDevice(Console::Input));
    int before = Interrupts::Count();
    {
        ConsoleEcho echo;
        EXPECT_FALSE(echo.Disable());
        // A refused Disable must not leave a callback registered.
        EXPECT_EQ(Interrupts::Count(), before);
    }
    // No line feed follows and the write end is closed, so end of input has to finish the line.
    // The next read finds no bytes and returns false with an empty buffer.
    ASSERT_EQ(write(fds[1], "a", 1), 1);
    close(fds[1]);
    // A buffer that held a longer secret keeps none of it past the answer.
    StrBuf line(std::string(3000, 'S').c_str());
    EXPECT_TRUE(Console::ReadLine(&line, 2048));
    EXPECT_EQ(std::string(line.Text()), "a");
    // Starts at 1, just past the "a", and runs to the full capacity, so any "S" left from the 3000
    // would be found.
    for (unsigned i = 1; i < line.Capacity(); ++i) ASSERT_EQ(line.Text()[i], 0) << i;
    EXPECT_FALSE(Console::ReadLine(&line, 2048));
    EXPECT_TRUE(line.IsEmpty());
    dup2(saved, 0);
    close(saved);
    close(fds[0]);
}

}  // namespace

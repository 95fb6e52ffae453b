/*
 * Starts a helper program as a child process, sends it SIGINT and checks what its callbacks print
 * and how it exits. Parent and child keep in step through lines on the child's pipes: a signal
 * goes out only after the child has announced its state. The output is read to its end before Wait
 * collects the status. The last test stays in its own process and checks the bookkeeping of
 * Register and Unregister through Count.
 */
#include "sys/interrupts.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include "tests/sys/childprocess.h"

namespace {

// Exit status -1 as the shell sees it.
constexpr int InterruptedStatus = 255;

struct Scenario {
    // The helper's argument and also the suffix of the test's name, so it must be unique and hold
    // only letters, digits and underscores.
    const char *name;
    const char *output;  // what the callbacks print after the interrupt
    // Compared with WEXITSTATUS, so from 0 to 255.
    int status;
};

// gtest finds this by argument-dependent lookup, so it must stay in Scenario's namespace; without
// it a failure shows the raw bytes.
void PrintTo(const Scenario &s, std::ostream *os) {
    *os << s.name;
}

class InterruptScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(InterruptScenario, RunsTheCallbacksThenExits) {
    const Scenario &s = GetParam();
    ChildProcess child;
    ASSERT_TRUE(child.Start(FILECHILD_HELPER, {"interrupts", s.name}));
    std::string line;
    ASSERT_TRUE(child.ReadLine(line));
    ASSERT_EQ(line, "ready");
    ASSERT_TRUE(child.Signal(SIGINT));
    EXPECT_EQ(child.ReadRest(), s.output);
    int status = child.Wait();
    // False when the signal itself killed the child; WEXITSTATUS means something only after a real
    // exit.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), s.status);
}

INSTANTIATE_TEST_SUITE_P(Interrupts, InterruptScenario,
                         ::testing::Values(
                             // Newest first.
                             Scenario{"order", "second\nfirst\n", InterruptedStatus},
                             Scenario{"unregister", "third\nfirst\n", InterruptedStatus},
                             // Disabled: nothing runs, later registrations are ignored.
                             Scenario{"disabled", "", InterruptedStatus},
                             // A handler installed before the registry's keeps the signal.
                             Scenario{"own", "own\n", 7},
                             // Threads holding the list's lock all the time do not block the exit.
                             Scenario{"busy", "first\n", InterruptedStatus}),
                         [](const ::testing::TestParamInfo<Scenario> &info) {
                             return std::string(info.param.name);
                         });

TEST(Interrupts, IgnoredUntilCaughtAgain) {
    ChildProcess child;
    ASSERT_TRUE(child.Start(FILECHILD_HELPER, {"interrupts", "ignore"}));
    std::string line;
    ASSERT_TRUE(child.ReadLine(line));
    ASSERT_EQ(line, "ignoring");
    // An ignored signal is discarded when it is sent.
    ASSERT_TRUE(child.Signal(SIGINT));
    // Sent after the signal, so that the child is still ignoring when SIGINT arrives.
    ASSERT_TRUE(child.WriteLine("go"));
    ASSERT_TRUE(child.ReadLine(line));
    EXPECT_EQ(line, "catching");
    ASSERT_TRUE(child.ReadLine(line));
    EXPECT_EQ(line, "ready");
    ASSERT_TRUE(child.Signal(SIGINT));
    EXPECT_EQ(child.ReadRest(), "first\n");
    int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), InterruptedStatus);
}

TEST(Interrupts, WithoutAnInterruptTheChildEndsNormally) {
    ChildProcess child;
    ASSERT_TRUE(child.Start(FILECHILD_HELPER, {"interrupts", "order"}));
    std::string line;
    ASSERT_TRUE(child.ReadLine(line));
    // The end of input takes the signal's place here: the child goes on and exits with 0.
    child.CloseInput();
    EXPECT_EQ(child.ReadRest(), "not interrupted\n");
    int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

void Nothing(void *) {}

TEST(Interrupts, UnregisterRemovesOnlyTheNewestOfAContext) {
    // The list is shared by the whole process, so counts are taken relative to what it already
    // holds.
    int base = Interrupts::Count();
    int a, b;
    Interrupts::Register(Nothing, &a);
    Interrupts::Register(Nothing, &b);
    Interrupts::Register(Nothing, &a);
    EXPECT_EQ(Interrupts::Count(), base + 3);
    // Two entries carry &a and one goes: base + 3 becomes base + 2.
    Interrupts::Unregister(&a);
    EXPECT_EQ(Interrupts::Count(), base + 2);
    Interrupts::Unregister(&b);
    Interrupts::Unregister(&b);  // not registered any more: nothing happens
    EXPECT_EQ(Interrupts::Count(), base + 1);
    // Removes the other entry for &a; left behind, it would keep the address of a dead local.
    Interrupts::Unregister(&a);
    EXPECT_EQ(Interrupts::Count(), base);
}

}  // namespace

// External commands run for the server's calls, as real child processes:
// output kept only up to its limit, and a command that does not finish in
// time ended and reaped.
#include "client/clientcommand.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/error.h"
#include "support/msgclient.h"
#include "support/strbuf.h"
#include "tests/support/rendered.h"

namespace {

class ClientCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/orvel-command-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

    // The id the command wrote to its pid file, or 0.
    int ChildId() {
        std::ifstream in(dir + "/pid");
        int pid = 0;
        in >> pid;
        return pid;
    }

    std::string dir;
};

TEST_F(ClientCommandTest, OutputIsKeptUpToItsLimitAndTheCommandRunsToItsEnd) {
    struct Case {
        const char *what;
        std::string command;
        int limit;
        int length;
        int status;
    };
    const Case cases[] = {
        {"past the limit", "sh -c \"head -c 1500000 /dev/zero | tr '\\0' x; exit 3\"", 131072,
         131072, 3},
        {"below the limit", "sh -c \"printf abc\"", 131072, 3, 0},
        {"no limit", "sh -c \"head -c 200000 /dev/zero | tr '\\0' x\"", -1, 200000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StrBuf output;
        ErrorState e;
        int status = ClientRunCommand(StrPtr(c.command.c_str()), nullptr, StrPtr(), output, &e,
                                      c.limit, 20000);
        EXPECT_TRUE(e.IsEmpty()) << Rendered(e);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(output.Length(), c.length);
        if (c.length) {
            EXPECT_EQ(output.Text()[c.length - 1], c.length == 3 ? 'c' : 'x');
        }
    }
}

// Silent, endless output, and output closed while the command keeps
// running: each is ended at the time limit and reaped, and the run fails.
TEST_F(ClientCommandTest, ACommandPastItsTimeIsEndedAndReaped) {
    const std::string pid = "echo $$ > " + dir + "/pid; ";
    const std::string cases[] = {
        "sh -c \"" + pid + "exec sleep 60\"",
        "sh -c \"" + pid + "exec yes\"",
        "sh -c \"" + pid + "exec >&- 2>&-; exec sleep 60\"",
        "sh -c \"" + pid + "trap '' TERM; while :; do sleep 1; done\"",
    };
    for (const std::string &command : cases) {
        SCOPED_TRACE(command);
        std::remove((dir + "/pid").c_str());
        StrBuf output;
        ErrorState e;
        int status =
            ClientRunCommand(StrPtr(command.c_str()), nullptr, StrPtr(), output, &e, 131072, 300);
        EXPECT_EQ(status, -1);
        ASSERT_EQ(e.Count(), 1) << Rendered(e);
        EXPECT_TRUE(e.MessageAt(0)->SameMessage(MsgClient::CommandTimedOut));
        EXPECT_EQ(Rendered(e), command + " did not finish within 0.3 seconds and was ended.");
        EXPECT_TRUE(output.IsEmpty());
        int child = ChildId();
        ASSERT_GT(child, 0);
        // Reaped: the id no longer names a process of ours, not even a zombie.
        EXPECT_EQ(kill(child, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
}

}  // namespace

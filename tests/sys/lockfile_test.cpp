// The lock-file protocol, with real processes competing for the lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "support/debug.h"
#include "support/error.h"
#include "support/vararray.h"
#include "sys/filesys.h"
#include "tests/support/rendered.h"
#include "tests/sys/childprocess.h"
#include "tests/sys/tempdir.h"

namespace {

// GoogleTest builds a new fixture for each test, so each has its own directory and store path.
// SetUp only sets the path and does not create the store. Members are destroyed in reverse order:
// file goes before dir.
class LockFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = dir / "tickets";
        file.reset(FileSys::Create(FileTypeTextLFOrCRLF));
        file->SetPath(StrPtr(store.c_str()));
    }
    // The lock settings live outside the fixture, and one test lowers them. TearDown also runs
    // after a failed ASSERT, so the next test starts with these values in any case.
    void TearDown() override { debug::setList("filesys.locktry=100,filesys.lockdelay=300"); }

    TempDir dir;
    std::string store;
    std::unique_ptr<FileSys> file;
};

TEST_F(LockFileTest, HeldUntilReleased) {
    ErrorState e;
    std::unique_ptr<FileSys> lock(file->Lock(&e));
    ASSERT_NE(lock, nullptr) << Rendered(e);
    EXPECT_EQ(std::string(lock->Path().Text()), store + ".lck");
    EXPECT_TRUE(Exists(store + ".lck"));
    // The caller owns the object Lock returns, and destroying it is what releases the lock and
    // removes the ".lck" file.
    lock.reset();
    EXPECT_FALSE(Exists(store + ".lck"));
}

// Older than the lock delay, or further in the future than that (a time that
// cannot be trusted to say how old the lock is): stale, so removed. A lock
// just ahead of our clock, as another machine's may be, is still fresh.
TEST_F(LockFileTest, StaleLockIsRemoved) {
    struct Case {
        const char *what;
        int64_t offset;  // of the lock's modification time from now, seconds
        bool stale;
    };
    const Case cases[] = {
        {"ten minutes old", -600, true},
        {"an hour ahead", 3600, true},
        {"years ahead", 60LL * 60 * 24 * 365 * 30, true},
        {"a minute ahead", 60, false},
    };
    std::string lockPath = store + ".lck";
    // Two attempts: one to remove a stale lock, one to take it; a fresh lock
    // costs two waits of a second.
    debug::setList("filesys.locktry=3");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PutFile(lockPath, "");
        struct timespec times[2] = {{0, UTIME_OMIT},
                                    {static_cast<time_t>(time(nullptr) + c.offset), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, lockPath.c_str(), times, 0), 0);
        ErrorState e;
        std::unique_ptr<FileSys> lock(file->Lock(&e));
        if (!c.stale) {
            EXPECT_EQ(lock, nullptr);
            EXPECT_EQ(Rendered(e), "Too many trys to get lock " + store + ".lck.");
            EXPECT_TRUE(Exists(lockPath));
            unlink(lockPath.c_str());
            continue;
        }
        ASSERT_NE(lock, nullptr) << Rendered(e);
        EXPECT_GE(lock->StatModTime(), time(nullptr) - 5);  // our own, fresh one
        EXPECT_LE(lock->StatModTime(), time(nullptr) + 5);
        lock.reset();
        EXPECT_FALSE(Exists(lockPath));
    }
}

TEST_F(LockFileTest, FreshLockOfAnotherProcessIsRefused) {
    ChildProcess holder;
    ASSERT_TRUE(holder.Start(FILECHILD_HELPER, {"hold", store}));
    std::string line;
    ASSERT_TRUE(holder.ReadLine(line));
    ASSERT_EQ(line, "locked");

    // One attempt: one wait of a second for the holder.
    debug::setList("filesys.locktry=2");
    ErrorState e;
    std::unique_ptr<FileSys> lock(file->Lock(&e));
    EXPECT_EQ(lock, nullptr);
    EXPECT_EQ(Rendered(e), "Too many trys to get lock " + store + ".lck.");
    EXPECT_EQ(e.GetSeverity(), SeverityFatal);
    EXPECT_TRUE(Exists(store + ".lck"));  // the holder's lock is left alone

    // End of input tells the holder to release and exit, so once Wait returns the lock file must
    // be gone and the same FileSys can take the lock.
    holder.CloseInput();
    int status = holder.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(Exists(store + ".lck"));

    ErrorState again;
    lock.reset(file->Lock(&again));
    EXPECT_NE(lock, nullptr) << Rendered(again);
}

// An interrupted process that was only waiting for the lock leaves the
// holder's lock file alone.
TEST_F(LockFileTest, InterruptWhileWaitingKeepsTheHoldersLock) {
    std::string lockPath = store + ".lck";
    // The test plays the holder with a plain file. Its content lets the last check tell an
    // untouched file from one removed and made again.
    PutFile(lockPath, "held");
    ChildProcess waiter;
    ASSERT_TRUE(waiter.Start(FILECHILD_HELPER, {"wait", store}));
    std::string line;
    ASSERT_TRUE(waiter.ReadLine(line));
    ASSERT_EQ(line, "waiting");
    ASSERT_TRUE(waiter.Signal(SIGINT));
    int status = waiter.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(GetFile(lockPath), "held");
}

TEST_F(LockFileTest, AttemptsEndAsSoonAsTheHolderReleases) {
    ChildProcess holder;
    ASSERT_TRUE(holder.Start(FILECHILD_HELPER, {"hold", store}));
    std::string line;
    ASSERT_TRUE(holder.ReadLine(line));
    ASSERT_EQ(line, "locked");
    // The holder lets go while we wait; the default attempts are plenty.
    holder.CloseInput();
    // Closing the input only asks the holder to let go. It may still have the lock when Lock is
    // called, so the call must cope with both a held and a free lock.
    ErrorState e;
    std::unique_ptr<FileSys> lock(file->Lock(&e));
    EXPECT_NE(lock, nullptr) << Rendered(e);
    EXPECT_EQ(WEXITSTATUS(holder.Wait()), 0);
}

// Several processes take the lock in turn and each time rewrite the file with
// one more line; a lock that let two in at once would lose lines.
TEST_F(LockFileTest, CompetingProcessesLoseNoUpdate) {
    const int processes = 4, rounds = 25;
    std::vector<std::unique_ptr<ChildProcess>> children;
    // All children are started before the first is waited for, so that they really compete.
    for (int i = 0; i < processes; ++i) {
        children.emplace_back(new ChildProcess);
        ASSERT_TRUE(
            children.back()->Start(FILECHILD_HELPER, {"append", store, std::to_string(rounds)}));
    }
    std::set<int> pids;
    for (auto &child : children) {
        std::string line;
        // EXPECT rather than ASSERT here, so that one failing child does not keep the loop from
        // waiting for the others.
        EXPECT_TRUE(child->ReadLine(line, 60000));
        EXPECT_EQ(line, "done");
        int status = child->Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        pids.insert(child->Pid() > 0 ? child->Pid() : 0);
    }

    // Maps each writer to the rounds found for it. insert().second is false for a round seen
    // before, which catches duplicates. The total catches losses: 4 processes with 25 rounds give
    // 100 lines, and if two had rewritten the same old content, one line would be missing and the
    // count would be 99. A malformed line ends the loop early and also shows as a low count.
    std::map<std::string, std::set<int>> seen;
    std::istringstream lines(GetFile(store));
    std::string who;
    int round, count = 0;
    while (lines >> who >> round) {
        EXPECT_TRUE(seen[who].insert(round).second) << who << " " << round << " twice";
        ++count;
    }
    EXPECT_EQ(count, processes * rounds);
    EXPECT_EQ(static_cast<int>(seen.size()), processes);
    for (auto &entry : seen) EXPECT_EQ(static_cast<int>(entry.second.size()), rounds);

    // Nothing but the store is left: no lock file, no temporary.
    ErrorState e;
    std::unique_ptr<FileSys> d(FileSys::Create(FileTypeBinary));
    d->SetPath(StrPtr(dir.Path().c_str()));
    std::unique_ptr<StrVarArray> names(d->ScanDir(&e));
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(names->Count(), 1);
    EXPECT_STREQ(names->Get(0)->Text(), "tickets");
}

TEST_F(LockFileTest, InterruptRemovesMarkedFiles) {
    ChildProcess child;
    // TEMP points into the test's directory, so temporary files that follow it land there.
    ASSERT_TRUE(child.Start(FILECHILD_HELPER, {"files", store}, {"TEMP=" + dir.Path()}));
    std::vector<std::string> gone, kept;
    std::string line;
    // The child names its files before it reports "ready": "gone " precedes a path that must
    // vanish on the interrupt, "kept " one that must stay. Both prefixes have five characters,
    // hence substr(5). rfind with position 0 matches only at the start of the line. The loop also
    // stops when the output ends, so "ready" is checked again after it.
    while (child.ReadLine(line) && line != "ready") {
        ASSERT_EQ(line.rfind("error", 0), std::string::npos) << line;
        if (line.rfind("gone ", 0) == 0) gone.push_back(line.substr(5));
        if (line.rfind("kept ", 0) == 0) kept.push_back(line.substr(5));
    }
    ASSERT_EQ(line, "ready");
    ASSERT_EQ(gone.size(), 3u);
    ASSERT_EQ(kept.size(), 1u);
    // The files must exist before the signal, or their absence afterwards would prove nothing.
    for (auto &path : gone) EXPECT_TRUE(Exists(path)) << path;
    EXPECT_EQ(gone[0], store + ".lck");

    ASSERT_TRUE(child.Signal(SIGINT));
    int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    for (auto &path : gone) EXPECT_FALSE(Exists(path)) << path;
    EXPECT_TRUE(Exists(kept[0]));
}

}  // namespace

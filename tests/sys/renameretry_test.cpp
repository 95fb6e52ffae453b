// Rename and unlink retry the failures that waiting can cure (a busy file),
// as often and as far apart as sys.rename.max and sys.rename.wait say, and
// give up at once on the others.
//
// This executable puts its own rename(2) and unlink(2) in front of the C
// library's: for one chosen name they fail with a chosen errno a chosen number
// of times, then the real call runs. Every other name goes straight through.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/debug.h"
#include "support/error.h"
#include "sys/filesys.h"
#include "tests/support/rendered.h"
#include "tests/sys/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Injected {
    std::mutex lock;
    std::string path;  // the name that fails; empty: nothing does
    int err = 0;
    int failures = 0;  // how many calls still fail
    std::vector<Clock::time_point> calls;
};

Injected &Faults() {
    static Injected faults;
    return faults;
}

// Whether this call on path is to fail; counts the calls on path.
bool ShouldFail(const char *path) {
    Injected &f = Faults();
    std::lock_guard<std::mutex> hold(f.lock);
    if (f.path.empty() || f.path != path) return false;
    f.calls.push_back(Clock::now());
    if (f.failures <= 0) return false;
    --f.failures;
    return true;
}

template <typename Fn>
Fn Real(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char *from, const char *to) {
    if (ShouldFail(from)) {
        errno = Faults().err;
        return -1;
    }
    static auto real = Real<int (*)(const char *, const char *)>("rename");
    return real(from, to);
}

extern "C" int unlink(const char *path) {
    if (ShouldFail(path)) {
        errno = Faults().err;
        return -1;
    }
    static auto real = Real<int (*)(const char *)>("unlink");
    return real(path);
}

namespace {

class RetryTest : public ::testing::Test {
protected:
    void TearDown() override {
        Inject("", 0, 0);
        debug::setList("sys.rename.max=10,sys.rename.wait=1000");
    }
    static void Inject(const std::string &path, int err, int failures) {
        Injected &f = Faults();
        std::lock_guard<std::mutex> hold(f.lock);
        f.path = path;
        f.err = err;
        f.failures = failures;
        f.calls.clear();
    }
    static std::vector<Clock::time_point> Calls() {
        Injected &f = Faults();
        std::lock_guard<std::mutex> hold(f.lock);
        return f.calls;
    }
    // The shortest time between two calls, in milliseconds.
    static int64_t ShortestGapMs() {
        std::vector<Clock::time_point> calls = Calls();
        int64_t shortest = INT64_MAX;
        for (size_t i = 1; i < calls.size(); ++i) {
            auto gap =
                std::chrono::duration_cast<std::chrono::milliseconds>(calls[i] - calls[i - 1]);
            if (gap.count() < shortest) shortest = gap.count();
        }
        return shortest;
    }
    TempDir dir;
};

struct RetryCase {
    const char *name;
    int err;
    int failures;  // injected before the real call runs
    int max;       // sys.rename.max
    int calls;     // calls expected in all
    bool ok;
};

// Transient errors are retried up to sys.rename.max times; the minimum of 10
// holds even when a setting asks for fewer.
const RetryCase retryCases[] = {
    {"busy then free", EBUSY, 3, 10, 4, true},
    {"text busy then free", ETXTBSY, 1, 10, 2, true},
    {"busy for good", EBUSY, 1000, 10, 11, false},
    {"busy for good, more tries", EBUSY, 1000, 12, 13, false},
    {"fewer tries than the minimum", EBUSY, 1000, 3, 11, false},
    {"access denied", EACCES, 1000, 10, 1, false},
    {"missing folder", ENOENT, 1000, 10, 1, false},
    {"other file system", EXDEV, 1000, 10, 1, false},
};

TEST_F(RetryTest, RenameRetriesWhatWaitingCures) {
    for (const RetryCase &c : retryCases) {
        debug::setList(("sys.rename.wait=50,sys.rename.max=" + std::to_string(c.max)).c_str());
        std::string from = dir / "from", to = dir / "to";
        PutFile(from, "new");
        PutFile(to, "old");
        std::unique_ptr<FileSys> source(FileSys::Create(FileKindBinary));
        source->SetPath(StrPtr(from.c_str()));
        source->SetPerms(FilePermWritable);
        std::unique_ptr<FileSys> target(FileSys::Create(FileKindBinary));
        target->SetPath(StrPtr(to.c_str()));
        Inject(from, c.err, c.failures);
        ErrorState e;
        source->Rename(target.get(), &e);
        EXPECT_EQ(static_cast<int>(Calls().size()), c.calls) << c.name;
        if (c.ok) {
            EXPECT_FALSE(e.IsSerious()) << c.name << ": " << Rendered(e);
            EXPECT_EQ(GetFile(to), "new") << c.name;
        } else {
            EXPECT_EQ(Rendered(e), "rename: failed to rename " + to + " after " +
                                       std::to_string(c.calls) + " attempts: " + strerror(c.err))
                << c.name;
            EXPECT_EQ(GetFile(to), "old") << c.name;
            EXPECT_EQ(GetFile(from), "new") << c.name;
        }
        if (c.calls > 1) {
            EXPECT_GE(ShortestGapMs(), 50) << c.name;
        }
    }
}

TEST_F(RetryTest, UnlinkRetriesWhatWaitingCures) {
    for (const RetryCase &c : retryCases) {
        debug::setList(("sys.rename.wait=50,sys.rename.max=" + std::to_string(c.max)).c_str());
        std::string path = dir / "gone";
        PutFile(path, "x");
        std::unique_ptr<FileSys> f(FileSys::Create(FileKindBinary));
        f->SetPath(StrPtr(path.c_str()));
        Inject(path, c.err, c.failures);
        ErrorState e;
        f->Unlink(&e);
        EXPECT_EQ(static_cast<int>(Calls().size()), c.calls) << c.name;
        if (c.ok) {
            EXPECT_FALSE(e.IsSerious()) << c.name << ": " << Rendered(e);
            EXPECT_FALSE(Exists(path)) << c.name;
        } else {
            EXPECT_EQ(Rendered(e), "unlink: " + path + ": " + strerror(c.err)) << c.name;
            EXPECT_TRUE(Exists(path)) << c.name;
        }
    }
}

// The wait between tries is sys.rename.wait milliseconds, never less.
TEST_F(RetryTest, RetriesWaitTheTunedTime) {
    debug::setList("sys.rename.wait=200");
    std::string path = dir / "busy";
    PutFile(path, "x");
    std::unique_ptr<FileSys> f(FileSys::Create(FileKindBinary));
    f->SetPath(StrPtr(path.c_str()));
    Inject(path, EBUSY, 2);
    ErrorState e;
    f->Unlink(&e);
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    ASSERT_EQ(Calls().size(), 3u);
    EXPECT_GE(ShortestGapMs(), 200);
}

}  // namespace

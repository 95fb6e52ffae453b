/*
 * Exercises the ticket file, a text file of address=user:secret lines in which some user names are
 * markers for special entries. Lookups and changes go through short-lived TicketFile objects,
 * normally one per operation, and the tests then compare the file's content, its mode and the
 * directory listing. A change takes a lock file beside the ticket file, rewrites the entries and
 * leaves an owner-only file, while a refused change has to leave the old content alone. The last
 * two tests start a helper program, to have several processes write at once and to kill a writer
 * in the middle of a rewrite.
 */
#include "settings/ticketfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/debug.h"
#include "support/error.h"
#include "tests/settings/testenv.h"
#include "tests/support/rendered.h"

extern char **environ;

namespace {

// Restores the lock tunables a test changes.
class LockTunables {
public:
    LockTunables()
        : tries(debug::level(TUNE_FILESYS_LOCKTRY)), delay(debug::level(TUNE_FILESYS_LOCKDELAY)) {}
    ~LockTunables() {
        // Both values go back in one list, also when a failed ASSERT leaves the test early, so an
        // instance has to exist before the test's first setList.
        debug::setList(("filesys.locktry=" + std::to_string(tries) +
                        ",filesys.lockdelay=" + std::to_string(delay))
                           .c_str());
    }

private:
    int tries, delay;
};

// Sets path's modification time seconds into the past.
void Age(const std::string &path, int seconds) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class TicketFileTest : public ::testing::Test {
protected:
    void SetUp() override { path = env.Path("tickets.txt"); }

    std::string Lookup(const char *address, const char *user) {
        TicketFile file(path.c_str());
        const StrBuf *secret = file.Lookup(address, user);
        return secret ? secret->Text() : "<none>";
    }
    void Store(const char *address, const char *user, const char *secret) {
        ErrorState e;
        TicketFile(path.c_str()).Store(address, user, secret, &e);
        EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    }
    void Remove(const char *address, const char *user) {
        ErrorState e;
        TicketFile(path.c_str()).Remove(address, user, &e);
        EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    }
    std::string Content() { return SettingsTestEnv::ReadFile(path); }
    std::string Listing() { return SettingsTestEnv::Shell("ls -A " + env.dir); }

    SettingsTestEnv env;
    std::string path;
};

// The address ends at the first "=". The user normally ends at the last colon, so "dom:ann:AB"
// gives "dom:ann" and "AB"; after the markers "**++**" and "++++++" the first colon counts, so
// "AA:BB:CC" stays one secret.
TEST(TicketLineTest, Parsing) {
    struct {
        const char *line;
        bool ok;
        const char *address, *user, *secret;
    } cases[] = {
        {"h:1666=ann:ABCDEF", true, "h:1666", "ann", "ABCDEF"},
        {"h:1666=**++**:AA:BB:CC", true, "h:1666", "**++**", "AA:BB:CC"},
        {"h:1666=++++++:AA:BB", true, "h:1666", "++++++", "AA:BB"},
        {"h:1666=******:AB", true, "h:1666", "******", "AB"},
        {"h:1666=dom:ann:AB", true, "h:1666", "dom:ann", "AB"},
        {"ssl:h:1=a=b:S", true, "ssl:h:1", "a=b", "S"},
        {"h:1=ann:", true, "h:1", "ann", ""},
        {"no equals sign", false, "", "", ""},
        {"h:1666=no-colon", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const auto &c : cases) {
        TicketEntry entry;
        EXPECT_EQ(TicketFile::ParseLine(c.line, entry), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_STREQ(entry.address.Text(), c.address);
        EXPECT_STREQ(entry.user.Text(), c.user);
        EXPECT_STREQ(entry.secret.Text(), c.secret);
        StrBuf back;
        TicketFile::FormatLine(entry, back);
        EXPECT_EQ(std::string(back.Text()), std::string(c.line) + "\n");
    }
}

TEST_F(TicketFileTest, BarePortMeansLocalhostAndLookupsIgnoreCase) {
    Store("1666", "ann", "AB12");
    EXPECT_EQ(Content(), "localhost:1666=ann:AB12\n");
    EXPECT_EQ(Lookup("LOCALHOST:1666", "ann"), "AB12");
    EXPECT_EQ(Lookup("1666", "ANN"), "AB12");
    EXPECT_EQ(Lookup("1667", "ann"), "<none>");
    EXPECT_EQ(Lookup("localhost:1666", "bob"), "<none>");
}

TEST_F(TicketFileTest, StoreReplacesTheAnyUserEntryInPlace) {
    SettingsTestEnv::WriteFile(path, "a:1=bob:B\nssl:x:1=******:OLD\nz:9=ann:Z\n");
    // No entry names ann, so the "******" entry of the address is taken over: it keeps its place
    // and its address as spelled in the file, and gets the new user and secret.
    Store("SSL:X:1", "ann", "NEW");
    EXPECT_EQ(Content(), "a:1=bob:B\nssl:x:1=ann:NEW\nz:9=ann:Z\n");
    Store("a:1", "bob", "B2");
    Store("new:2", "cy", "C");
    EXPECT_EQ(Content(), "a:1=bob:B2\nssl:x:1=ann:NEW\nz:9=ann:Z\nnew:2=cy:C\n");
}

// The marker "******" matches whichever user comes first for the address, here bob; a named user
// skips bob's line and finds its own.
TEST_F(TicketFileTest, AnyUserLookupTakesTheFirstEntryOfTheAddress) {
    SettingsTestEnv::WriteFile(path, "other:1=zed:Z\nh:1=bob:B\nh:1=ann:A\n");
    EXPECT_EQ(Lookup("h:1", "******"), "B");
    EXPECT_EQ(Lookup("h:1", "ann"), "A");
}

TEST_F(TicketFileTest, ColonsInUsersAndFingerprints) {
    SettingsTestEnv::WriteFile(path, "h:1=**++**:AA:BB:CC\nh:1=dom:ann:T1\n");
    EXPECT_EQ(Lookup("h:1", "**++**"), "AA:BB:CC");
    EXPECT_EQ(Lookup("h:1", "dom:ann"), "T1");
    // Colons in a secret are accepted for a marker; the same secret under a plain user would be
    // split in the wrong place.
    Store("h:1", "++++++", "DD:EE");
    EXPECT_EQ(Lookup("h:1", "++++++"), "DD:EE");
    Store("h:2", "dom:bob", "T2");
    EXPECT_EQ(Lookup("h:2", "dom:bob"), "T2");
}

TEST_F(TicketFileTest, ListForNamesOnlyThatMarker) {
    SettingsTestEnv::WriteFile(path, "a:1=**++**:AA:BB\nb:2=ann:T\nc:3=++++++:CC\nd:4=**++**:DD\n");
    StrBuf out("kept\n");
    TicketFile(path.c_str()).ListFor(TicketFile::TrustMarker, out);
    EXPECT_STREQ(out.Text(), "kept\na:1 AA:BB\nd:4 DD\n");
}

TEST_F(TicketFileTest, RemoveDropsTheFirstMatchOnly) {
    SettingsTestEnv::WriteFile(path, "h:1=ann:A\nh:1=ann:B\nh:2=ann:C\n");
    Remove("H:1", "ANN");
    EXPECT_EQ(Content(), "h:1=ann:B\nh:2=ann:C\n");
}

TEST_F(TicketFileTest, RemovingWhatIsNotThereRewritesTheSameEntries) {
    SettingsTestEnv::WriteFile(path, "h:1=ann:A\nh:2=bob:B\n");
    // The mode is loosened first, because 0400 afterwards is then proof that a rewrite took place.
    chmod(path.c_str(), 0644);
    Remove("h:3", "ann");
    EXPECT_EQ(Content(), "h:1=ann:A\nh:2=bob:B\n");
    EXPECT_EQ(SettingsTestEnv::Mode(path), 0400);  // rewritten all the same

    // Malformed lines do not survive a rewrite.
    SettingsTestEnv::WriteFile(path, "garbage\nh:1=ann:A\nh:9=nocolon\n\nlast=u:S");
    Remove("none:1", "x");
    EXPECT_EQ(Content(), "h:1=ann:A\nlast=u:S\n");
}

TEST_F(TicketFileTest, RemoveOnAMissingFileLeavesAnEmptyOne) {
    Remove("h:1", "ann");
    EXPECT_TRUE(SettingsTestEnv::Exists(path));
    EXPECT_EQ(Content(), "");
}

TEST_F(TicketFileTest, RewritesLeaveAnOwnerOnlyFileAndNothingElse) {
    ::umask(0);
    // With a umask of 0 nothing is masked off, so the 0400 below must come from the code itself.
    Store("h:1", "ann", "SECRET");
    ::umask(022);
    EXPECT_EQ(SettingsTestEnv::Mode(path), 0400);
    Store("h:1", "ann", "SECRET2");  // over a read-only file
    EXPECT_EQ(Lookup("h:1", "ann"), "SECRET2");
    EXPECT_EQ(SettingsTestEnv::Mode(path), 0400);
    EXPECT_EQ(Listing(), "home\ntickets.txt");
}

TEST_F(TicketFileTest, NoPathOrADirectoryMeansNothingHappens) {
    // An empty path and a directory both turn each operation into a silent no-op: no entry, no
    // error and no new file.
    for (const std::string &where : {std::string(), env.home}) {
        ErrorState e;
        TicketFile(where.c_str()).Store("h:1", "ann", "S", &e);
        TicketFile(where.c_str()).Remove("h:1", "ann", &e);
        TicketFile file(where.c_str());
        EXPECT_EQ(file.Lookup("h:1", "ann"), nullptr);
        EXPECT_TRUE(e.IsEmpty()) << Rendered(e);
    }
    EXPECT_EQ(SettingsTestEnv::Shell("ls -A " + env.home), "");
    EXPECT_EQ(Listing(), "home");
}

TEST_F(TicketFileTest, AFifoAtThePathIsNeitherWaitedOnNorReplaced) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, so a plain open would hang
    // the test here.
    EXPECT_EQ(Lookup("h:1", "ann"), "<none>");
    ErrorState e;
    TicketFile(path.c_str()).Store("h:1", "ann", "S", &e);
    EXPECT_EQ(Rendered(e), "open for read: " + path + ": Invalid argument");
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(Listing(), "home\ntickets.txt");  // no lock or temporary left
}

// A file larger than the bound (here mostly a hole, so the test writes
// little) is refused by every operation with an error, and left exactly as it
// was: a write never replaces it with what could be read of it.
TEST_F(TicketFileTest, AFileOverTheBoundIsRefusedAndKept) {
    SettingsTestEnv::WriteFile(path, "h:1=ann:A\n");
    // Growing the file adds a hole and keeps the first 10 bytes, so a reader that stopped at the
    // bound would still find ann; the null result shows that nothing was used.
    ASSERT_EQ(truncate(path.c_str(), TicketFile::MaxSize + 1), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const std::string refused = "read: " + path + ": File too large";

    TicketFile lookup(path.c_str());
    ErrorState e;
    EXPECT_EQ(lookup.Lookup("h:1", "ann", &e), nullptr);
    EXPECT_EQ(Rendered(e), refused);
    ErrorState store;
    TicketFile(path.c_str()).Store("h:2", "bob", "B", &store);
    EXPECT_EQ(Rendered(store), refused);
    ErrorState remove;
    TicketFile(path.c_str()).Remove("h:1", "ann", &remove);
    EXPECT_EQ(Rendered(remove), refused);

    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // The same size rules out a shortened rewrite in place, the same inode a new file renamed over
    // the old one.
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(SettingsTestEnv::ReadFile(path).substr(0, 10), "h:1=ann:A\n");
    EXPECT_EQ(Listing(), "home\ntickets.txt");  // no lock or temporary left

    // At the bound it is used.
    SettingsTestEnv::WriteFile(
        path, "h:1=ann:A\n" + std::string(TicketFile::MaxSize - 20, '#') + "\nh:2=bo:B\n");
    // 10 + (MaxSize - 20) + 10 bytes make exactly MaxSize. The line of # signs does not parse and
    // is passed over on the way to the last entry.
    ASSERT_EQ(SettingsTestEnv::ReadFile(path).size(), static_cast<size_t>(TicketFile::MaxSize));
    EXPECT_EQ(Lookup("h:2", "bo"), "B");
}

TEST_F(TicketFileTest, AnObjectServesOneOperation) {
    Store("h:1", "ann", "A");
    TicketFile file(path.c_str());
    ASSERT_NE(file.Lookup("h:1", "ann"), nullptr);
    // The first operation uses the object up: a later lookup finds nothing and a later Store
    // writes nothing, both without an error.
    EXPECT_EQ(file.Lookup("h:1", "ann"), nullptr);
    ErrorState e;
    file.Store("h:2", "bob", "B", &e);
    EXPECT_TRUE(e.IsEmpty());
    EXPECT_EQ(Content(), "h:1=ann:A\n");
}

// Written as they stand, these would come back as something else: "h:1=ann:AB:CD" reads as user
// "ann:AB" with secret "CD", and "h=x:1=ann:S" as address "h" with user "x:1=ann". Store refuses
// such an entry and leaves the file as it was.
TEST_F(TicketFileTest, EntriesThatWouldNotReadBackAreRefused) {
    SettingsTestEnv::WriteFile(path, "h:1=ann:A\n");
    struct {
        const char *address, *user, *secret;
    } cases[] = {
        {"h:1", "ann", "X\nevil:1=**++**:FF"},  // plants a trust entry
        {"h:1", "ann", "X\rY"},
        {"h:1", "ann", "AB:CD"},  // a ticket ends at the last colon
        {"h=x:1", "ann", "S"},    // the address ends at the first "="
        {"h:1", "a\nb", "S"},
        {"h\n2:1", "ann", "S"},
        {"h:1", "**++**x:y", "S"},  // looks like a marker: parsed at the first colon
    };
    for (const auto &c : cases) {
        ErrorState e;
        TicketFile(path.c_str()).Store(c.address, c.user, c.secret, &e);
        EXPECT_EQ(Rendered(e), "write: " + path + ": Invalid argument") << c.secret;
        EXPECT_EQ(Content(), "h:1=ann:A\n");
    }
    EXPECT_EQ(Listing(), "home\ntickets.txt");
}

TEST_F(TicketFileTest, AnEarlierWarningDoesNotStopAWrite) {
    ErrorState e;
    e.Post(MessageId{0x21000422, "earlier %varName%"}).Bind("x");
    // Store must tell its own failures from what e held on entry; stopping at any non-empty state
    // would lose this write.
    TicketFile(path.c_str()).Store("h:1", "ann", "A", &e);
    EXPECT_EQ(Content(), "h:1=ann:A\n");
    EXPECT_EQ(Rendered(e), "earlier x");
}

TEST_F(TicketFileTest, AFreshLockThatOutlastsTheTriesFails) {
    LockTunables restore;
    Store("h:1", "ann", "A");
    std::string lock = path + ".lck";
    SettingsTestEnv::WriteFile(lock, "");
    // One try keeps the wait short; the lock was created just now, so it is too young to count as
    // stale.
    debug::setList("filesys.locktry=1");
    ErrorState e;
    TicketFile(path.c_str()).Store("h:1", "ann", "B", &e);
    EXPECT_EQ(e.GetSeverity(), SeverityFatal);
    EXPECT_EQ(Rendered(e), "Too many trys to get lock " + lock + ".");
    EXPECT_EQ(Content(), "h:1=ann:A\n");
    EXPECT_TRUE(SettingsTestEnv::Exists(lock));  // somebody else's lock stays
}

TEST_F(TicketFileTest, AStaleLockIsRemovedAndTheWriteGoesOn) {
    std::string lock = path + ".lck";
    SettingsTestEnv::WriteFile(lock, "");
    Age(lock, 600);  // older than the default 300 seconds
    Store("h:1", "ann", "A");
    EXPECT_EQ(Content(), "h:1=ann:A\n");
    EXPECT_FALSE(SettingsTestEnv::Exists(lock));
}

// Child processes of the helper program.
class Writers {
public:
    // Starts the helper with args and returns its pid, or -1. When out is given, the child's
    // standard output goes into a pipe whose read end the caller gets and has to close. The argv
    // pointers refer to program and args, which outlive the spawn call.
    pid_t Start(const std::vector<std::string> &args, int *out = nullptr) {
        std::vector<char *> argv;
        std::string program = TICKETWRITER_HELPER;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipeFds[2] = {-1, -1};
        if (out) {
            if (pipe(pipeFds) != 0) return -1;
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
            posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        }
        pid_t pid = -1;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (out) {
            // The parent's copy of the write end must go, or reading would never see end of file
            // after the child has died.
            close(pipeFds[1]);
            *out = pipeFds[0];
        }
        if (pid > 0) pids.push_back(pid);
        return pid;
    }
    // Exit status of pid, or -1 when it did not exit normally.
    static int Wait(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Writers() {
        for (pid_t pid : pids) {
            // Signal 0 only asks whether the process is there. This stops children that a failed
            // ASSERT left running, and WNOHANG keeps the destructor from blocking.
            if (kill(pid, 0) == 0) kill(pid, SIGKILL);
            waitpid(pid, nullptr, WNOHANG);
        }
    }

private:
    std::vector<pid_t> pids;
};

// Every line of content, each of which must parse.
std::map<std::string, std::string> ParseAll(const std::string &content, int *malformed) {
    std::map<std::string, std::string> entries;
    *malformed = 0;
    std::stringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        TicketEntry entry;
        if (!TicketFile::ParseLine(StrPtr(line.c_str(), static_cast<int>(line.size())), entry)) {
            ++*malformed;
            continue;
        }
        entries[std::string(entry.address.Text()) + "=" + entry.user.Text()] = entry.secret.Text();
    }
    // A last line without a line feed counts as malformed even if it parses, since it could be one
    // cut short.
    if (!content.empty() && content.back() != '\n') ++*malformed;
    return entries;
}

TEST_F(TicketFileTest, ManyWritersAtOnceEndWithExactlyTheExpectedEntries) {
    constexpr int Processes = 8, Each = 50;
    Writers writers;
    std::vector<pid_t> pids;
    for (int w = 0; w < Processes; w++)
        pids.push_back(writers.Start({"churn", path, std::to_string(w), std::to_string(Each)}));
    for (pid_t pid : pids) {
        ASSERT_GT(pid, 0);
        EXPECT_EQ(Writers::Wait(pid), 0);
    }
    int malformed = 0;
    std::map<std::string, std::string> entries = ParseAll(Content(), &malformed);
    EXPECT_EQ(malformed, 0);
    std::set<std::string> expected;
    // Of each writer's 50 entries the even-numbered ones are expected to remain, 8 * 25 = 200 in
    // all. A change overwritten by another writer would show as a missing or an extra name.
    for (int w = 0; w < Processes; w++)
        for (int i = 0; i < Each; i += 2)
            expected.insert("w" + std::to_string(w) + "-" + std::to_string(i) + ":1666=u" +
                            std::to_string(w));
    std::set<std::string> found;
    for (const auto &entry : entries) found.insert(entry.first);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(Listing(), "home\ntickets.txt");  // no lock file, no temporary
    EXPECT_EQ(SettingsTestEnv::Mode(path), 0400);
}

// Reads the helper's progress bytes: at least want of them, waiting, or
// whatever is there without waiting when want is 0. -1 on failure.
int ReadProgress(int fd, int want) {
    int seen = 0;
    char buf[64];
    for (;;) {
        // One read takes up to 64 bytes, so the count can exceed want: 3 bytes and then 4 give 7
        // for a want of 5.
        if (want && seen >= want) return seen;
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, want ? 10000 : 0);
        if (ready < 0 || (ready == 0 && want)) return -1;
        if (ready == 0) return seen;
        ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0) return -1;
        if (got == 0) return seen;
        seen += static_cast<int>(got);
    }
}

TEST_F(TicketFileTest, WritersKilledMidRewriteLeaveOldOrNewAndTheNextWriterGoesOn) {
    LockTunables restore;
    std::string lock = path + ".lck";
    int stored = 0;  // Stores the helpers reported complete
    // Names that do not count as a new file during a rewrite; what killed writers leave behind
    // joins them after each round.
    std::set<std::string> known = {"home", "tickets.txt", "tickets.txt.lck"};
    for (int round = 0; round < 5; round++) {
        // The previous victim's lock ages out (shortened by the tunable).
        if (SettingsTestEnv::Exists(lock)) Age(lock, 5);
        Writers writers;
        int progress = -1;
        // A lock older than one second is stale to this helper, so the one aged by 5 seconds does
        // not hold it up. The last argument is the number from which its entries go on.
        pid_t pid = writers.Start(
            {"-t", "filesys.lockdelay=1", "grow", path, std::to_string(stored)}, &progress);
        ASSERT_GT(pid, 0);
        int seen = ReadProgress(progress, 5);
        ASSERT_GE(seen, 5) << "round " << round;

        // Freeze the writer while it holds the lock and new contents are
        // being written (a new file beside the old one, or the old one cut
        // short), and kill it there.
        off_t lastSize = 0;
        // True while the lock exists and either the ticket file is smaller than lastSize or an
        // unknown name is in the directory. lastSize is captured by reference, so the value set
        // below is the one used. The file grows from Store to Store, so a smaller size means that
        // it is being written anew.
        auto rewriting = [&] {
            if (!SettingsTestEnv::Exists(lock)) return false;
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && st.st_size < lastSize) return true;
            DIR *dir = opendir(env.dir.c_str());
            if (!dir) return false;
            bool fresh = false;
            while (struct dirent *d = readdir(dir)) {
                std::string name = d->d_name;
                if (name != "." && name != ".." && !known.count(name)) fresh = true;
            }
            closedir(dir);
            return fresh;
        };
        struct stat before;
        if (stat(path.c_str(), &before) == 0) lastSize = before.st_size;
        bool caught = false;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!caught && std::chrono::steady_clock::now() < until) {
            if (!rewriting()) continue;
            // The writer runs on between the check and the stop, so the state is checked again
            // once waitpid has confirmed that it is frozen. If the rewrite was over by then, the
            // writer continues and the search goes on.
            kill(pid, SIGSTOP);
            int status = 0;
            waitpid(pid, &status, WUNTRACED);
            if (rewriting()) {
                caught = true;
                kill(pid, SIGKILL);
            } else {
                kill(pid, SIGCONT);
            }
        }
        ASSERT_TRUE(caught);
        EXPECT_EQ(Writers::Wait(pid), -1);
        // Bytes written before the kill stay in the pipe and are counted now that the writer can
        // add no more. With 6 seen and 9 more, 15 Stores were reported in this round.
        int more = ReadProgress(progress, 0);
        ASSERT_GE(more, 0);
        stored += seen + more;
        close(progress);

        // The file holds every completed Store, and at most the one the
        // writer was killed in: seq:0 .. seq:n-1, in order, each line whole.
        int malformed = 0;
        std::string content = Content();
        std::map<std::string, std::string> entries = ParseAll(content, &malformed);
        EXPECT_EQ(malformed, 0) << "round " << round;
        int n = static_cast<int>(entries.size());
        // One entry more is possible when the new contents were in place but the progress byte was
        // not yet sent: 15 reported, 16 in the file.
        EXPECT_TRUE(n == stored || n == stored + 1) << n << " entries after " << stored;
        std::stringstream in(content);
        std::string line;
        for (int i = 0; std::getline(in, line); i++)
            EXPECT_EQ(line.rfind("seq:" + std::to_string(i) + "=user:", 0), 0u) << i;
        // The next helper numbers on from what the file holds, not from what was reported, so the
        // sequence stays without gaps.
        stored = n;

        // Whatever the dead writer left beside the file is owner-only.
        std::stringstream names(Listing());
        while (std::getline(names, line)) {
            // Adding the leftovers here keeps the next round from taking an old temporary for a
            // rewrite in progress.
            known.insert(line);
            if (line == "home") continue;
            EXPECT_EQ(SettingsTestEnv::Mode(env.Path(line)) & 077, 0) << line;
        }
        // The victim was killed while the lock existed, so it must still be there; the next round
        // begins by ageing it.
        ASSERT_TRUE(SettingsTestEnv::Exists(lock));
    }

    // This process goes on too once the last lock has aged out.
    debug::setList("filesys.lockdelay=1");
    Age(lock, 5);
    Store("next:1", "ann", "N");
    EXPECT_FALSE(SettingsTestEnv::Exists(lock));
    int malformed = 0;
    std::map<std::string, std::string> entries = ParseAll(Content(), &malformed);
    EXPECT_EQ(malformed, 0);
    EXPECT_EQ(static_cast<int>(entries.size()), stored + 1);
    EXPECT_EQ(entries["next:1=ann"], "N");
}

}  // namespace

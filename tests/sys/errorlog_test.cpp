/*
 * Checks how an ErrorState turns into text in a ReportLog, and how a HandleTable follows named
 * objects until they die. The log tests post messages, call Report or Write, and compare the bytes
 * that reach a log file or a captured standard stream. Capture and TempDir undo their effects at
 * the end of their scope. The handle tests share a fixture whose objects count their own deaths,
 * which shows what the table deleted. Process-wide settings, such as the LibraryLog tag and the
 * handle trace level, are put back by the test that changes them.
 */
#include "sys/errorlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/debug.h"
#include "support/msgs.h"

namespace {

// A file that cannot be opened reads as an empty string, just like an empty file, so tests that
// must tell the two apart also call stat.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Sends one standard stream into a file while in scope.
class Capture {
public:
    explicit Capture(int fd) : fd(fd) {
        char name[] = "/tmp/errorlog_capture_XXXXXX";
        int file = mkstemp(name);
        path = name;
        // Text still in the stdio buffer belongs to the old destination and has to leave before fd
        // changes its meaning.
        fflush(fd == 1 ? stdout : stderr);
        // The duplicate keeps the original stream open while fd leads to the file; Restore needs
        // it to go back.
        saved = dup(fd);
        dup2(file, fd);
        close(file);
    }
    ~Capture() {
        // Brings the stream back even when the test never called Text; after Text this call does
        // nothing.
        Restore();
        unlink(path.c_str());
    }
    std::string Text() {
        // Ends the capture: the stream is flushed and back in place before the file is read, and
        // what is printed later goes to the real stream.
        Restore();
        return ReadFile(path);
    }

private:
    void Restore() {
        // A negative saved marks a capture already undone, so Text followed by the destructor
        // restores once.
        if (saved < 0) return;
        // Flushed while fd still leads to the file; after the dup2 the buffered text would land on
        // the real stream.
        fflush(fd == 1 ? stdout : stderr);
        dup2(saved, fd);
        close(saved);
        saved = -1;
    }

    int fd;
    int saved = -1;
    std::string path;
};

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/errorlog_test_XXXXXX";
        // mkdtemp writes the chosen name into its argument, so name has to be an array and not a
        // pointer to a literal.
        path = mkdtemp(name);
    }
    ~TempDir() {
        std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << path;
    }
    std::string path;
};

// The leading hex digit goes with the severity word in the reports below: 1 gives info, 2 warning,
// 3 and 4 both error.
const MessageId First{0x30000001, "first %a%"};
const MessageId Second{0x30000002, "second"};
const MessageId WarnMsg{0x20000003, "careful"};
const MessageId InfoMsg{0x10000004, "note"};
const MessageId FatalMsg{0x40000005, "broken"};

// ---- reports written to a log file

struct HeadedCase {
    // Null leaves the log's own tag in place, which appears as "Error" in the heading.
    const char *tag;
    // Posted in this order; the report lists them the other way round, newest first.
    std::vector<const MessageId *> posts;
    int options;
    const char *text;
};

// gtest finds this through the argument's namespace, so it must stay beside HeadedCase. A null tag
// gets a word of its own because streaming a null char pointer is undefined.
void PrintTo(const HeadedCase &c, std::ostream *os) {
    *os << (c.tag ? c.tag : "untagged") << " options " << c.options;
    for (const MessageId *m : c.posts) *os << " " << ::testing::PrintToString(std::string(m->fmt));
}

class Reports : public ::testing::TestWithParam<HeadedCase> {};

TEST_P(Reports, LayoutOfTheWrittenText) {
    const HeadedCase &c = GetParam();
    TempDir dir;
    std::string file = dir.path + "/log";
    ReportLog log;
    if (c.tag) log.SetTag(c.tag);
    log.SetLogFile(StrPtr(file.c_str()));
    ErrorState e;
    // Messages without a parameter get a Bind too; the expected texts show that the spare value
    // leaves no trace.
    for (const MessageId *m : c.posts) e.Post(*m).Bind("A");
    log.Report(&e, c.options);
    // For the case without posts this holds whether or not Report created the file.
    EXPECT_EQ(ReadFile(file), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reports,
    ::testing::Values(
        HeadedCase{"trust", {&WarnMsg}, ReportLog::ReportHeaded, "trust warning:\n\tcareful\n"},
        HeadedCase{nullptr,
                   {&First, &Second},
                   ReportLog::ReportHeaded,
                   "Error error:\n\tsecond\n\tfirst A\n"},
        HeadedCase{nullptr, {&FatalMsg}, ReportLog::ReportHeaded, "Error error:\n\tbroken\n"},
        HeadedCase{"x", {&InfoMsg}, ReportLog::ReportHeaded, "x info:\n\tnote\n"},
        HeadedCase{nullptr, {&First, &Second}, 0, "second\nfirst A\n"},
        HeadedCase{nullptr, {}, ReportLog::ReportHeaded, ""}));

TEST(ReportLog, LogFileIsAppendedAndOwnerOnly) {
    TempDir dir;
    std::string file = dir.path + "/log";
    ReportLog log;
    log.SetLogFile(StrPtr(file.c_str()));
    ErrorState e;
    e.Post(Second);
    log.Report(&e);
    log.Write("raw text\n");
    // The first Report left the message in e, so the same state gives the same line again, after
    // the raw text.
    log.Report(&e);
    EXPECT_EQ(ReadFile(file), "second\nraw text\nsecond\n");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ReportLog, SecretsNeverReachTheLog) {
    TempDir dir;
    std::string file = dir.path + "/log";
    ReportLog log;
    log.SetLogFile(StrPtr(file.c_str()));
    ErrorState e;
    // The values go in by position, the first for %user% and the second for %password%; the log
    // shows the first and asterisks for the second.
    e.Post(MessageId{0x30000000, "login %user% with %password%"}).Bind("bob").Bind("hunter2");
    e.Post(MsgClient::TicketOutput).Bind("0123456789ABCDEF");
    log.Report(&e, ReportLog::ReportHeaded);
    std::string text = ReadFile(file);
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("0123456789ABCDEF"), std::string::npos) << text;
    EXPECT_NE(text.find("login bob with ********"), std::string::npos) << text;
}

TEST(ReportLog, UnwritableLogFileFallsBackQuietly) {
    TempDir dir;
    // The parent directories do not exist, so opening the log file fails.
    std::string file = dir.path + "/missing/dir/log";
    ReportLog log;
    log.SetLogFile(StrPtr(file.c_str()));
    ErrorState e;
    e.Post(Second);
    Capture err(2);
    log.Report(&e, ReportLog::ReportHeaded);
    // The text went to the system log, not to the streams.
    EXPECT_EQ(err.Text(), "");
    struct stat st;
    EXPECT_NE(stat(file.c_str(), &st), 0);
}

TEST(ReportLog, ConcurrentReportsStayWhole) {
    TempDir dir;
    std::string file = dir.path + "/log";
    ReportLog log;
    log.SetLogFile(StrPtr(file.c_str()));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it; log is the one object the threads share, while
        // each ErrorState belongs to a single thread.
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 100; ++i) {
                ErrorState e;
                // The dots make a whole body line longer than 40 characters, so one cut well short
                // fails the size check below.
                e.Post(MessageId{0x30000000, "thread %t% line %i% ............................"})
                    .Bind(t)
                    .Bind(i);
                log.Report(&e, ReportLog::ReportHeaded);
            }
        });
    }
    for (std::thread &th : threads) th.join();
    std::istringstream lines(ReadFile(file));
    std::string line;
    int headings = 0, bodies = 0;
    while (std::getline(lines, line)) {
        if (line == "Error error:")
            ++headings;
        else if (line.rfind("\tthread ", 0) == 0 && line.size() > 40)
            ++bodies;
        else
            ADD_FAILURE() << "torn line: " << line;
    }
    // 4 threads times 100 reports, each with one heading and one body line.
    EXPECT_EQ(headings, 400);
    EXPECT_EQ(bodies, 400);
}

// ---- the standard streams and the event log

TEST(ReportLog, StreamsAndDestinations) {
    ErrorState e;
    e.Post(First).Bind("A");

    ReportLog log;
    {
        Capture err(2);
        log.Report(&e, ReportLog::ReportHeaded);
        EXPECT_EQ(err.Text(), "Error error:\n\tfirst A\n");
    }
    log.SetDestination(ReportLog::ToStdout);
    {
        Capture out(1);
        log.Report(&e);
        EXPECT_EQ(out.Text(), "first A\n");
    }
    log.SetDestination(ReportLog::ToEventLog);
    TempDir dir;
    std::string file = dir.path + "/log";
    // The file is named after the event log was chosen and still gets nothing: the later call does
    // not win.
    log.SetLogFile(StrPtr(file.c_str()));
    {
        Capture out(1);
        Capture err(2);
        log.Report(&e, ReportLog::ReportHeaded);
        log.Write("plain\n");
        EXPECT_EQ(out.Text(), "");
        EXPECT_EQ(err.Text(), "");
    }
    struct stat st;
    EXPECT_NE(stat(file.c_str(), &st), 0) << "the event log takes precedence over the file";
}

TEST(ReportLog, DestinationChosenBeforeTheFirstReportHolds) {
    ErrorState e;
    e.Post(WarnMsg);
    ReportLog log;
    log.SetDestination(ReportLog::ToStdout);
    Capture out(1);
    Capture err(2);
    log.Report(&e, ReportLog::ReportHeaded);
    EXPECT_EQ(out.Text(), "Error warning:\n\tcareful\n");
    EXPECT_EQ(err.Text(), "");
}

TEST(ReportLog, EmptyErrorWritesNothing) {
    ReportLog log;
    ErrorState e;
    Capture err(2);
    log.Report(&e, ReportLog::ReportHeaded);
    // A null state, one never posted to and one cleared after a post are treated alike: not even
    // the heading is written.
    log.Report(nullptr, ReportLog::ReportHeaded);
    e.Post(Second);
    e.Clear();
    log.Report(&e, ReportLog::ReportHeaded);
    EXPECT_EQ(err.Text(), "");
}

TEST(ReportLog, HookRunsOnlyWhenAsked) {
    struct Seen {
        int calls = 0;
        const ErrorState *last = nullptr;
    } seen;
    TempDir dir;
    ReportLog log;
    log.SetLogFile(StrPtr((dir.path + "/log").c_str()));
    // The lambda captures nothing, so it converts to a plain function pointer; seen travels as the
    // context and must outlive the reports.
    log.SetHook(
        [](void *context, const ErrorState *error) {
            Seen *s = static_cast<Seen *>(context);
            ++s->calls;
            s->last = error;
        },
        &seen);
    ErrorState e;
    e.Post(Second);
    log.Report(&e, ReportLog::ReportHeaded);
    EXPECT_EQ(seen.calls, 0);
    log.Report(&e, ReportLog::ReportHeaded | ReportLog::ReportHook);
    EXPECT_EQ(seen.calls, 1);
    // The hook receives the address of the caller's own state, not of a copy.
    EXPECT_EQ(seen.last, &e);
    ErrorState empty;
    // An empty state does not run the hook even with the flag set, so the count stays at 1.
    log.Report(&empty, ReportLog::ReportHook);
    EXPECT_EQ(seen.calls, 1);
}

TEST(ReportLog, LibraryLogDefaultsAndRenaming) {
    // LibraryLog is one object for the whole process: these defaults hold only while other tests
    // put back what they change.
    EXPECT_STREQ(LibraryLog.Tag(), "Error");
    EXPECT_EQ(LibraryLog.GetDestination(), ReportLog::ToStderr);
    EXPECT_FALSE(LibraryLog.HasLogFile());
    LibraryLog.SetTag("trust");
    ErrorState e;
    e.Post(WarnMsg);
    {
        Capture err(2);
        LibraryLog.Report(&e, ReportLog::ReportHeaded);
        EXPECT_EQ(err.Text(), "trust warning:\n\tcareful\n");
    }
    LibraryLog.SetTag("Error");
    std::string longTag(100, 't');
    LibraryLog.SetTag(longTag.c_str());
    // Of the 100 characters the first 63 are kept.
    EXPECT_EQ(std::string(LibraryLog.Tag()), std::string(63, 't'));
    LibraryLog.SetTag("Error");
}

TEST(ReportLog, SeverityNames) {
    const char *expected[] = {"empty", "info", "warning", "error", "error"};
    for (int s = 0; s <= 4; ++s) EXPECT_STREQ(ReportLog::SeverityName(s), expected[s]);
    EXPECT_STREQ(ReportLog::SeverityName(9), "error");
}

// ---- handle table

struct Tracked : LastChance {
    // The counter must outlive the object, since the destructor writes through this pointer.
    explicit Tracked(int *deaths) : deaths(deaths) {}
    ~Tracked() override { ++*deaths; }
    int *deaths;
};

class Handles : public ::testing::Test {
protected:
    // Ten live objects, h0 to h9.
    void Fill() {
        // Ten is the table's limit, so afterwards a further name needs a slot that was given back.
        for (int i = 0; i < 10; ++i) {
            objects[i] = new Tracked(&deaths);
            ErrorState e;
            table.Install(Name(i), objects[i], &e);
            ASSERT_FALSE(e.IsSerious());
        }
    }
    static StrBuf Name(int i) {
        StrBuf name("h");
        name << i;
        return name;
    }
    static std::string Text(const ErrorState &e) {
        StrBuf out;
        e.Render(out);
        return std::string(out.Text(), out.Length());
    }

    // Declared before table: members are destroyed in reverse order, so the table can still delete
    // objects that count here.
    int deaths = 0;
    Tracked *objects[10] = {};
    HandleTable table;
};

TEST_F(Handles, EleventhNameIsRefusedAndTheTenStay) {
    Fill();
    int extraDeaths = 0;
    // On the stack, which works because a refused object is not registered and so is not the
    // table's to delete.
    Tracked extra(&extraDeaths);
    ErrorState e;
    table.Install("f11", &extra, &e);
    EXPECT_EQ(Text(e), "f11: too many handles!");
    EXPECT_TRUE(e.MessageAt(0)->SameMessage(MsgSupp::TooManyHandles));
    EXPECT_FALSE(extra.IsRegistered());
    EXPECT_EQ(table.Count(), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(table.Find(Name(i), nullptr), objects[i]);
}

TEST_F(Handles, FailedObjectLeavesItsMarkOnce) {
    Tracked *f1 = new Tracked(&deaths);
    ErrorState e;
    table.Install("f1", f1, &e);
    f1->SetFailed();
    delete f1;
    EXPECT_NE(table.TakeFailure("f1"), 0);
    // Taking the mark also clears it, so a failure is told once.
    EXPECT_EQ(table.TakeFailure("f1"), 0);
    EXPECT_EQ(table.Find("f1", &e), nullptr);
    EXPECT_EQ(Text(e), "f1: deleted handled!");
    // Looking up a gone object marks the slot too.
    EXPECT_EQ(table.TakeFailure("f1"), 1);
}

TEST_F(Handles, UnknownNames) {
    ErrorState e;
    EXPECT_EQ(table.Find("nope", &e), nullptr);
    EXPECT_EQ(Text(e), "nope: no such handle!");
    EXPECT_EQ(table.Find("nope", nullptr), nullptr);
    EXPECT_EQ(table.TakeFailure("nope"), 0);
}

TEST_F(Handles, SlotOfACleanlyDestroyedObjectIsReused) {
    Fill();
    // Deletion unregisters the object; with no failure mark its slot is free at once, and the full
    // table takes one more name.
    delete objects[3];
    objects[3] = nullptr;
    Tracked *fresh = new Tracked(&deaths);
    ErrorState e;
    table.Install("new", fresh, &e);
    EXPECT_FALSE(e.IsSerious());
    EXPECT_EQ(table.Count(), 10);
    EXPECT_EQ(table.Find("new", &e), fresh);
    EXPECT_EQ(table.Find(Name(3), nullptr), nullptr);
}

TEST_F(Handles, SlotWithAFailureMarkIsKeptUntilTaken) {
    Fill();
    objects[3]->SetFailed();
    delete objects[3];
    Tracked *fresh = new Tracked(&deaths);
    ErrorState e;
    table.Install("new", fresh, &e);
    EXPECT_TRUE(e.IsSerious());
    // Taking the mark frees the slot, so the same object that was refused can now be installed.
    EXPECT_NE(table.TakeFailure(Name(3)), 0);
    e.Clear();
    table.Install("new", fresh, &e);
    EXPECT_FALSE(e.IsSerious());
    EXPECT_EQ(table.Find("new", nullptr), fresh);
}

TEST_F(Handles, TableDeletesWhatIsStillRegistered) {
    {
        HandleTable local;
        ErrorState e;
        local.Install("a", new Tracked(&deaths), &e);
        Tracked *b = new Tracked(&deaths);
        local.Install("b", b, &e);
        delete b;
        EXPECT_EQ(deaths, 1);
    }
    // b left the table when it was deleted by hand, so the table's destructor had a alone to
    // delete: 1 + 1 = 2.
    EXPECT_EQ(deaths, 2);
}

TEST_F(Handles, ReinstallingANameReplacesTheOldObject) {
    Tracked *old = new Tracked(&deaths);
    ErrorState e;
    table.Install("p", old, &e);
    old->SetFailed(2);
    Tracked *replacement = new Tracked(&deaths);
    table.Install("p", replacement, &e);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(table.Count(), 1);
    EXPECT_EQ(table.Find("p", nullptr), replacement);
    // The old object's failure value outlives its replacement and is found under the shared name.
    EXPECT_EQ(table.TakeFailure("p"), 2);
}

TEST_F(Handles, TraceLinesAtHandleLevelOne) {
    // Read before setList changes the level for the whole process.
    std::string restore = "handle=" + std::to_string(debug::level(DT_HANDLE));
    debug::setList("handle=1");
    std::string text;
    {
        Capture out(1);
        Tracked *t = new Tracked(&deaths);
        table.Install("t1", t, nullptr);
        table.Find("t1", nullptr);
        delete t;
        table.TakeFailure("t1");
        text = out.Text();
    }
    debug::setList(StrPtr(restore.c_str()));
    EXPECT_EQ(text, "set handle t1\nget handle t1\nfinish handle t1\nanyError handle t1 = 0\n");
}

}  // namespace

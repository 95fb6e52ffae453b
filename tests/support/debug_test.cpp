/*
 * Checks the process-wide table of debug levels and tunables: its layout and defaults, the way
 * setting text is parsed, scaled, clamped and rounded into rows, and the trace functions that
 * print to standard output. The tests share that one table and do not reset it, so a row set by
 * one test stays set for the tests that run after it. For that reason defaults are compared only
 * while a row's set flag is off, and tests that must show that nothing else changed compare
 * snapshots taken before and after. The trace tests capture standard output, except the last,
 * which forks a child so that its buffering and its settings stay out of the test process.
 */
#include "support/debug.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int32_t Value(int index) {
    return debug::level(index);
}

// Copies the value of each row, so that two snapshots compare equal only if no value moved. The
// set flags and saved values are not part of it.
std::vector<int32_t> Snapshot() {
    std::vector<int32_t> all;
    for (int i = 0; i < DEBUG_TABLE_ROWS; ++i) all.push_back(Value(i));
    return all;
}

struct LevelName {
    int index;
    const char *name;
};

// Each entry must sit at the position its constant names, which proves that the debug levels fill
// rows 0 to DEBUG_LEVEL_ROWS - 1 in exactly this order. A new level therefore needs an entry here
// at the same position.
TEST(DebugTable, DebugLevelsComeFirstAndStartOff) {
    const LevelName levels[] = {
        {DT_DB, "db"},           {DT_DIFF, "diff"},       {DT_DM, "dm"},
        {DT_DMC, "dmc"},         {DT_FTP, "ftp"},         {DT_HANDLE, "handle"},
        {DT_LBR, "lbr"},         {DT_MAP, "map"},         {DT_NET, "net"},
        {DT_OPTIONS, "options"}, {DT_PEEK, "peek"},       {DT_RCS, "rcs"},
        {DT_RECORDS, "records"}, {DT_RPC, "rpc"},         {DT_SERVER, "server"},
        {DT_SPEC, "spec"},       {DT_TRACK, "track"},     {DT_OB, "ob"},
        {DT_VIEWGEN, "viewgen"}, {DT_RPL, "rpl"},         {DT_SSL, "ssl"},
        {DT_TIME, "time"},       {DT_CLUSTER, "cluster"}, {DT_ZK, "zk"},
        {DT_LDAP, "ldap"},       {DT_DVCS, "dvcs"},       {DT_GRAPH, "graph"},
        {DT_GCONN, "gconn"},
    };
    // This has to stop the test rather than just record a failure: the loop below indexes the
    // array up to DEBUG_LEVEL_ROWS and would read past the end of a shorter one.
    ASSERT_EQ(sizeof levels / sizeof levels[0], static_cast<size_t>(DEBUG_LEVEL_ROWS));
    for (int i = 0; i < DEBUG_LEVEL_ROWS; ++i) {
        const TunableRow *row = debug::row(levels[i].index);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(levels[i].index, i);
        EXPECT_STREQ(row->name, levels[i].name);
        EXPECT_EQ(row->minimum, -1);
        EXPECT_EQ(row->maximum, 10);
        EXPECT_EQ(row->modulus, 1);
        EXPECT_EQ(row->unit, 1);
    }
    // Tests of other files may have switched some on; a fresh row is off.
    EXPECT_EQ(Value(DT_GCONN), -1);
}

// One expected row. The value is the default, modulus is the step that a set value is rounded to,
// and unit is the factor a K suffix stands for, applied twice for M.
struct TunableCase {
    int index;
    const char *name;
    int32_t value, minimum, maximum, modulus, unit;
};

// Every tunable that something in the system reads.
const TunableCase tunables[] = {
    {TUNE_FILESYS_BINARYSCAN, "filesys.binaryscan", 65536, 0, 2147483647, 1, 1024},
    {TUNE_FILESYS_BUFSIZE, "filesys.bufsize", 4096, 4096, 10485760, 1, 1024},
    {TUNE_FILESYS_DETECTUNICODE, "filesys.detectunicode", 1, 0, 1, 1, 1},
    {TUNE_FILESYS_DETECTUTF8, "filesys.detectutf8", 2, 0, 2, 1, 1},
    {TUNE_FILESYS_LOCKDELAY, "filesys.lockdelay", 300, 1, 2147483647, 1, 1},
    {TUNE_FILESYS_LOCKTRY, "filesys.locktry", 100, 1, 2147483647, 1, 1},
    {TUNE_FILESYS_MAKETMP, "filesys.maketmp", 10, 1, 2147483647, 1, 1000},
    {TUNE_FILESYS_MAXTMP, "filesys.maxtmp", 1000000, 1, 2147483647, 1, 1000},
    {TUNE_FILESYS_UTF8BOM, "filesys.utf8bom", 1, 0, 2, 1, 1},
    {TUNE_FILESYS_WINDOWS_LFN, "filesys.windows.lfn", 1, 0, 10, 1, 1},
    {TUNE_NET_AUTOTUNE, "net.autotune", 0, 0, 1, 1, 1},
    {TUNE_NET_BUFSIZE, "net.bufsize", 4096, 1, 2147483647, 1, 1024},
    {TUNE_NET_KEEPALIVE_DISABLE, "net.keepalive.disable", 0, 0, 1, 1, 1000},
    {TUNE_NET_KEEPALIVE_IDLE, "net.keepalive.idle", 0, 0, 2147483647, 1, 1000},
    {TUNE_NET_KEEPALIVE_INTERVAL, "net.keepalive.interval", 0, 0, 2147483647, 1, 1000},
    {TUNE_NET_MAXWAIT, "net.maxwait", 0, 0, 2147483647, 1, 1024},
    {TUNE_NET_RCVBUFLOWMARK, "net.rcvbuflowmark", 0, 0, 32768, 1, 1024},
    {TUNE_NET_RCVBUFMAXSIZE, "net.rcvbufmaxsize", 104857600, 1, 1073741824, 1, 1024},
    {TUNE_NET_RCVBUFSIZE, "net.rcvbufsize", 1048576, 1, 2147483647, 1, 1024},
    {TUNE_NET_RFC3484, "net.rfc3484", 0, 0, 1, 1, 1},
    {TUNE_NET_SENDLIMIT, "net.sendlimit", 4096, 1, 2147483647, 1, 1024},
    {TUNE_NET_TCPSIZE, "net.tcpsize", 524288, 1024, 268435456, 1024, 1024},
    {TUNE_NET_BACKLOG, "net.backlog", 128, 1, 65536, 1, 1024},
    {TUNE_RPC_HIMARK, "rpc.himark", 2000, 2000, 2147483647, 1, 1024},
    {TUNE_RPC_LOWMARK, "rpc.lowmark", 700, 700, 2147483647, 1, 1024},
    {TUNE_SYS_RENAME_MAX, "sys.rename.max", 10, 10, 2147483647, 1, 1000},
    {TUNE_SYS_RENAME_WAIT, "sys.rename.wait", 1000, 50, 2147483647, 1, 1000},
    {TUNE_SSL_SECONDARY_SUITE, "ssl.secondary.suite", 0, 0, 1, 1, 1},
    {TUNE_SSL_CLIENT_TIMEOUT, "ssl.client.timeout", 30, 1, 2147483647, 1, 1},
    {TUNE_SSL_TLS_VERSION_MIN, "ssl.tls.version.min", 10, 10, 12, 1, 1},
    {TUNE_SSL_TLS_VERSION_MAX, "ssl.tls.version.max", 12, 10, 12, 1, 1},
};

TEST(DebugTable, TunablesReadBySystemHaveTheirIndexesAndDefaults) {
    for (const TunableCase &t : tunables) {
        const TunableRow *row = debug::row(t.index);
        ASSERT_NE(row, nullptr) << t.name;
        EXPECT_STREQ(row->name, t.name);
        EXPECT_EQ(debug::findRow(t.name), t.index);
        // Once some test has set the row, its value says nothing about the default, so only the
        // limits, modulus and unit are still compared.
        if (!row->set) {
            EXPECT_EQ(row->value, t.value) << t.name;
        }
        EXPECT_EQ(row->minimum, t.minimum) << t.name;
        EXPECT_EQ(row->maximum, t.maximum) << t.name;
        EXPECT_EQ(row->modulus, t.modulus) << t.name;
        EXPECT_EQ(row->unit, t.unit) << t.name;
    }
}

// These rules must hold for a row before any setting is applied to it. Names have to be unique
// because a lookup by name can return only one index, and a default must already obey the limits
// and the modulus, as 524288 = 512 x 1024 does for net.tcpsize.
TEST(DebugTable, RowsAreWellFormedAndEndWithAnUnnamedRow) {
    std::set<std::string> names;
    for (int i = 0; i < DEBUG_TABLE_ROWS; ++i) {
        const TunableRow &row = debug::table[i];
        ASSERT_NE(row.name, nullptr) << i;
        EXPECT_TRUE(names.insert(row.name).second) << "duplicate " << row.name;
        EXPECT_LE(row.minimum, row.maximum) << row.name;
        EXPECT_TRUE(row.modulus == 1 || row.modulus == 1024 || row.modulus == 8192) << row.name;
        EXPECT_TRUE(row.unit == 1 || row.unit == 1000 || row.unit == 1024) << row.name;
        // Debug levels may hold an unclamped bare number (setFromText).
        if (i >= DEBUG_LEVEL_ROWS && !row.set) {
            EXPECT_GE(row.value, row.minimum) << row.name;
            EXPECT_LE(row.value, row.maximum) << row.name;
            EXPECT_EQ(row.value % row.modulus, 0) << row.name;
        }
    }
    // The array has one element more than DEBUG_TABLE_ROWS, whose null name marks the end. Looking
    // that element up through row() gives null, and level() answers -1 for it, the same value as a
    // debug level that is off.
    EXPECT_EQ(debug::table[DEBUG_TABLE_ROWS].name, nullptr);
    EXPECT_EQ(debug::row(DEBUG_TABLE_ROWS), nullptr);
    EXPECT_EQ(debug::row(-1), nullptr);
    EXPECT_EQ(debug::level(DEBUG_TABLE_ROWS), -1);
    EXPECT_STREQ(debug::table[TUNE_CLUSTER_JOURNAL_SHARED].name, "cluster.journal.shared");
    EXPECT_STREQ(debug::table[TUNE_AUTH_2FA_PERSIST].name, "auth.2fa.persist");
    // Fixes the number itself, so that a row added or removed before this one is noticed even
    // though constant and table still agree with each other.
    EXPECT_EQ(TUNE_AUTH_2FA_PERSIST, 251);
}

struct SetCase {
    const char *text;
    int index;
    int32_t value;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to describe the
// parameter. Without it the struct would be shown as raw bytes.
void PrintTo(const SetCase &c, std::ostream *os) {
    *os << ::testing::PrintToString(std::string(c.text));
}

class SetListCases : public ::testing::TestWithParam<SetCase> {};

// The number is scaled by its suffix, held within the row's limits and brought up to the next
// multiple of the modulus. With net.tcpsize, 1500 is within the limits and becomes 2048, while 100
// is below the minimum and becomes 1024.
TEST_P(SetListCases, ClampsRoundsAndScales) {
    debug::setList(GetParam().text);
    EXPECT_EQ(Value(GetParam().index), GetParam().value) << GetParam().text;
    EXPECT_TRUE(debug::row(GetParam().index)->set);
}

// K multiplies by the unit and M by the unit squared, and M may follow K: 2KM with unit 1000 is 2
// x 1000 x 1000000 = 2000000000, but in 2MK the K is ignored and 2000000 remains. G is no suffix,
// so 1G reads as 1 and is raised to the minimum of 1024. Text without leading digits, or an item
// without a value, counts as 0, and digits before other characters still count, so 4x gives 4.
INSTANTIATE_TEST_SUITE_P(
    Items, SetListCases,
    ::testing::Values(
        SetCase{"rpc=3", DT_RPC, 3}, SetCase{"rpc=20", DT_RPC, 10}, SetCase{"rpc=-5", DT_RPC, -1},
        SetCase{"rpc=-1", DT_RPC, -1}, SetCase{"rpc", DT_RPC, 0}, SetCase{"rpc=", DT_RPC, 0},
        SetCase{"rpc=x7", DT_RPC, 0}, SetCase{"rpc=4x", DT_RPC, 4},
        SetCase{"net.rcvbufsize=2M", TUNE_NET_RCVBUFSIZE, 2097152},
        SetCase{"net.rcvbufsize=2m", TUNE_NET_RCVBUFSIZE, 2097152},
        SetCase{"net.rcvbufsize=3k", TUNE_NET_RCVBUFSIZE, 3072},
        SetCase{"filesys.maxtmp=3K", TUNE_FILESYS_MAXTMP, 3000},  // unit 1000
        SetCase{"filesys.maxtmp=2KM", TUNE_FILESYS_MAXTMP, 2000000000},
        SetCase{"filesys.maxtmp=2MK", TUNE_FILESYS_MAXTMP, 2000000},   // M after K only
        SetCase{"ssl.client.timeout=5K", TUNE_SSL_CLIENT_TIMEOUT, 5},  // unit 1
        // 2 x 1024^3 does not fit: it is clamped, not wrapped.
        SetCase{"net.rcvbufsize=2KM", TUNE_NET_RCVBUFSIZE, 2147483647},
        SetCase{"net.rcvbufsize=99999999999999999999999", TUNE_NET_RCVBUFSIZE, 2147483647},
        SetCase{"net.rcvbufsize=-99999999999999999999M", TUNE_NET_RCVBUFSIZE, 1},
        SetCase{"net.tcpsize=1500", TUNE_NET_TCPSIZE, 2048},
        SetCase{"net.tcpsize=2048", TUNE_NET_TCPSIZE, 2048},
        SetCase{"net.tcpsize=100", TUNE_NET_TCPSIZE, 1024},
        SetCase{"net.tcpsize=1G", TUNE_NET_TCPSIZE, 1024},
        SetCase{"net.tcpsize=1M", TUNE_NET_TCPSIZE, 1048576},
        SetCase{"net.tcpsize=9M", TUNE_NET_TCPSIZE, 9437184},
        SetCase{"net.tcpsize=999M", TUNE_NET_TCPSIZE, 268435456},
        SetCase{"rpc.himark=100", TUNE_RPC_HIMARK, 2000},
        SetCase{"dbopen.pagesize=9000", TUNE_DBOPEN_PAGESIZE, 16384},  // modulus 8192
        SetCase{"dbopen.pagesize=99999999", TUNE_DBOPEN_PAGESIZE, 65536},
        SetCase{"net=2,ssl=4,rpc=1,rpc=2", DT_RPC, 2},  // later item wins
        SetCase{"unknown=1,ssl=4", DT_SSL, 4},          // unknown item skipped
        SetCase{",,net=6,", DT_NET, 6}));

TEST(SetList, SeveralItemsSetEveryRow) {
    debug::setList("net=2,ssl=4");
    EXPECT_EQ(Value(DT_NET), 2);
    EXPECT_EQ(Value(DT_SSL), 4);
}

TEST(SetList, NamesMatchWholeAndCaseSensitively) {
    std::vector<int32_t> before = Snapshot();
    debug::setList("RPC=3");
    debug::setList("rp=3");
    debug::setList("rpcx=3");
    debug::setList("net.maxwait.x=3");
    debug::setList("");
    // The length of 6 takes in the zero byte, so the name is the four bytes before the equals sign
    // and must not match. A comparison that stopped at the zero would wrongly accept it as rpc.
    debug::setList(StrPtr("rpc\0=3", 6));
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(debug::isKnownName("rpc"));
    EXPECT_TRUE(debug::isKnownName("net.maxwait"));
    EXPECT_FALSE(debug::isKnownName("RPC"));
    EXPECT_FALSE(debug::isKnownName("rp"));
    EXPECT_FALSE(debug::isKnownName(""));
    EXPECT_EQ(debug::findRow("rpcx"), -1);
}

TEST(SetList, EveryRowIsFoundByItsWholeNameOnly) {
    for (int i = 0; i < DEBUG_TABLE_ROWS; ++i) {
        std::string name = debug::table[i].name;
        EXPECT_EQ(debug::findRow(name.c_str()), i) << name;
        EXPECT_EQ(debug::findRow((name + "x").c_str()), -1) << name;
        // A name without its last letter could itself be the name of another row, so the test only
        // rules out that it leads to this one.
        EXPECT_NE(debug::findRow(name.substr(0, name.size() - 1).c_str()), i) << name;
        std::string upper = name;
        // Subtracting 32 turns an ASCII lower-case letter into its capital, so this relies on
        // names that begin with a lower-case letter.
        upper[0] = static_cast<char>(upper[0] - 32);
        EXPECT_EQ(debug::findRow(upper.c_str()), -1) << upper;
    }
}

// A settings line reaches the table exactly as setFromText would take it:
// every comma-separated item counts, also when the line's own name is no row.
TEST(SetFromSettingLine, TakesTheLineAsSetFromTextWould) {
    struct Case {
        const char *line;
        int index;  // the row that changes, -1: none
        int32_t value;
    } cases[] = {
        {"lbr.retry.max=31", TUNE_LBR_RETRY_MAX, 31},
        {"VQUSER=ann,lbr.retry.max=32", TUNE_LBR_RETRY_MAX, 32},
        {"a,lbr.retry.max=33", TUNE_LBR_RETRY_MAX, 33},  // a comma before the "="
        {"lbr.retry.max=34,VQUSER=ann", TUNE_LBR_RETRY_MAX, 34},
        {"VQUSER=lbr.retry.max=35", -1, 0},
        {"lbr.retry.maxx=36", -1, 0},
        {"LBR.RETRY.MAX=37", -1, 0},
        {"=38", -1, 0},
        {"VQUSER=a\rlbr.retry.max=39", -1, 0},
    };
    for (const Case &c : cases) {
        std::vector<int32_t> before = Snapshot();
        StrPtr line(c.line);
        const char *equals = strchr(c.line, '=');
        // The second argument is the position of the first equals sign: 6 for the line that starts
        // with VQUSER=ann, and 15 for the line with a comma before it.
        debug::setFromSettingLine(line, static_cast<int>(equals - c.line));
        std::vector<int32_t> after = Snapshot();
        if (c.index >= 0) {
            EXPECT_EQ(after[static_cast<size_t>(c.index)], c.value) << c.line;
            // Putting the old value back into the copy lets the single comparison below show that
            // no row except the expected one moved.
            after[static_cast<size_t>(c.index)] = before[static_cast<size_t>(c.index)];
        }
        EXPECT_EQ(after, before) << c.line;
    }
}

TEST(SetList, OnlyTheItemsTextIsRead) {
    // A list that is a view into longer text ends at its length.
    const char text[] = "lbr.retry.max=12345";
    // Sixteen bytes end after "lbr.retry.max=12", so the digits 345 that follow in memory must not
    // become part of the number.
    debug::setList(StrPtr(text, 16));
    EXPECT_EQ(Value(TUNE_LBR_RETRY_MAX), 12);
}

TEST(SetList, SavedKeepsTheValueFromBeforeTheFirstSetting) {
    const TunableRow *row = debug::row(TUNE_LBR_VERIFY_IN);
    // Nothing resets a row: in a repeated run it is already set.
    int32_t before = row->set ? row->saved.load() : row->value.load();
    // The first setting stores the earlier value in saved. The second one must leave saved alone,
    // otherwise it would hold the 1 from this line instead of the value from before.
    debug::setList("lbr.verify.in=1");
    EXPECT_EQ(row->saved, before);
    debug::setList("lbr.verify.in=0");
    EXPECT_EQ(row->value, 0);
    EXPECT_EQ(row->saved, before);
    EXPECT_EQ(row->set, 1);
}

TEST(SetFromText, BareNumberSetsEveryDebugLevelWithoutClamping) {
    int32_t tunable = Value(TUNE_NET_MAXWAIT);
    int32_t setFlag = debug::row(DT_GRAPH)->set;
    debug::setFromText("2");
    for (int i = 0; i < DEBUG_LEVEL_ROWS; ++i) EXPECT_EQ(Value(i), 2) << i;
    // 50 is above the maximum of 10 and is stored as it is, unlike rpc=20 in a list, which becomes
    // 10. A bare number also leaves the set flags and the tunables untouched.
    debug::setFromText("50");
    EXPECT_EQ(Value(DT_DB), 50);
    EXPECT_EQ(Value(DT_GCONN), 50);
    EXPECT_EQ(debug::row(DT_GRAPH)->set, setFlag);
    EXPECT_EQ(Value(TUNE_NET_MAXWAIT), tunable);
    debug::setFromText("junk");
    EXPECT_EQ(Value(DT_RPC), 0);
    debug::setFromText("net.maxwait=60");
    EXPECT_EQ(Value(TUNE_NET_MAXWAIT), 60);
    // Switches the debug levels off again. Later tests, and a repeated run of the check that the
    // last level is off, depend on this.
    debug::setFromText("-1");
    EXPECT_EQ(Value(DT_RPC), -1);
}

// Bytes from the space to the tilde are printed as they are, others as two lower-case hex digits
// in angle brackets, including a line feed inside the data. Each call ends its output with a line
// feed, so empty data still gives an empty line.
TEST(Trace, TraceBytesShowsUnprintableBytesInHex) {
    testing::internal::CaptureStdout();
    debug::traceBytes("a\0b", 3);
    debug::traceBytes("\x7f\xff\n ~", 5);
    debug::traceBytes("", 0);
    debug::trace("rpc %s %d\n", "x", 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a<00>b\n<7f><ff><0a> ~\n\nrpc x 3\n");
}

TEST(Trace, TraceBytesOfLongDataIsComplete) {
    std::string data, expected;
    for (int i = 0; i < 3001; ++i) {
        // Every third byte is unprintable: 0x80 where the index is also a multiple of 256, that is
        // at 0, 768, 1536 and 2304, and 0x01 elsewhere. The 1001 unprintable bytes take four
        // characters each, so 3001 bytes grow to 6004 characters, which an output buffer sized by
        // the input would not hold.
        char c = i % 3 ? 'x' : static_cast<char>(i % 256 ? 0x01 : 0x80);
        data += c;
        expected += c == 'x' ? "x" : c == 0x01 ? "<01>" : "<80>";
    }
    testing::internal::CaptureStdout();
    debug::traceBytes(data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected + "\n");
}

TEST(Trace, LinesOfConcurrentWritersStayWhole) {
    testing::internal::CaptureStdout();
    std::vector<std::thread> writers;
    const int lines = 200;
    for (char c : {'a', 'b', 'c', 'd'}) {
        writers.emplace_back([c] {
            std::string bytes(40, c);
            bytes[10] = '\x01';
            for (int i = 0; i < lines; ++i) debug::traceBytes(bytes.data(), 40);
        });
    }
    for (auto &t : writers) t.join();
    std::istringstream out(testing::internal::GetCapturedStdout());
    std::string line;
    int count = 0;
    while (std::getline(out, line)) {
        ++count;
        // Of 40 bytes, 39 print as one character and one prints as four, which makes 43. Two
        // writers mixed within a line would break either this length or the comparison with the
        // line's own first letter.
        ASSERT_EQ(line.size(), 43u) << line;
        std::string expected(10, line[0]);
        expected += "<01>" + std::string(29, line[0]);
        EXPECT_EQ(line, expected);
    }
    EXPECT_EQ(count, 4 * lines);
}

TEST(Trace, SettingARowMakesStandardOutputUnbuffered) {
    // A child writes to a pipe (fully buffered by default) and leaves without
    // flushing: only unbuffered output arrives.
    for (bool set : {false, true}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Writes out pending text before the fork, so that the child does not begin with a copy of
        // it in its own buffer.
        fflush(stdout);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            // Start from the buffering a fresh process has on a pipe.
            static char buffer[BUFSIZ];
            setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
            if (set) debug::setList("rpc=1");
            debug::trace("seen");
            // Ends the child without the flush that exit would do, so text still in the buffer is
            // lost. The setting made above also stays in the child's copy of the table.
            _exit(0);
        }
        // The parent must give up its own write end, or the read loop would never see the end of
        // the pipe after the child has gone.
        close(fds[1]);
        std::string got;
        char buf[64];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, n);
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(got, set ? "seen" : "") << set;
    }
}

}  // namespace

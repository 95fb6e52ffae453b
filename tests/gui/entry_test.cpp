// The program itself as a child process: help and the version need no
// display and leave no log file behind, and a run without a display says
// what to use instead of aborting in the toolkit. Then the command-line
// decisions as plain functions.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "gui/entryoptions.h"

namespace {

// A run that times out or never starts keeps these defaults: status -1 matches no expected exit
// code, so the status check fails, while crashed stays false.
struct ProgramRun {
    int status = -1;
    bool crashed = false;
    std::string out;
    std::string err;
};

// The program with no display at all, plus the given variables.
ProgramRun runProgram(const QStringList &args, const QString &home,
                      const std::vector<std::pair<QString, QString>> &vars = {}) {
    // The child inherits the rest of the environment; only the variables that could give it a
    // display are taken out. The given variables go in after that, so a case can put
    // QT_QPA_PLATFORM back.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    env.insert("HOME", home);
    for (const auto &v : vars) env.insert(v.first, v.second);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QString(ORVEL_BINARY_DIR) + "/bin/orvelmfa", args);
    ProgramRun r;
    // False after 20 seconds, or at once when the program could not be started. The result then
    // goes back with its defaults and without any output.
    if (!p.waitForFinished(20000)) {
        p.kill();
        // Waits for the killed child to end before p is destroyed.
        p.waitForFinished(5000);
        return r;
    }
    // The exit code means something only after a normal exit, so crashed is kept beside it and
    // tested first.
    r.crashed = p.exitStatus() != QProcess::NormalExit;
    r.status = p.exitCode();
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

TEST(Entry, VersionQueryWithoutADisplay) {
    // A fresh home directory, so a log file found there can only come from this run.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const ProgramRun r = runProgram({"-V"}, home.path());
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Version: 2018.2.1652405\n");
    EXPECT_FALSE(QFile::exists(home.path() + "/orvelmfa.log")) << "no log file is made";
}

// Each row runs the program once. Help and version win over the missing display, even after other
// arguments; "-V" does so only when it stands alone, so "-V alice" is a request for the window and
// fails. Naming xcb does not help without DISPLAY.
TEST(Entry, HelpVersionAndNoDisplay) {
    struct Case {
        const char *name;
        QStringList args;
        std::vector<std::pair<QString, QString>> vars;
        int status;
        const char *outStart;  // standard output begins so ("" for empty)
        const char *errStart;
    } cases[] = {
        {"help", {"--help"}, {}, 0, "Usage: orvelmfa [ADDRESS [USER]]\n", ""},
        {"short help", {"-h"}, {}, 0, "Usage: orvelmfa [ADDRESS [USER]]\n", ""},
        {"help with a display", {"--help"}, {{"QT_QPA_PLATFORM", "offscreen"}}, 0, "Usage: ", ""},
        {"version", {"--version"}, {}, 0, "orvelmfa 2018.2.1652405\n", ""},
        {"version after the arguments",
         {"127.0.0.1:1", "alice", "--version"},
         {},
         0,
         "orvelmfa 2018.2.1652405\n",
         ""},
        {"address and user", {"127.0.0.1:1", "alice"}, {}, 1, "", "orvelmfa: there is no display"},
        {"nothing", {}, {}, 1, "", "orvelmfa: there is no display"},
        {"xcb asked for",
         {"127.0.0.1:1", "alice"},
         {{"QT_QPA_PLATFORM", "xcb"}},
         1,
         "",
         "orvelmfa: there is no display"},
        {"-V with more", {"-V", "alice"}, {}, 1, "", "orvelmfa: there is no display"},
    };
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun r = runProgram(c.args, home.path(), c.vars);
        EXPECT_FALSE(r.crashed) << "the toolkit aborted";
        EXPECT_EQ(r.status, c.status) << r.err;
        // Only the start is compared, over the length of outStart. substr cuts at the end of a
        // shorter output, which then compares unequal instead of throwing.
        EXPECT_EQ(r.out.substr(0, std::string(c.outStart).size()), c.outStart) << r.out;
        EXPECT_EQ(r.err.substr(0, std::string(c.errStart).size()), c.errStart) << r.err;
        // A successful run must write nothing at all to standard error; a failed one must name the
        // terminal command to use instead.
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find("orvelmfa-cli ADDRESS USER"), std::string::npos);
        }
        // rfind from position 0 is a "starts with" test, true for the three help rows.
        if (std::string(c.outStart).rfind("Usage", 0) == 0) {
            EXPECT_NE(r.out.find("orvelmfa-cli"), std::string::npos) << "help names the terminal";
        }
    }
    // One check after the loop is enough, as all the runs share this home.
    EXPECT_FALSE(QFile::exists(home.path() + "/orvelmfa.log")) << "no log file is made";
}

// Without a platform, either display variable will do, and an empty one counts as unset. A named
// platform needs its own: xcb with only wayland-0 fails. In a list one usable entry is enough, so
// "wayland;xcb" passes with ":0". The -platform argument beats the variable: xcb over "offscreen"
// fails.
TEST(Entry, DisplayAvailable) {
    struct Case {
        std::vector<std::string> args;
        const char *platform;
        const char *display;
        const char *wayland;
        bool available;
    } cases[] = {
        {{}, nullptr, nullptr, nullptr, false},
        {{}, "", "", "", false},
        {{}, nullptr, ":0", nullptr, true},
        {{}, nullptr, nullptr, "wayland-0", true},
        {{}, "offscreen", nullptr, nullptr, true},
        {{}, "vnc:size=800x600", nullptr, nullptr, true},
        {{}, "xcb", nullptr, "wayland-0", false},
        {{}, "xcb", ":1", nullptr, true},
        {{}, "wayland", ":0", nullptr, false},
        {{}, "wayland-egl", nullptr, "wayland-0", true},
        {{}, "wayland;xcb", ":0", nullptr, true},
        {{}, "wayland;xcb", nullptr, nullptr, false},
        {{"-platform", "offscreen"}, nullptr, nullptr, nullptr, true},
        {{"-platform", "xcb"}, "offscreen", nullptr, nullptr, false},
        {{"127.0.0.1:1", "-platform"}, nullptr, nullptr, nullptr, false},
    };
    for (const Case &c : cases) {
        // The three variables may be null, which std::string cannot be built from, so the label
        // spells that out.
        std::string name;
        for (const std::string &a : c.args) name += a + " ";
        name += std::string("platform=") + (c.platform ? c.platform : "(unset)") +
                " display=" + (c.display ? c.display : "(unset)") +
                " wayland=" + (c.wayland ? c.wayland : "(unset)");
        SCOPED_TRACE(name);
        EXPECT_EQ(displayAvailable(c.args, c.platform, c.display, c.wayland), c.available);
    }
}

// Help beats version whatever follows it, and "--version" counts after other arguments too, but
// "-V" only alone.
TEST(Entry, Action) {
    using A = EntryAction;
    struct Case {
        std::vector<std::string> args;
        EntryAction action;
    } cases[] = {
        {{}, A::Window},
        {{"-V"}, A::VersionLine},
        {{"-V", "alice"}, A::Window},
        {{"--version"}, A::Version},
        {{"ssl:host:1666", "--version"}, A::Version},
        {{"--help"}, A::Help},
        {{"-h", "--version"}, A::Help},
        {{"host:1666", "alice"}, A::Window},
    };
    for (const Case &c : cases) {
        std::string name;
        for (const std::string &a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        // The casts make a mismatch print as two plain numbers.
        EXPECT_EQ(static_cast<int>(entryAction(c.args)), static_cast<int>(c.action));
    }
}

}  // namespace

// A core application needs no display, so the tests themselves run on a machine without one.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

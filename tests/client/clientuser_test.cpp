// The console behaviour of the callback interface: output formats, prompts
// read from real standard input, the edited-file decisions, and external
// editor, diff, pager and merge programs run as real child processes.
#include "client/clientuser.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "settings/settingsstore.h"
#include "support/debug.h"
#include "support/error.h"
#include "support/msgs.h"
#include "support/strdict.h"
#include "sys/filesys.h"
#include "tests/settings/testenv.h"
#include "tests/support/rendered.h"
#include "tests/sys/tempdir.h"

namespace {

// A file that can't be opened reads as an empty string, so a caller that must tell a missing file
// from an empty one has to check separately.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string &path, const std::string &text) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before anything else opens it.
    std::ofstream(path, std::ios::binary) << text;
}

// Sends one standard stream to a file while it lives.
// A file object of the given kind at path.
std::unique_ptr<FileSys> FileAt(int kind, const std::string &path) {
    std::unique_ptr<FileSys> f(FileSys::Create(kind));
    f->SetPath(StrPtr(path.c_str()));
    return f;
}

// Sets a variable of the environment, or removes it when value is null.
void SetOrUnset(const char *name, const char *value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// Works on the descriptor and not on the C stream, so child processes such as editors and pagers
// inherit the redirection too.
class Redirect {
public:
    Redirect(int fd, const std::string &path, int flags) : fd(fd) {
        // Text buffered before the switch belongs to the old target; left unflushed, it would end
        // up in the file.
        fflush(stdout);
        fflush(stderr);
        saved = dup(fd);
        int f = open(path.c_str(), flags, 0600);
        // After this the standard descriptor refers to the file by itself, so the one from open
        // can be closed.
        dup2(f, fd);
        close(f);
    }
    ~Redirect() {
        // Flushed while the descriptor still points at the file, or the last output of the body
        // would appear on the real stream.
        fflush(stdout);
        fflush(stderr);
        dup2(saved, fd);
        close(saved);
    }

private:
    int fd;
    int saved;
};

// Standard output and error captured, standard input from given bytes.
class Console : public ::testing::Test {
protected:
    void SetUp() override {
        outPath = dir / "out";
        errPath = dir / "err";
        inPath = dir / "in";
        // Standard input is opened without creating the file, so it has to exist even for tests
        // that supply no input. Empty means an immediate end of input.
        WriteFile(inPath, "");
    }

    // Replaces the input as a whole; it is read from its start again by the next Run.
    void Input(const std::string &bytes) { WriteFile(inPath, bytes); }

    // Runs body with the streams redirected; leaves out and err.
    template <typename F>
    void Run(F body) {
        {
            // The inner block is there for its end: the three objects flush and restore the
            // streams before the output files are read below.
            Redirect in(0, inPath, O_RDONLY);
            Redirect o(1, outPath, O_WRONLY | O_CREAT | O_TRUNC);
            Redirect e(2, errPath, O_WRONLY | O_CREAT | O_TRUNC);
            body();
        }
        out = ReadFile(outPath);
        err = ReadFile(errPath);
    }

    // Declared first and therefore destroyed last, so the directory outlasts the object under
    // test.
    TempDir dir;
    std::string outPath, errPath, inPath;
    std::string out, err;
    ClientUser ui;
};

// Both "func" and "specFormatted" are left out. A name that starts with "other" gets a second "...
// " in front, and an empty line closes the record.
TEST_F(Console, RecordLinesSkipFuncAndIndentOtherNames) {
    StrBufDict record;
    record.Store("func", "client-FstatInfo");
    record.Store("depotFile", "//a/b");
    record.Store("otherOpen", "2");
    record.Store("specFormatted", "");
    record.Store("headRev", "7");
    Run([&] { ui.ShowRecord(&record); });
    EXPECT_EQ(out, "... depotFile //a/b\n... ... otherOpen 2\n... headRev 7\n\n");
}

// The level character sets the number of "... " prefixes: '1' gives one and '2' gives two. For '0'
// and '3' the text is printed bare.
TEST_F(Console, InfoLineLevelsAndQuiet) {
    struct Case {
        char level;
        bool quiet;
        const char *expected;
    } cases[] = {
        {'0', false, "text\n"},
        {'1', false, "... text\n"},
        {'2', false, "... ... text\n"},
        {'3', false, "text\n"},
        {'1', true, ""},
    };
    for (const Case &c : cases) {
        ClientUser user;
        if (c.quiet) user.MakeQuiet();
        Run([&] { user.EmitInfoLine(c.level, StrPtr("text")); });
        EXPECT_EQ(out, c.expected) << c.level << " quiet " << c.quiet;
    }
}

// Quiet mode drops the info line but not the error, and the error goes to the other stream, where
// it can't mix with regular output.
TEST_F(Console, QuietKeepsErrorsOnStandardError) {
    ui.MakeQuiet();
    ErrorState e;
    e.Post(MsgClient::NoMergeProgram);
    Run([&] {
        ui.ReportError(&e);
        ui.EmitInfoLine('1', StrPtr("gone"));
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "No merge program specified with $VQMERGE or $MERGE.\n");
}

// Lengths are passed explicitly, so the null byte inside "a\0b" is written like the others. An
// empty block marks the end of binary output, which is why the flag falls back to 0.
TEST_F(Console, BinaryBlocksAndTextKeepTheBytes) {
    Run([&] {
        ui.EmitBinary("a\0b", 3);
        EXPECT_EQ(ui.IsBinaryOutput(), 1);
        ui.EmitBinary("", 0);
        EXPECT_EQ(ui.IsBinaryOutput(), 0);
        ui.EmitText("xy", 2);
    });
    // The length of 5 is needed here as well, since a string built from the literal alone would
    // stop at the null byte.
    EXPECT_EQ(out, std::string("a\0bxy", 5));
}

// The null pointer ends the list, and is the only sign of its length.
TEST_F(Console, HelpLinesEachEndWithALineFeed) {
    const char *lines[] = {"one", "two", nullptr};
    Run([&] { ui.EmitHelp(lines); });
    EXPECT_EQ(out, "one\ntwo\n");
}

// The long input has 10003 bytes; with a buffer of 4096 it takes two full chunks and 1811 bytes
// more, so joining the chunks is tested. The null byte in the last row shows that reading goes by
// length.
TEST_F(Console, SupplyInputReadsEverythingInChunks) {
    struct Case {
        std::string input;
        const char *chunk;
    } cases[] = {{"", "filesys.bufsize=4096"},
                 {std::string(10000, 'x') + "end", "filesys.bufsize=4096"},
                 {std::string("a\0b\nc", 5), "filesys.bufsize=4096"}};
    for (const Case &c : cases) {
        debug::setList(StrPtr(c.chunk));
        Input(c.input);
        // Old content in the buffer must be replaced and not appended to.
        StrBuf buf("stale");
        ErrorState e;
        Run([&] { ui.SupplyInput(&buf, &e); });
        EXPECT_FALSE(e.IsSerious());
        EXPECT_EQ(std::string(buf.Text(), buf.Length()), c.input);
        // The buffer must also be usable as a C string, with a terminator just past its length.
        EXPECT_EQ(buf.Text()[buf.Length()], '\0');
    }
}

// A carriage return before the line feed is dropped, and a last line without a line feed still
// counts as an answer. Of the line with 3000 characters, the first 2048 are returned and the other
// 952 discarded, so the following prompt gets "next" and not the remainder.
TEST_F(Console, PromptAnswersFromStandardInput) {
    struct Case {
        std::string input;
        std::vector<std::string> answers;  // "<EOF>" for end of input
    } cases[] = {
        {"alpha\nbeta\n", {"alpha", "beta", "<EOF>"}},
        {"crlf\r\n\r\n", {"crlf", "", "<EOF>"}},
        {"no line feed", {"no line feed", "<EOF>"}},
        {"", {"<EOF>", "<EOF>"}},
        {std::string(3000, 'L') + "\nnext\n", {std::string(2048, 'L'), "next"}},
    };
    for (const Case &c : cases) {
        Input(c.input);
        std::vector<std::string> got;
        std::string prompts;
        Run([&] {
            for (size_t i = 0; i < c.answers.size(); ++i) {
                // The old text shows that the answer is cleared at the end of input instead of
                // being left as it was.
                StrBuf answer("stale");
                ErrorState e;
                ui.AskUser(StrPtr("Q: "), &answer, 0, &e);
                if (e.IsSerious()) {
                    EXPECT_EQ(Rendered(e), "EOF reading terminal.");
                    EXPECT_TRUE(answer.IsEmpty());
                    got.push_back("<EOF>");
                } else {
                    got.emplace_back(answer.Text(), answer.Length());
                }
            }
        });
        EXPECT_EQ(got, c.answers);
        std::string expected;
        // The prompt is printed once per call, even for a call that then finds the end of input.
        for (size_t i = 0; i < c.answers.size(); ++i) expected += "Q: ";
        EXPECT_EQ(out, expected);
    }
}

// Runs through the prompt forms in one session, each taking the next input line. Only the middle
// call prints, so the output holds the text of the message prompt once.
TEST_F(Console, PromptFormsAndNoOutput) {
    Input("1\n2\n3\n");
    ErrorState prompt;
    prompt.Post(MsgServer::EnterOtp).Bind("C9");
    Run([&] {
        StrBuf a;
        ErrorState e;
        // The fourth argument suppresses the prompt, but the answer is read as usual.
        ui.AskUser(StrPtr("hidden"), &a, 0, 1, &e);
        EXPECT_EQ(std::string(a.Text()), "1");
        ui.AskUser(prompt, &a, 0, &e);
        EXPECT_EQ(std::string(a.Text()), "2");
        ui.AskUser(prompt, &a, 0, 1, &e);
        EXPECT_EQ(std::string(a.Text()), "3");
        EXPECT_FALSE(e.IsSerious());
    });
    EXPECT_EQ(out, "Enter OTP (C9): ");
}

TEST_F(Console, NoEchoPromptOffATerminalReadsWithoutALineFeed) {
    // Echo can only be switched off on a terminal; from a file the answer is
    // read the same way and nothing is added after it.
    Input("secret\n");
    StrBuf answer;
    ErrorState e;
    Run([&] { ui.AskUser(StrPtr("Password: "), &answer, 1, &e); });
    EXPECT_EQ(std::string(answer.Text()), "secret");
    EXPECT_EQ(out, "Password: ");
}

// The edited-file decision of ShowMessage, for each kind of message.
TEST_F(Console, MessagesDecideTheEditedFilesFate) {
    // Each row edits a file, then shows a message. The file on disk survives the two errors that
    // mean the form could not be handled, and is removed after the plain information and after the
    // form error.
    SettingsTestEnv env;
    struct Case {
        const char *name;
        MessageId id;
        bool kept;
        const char *stderrText;
    } cases[] = {
        {"info", MsgClient::TicketOutput, false, ""},
        {"giving up", MsgServer::SpecNotCorrected, true, "Edited File %s kept due to errors.\n"},
        {"form error", MsgServer::SpecError, false, "Error in %s specification.\n"},
        {"other error", MsgClient::NoMergeProgram, true,
         "No merge program specified with $VQMERGE or $MERGE.\n"
         "Edited File %s kept due to errors.\n"},
    };
    for (const Case &c : cases) {
        std::string edited = dir / "form.txt";
        WriteFile(edited, "Description: x\n");
        // The program "true" ends at once with success, so the file counts as edited without any
        // change to it.
        setenv("VQEDITOR", "true", 1);
        SettingsStore store;
        ClientUser user;
        user.SetSettingsStore(&store);
        std::unique_ptr<FileSys> f = FileAt(FileKindText, edited);
        // EditFile has to clear this mark. Otherwise the file would go away with its object,
        // before a message could decide about it.
        f->SetDeleteOnClose();
        ErrorState e;
        ErrorState msg;
        msg.Post(c.id);
        // Only some of the messages take an argument, and binding one is tied to the message's own
        // count.
        if (c.id.ArgCount()) msg.Bind("client");
        Run([&] {
            user.EditFile(f.get(), &e);
            // Inside the lambda a fatal assertion leaves only the lambda; the checks after Run are
            // still made.
            ASSERT_FALSE(e.IsSerious()) << Rendered(e);
            EXPECT_FALSE(f->IsDeleteOnClose());
            EXPECT_EQ(std::string(user.EditedFile().Text()), edited);
            user.ShowMessage(&msg);
        });
        // The name is forgotten in either case, so a later message does not decide about the same
        // file twice.
        EXPECT_TRUE(user.EditedFile().IsEmpty()) << c.name;
        EXPECT_EQ(access(edited.c_str(), F_OK) == 0, c.kept) << c.name;
        char expected[512];
        // The gap in the text is the form's name for the form error and the file's path otherwise.
        // A format without a gap simply ignores the extra argument.
        snprintf(expected, sizeof expected, c.stderrText,
                 c.id.SameMessage(MsgServer::SpecError) ? "client" : edited.c_str());
        EXPECT_EQ(err, expected) << c.name;
        unlink(edited.c_str());
    }
}

// The error text goes to standard error and the request to continue to standard output. Once the
// user has answered, the edited file is deleted.
TEST_F(Console, PauseAfterErrorWaitsForReturnThenDropsTheEditedFile) {
    SettingsTestEnv env;
    setenv("VQEDITOR", "true", 1);
    SettingsStore store;
    ui.SetSettingsStore(&store);
    std::string edited = dir / "form.txt";
    WriteFile(edited, "x\n");
    std::unique_ptr<FileSys> f = FileAt(FileKindText, edited);
    // One empty line is the user pressing return.
    Input("\n");
    ErrorState e;
    Run([&] {
        ui.EditFile(f.get(), &e);
        ui.PauseAfterError(StrPtr("bad form\n"), &e);
    });
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    EXPECT_EQ(err, "bad form\n");
    EXPECT_EQ(out, "Hit return to continue...");
    EXPECT_NE(access(edited.c_str(), F_OK), 0);
}

// The same file goes through three editors, so each result contains the earlier ones: "abc"
// becomes "aBc" through VQEDITOR, "aBC" through EDITOR, and "ABC" through the program in the
// directory with a space. The order of the rows therefore matters.
TEST_F(Console, EditorRunsWithItsOwnOptionsAndNoShell) {
    SettingsTestEnv env;
    // A program whose path holds a space, and a file name a shell would
    // misread: both stay one argument each.
    mkdir((dir / "my tools").c_str(), 0700);
    ASSERT_EQ(symlink("/bin/sed", (dir / "my tools/sed").c_str()), 0);
    // Through a shell, the quote, semicolon, substitution and backquotes would change the command;
    // as a single argument they are just part of the name.
    std::string edited = dir / "it's here; $(x) `y`.txt";
    WriteFile(edited, "abc\n");
    setenv("EDITOR", "sed -i s/c/C/", 1);
    struct Case {
        const char *editor;  // VQEDITOR, or null
        const char *expected;
    } cases[] = {
        {"sed -i -e s/b/B/", "aBc\n"}, {nullptr, "aBC\n"},  // EDITOR when VQEDITOR is unset
    };
    // Splitting at the first space would try to run a program named "my". The program's path has
    // to be recognised as a whole and only the rest split into options.
    std::string spaced = dir / "my tools/sed -i s/a/A/";
    for (const Case &c : cases) {
        SetOrUnset("VQEDITOR", c.editor);
        SettingsStore store;
        ClientUser user;
        user.SetSettingsStore(&store);
        std::unique_ptr<FileSys> f = FileAt(FileKindText, edited);
        ErrorState e;
        Run([&] { user.EditFile(f.get(), &e); });
        EXPECT_FALSE(e.IsSerious()) << Rendered(e);
        EXPECT_EQ(ReadFile(edited), c.expected);
    }
    setenv("VQEDITOR", spaced.c_str(), 1);
    SettingsStore store;
    ui.SetSettingsStore(&store);
    std::unique_ptr<FileSys> f = FileAt(FileKindText, edited);
    ErrorState e;
    Run([&] { ui.EditFile(f.get(), &e); });
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    EXPECT_EQ(ReadFile(edited), "ABC\n");
}

// Covers an editor that can't be started and a file that can't be edited.
TEST_F(Console, EditorFailures) {
    SettingsTestEnv env;
    setenv("VQEDITOR", "/nonexistent/editor -w", 1);
    SettingsStore store;
    ui.SetSettingsStore(&store);
    std::unique_ptr<FileSys> text = FileAt(FileKindText, dir / "t");
    ErrorState e;
    Run([&] { ui.EditFile(text.get(), &e); });
    EXPECT_TRUE(e.IsSerious());
    // The message repeats the command with its own option, followed by a space before the file's
    // name.
    EXPECT_NE(Rendered(e).find("Execution Failed: /nonexistent/editor -w "), std::string::npos)
        << Rendered(e);

    std::unique_ptr<FileSys> binary = FileAt(FileKindBinary, dir / "b");
    ErrorState e2;
    ClientUser fresh;
    fresh.SetSettingsStore(&store);
    // The editor setting is still the unusable one, yet the error is about the file type, so the
    // type is checked before a program is started. No file is remembered as edited.
    Run([&] { fresh.EditFile(binary.get(), &e2); });
    EXPECT_EQ(Rendered(e2), "binary - can't edit this type of file!");
    EXPECT_TRUE(fresh.EditedFile().IsEmpty());
}

// The built-in comparison prints what diff(1) prints in its normal format.
TEST_F(Console, BuiltinComparisonMatchesDiff) {
    SettingsTestEnv env;
    SettingsStore store;
    ui.SetSettingsStore(&store);
    // The pairs cover equal files, one changed, deleted or added line, an empty file on either
    // side, and several changes in one comparison, where line numbers shift between the two files.
    struct Case {
        const char *a, *b;
    } cases[] = {
        {"a\nb\nc\n", "a\nb\nc\n"},
        {"a\nb\nc\n", "a\nX\nc\n"},
        {"a\nb\nc\n", "a\nc\n"},
        {"a\nc\n", "a\nb\nc\n"},
        {"", "x\ny\n"},
        {"x\ny\n", ""},
        {"1\n2\n3\n4\n5\n6\n", "0\n1\n2\n4\n5\nsix\n7\n"},
        {"same\nold1\nold2\nsame2\n", "same\nnew\nsame2\nadded\n"},
    };
    for (const Case &c : cases) {
        WriteFile(dir / "a", c.a);
        WriteFile(dir / "b", c.b);
        std::unique_ptr<FileSys> fa = FileAt(FileKindText, dir / "a");
        std::unique_ptr<FileSys> fb = FileAt(FileKindText, dir / "b");
        ErrorState e;
        Run([&] { ui.CompareFiles(fa.get(), fb.get(), 0, nullptr, &e); });
        EXPECT_FALSE(e.IsSerious()) << Rendered(e);
        std::string reference = dir / "ref";
        std::string cmd = "diff '" + dir / "a" + "' '" + dir / "b" + "' > '" + reference + "'";
        // The exit status of diff is 1 when the files differ, which is expected here. Only -1,
        // when no child process could be made, is an error.
        ASSERT_NE(system(cmd.c_str()), -1);
        EXPECT_EQ(out, ReadFile(reference)) << c.a << "|" << c.b;
    }
}

// The rows combine the built-in comparison or VQDIFF with a pager, flags and an output file. The
// sed pager marks its lines with "P:", so the expected text shows whether it ran: a pager that is
// set but not asked for by page leaves no mark.
TEST_F(Console, ComparisonThroughProgramsPagersAndFiles) {
    SettingsTestEnv env;
    WriteFile(dir / "a", "one\ntwo\n");
    WriteFile(dir / "b", "one\n2\n");
    std::string a = dir / "a", b = dir / "b";
    // The second line differs, so the normal format reports "2c2" with the old and the new line.
    // With the flag "e" the same change becomes the ed script "2c", "2", ".".
    std::string plain = "2c2\n< two\n---\n> 2\n";
    struct Case {
        const char *diff;  // VQDIFF, or null
        const char *pager;
        int page;
        const char *flags;
        bool toFile;
        std::string expected;
    } cases[] = {
        {nullptr, "sed s/^/P:/", 1, nullptr, false, "P:2c2\nP:< two\nP:---\nP:> 2\n"},
        {nullptr, "sed s/^/P:/", 0, nullptr, false, plain},
        {"diff", nullptr, 0, nullptr, false, plain},
        {"diff", nullptr, 0, "e", false, "2c\n2\n.\n"},
        {"diff", "sed s/^/P:/", 1, "e", false, "P:2c\nP:2\nP:.\n"},
        {"diff", nullptr, 0, nullptr, true, plain},
        {nullptr, nullptr, 0, nullptr, true, plain},
    };
    for (const Case &c : cases) {
        SetOrUnset("VQDIFF", c.diff);
        SetOrUnset("VQPAGER", c.pager);
        SettingsStore store;
        ClientUser user;
        user.SetSettingsStore(&store);
        std::unique_ptr<FileSys> fa = FileAt(FileKindText, a);
        std::unique_ptr<FileSys> fb = FileAt(FileKindText, b);
        std::unique_ptr<FileSys> fo = FileAt(FileKindText | FileLineLF, dir / "o");
        fo->SetPerms(FilePermWritable);
        // Removes the result of an earlier row, so that an old file can't pass for this row's
        // output.
        unlink((dir / "o").c_str());
        ErrorState e;
        Run([&] {
            user.CompareFiles(fa.get(), fb.get(), c.toFile ? fo.get() : nullptr, c.page, c.flags,
                              &e);
        });
        EXPECT_FALSE(e.IsSerious()) << Rendered(e);
        // The result is looked for in the file or on standard output, depending on where the row
        // sends it.
        EXPECT_EQ(c.toFile ? ReadFile(dir / "o") : out, c.expected)
            << (c.diff ? c.diff : "-") << " " << (c.pager ? c.pager : "-") << " " << c.page;
    }
}

// One file that isn't text is enough: the second is opened as text here, and still no lines are
// compared. Equal contents print nothing.
TEST_F(Console, NonTextFilesOnlySayWhetherTheyDiffer) {
    SettingsTestEnv env;
    SettingsStore store;
    ui.SetSettingsStore(&store);
    struct Case {
        const char *b;
        const char *expected;
    } cases[] = {{"\x01\x02", ""}, {"\x01\x03", "(... files differ ...)\n"}};
    for (const Case &c : cases) {
        WriteFile(dir / "a", "\x01\x02");
        WriteFile(dir / "b", c.b);
        std::unique_ptr<FileSys> fa = FileAt(FileKindBinary, dir / "a");
        std::unique_ptr<FileSys> fb = FileAt(FileKindText, dir / "b");
        ErrorState e;
        Run([&] { ui.CompareFiles(fa.get(), fb.get(), 0, nullptr, &e); });
        EXPECT_EQ(out, c.expected);
    }
}

// The word after the sh script becomes $0, so the files arrive as $1 to $4. VQMERGEUNICODE puts a
// charset name in front, which moves the result file to $5. It applies to the Unicode row only: a
// plain text merge ignores it, even when VQMERGE is missing and the call then fails.
TEST_F(Console, MergeProgramGetsTheFourFilesInOrder) {
    SettingsTestEnv env;
    // The order of the names is the order of the arguments: base, theirs, yours, result.
    std::string names[4] = {dir / "base", dir / "theirs", dir / "yours", dir / "result"};
    WriteFile(names[0], "B\n");
    WriteFile(names[1], "T\n");
    WriteFile(names[2], "Y\n");
    auto files = [&](std::unique_ptr<FileSys>(&f)[4], int kind) {
        for (int i = 0; i < 4; ++i) {
            f[i].reset(FileSys::Create(kind));
            f[i]->SetPath(StrPtr(names[i].c_str()));
        }
    };
    struct Case {
        const char *merge;         // VQMERGE
        const char *mergeUnicode;  // VQMERGEUNICODE
        int kind;
        int charset;
        const char *result;  // null: the "no merge program" error
    } cases[] = {
        {"sh -c \"cat $1 $2 $3 > $4\" merge", nullptr, FileKindText, 0, "B\nT\nY\n"},
        {"sh -c \"cat $1 $2 $3 > $4\" merge", "sh -c \"echo $1 > $5\" m", FileKindText, 0,
         "B\nT\nY\n"},
        {"sh -c \"cat $1 $2 $3 > $4\" merge", "sh -c \"echo $1 > $5\" m", FileKindUTF8, 1,
         "utf8\n"},
        {nullptr, "sh -c \"echo $1 > $5\" m", FileKindText, 0, nullptr},
        {nullptr, nullptr, FileKindUTF8, 1, nullptr},
    };
    for (const Case &c : cases) {
        SetOrUnset("VQMERGE", c.merge);
        SetOrUnset("VQMERGEUNICODE", c.mergeUnicode);
        SettingsStore store;
        ClientUser user;
        user.SetSettingsStore(&store);
        std::unique_ptr<FileSys> f[4];
        files(f, c.kind);
        // The charset is set on the result file alone, and is 1 in the Unicode rows.
        f[3]->SetContentCharset(c.charset);
        // The result must come from this row's program, so the file of the row before is removed.
        unlink(names[3].c_str());
        ErrorState e;
        Run([&] { user.MergeFiles(f[0].get(), f[1].get(), f[2].get(), f[3].get(), &e); });
        if (c.result) {
            EXPECT_FALSE(e.IsSerious()) << Rendered(e);
            EXPECT_EQ(ReadFile(names[3]), c.result) << c.merge;
        } else {
            EXPECT_EQ(Rendered(e), "No merge program specified with $VQMERGE or $MERGE.");
        }
    }
}

TEST(ClientUserNull, SwallowsOutputAndCollectsErrors) {
    ErrorState sink;
    ClientUserNULL quiet(&sink);
    // Output still buffered from earlier tests would otherwise be captured and counted against
    // this one.
    fflush(stdout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    quiet.EmitInfoLine('1', StrPtr("info"));
    quiet.EmitText("text", 4);
    quiet.EmitErrorText(StrPtr("err"));
    {
        // The error lives only in this block, while sink is read after it has ended.
        ErrorState e;
        e.Post(MsgServer::SpecError).Bind(StrBuf("client"));
        quiet.ReportError(&e);
    }
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The copy outlives the reported error.
    EXPECT_EQ(Rendered(sink), "Error in client specification.");

    // Without a sink the error has nowhere to go; the check is that the call returns normally.
    ClientUserNULL noSink;
    ErrorState e;
    e.Post(MsgClient::NoMergeProgram);
    noSink.ReportError(&e);
}

// The user owns an attached transfer. Attaching a second one destroys the first, so gone is 1, and
// the end of the user destroys the second, which makes it 2.
TEST(ClientUserState, TransferInteractiveAndCharset) {
    struct Counted : ClientTransfer {
        explicit Counted(int *gone) : gone(gone) {}
        // The destructor is the only place that counts, so gone tells how many transfers have been
        // destroyed.
        ~Counted() override { ++*gone; }
        int *gone;
    };
    int gone = 0;
    {
        ClientUser user;
        user.AttachTransfer(new Counted(&gone));
        EXPECT_NE(user.AttachedTransfer(), nullptr);
        user.AttachTransfer(new Counted(&gone));
        EXPECT_EQ(gone, 1);
        user.SetDisplayCharset(3);
        EXPECT_EQ(user.DisplayCharset(), 3);
        // Nothing sets the login-prompting flag, so never interactive.
        EXPECT_EQ(user.IsInteractive(), 0);
        EXPECT_EQ(user.WantsProgress(), 0);
        // A null progress object goes together with the 0 from WantsProgress: by default no
        // progress is shown.
        EXPECT_EQ(user.MakeProgress(1), nullptr);
        StrBufDict d;
        EXPECT_EQ(user.ShowPartialRecord(&d), 0);
    }
    EXPECT_EQ(gone, 2);
}

}  // namespace

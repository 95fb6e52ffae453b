/*
 * Exercises FileSys against a real file system: which class a type yields, temporary names, name
 * flags, content helpers and directory operations. Tests build objects through FileSys::Create or
 * Make, run an operation on paths mostly under the fixture's dir, then look at the disk or the
 * object to see what happened. Failures are collected in an ErrorState, and several tests compare
 * its rendered text word for word. The tunables, the current directory and TEMP are shared by the
 * whole process, so a test that changes them relies on the fixture, or its own code for TEMP, to
 * put them back.
 */
#include "sys/filesys.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "i18n/charset.h"
#include "support/debug.h"
#include "support/error.h"
#include "support/vararray.h"
#include "sys/fileio.h"
#include "sys/interrupts.h"
#include "tests/support/rendered.h"
#include "tests/sys/tempdir.h"

namespace {

class FileSysTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the process has already left any
    // directory under dir when dir itself goes away.
    void TearDown() override {
        // Reset after every test, whether or not it touched the tunables, so that a value such as
        // maxtmp=1 cannot leak into the next one.
        debug::setList("filesys.windows.lfn=1,filesys.maxtmp=1000000,filesys.maketmp=10");
        if (!savedCwd.empty() && chdir(savedCwd.c_str()) != 0) ADD_FAILURE() << "chdir back";
    }
    // Runs the rest of the test in directory d.
    void EnterDir(const std::string &d) {
        char buf[4096];
        // Only the first call saves a directory, so a second EnterDir in one test would still lead
        // back to the starting point. An empty savedCwd means there is nothing to go back to.
        if (savedCwd.empty() && getcwd(buf, sizeof buf)) savedCwd = buf;
        // A failed ASSERT here returns from EnterDir only; the calling test carries on in its old
        // directory, though it is marked as failed.
        ASSERT_EQ(chdir(d.c_str()), 0) << d;
    }
    TempDir dir;
    std::string savedCwd;
};

TEST_F(FileSysTest, CreateMakesTheClassOfTheKind) {
    struct {
        int type;
        const std::type_info &cls;
    } cases[] = {
        {FileTypeTextLFOrCRLF, typeid(FileIOBuffer)},
        {FileTypeTextCRLF, typeid(FileIOBuffer)},
        {FileTypeBinary, typeid(FileIOBinary)},
        {FileTypeBinaryExclusive, typeid(FileIOBinary)},
        {FileKindBinary | FileGzip, typeid(FileIOCompress)},
        {FileKindBinary | FileGunzip, typeid(FileIOCompress)},
        {FileKindSymlink, typeid(FileIOSymlink)},
        {FileKindEmpty, typeid(FileIOEmpty)},
        {FileKindUnicode, typeid(FileIOUnicode)},
        {FileKindUTF16, typeid(FileIOUTF16)},
        {FileKindUTF8, typeid(FileIOUTF8)},
        {FileKindAppend, typeid(FileIOAppend)},
    };
    for (auto &c : cases) {
        std::unique_ptr<FileSys> f(FileSys::Create(c.type));
        ASSERT_NE(f, nullptr) << c.type;
        // typeid on a reference to a polymorphic object gives its dynamic class. The match is
        // exact, so returning a class derived from the expected one would fail too.
        FileSys &object = *f;
        EXPECT_EQ(typeid(object), c.cls) << c.type;
        EXPECT_EQ(f->Type(), c.type);
    }
}

TEST_F(FileSysTest, ObjectsAreRegisteredForInterruptsWhileTheyLive) {
    // The count is compared with a starting value, not zero, because other objects may already be
    // registered.
    int before = Interrupts::Count();
    {
        // The inner block ends both lifetimes before the last check, so the destructors must have
        // unregistered the objects by then.
        std::unique_ptr<FileSys> a(FileSys::Create(FileTypeBinary));
        std::unique_ptr<FileSys> b(FileSys::Create(FileTypeTextNative));
        EXPECT_EQ(Interrupts::Count(), before + 2);
    }
    EXPECT_EQ(Interrupts::Count(), before);
}

// Temporary names.

TEST_F(FileSysTest, GlobalTempNamesLiveInTemp) {
    // Copied into a string because the pointer from getenv may not survive the setenv below. An
    // empty TEMP is treated like a missing one and ends up unset.
    std::string previous = getenv("TEMP") ? getenv("TEMP") : "";
    setenv("TEMP", dir.Path().c_str(), 1);
    std::unique_ptr<FileSys> a = Make(FileTypeBinary, "");
    std::unique_ptr<FileSys> b = Make(FileTypeBinary, "");
    a->MakeGlobalTemp();
    b->MakeGlobalTemp();
    if (previous.empty())
        unsetenv("TEMP");
    else
        setenv("TEMP", previous.c_str(), 1);
    std::regex form(dir.Path() + "/t[0-9]+t[0-9]+\\.tmp");
    EXPECT_TRUE(std::regex_match(a->Path().Text(), form)) << a->Path().Text();
    EXPECT_TRUE(std::regex_match(b->Path().Text(), form)) << b->Path().Text();
    // One side is made a std::string so that the characters are compared, not two pointers.
    EXPECT_NE(std::string(a->Path().Text()), b->Path().Text());
}

TEST_F(FileSysTest, LocalTempNamesLiveBesideTheirFile) {
    std::unique_ptr<FileSys> t = Make(FileTypeBinary, "");
    // No file called store is created here: the name only supplies the directory for the temporary
    // file.
    t->MakeLocalTemp(StrPtr((dir / "store").c_str()));
    std::regex form(dir.Path() + "/t[0-9]+t[0-9]+\\.tmp");
    EXPECT_TRUE(std::regex_match(t->Path().Text(), form)) << t->Path().Text();
    // A bare name: the current directory.
    t->MakeLocalTemp("store");
    EXPECT_TRUE(std::regex_match(t->Path().Text(), std::regex("t[0-9]+t[0-9]+\\.tmp")));
}

// With one possible name that already exists (even as a symbolic link), the
// temporary file is not written through it.
TEST_F(FileSysTest, TempNamesAreCreatedNeverReused) {
    // With maxtmp=1 both objects must arrive at the same name, which lets the test occupy that
    // name before the second one opens it.
    debug::setList("filesys.maxtmp=1,filesys.maketmp=3");
    std::string near = dir / "store";
    std::unique_ptr<FileSys> probe = Make(FileTypeBinary, "");
    probe->MakeLocalTemp(StrPtr(near.c_str()));
    std::string name = probe->Path().Text();
    PutFile(dir / "victim", "precious");
    // The relative target resolves beside the link, so a write that followed the link would land
    // in victim.
    ASSERT_EQ(symlink("victim", name.c_str()), 0);

    std::unique_ptr<FileSys> t = Make(FileTypeBinary, "");
    t->MakeLocalTemp(StrPtr(near.c_str()));
    EXPECT_EQ(std::string(t->Path().Text()), name);
    // Set before the open that fails, to show that a request to delete on close does not remove a
    // file this object never created.
    t->SetDeleteOnClose();
    ErrorState e;
    t->Open(FileOpenWrite, &e);
    EXPECT_EQ(Rendered(e), "open for write: " + name + ": File exists");
    t.reset();
    EXPECT_EQ(GetFile(dir / "victim"), "precious");
    EXPECT_TRUE(Exists(name));  // not ours, so not removed
}

// Name flags and length checks.

TEST_F(FileSysTest, NameFlagsFollowTheLongPathRules) {
    struct {
        const char *tunables;
        std::string path;
        int flags;
    } cases[] = {
        {"filesys.windows.lfn=1", "/" + std::string(254, 'a'), 0},
        {"filesys.windows.lfn=1", "/" + std::string(255, 'a'), FileNameLongPath},
        {"filesys.windows.lfn=1", "C:" + std::string(254, 'a'), FileNameLongPath},
        {"filesys.windows.lfn=1", "//srv/share/" + std::string(250, 'a'),
         FileNameLongPath | FileNameUNC},
        {"filesys.windows.lfn=1", "\\\\" + std::string(260, 'a'), FileNameLongPath},
        {"filesys.windows.lfn=0", "/" + std::string(300, 'a'), 0},
        {"filesys.windows.lfn=10", "short", FileNameLongPath},
    };
    for (auto &c : cases) {
        debug::setList(c.tunables);
        std::unique_ptr<FileSys> f = Make(FileTypeBinary, c.path);
        EXPECT_EQ(f->NameFlags(), c.flags) << c.tunables << " " << c.path.size();
    }
}

TEST_F(FileSysTest, RelativeNamesCountTheCurrentDirectory) {
    std::string cwd = dir.Path() + "/";
    // Pads the directory to exactly 100 characters so the sums below are fixed. The fixture's path
    // must be short enough to leave room for at least one d, or the subtraction or the mkdir
    // fails.
    cwd += std::string(100 - cwd.size(), 'd');
    ASSERT_EQ(cwd.size(), 100u);
    ASSERT_EQ(mkdir(cwd.c_str(), 0700), 0);
    EnterDir(cwd);
    EXPECT_EQ(Make(FileTypeBinary, std::string(200, 'r'))->NameFlags(), FileNameLongPath);
    // 100 + 156 = 256 gets the flag, while 100 + 155 = 255 on the next line does not. The
    // separator between directory and name is therefore not counted.
    EXPECT_EQ(Make(FileTypeBinary, std::string(156, 'r'))->NameFlags(), FileNameLongPath);
    EXPECT_EQ(Make(FileTypeBinary, std::string(155, 'r'))->NameFlags(), 0);
    debug::setList("filesys.windows.lfn=0");
    EXPECT_EQ(Make(FileTypeBinary, std::string(200, 'r'))->NameFlags(), 0);
}

TEST_F(FileSysTest, SetPathCheckedRejectsOverlongNarrowNames) {
    std::unique_ptr<FileSys> f(FileSys::Create(FileTypeBinary));
    debug::setList("filesys.windows.lfn=0");
    // One slash and 260 letters make 261, one over the limit. Skipping the slash further down
    // gives 260, which is still accepted, so the limit is inclusive.
    std::string name = "/" + std::string(260, 'n');
    ErrorState e;
    f->SetPathChecked(StrPtr(name.c_str()), &e);
    EXPECT_EQ(Rendered(e), "Filename '" + name +
                               "' is length 261 which exceeds the internal length limit of 260.");
    ErrorState fits;
    f->SetPathChecked(StrPtr(name.c_str() + 1), &fits);  // 260 bytes
    EXPECT_FALSE(fits.IsSerious());

    debug::setList("filesys.windows.lfn=1");
    // With long names enabled, the same 261 characters pass and are marked with FileNameLongPath
    // instead of being refused.
    std::unique_ptr<FileSys> g(FileSys::Create(FileTypeBinary));
    ErrorState longOk;
    g->SetPathChecked(StrPtr(name.c_str()), &longOk);
    EXPECT_FALSE(longOk.IsSerious());
    EXPECT_EQ(g->NameFlags(), FileNameLongPath);
}

TEST_F(FileSysTest, UnicodeNameCharsetAddsItsFlag) {
    std::unique_ptr<FileSys> f(FileSys::Create(FileTypeBinary));
    // The character set is given before the path, and the one-letter path keeps the length flag
    // out of the result.
    f->SetNameCharset(CharSetApi::Utf8);
    f->SetPath("x");
    EXPECT_EQ(f->NameFlags(), FileNameUnicode);
    // "-" is a stream, not a name.
    std::unique_ptr<FileSys> g(FileSys::Create(FileTypeBinary));
    g->SetNameCharset(CharSetApi::Utf8);
    g->SetPath("-");
    EXPECT_EQ(g->NameFlags(), 0);
}

// Content helpers.

TEST_F(FileSysTest, WriteAllReadAllCopyAndDiffers) {
    std::string a = dir / "a", b = dir / "b";
    // 9000 bytes plus four make 9004, with the newline and the distinct ending at the very end, so
    // a transfer that stops early shows up.
    std::string content(9000, 'c');
    content += "\nend";
    ErrorState e;
    std::unique_ptr<FileSys> fa = Make(FileTypeBinary, a);
    fa->SetPerms(FilePermWritable);
    fa->WriteAll(StrPtr(content.data(), static_cast<int>(content.size())), &e);
    StrBuf back;
    fa->ReadAll(back, &e);
    EXPECT_EQ(std::string(back.Text(), back.Length()), content);

    std::unique_ptr<FileSys> fb = Make(FileTypeBinary, b);
    fa->Copy(fb.get(), FilePermOwnerRead, &e);
    EXPECT_EQ(GetFile(b), content);
    EXPECT_EQ(ModeOf(b), 0400);
    EXPECT_FALSE(fa->Differs(fb.get(), &e));

    // Same length, only the last byte changed: Differs has to compare to the end. The next case
    // keeps all 9004 bytes and adds one, so a common prefix must not count as equal.
    PutFile(b, content.substr(0, content.size() - 1) + "E");
    EXPECT_TRUE(fa->Differs(fb.get(), &e));
    PutFile(b, content + "x");
    EXPECT_TRUE(fa->Differs(fb.get(), &e));
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);

    ErrorState missing;
    std::unique_ptr<FileSys> none = Make(FileTypeBinary, dir / "none");
    // A file that cannot be read counts as different and also sets the error, so a true result
    // alone does not prove that the contents were compared.
    EXPECT_TRUE(fa->Differs(none.get(), &missing));
    EXPECT_TRUE(missing.IsSerious());
}

TEST_F(FileSysTest, CopyOverRewritesInPlace) {
    std::string path = dir / "f";
    PutFile(path, "content");
    // Both names share one inode at first. If CopyOver wrote into the existing file they would
    // still share it afterwards, and the inode check below would fail.
    ASSERT_EQ(link(path.c_str(), (dir / "hard").c_str()), 0);
    std::unique_ptr<FileSys> f = Make(FileTypeBinary, path);
    ErrorState e;
    f->CopyOver(FilePermWritable, &e);
    ASSERT_FALSE(e.IsSerious()) << Rendered(e);
    EXPECT_EQ(GetFile(path), "content");
    EXPECT_EQ(ModeOf(path), 0600);
    struct stat a, b;
    stat(path.c_str(), &a);
    stat((dir / "hard").c_str(), &b);
    EXPECT_NE(a.st_ino, b.st_ino);  // a file of its own now
    std::unique_ptr<FileSys> d = Make(FileTypeBinary, dir.Path());
    // ScanDir hands back a list that the caller must free, hence the unique_ptr. The two names
    // expected are f and hard.
    std::unique_ptr<StrVarArray> names(d->ScanDir(&e));
    EXPECT_EQ(names->Count(), 2);  // no temporary left behind
}

// Directories.

TEST_F(FileSysTest, ScanDirListsNames) {
    PutFile(dir / "one", "");
    PutFile(dir / "two", "");
    mkdir((dir / "sub").c_str(), 0700);
    PutFile(dir / "bad\xFF", "");
    std::unique_ptr<FileSys> d = Make(FileTypeBinary, dir.Path());
    ErrorState e;
    std::unique_ptr<StrVarArray> names(d->ScanDir(&e));
    ASSERT_NE(names, nullptr);
    // A set makes the order of the listing irrelevant. The exact comparison also shows that the
    // entries for the directory itself and its parent are not reported.
    std::set<std::string> got;
    for (int i = 0; i < names->Count(); ++i) got.insert(names->Get(i)->Text());
    EXPECT_EQ(got, std::set<std::string>({"one", "two", "sub", "bad\xFF"}));

    // In Unicode mode, names that are not UTF-8 are left out.
    std::unique_ptr<FileSys> u(FileSys::Create(FileTypeBinary));
    u->SetNameCharset(CharSetApi::Utf8);
    u->SetPath(StrPtr(dir.Path().c_str()));
    names.reset(u->ScanDir(&e));
    got.clear();
    for (int i = 0; i < names->Count(); ++i) got.insert(names->Get(i)->Text());
    EXPECT_EQ(got, std::set<std::string>({"one", "two", "sub"}));

    ErrorState missing;
    EXPECT_EQ(Make(FileTypeBinary, dir / "none")->ScanDir(&missing), nullptr);
    // The / operator binds tighter than +, so the path is joined first and the text added around
    // it. A failed scan returns null as well as setting the error.
    EXPECT_EQ(Rendered(missing), "opendir: " + dir / "none" + ": No such file or directory");
}

TEST_F(FileSysTest, MkDirMakesEveryMissingParent) {
    // The last component is taken as a file name, so a, a/b and a/b/c are created but file is not.
    std::string file = dir / "a/b/c/file";
    std::unique_ptr<FileSys> f = Make(FileTypeBinary, file);
    ErrorState e;
    f->MkDir(&e);
    ASSERT_FALSE(e.IsSerious()) << Rendered(e);
    struct stat st;
    EXPECT_EQ(stat((dir / "a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(Exists(file));
    f->MkDir(&e);  // all there: nothing to do
    EXPECT_FALSE(e.IsSerious());

    PutFile(dir / "plain", "");
    ErrorState blocked;
    // The parent to be made is plain/x, and plain is a regular file, so mkdir fails there and the
    // message names plain/x, not the full path.
    Make(FileTypeBinary, dir / "plain/x/y")->MkDir(&blocked);
    EXPECT_EQ(Rendered(blocked), "mkdir: " + dir / "plain/x" + ": Not a directory");
}

TEST_F(FileSysTest, RmDirRemovesEmptyParents) {
    PutFile(dir / "keep", "");  // stops the walk at the test directory
    ASSERT_EQ(system(("mkdir -p " + dir / "a/b/c").c_str()), 0);
    PutFile(dir / "a/other", "");
    // The file need not exist; only its name is used. The walk removes c, then b, and stops at a
    // because it holds other. Stopping at a directory that is not empty is not an error.
    std::unique_ptr<FileSys> f = Make(FileTypeBinary, dir / "a/b/c/file");
    ErrorState e;
    f->RmDir(&e);
    EXPECT_FALSE(Exists(dir / "a/b"));
    EXPECT_TRUE(Exists(dir / "a"));
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);

    // Finder metadata alone does not keep a folder.
    ASSERT_EQ(system(("mkdir -p " + dir / "m/n").c_str()), 0);
    PutFile(dir / "m/.DS_Store", "");
    // Once n is gone, m holds nothing but .DS_Store, so both go. The walk then ends at the test
    // directory because of keep.
    Make(FileTypeBinary, dir / "m/n/file")->RmDir(&e);
    EXPECT_FALSE(Exists(dir / "m"));
    EXPECT_TRUE(Exists(dir / "keep"));
}

TEST_F(FileSysTest, RmDirStopsAtLinksAndTheCurrentDirectory) {
    PutFile(dir / "keep", "");
    ASSERT_EQ(system(("mkdir -p " + dir / "real/x").c_str()), 0);
    ASSERT_EQ(symlink("real", (dir / "link").c_str()), 0);
    ErrorState e;
    // x is removed through the link, but the next parent is the link itself. The walk stops there,
    // leaving real in place although it is now empty.
    Make(FileTypeBinary, dir / "link/x/file")->RmDir(&e);
    EXPECT_FALSE(Exists(dir / "real/x"));
    EXPECT_TRUE(Exists(dir / "link"));
    EXPECT_TRUE(Exists(dir / "real"));

    ASSERT_EQ(system(("mkdir -p " + dir / "w/here").c_str()), 0);
    EnterDir(dir / "w/here");
    std::unique_ptr<FileSys> f = Make(FileTypeBinary, dir / "w/here/file");
    // The directory is empty and could otherwise be removed by its absolute path, even while the
    // process is in it, so the object has to be told to keep it.
    f->SetKeepCwd(true);
    f->RmDir(&e);
    EXPECT_TRUE(Exists(dir / "w/here"));
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
}

TEST_F(FileSysTest, PurgeDirRemovesATreeButNotWhatLinksPointAt) {
    ASSERT_EQ(system(("mkdir -p " + dir / "t/a/b " + dir / "outside").c_str()), 0);
    PutFile(dir / "t/a/b/f", "x");
    PutFile(dir / "t/g", "y");
    PutFile(dir / "outside/precious", "z");
    // The target is absolute because a relative one would be resolved from t/a. The link must be
    // removed as an entry, or t/a could not be emptied, yet never entered.
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "t/a/link").c_str()), 0);
    ErrorState e;
    // The tree to remove comes from the argument; the object's own path is empty.
    Make(FileTypeBinary, "")->PurgeDir(StrPtr((dir / "t").c_str()), &e);
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    EXPECT_FALSE(Exists(dir / "t"));
    EXPECT_EQ(GetFile(dir / "outside/precious"), "z");
}

}  // namespace

/*
 * Runs the file layer against real files in a temporary directory and checks both the bytes stored
 * and the values returned. A typical test puts raw bytes in place, lets a FileSys object of some
 * kind read or write them, and compares the result with a fixed text, a line model or a command
 * line tool. An ErrorState is passed through Open, Read or Write and Close, so one check at the
 * end covers the whole sequence. Small buffer sizes move line ends and characters onto buffer
 * boundaries. Tunables are process-wide, and the fixture resets them after each test.
 */
#include "sys/fileio.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "i18n/charset.h"
#include "support/debug.h"
#include "support/error.h"
#include "support/md5.h"
#include "support/vararray.h"
#include "tests/support/rendered.h"
#include "tests/sys/linemodel.h"
#include "tests/sys/tempdir.h"

namespace {

// Output of a shell command.
std::string Shell(const std::string &command) {
    // Collects standard output alone. The exit status is dropped and a failed popen gives an empty
    // string, so a caller that depends on success has to see it in the output.
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Also waits for the command to end, so files it wrote through a redirection are complete when
    // Shell returns.
    pclose(p);
    return out;
}

// Everything Read gives, in pieces of the given size.
std::string ReadThrough(FileSys *f, int piece, ErrorState *e) {
    std::string out;
    std::vector<char> buf(static_cast<size_t>(piece));
    for (;;) {
        int n = f->Read(buf.data(), piece, e);
        // Bytes that arrive together with an error are kept before the loop stops; the test of
        // ill-formed UTF-8 relies on getting the text ahead of the bad bytes.
        if (n > 0) out.append(buf.data(), static_cast<size_t>(n));
        if (n <= 0 || e->IsSerious()) break;
    }
    return out;
}

std::string ReadFile(int type, const std::string &path, ErrorState *e, int bufSize = 0,
                     int piece = 4096) {
    std::unique_ptr<FileSys> f = Make(type, path);
    // Zero leaves the object's own buffer size in place.
    if (bufSize) f->SetBufferSize(bufSize);
    f->Open(FileOpenRead, e);
    std::string out = ReadThrough(f.get(), piece, e);
    f->Close(e);
    return out;
}

void WriteFile(int type, const std::string &path, const std::string &text, ErrorState *e,
               int perms = FilePermWritable) {
    std::unique_ptr<FileSys> f = Make(type, path);
    // Asks for a writable file because the default request is read-only, and several tests write
    // the same path again.
    f->SetPerms(perms);
    f->Open(FileOpenWrite, e);
    f->Write(text.data(), static_cast<int>(text.size()), e);
    f->Close(e);
}

class FileIOTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Tunables a test changed go back to their defaults.
        debug::setList(
            "filesys.bufsize=4096,filesys.utf8bom=1,sys.rename.max=10,sys.rename.wait=1000");
    }
    // A member of the fixture, which gtest builds anew for each test.
    TempDir dir;
};

// Line endings.

struct LineCase {
    // Becomes part of the test's name through the generator below, so it may hold only letters,
    // digits and underscores.
    const char *name;
    // Combined with FileKindText; the kind itself is not part of the case.
    int bits;
    const char *read;     // what "a\r\nb\rc\n\r" reads as
    const char *written;  // what writing "a\nb\r\n" stores
};

void PrintTo(const LineCase &c, std::ostream *os) {
    *os << c.name;
}

class TextModes : public FileIOTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(TextModes, TranslateLineEndings) {
    const LineCase &c = GetParam();
    std::string path = dir / "t";
    ErrorState e;
    // Holds a CR LF, a lone CR, a lone LF and a CR as the last byte, so a single read shows what a
    // mode does with each.
    PutFile(path, "a\r\nb\rc\n\r");
    EXPECT_EQ(ReadFile(FileKindText | c.bits, path, &e), c.read);
    // The text to write already has a CR before its second LF. A mode that stores CR LF adds
    // another one, so "b\r\n" becomes "b\r\r\n".
    WriteFile(FileKindText | c.bits, path, "a\nb\r\n", &e);
    EXPECT_EQ(GetFile(path), c.written);
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
}

// CR mode turns each CR into a LF on its own, so a CR LF reads as two line feeds. CRLF mode joins
// pairs and leaves a lone CR alone, while LFOrCRLF also reads a lone CR as a LF. On writing,
// LFOrCRLF stores the text as it is, like LF.
INSTANTIATE_TEST_SUITE_P(
    Modes, TextModes,
    ::testing::Values(LineCase{"LF", FileLineLF, "a\r\nb\rc\n\r", "a\nb\r\n"},
                      LineCase{"CR", FileLineCR, "a\n\nb\nc\n\n", "a\rb\r\r"},
                      LineCase{"CRLF", FileLineCRLF, "a\nb\rc\n\r", "a\r\nb\r\r\n"},
                      LineCase{"Native", FileLineNative, "a\nb\rc\n\r", "a\r\nb\r\r\n"},
                      LineCase{"LFOrCRLF", FileLineLFOrCRLF, "a\nb\nc\n\n", "a\nb\r\n"},
                      // Unknown line-ending values behave as native.
                      LineCase{"Unknown", 0x5000, "a\nb\rc\n\r", "a\r\nb\r\r\n"}),
    [](const ::testing::TestParamInfo<LineCase> &info) { return std::string(info.param.name); });

TEST_F(FileIOTest, TranslationDoesNotDependOnBufferBoundaries) {
    // A fixed seed gives the same text in each run, so a failure can be repeated.
    std::mt19937 gen(11);
    const char alphabet[] = "ab\r\n";
    std::string text;
    // The remainder by 4 leaves out the terminating NUL, the fifth element of alphabet.
    for (int i = 0; i < 3000; ++i) text += alphabet[gen() % 4];
    std::string path = dir / "t";
    PutFile(path, text);
    for (int bits : {FileLineCR, FileLineCRLF, FileLineLFOrCRLF}) {
        // These sizes put the fill boundaries at different places in the text. The pieces of 1 and
        // 5 are smaller than all of the buffers and 100 is larger, so both ways of serving a
        // request are taken.
        for (int bufSize : {16, 17, 33}) {
            for (int piece : {1, 5, 100}) {
                ErrorState e;
                EXPECT_EQ(ReadFile(FileKindText | bits, path, &e, bufSize, piece),
                          linemodel::Translated(text, bits))
                    << "mode " << bits << " buffer " << bufSize << " piece " << piece;
            }
        }
    }
}

// Requests of a buffer or more are read straight into the caller's memory:
// a CR LF split between two such reads, or between one and a buffered fill,
// still makes one LF, and Tell still counts what the caller got.
TEST_F(FileIOTest, LargeReadsTranslateAcrossTheirBoundaries) {
    const int bufSize = 16;
    // CRs at every offset from a read's end, alone, doubled and before a LF.
    std::string text;
    // The growing run of x moves the group of CRs and LFs along by one byte a round, so in some
    // round each of its bytes meets the end of a 16-byte block.
    for (int k = 0; k < 40; ++k) text += std::string(static_cast<size_t>(k), 'x') + "\r\n\r\r\n\r";
    std::mt19937 gen(5);
    const char alphabet[] = "ab\r\n";
    for (int i = 0; i < 2000; ++i) text += alphabet[gen() % 4];
    text += "\r";  // a CR that ends the file stays a lone CR
    std::string path = dir / "t";
    PutFile(path, text);
    for (int bits : {FileLineLF, FileLineCR, FileLineCRLF, FileLineLFOrCRLF}) {
        // No piece is smaller than the 16-byte buffer: 16, 17, 31, 100 and 4096. With 17 or 31 the
        // reads do not line up with multiples of the buffer.
        for (int piece : {bufSize, bufSize + 1, 2 * bufSize - 1, 100, 4096}) {
            ErrorState e;
            std::unique_ptr<FileSys> f = Make(FileKindText | bits, path);
            f->SetBufferSize(bufSize);
            f->Open(FileOpenRead, &e);
            std::string got = ReadThrough(f.get(), piece, &e);
            EXPECT_EQ(got, linemodel::Translated(text, bits))
                << "mode " << bits << " piece " << piece;
            // Tell counts translated bytes: a CR LF that became one LF counts as 1, although it
            // takes two bytes in the file.
            EXPECT_EQ(f->Tell(), static_cast<int64_t>(got.size()));
            f->Close(&e);
            EXPECT_FALSE(e.IsSerious()) << Rendered(e);
        }
    }
}

TEST_F(FileIOTest, LargeReadAfterReadLineSkipsTheCompletingLineFeed) {
    std::string path = dir / "t";
    // With 16-byte fills the first one ends in the CR, byte 16, and its LF opens the next.
    // ReadLine ends the line at the CR, so the LF is still to come when the large read starts.
    PutFile(path, std::string(15, 'x') + "\r\n" + std::string(40, 'y') + "\r\nz");
    std::unique_ptr<FileSys> f = Make(FileKindText, path);
    f->SetBufferSize(16);
    ErrorState e;
    f->Open(FileOpenRead, &e);
    StrBuf line;
    EXPECT_EQ(f->ReadLine(line, &e), 1);
    // A request of 64 goes past the 16-byte buffer. It has to drop the left-over LF first and
    // still translate the second CR LF.
    EXPECT_EQ(ReadThrough(f.get(), 64, &e), std::string(40, 'y') + "\nz");
}

TEST_F(FileIOTest, ReadLineOfTheMixedText) {
    std::string path = dir / "t";
    PutFile(path, "a\r\nb\rc");
    for (int bits : {FileLineLFOrCRLF, FileLineNative}) {
        std::unique_ptr<FileSys> f = Make(FileKindText | bits, path);
        ErrorState e;
        f->Open(FileOpenRead, &e);
        StrBuf line;
        // The results of ReadLine: 1 for text that ended at a line end, -1 for text given without
        // one, 0 at the end of the file.
        EXPECT_EQ(f->ReadLine(line, &e), 1);
        EXPECT_STREQ(line.Text(), "a");
        EXPECT_EQ(f->ReadLine(line, &e), -1);
        // The lone CR stays in the line in both modes, although Read in LFOrCRLF mode would turn
        // it into a LF.
        EXPECT_EQ(std::string(line.Text(), line.Length()), "b\rc");
        EXPECT_EQ(f->ReadLine(line, &e), 0);
        // At the end of the file the buffer is emptied, so the previous line does not linger in
        // it.
        EXPECT_EQ(line.Length(), 0);
        EXPECT_FALSE(e.IsSerious());
    }
}

TEST_F(FileIOTest, ReadLineModes) {
    std::string path = dir / "t";
    PutFile(path, "a\rb\nc\r\n");
    struct {
        int bits;
        // In CR mode both CR and LF end a line, so the final CR LF gives "c" and then an empty
        // line. In LF mode the CR stays as the last character of "c\r".
        std::vector<std::string> lines;
    } cases[] = {
        {FileLineLF, {"a\rb", "c\r"}},
        {FileLineCR, {"a", "b", "c", ""}},
        {FileLineCRLF, {"a\rb", "c"}},
    };
    for (auto &c : cases) {
        std::unique_ptr<FileSys> f = Make(FileKindText | c.bits, path);
        ErrorState e;
        f->Open(FileOpenRead, &e);
        StrBuf line;
        std::vector<std::string> got;
        while (f->ReadLine(line, &e) == 1) got.emplace_back(line.Text(), line.Length());
        EXPECT_EQ(got, c.lines) << "mode " << c.bits;
    }
}

// Every ReadLine result up to the end of the file: its code and its text.
std::vector<std::pair<int, std::string>> ReadLines(int type, const std::string &path, int bufSize) {
    std::unique_ptr<FileSys> f = Make(type, path);
    f->SetBufferSize(bufSize);
    ErrorState e;
    f->Open(FileOpenRead, &e);
    std::vector<std::pair<int, std::string>> out;
    StrBuf line;
    // Stops at 0, the end of the file, or after 1000 results, so a ReadLine that never reported
    // the end could not loop for ever. Texts used here have to stay below that number.
    for (int rc; (rc = f->ReadLine(line, &e)) != 0 && out.size() < 1000;)
        out.emplace_back(rc, std::string(line.Text(), line.Length()));
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    return out;
}

// The end of a buffer fill: a CR LF split by it is one line end; a lone CR as
// the last byte of the buffered data ends the line in the CR LF modes, and a
// LF starting the next fill then belongs to it. Fills here are 16 bytes.
TEST_F(FileIOTest, ReadLineAtTheEndOfABufferFill) {
    // 15 bytes and a CR make exactly one 16-byte fill; x16 fills the buffer with no line end in
    // it.
    const std::string x15(15, 'x'), x16(16, 'x'), x13(13, 'x');
    using Lines = std::vector<std::pair<int, std::string>>;
    struct {
        const char *name;
        std::string text;
        // The expected results for each mode. In the first case the fill is 15 x and a CR: LF mode
        // gives all 16 bytes with -1 and then an empty line for the LF, CR mode ends one line at
        // the CR and another at the LF, and CRLF mode sees a single line end. A -1 followed by a 1
        // with empty text is one line given in two results.
        Lines lf, cr, crlf;  // LF-or-CR-LF reads as CR LF does here
    } cases[] = {
        {"CR LF split by the fill",
         x15 + "\r\ny\n",
         {{-1, x15 + "\r"}, {1, ""}, {1, "y"}},
         {{1, x15}, {1, ""}, {1, "y"}},
         {{1, x15}, {1, "y"}}},
        {"lone CR ends the fill",
         x15 + "\ry" + std::string(14, 'z') + "\n",
         {{-1, x15 + "\r"}, {1, "y" + std::string(14, 'z')}},
         {{1, x15}, {1, "y" + std::string(14, 'z')}},
         {{1, x15}, {1, "y" + std::string(14, 'z')}}},
        {"lone CR inside the fill", "a\rb\n", {{1, "a\rb"}}, {{1, "a"}, {1, "b"}}, {{1, "a\rb"}}},
        {"file ends in a lone CR", "ab\r", {{-1, "ab\r"}}, {{1, "ab"}}, {{1, "ab"}}},
        {"full line, CR LF just after",
         "ab\n" + x16 + "\r\n",
         {{1, "ab"}, {-1, x16}, {1, "\r"}},
         {{1, "ab"}, {1, x16}, {1, ""}},
         {{1, "ab"}, {-1, x16}, {1, ""}}},
        {"full line, CR LF at its end",
         "ab\n" + x13 + "xx\r\n",
         {{1, "ab"}, {1, x13 + "xx\r"}},
         {{1, "ab"}, {1, x13 + "xx"}, {1, ""}},
         {{1, "ab"}, {1, x13 + "xx"}}},
    };
    std::string path = dir / "t";
    for (auto &c : cases) {
        PutFile(path, c.text);
        EXPECT_EQ(ReadLines(FileKindText | FileLineLF, path, 16), c.lf) << c.name;
        EXPECT_EQ(ReadLines(FileKindText | FileLineCR, path, 16), c.cr) << c.name;
        // Native, CRLF and LFOrCRLF must agree result for result, so they share one column.
        for (int bits : {FileLineNative, FileLineCRLF, FileLineLFOrCRLF})
            EXPECT_EQ(ReadLines(FileKindText | bits, path, 16), c.crlf) << c.name << " " << bits;
    }
}

TEST_F(FileIOTest, ReadLineNeverGivesMoreThanABuffer) {
    std::mt19937 gen(5);
    // 2 of the 16 characters end lines, so 4000 characters hold about 500 line ends, which keeps
    // ReadLines below its bound of 1000.
    const char alphabet[] = "\r\nabcdefghijklmn";  // lines of about 8 bytes
    std::string text;
    for (int i = 0; i < 4000; ++i) text += alphabet[gen() % 16];
    std::string path = dir / "t";
    PutFile(path, text);
    for (int bits : {FileLineLF, FileLineCR, FileLineCRLF, FileLineLFOrCRLF}) {
        for (int bufSize : {16, 17, 64}) {
            std::vector<std::string> joined;
            std::string pending;
            for (auto &piece : ReadLines(FileKindText | bits, path, bufSize)) {
                EXPECT_LE(piece.second.size(), static_cast<size_t>(bufSize));
                // A piece with -1 continues the same line, so text is gathered until a result of 1
                // closes it.
                pending += piece.second;
                if (piece.first == 1) {
                    joined.push_back(pending);
                    pending.clear();
                }
            }
            // The text may end without a line end; that last part counts as a line as well.
            if (!pending.empty()) joined.push_back(pending);
            // The model needs the buffer size too, because a lone CR can end a line when it is the
            // last byte of a fill and stays in the line elsewhere.
            EXPECT_EQ(joined, linemodel::Lines(text, bits, static_cast<size_t>(bufSize)))
                << "mode " << bits << " buffer " << bufSize;
        }
    }
}

// Read after a line that ended at the last byte of a fill does not give the
// LF that completed it.
TEST_F(FileIOTest, ReadAfterReadLineSkipsTheCompletingLineFeed) {
    std::string path = dir / "t";
    // The CR is byte 16 and so the last of the first fill; the LF waits at the start of the
    // second.
    PutFile(path, std::string(15, 'x') + "\r\nrest");
    std::unique_ptr<FileSys> f = Make(FileKindText, path);
    f->SetBufferSize(16);
    ErrorState e;
    f->Open(FileOpenRead, &e);
    StrBuf line;
    EXPECT_EQ(f->ReadLine(line, &e), 1);
    // A request of 10 is smaller than the buffer, so this goes through buffered reading, unlike
    // the large read after ReadLine tested above.
    EXPECT_EQ(ReadThrough(f.get(), 10, &e), "rest");
}

TEST_F(FileIOTest, ReadLineGivesALongLineInPieces) {
    std::string path = dir / "t";
    PutFile(path, std::string(40, 'q') + "\n");
    std::unique_ptr<FileSys> f = Make(FileKindText | FileLineLF, path);
    f->SetBufferSize(16);
    ErrorState e;
    f->Open(FileOpenRead, &e);
    StrBuf line;
    std::string all;
    int rc;
    while ((rc = f->ReadLine(line, &e)) == -1) all.append(line.Text(), line.Length());
    // The 40 bytes come as 16 and 16 with -1, and then 8 with 1, because the LF follows them in
    // the third fill. That last piece is text too, so it is added after the loop.
    EXPECT_EQ(rc, 1);
    all.append(line.Text(), line.Length());
    EXPECT_EQ(all, std::string(40, 'q'));
}

// A binary file has no translation, so the CR before the LF stays in the line. Text after the last
// LF comes with -1, as in the text kinds.
TEST_F(FileIOTest, BinaryReadLineStopsAtLineFeeds) {
    std::string path = dir / "b";
    PutFile(path, "one\r\ntwo");
    std::unique_ptr<FileSys> f = Make(FileKindBinary, path);
    ErrorState e;
    f->Open(FileOpenRead, &e);
    StrBuf line;
    EXPECT_EQ(f->ReadLine(line, &e), 1);
    EXPECT_STREQ(line.Text(), "one\r");
    EXPECT_EQ(f->ReadLine(line, &e), -1);
    EXPECT_STREQ(line.Text(), "two");
    EXPECT_EQ(f->ReadLine(line, &e), 0);
}

TEST_F(FileIOTest, NativeTextStoresCRLF) {
    std::string path = dir / "t";
    ErrorState e;
    WriteFile(FileTypeTextNative, path, "x\ny", &e);
    EXPECT_EQ(GetFile(path), "x\r\ny");
    // Bigger than the buffer: flushed as it fills.
    std::string big(10000, 'a');
    big += "\n";
    WriteFile(FileTypeTextNative, path, big, &e);
    EXPECT_EQ(GetFile(path), std::string(10000, 'a') + "\r\n");
    EXPECT_FALSE(e.IsSerious());
}

TEST_F(FileIOTest, TextSeekAndTell) {
    std::string path = dir / "t";
    PutFile(path, "ab\r\ncd\r\n");
    std::unique_ptr<FileSys> f = Make(FileKindText, path);
    ErrorState e;
    f->Open(FileOpenRead, &e);
    char buf[3];
    ASSERT_EQ(f->Read(buf, 3, &e), 3);
    // "ab\r\n" has come back as "ab\n", so Tell says 3 while the next line starts at byte 4 of the
    // file.
    EXPECT_EQ(f->Tell(), 3);
    // Seek takes an offset in the stored bytes, unlike the translated count from Tell, so in a
    // text file with CR LF the result of Tell is not the offset to give here.
    f->Seek(4, &e);
    EXPECT_EQ(ReadThrough(f.get(), 10, &e), "cd\n");
    // The previous read ran to the end of the file; seeking back has to clear that state as well
    // as move the position.
    f->Seek(0, &e);
    EXPECT_EQ(ReadThrough(f.get(), 10, &e), "ab\ncd\n");
}

TEST_F(FileIOTest, CompressedTextIsRefused) {
    std::unique_ptr<FileSys> f = Make(FileKindText | FileGzip, dir / "t");
    ErrorState e;
    f->Open(FileOpenWrite, &e);
    EXPECT_EQ(Rendered(e), "Deflate failed!");
    // The refusal comes in Open before a file is made, so no empty file is left behind.
    EXPECT_FALSE(Exists(dir / "t"));
}

// Unicode kinds.

TEST_F(FileIOTest, Utf8TextWritesAndDropsTheByteOrderMark) {
    std::string path = dir / "u";
    ErrorState e;
    WriteFile(FileKindUTF8 | FileLineLF, path, "\xC3\xA9t\xC3\xA9\n", &e);
    // The three bytes EF BB BF are the UTF-8 byte order mark. It is stored on writing and taken
    // off on reading, so the caller gets back exactly what it wrote.
    EXPECT_EQ(GetFile(path), "\xEF\xBB\xBF\xC3\xA9t\xC3\xA9\n");
    EXPECT_EQ(ReadFile(FileKindUTF8 | FileLineLF, path, &e), "\xC3\xA9t\xC3\xA9\n");

    // Turns the mark off for files opened from here on; the fixture's TearDown turns it on again.
    debug::setList("filesys.utf8bom=0");
    WriteFile(FileKindUTF8, path, "a\nb", &e);
    EXPECT_EQ(GetFile(path), "a\r\nb");
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
}

TEST_F(FileIOTest, Utf8TextRejectsIllFormedBytes) {
    std::string path = dir / "u";
    // C0 80 is an overlong form of NUL, which well-formed UTF-8 does not allow. The file has no
    // byte order mark either, and that alone is no error.
    PutFile(path, "good\nbad \xC0\x80\n");
    ErrorState e;
    std::string got = ReadFile(FileKindUTF8 | FileLineLF, path, &e);
    EXPECT_EQ(got, "good\nbad ");
    EXPECT_EQ(Rendered(e), "Translation of file content failed near line 2 file " + path);
}

TEST_F(FileIOTest, Utf16TextMatchesIconv) {
    std::string path = dir / "w";
    // The euro sign takes three bytes in UTF-8 and one unit in UTF-16; the emoji takes four bytes
    // and becomes a surrogate pair.
    std::string text = "A\xE2\x82\xAC\xF0\x9F\x98\x80 line\nnext";
    ErrorState e;
    WriteFile(FileKindUTF16 | FileLineLF, path, text, &e);
    ASSERT_FALSE(e.IsSerious()) << Rendered(e);
    // iconv writes no mark when the byte order is named in the charset, so the little-endian mark
    // FF FE is put in front by hand.
    std::string expect =
        "\xFF\xFE" + Shell("printf '%s' '" + text + "' | iconv -f UTF-8 -t UTF-16LE");
    EXPECT_EQ(GetFile(path), expect);
    EXPECT_EQ(ReadFile(FileKindUTF16 | FileLineLF, path, &e), text);

    // A big-endian file says so with its mark.
    std::string be = "\xFE\xFF" + Shell("printf '%s' '" + text + "' | iconv -f UTF-8 -t UTF-16BE");
    PutFile(path, be);
    // Fills of 16 bytes and reads of 3 split characters on both sides: the four-byte emoji cannot
    // fit into one read.
    EXPECT_EQ(ReadFile(FileKindUTF16 | FileLineLF, path, &e, 16, 3), text);
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
}

TEST_F(FileIOTest, UnicodeKindUsesTheContentCharset) {
    std::string path = dir / "l";
    std::string text = "caf\xC3\xA9 \xC3\xBC\n";
    std::unique_ptr<FileSys> f = Make(FileKindUnicode | FileLineLF, path);
    // This kind takes its stored charset from the object: here the two-byte UTF-8 forms of the
    // accented letters become one byte each in the file.
    f->SetContentCharset(CharSetApi::Iso8859_1);
    ErrorState e;
    // The same object opens the path for writing again further down, which a read-only file would
    // refuse to an ordinary user.
    f->SetPerms(FilePermWritable);
    f->Open(FileOpenWrite, &e);
    f->Write(text.data(), static_cast<int>(text.size()), &e);
    f->Close(&e);
    ASSERT_FALSE(e.IsSerious()) << Rendered(e);
    EXPECT_EQ(GetFile(path), Shell("printf '%s' '" + text + "' | iconv -f UTF-8 -t ISO-8859-1"));

    f->Open(FileOpenRead, &e);
    EXPECT_EQ(ReadThrough(f.get(), 4, &e), text);
    f->Close(&e);

    // A character the set lacks.
    f->Open(FileOpenWrite, &e);
    f->Write("x\n\xE2\x82\xAC", 5, &e);
    f->Close(&e);
    EXPECT_EQ(Rendered(e), "Translation of file content failed near line 2 file " + path);
}

TEST_F(FileIOTest, TextEndingInsideACharacter) {
    std::string path = dir / "p";
    std::unique_ptr<FileSys> f = Make(FileKindUTF16, path);
    ErrorState e;
    f->Open(FileOpenWrite, &e);
    // C3 opens a two-byte character whose second byte never comes. More text could still follow
    // after Write, so the error is looked for after Close.
    f->Write("ok\xC3", 3, &e);
    f->Close(&e);
    EXPECT_EQ(Rendered(e), "Partial character in translation");

    // The length is given because the data holds a NUL. After the mark come a whole unit, 41 00
    // for A, and half of another one.
    PutFile(path, std::string("\xFF\xFE\x41\x00\x42", 5));
    ErrorState r;
    EXPECT_EQ(ReadFile(FileKindUTF16, path, &r), "A");
    EXPECT_EQ(Rendered(r), "Partial character in translation");
}

// Compressed files.

TEST_F(FileIOTest, GzipWritesWhatGunzipReads) {
    std::string path = dir / "z.gz";
    std::mt19937 gen(5);
    std::string data;
    // Three letters in random order carry far less than eight bits a byte, so the compressed file
    // must be smaller than the data.
    for (int i = 0; i < 200000; ++i) data += static_cast<char>('a' + gen() % 3);
    ErrorState e;
    WriteFile(FileKindBinary | FileGzip, path, data, &e);
    ASSERT_FALSE(e.IsSerious()) << Rendered(e);
    EXPECT_LT(GetFile(path).size(), data.size());
    // gzip also verifies the checksum and length at the end of the file, so this covers more than
    // the content.
    EXPECT_EQ(Shell("gzip -dc " + path), data);

    // And reads what gzip wrote, two members in a row.
    std::string plain = dir / "plain";
    PutFile(plain, "first part ");
    std::string second = dir / "second";
    PutFile(second, "second part");
    // Two gzip streams one after the other form a valid gzip file, whose content is the two
    // contents joined.
    Shell("(gzip -c " + plain + "; gzip -c " + second + ") > " + path);
    // Pieces of 7 do not divide the 11 bytes of the first part, so a read position meets the
    // change of members in the middle of a piece.
    EXPECT_EQ(ReadFile(FileKindBinary | FileGzip, path, &e, 0, 7), "first part second part");
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
}

TEST_F(FileIOTest, TruncatedGzipIsAnUnexpectedEnd) {
    std::string path = dir / "z.gz";
    std::string plain = dir / "plain";
    PutFile(plain, std::string(5000, 'x') + "tail");
    Shell("gzip -c " + plain + " > " + path);
    std::string whole = GetFile(path);
    // A gzip file ends in 8 bytes of checksum and length. Without the last 6 the data itself is
    // whole, and the end still has to be reported as unexpected.
    PutFile(path, whole.substr(0, whole.size() - 6));
    ErrorState e;
    ReadFile(FileKindBinary | FileGzip, path, &e);
    EXPECT_EQ(Rendered(e), "Unexpected end of file");
    EXPECT_EQ(e.GetSeverity(), SeverityFailed);
}

// With FileGunzip the file holds plain bytes and the caller's side is the compressed one, the
// mirror image of FileGzip.
TEST_F(FileIOTest, GunzipDirectionIsTheReverse) {
    std::string path = dir / "plain";
    std::string data = "plain data, plain data, plain data\n";
    PutFile(path, data);
    ErrorState e;
    // Reading compresses.
    std::string gz = ReadFile(FileKindBinary | FileGunzip, path, &e, 0, 10);
    std::string gzPath = dir / "out.gz";
    PutFile(gzPath, gz);
    // The 10-byte pieces put together must form a complete gzip file, trailer included, or gzip
    // would not give back the data.
    EXPECT_EQ(Shell("gzip -dc " + gzPath), data);
    // Writing decompresses.
    WriteFile(FileKindBinary | FileGunzip, dir / "back", gz, &e);
    EXPECT_EQ(GetFile(dir / "back"), data);
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
}

// Append files.

TEST_F(FileIOTest, AppendWritesFromManyThreadsStayWhole) {
    std::string path = dir / "log";
    const int threads = 4, lines = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Each thread has its own file object and its own open of the path, so the threads
            // meet only in the file itself.
            std::unique_ptr<FileSys> f = Make(FileKindAppend, path);
            f->SetPerms(FilePermWritable);
            ErrorState e;
            f->Open(FileOpenWrite, &e);
            for (int i = 0; i < lines && !e.IsSerious(); ++i) {
                std::string line =
                    "thread " + std::to_string(t) + " line " + std::to_string(i) + "\n";
                // One Write per line: it is a single call that must stay whole among the other
                // threads' writes.
                f->Write(line.data(), static_cast<int>(line.size()), &e);
            }
            f->Close(&e);
            EXPECT_FALSE(e.IsSerious()) << Rendered(e);
        });
    }
    for (auto &w : workers) w.join();
    std::string all = GetFile(path);
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < lines; ++i)
            EXPECT_NE(all.find("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n"),
                      std::string::npos);
    EXPECT_EQ(static_cast<int>(std::count(all.begin(), all.end(), '\n')), threads * lines);
}

TEST_F(FileIOTest, AppendLockIsFarBeyondTheData) {
    std::string path = dir / "log";
    PutFile(path, "existing\n");
    std::unique_ptr<FileSys> a = Make(FileKindAppend, path);
    std::unique_ptr<FileSys> b = Make(FileKindAppend, path);
    ErrorState e;
    a->Open(FileOpenReadWrite, &e);
    b->Open(FileOpenReadWrite, &e);
    // LockFile belongs to FileIOAppend and not to the FileSys interface, hence the casts.
    auto *la = dynamic_cast<FileIOAppend *>(a.get());
    auto *lb = dynamic_cast<FileIOAppend *>(b.get());
    ASSERT_TRUE(la && lb);
    ASSERT_TRUE(la->LockFile(FileIOAppend::ExclusiveNoWait));
    // Both objects live in one process and still exclude each other, so the lock goes with the
    // open file and not with the process.
    EXPECT_FALSE(lb->LockFile(FileIOAppend::ExclusiveNoWait));
    EXPECT_FALSE(lb->LockFile(FileIOAppend::SharedNoWait));
    // Content is not covered by the lock.
    char buf[8];
    // Reads "existing" through b while a holds the exclusive lock.
    EXPECT_EQ(b->Read(buf, 8, &e), 8);
    ASSERT_TRUE(la->LockFile(FileIOAppend::Unlock));
    EXPECT_TRUE(lb->LockFile(FileIOAppend::SharedNoWait));
    EXPECT_EQ(a->Size(), 9);  // a shared lock beside b's shared lock
    ASSERT_TRUE(lb->LockFile(FileIOAppend::Unlock));
    a->Write("more\n", 5, &e);
    EXPECT_EQ(GetFile(path), "existing\nmore\n");
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
}

// Symbolic links and the empty kind.

TEST_F(FileIOTest, SymlinkContentIsItsTarget) {
    ASSERT_TRUE(FileSys::IsSymlinkSupported());
    std::string link = dir / "link";
    ErrorState e;
    // The link's target is the written text up to the first LF; what follows is dropped.
    WriteFile(FileKindSymlink, link, "target\nignored", &e);
    ASSERT_FALSE(e.IsSerious()) << Rendered(e);
    char buf[64];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    // readlink adds no terminating NUL and gives -1 on failure, so the string is built from the
    // returned length.
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "target");
    // Reading a link gives its target as one line, with a LF that is not part of the stored
    // target.
    EXPECT_EQ(ReadFile(FileKindSymlink, link, &e), "target\n");

    std::unique_ptr<FileSys> f = Make(FileKindSymlink, link);
    EXPECT_EQ(f->Stat(), FileStatSymlink);  // dangling
    // The target is relative, so it is looked up in the directory that holds the link; making this
    // file ends the dangling state.
    PutFile(dir / "target", "x");
    EXPECT_EQ(f->Stat(), FileStatSymlink | FileStatExists);
    // Writing again replaces the link.
    WriteFile(FileKindSymlink, link, "other", &e);
    n = readlink(link.c_str(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "other");
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
}

// A link that cannot be made leaves what had the name, and no stray link.
TEST_F(FileIOTest, FailedSymlinkKeepsWhatWasThere) {
    std::string path = dir / "name";
    struct {
        bool directory;
        const char *target;
        const char *reason;
    } cases[] = {
        {false, "", "No such file or directory"},  // an empty target
        {true, "elsewhere", "Is a directory"},
    };
    for (auto &c : cases) {
        // The name is taken by a directory in one case and by a file in the other, and either must
        // still be there after the failure.
        if (c.directory)
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        else
            PutFile(path, "precious");
        ErrorState e;
        WriteFile(FileKindSymlink, path, c.target, &e);
        EXPECT_EQ(Rendered(e), "symlink: " + path + ": " + c.reason);
        struct stat st;
        // lstat does not follow links, so a link left in place of the old entry would show up
        // here.
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(S_ISDIR(st.st_mode), c.directory);
        if (!c.directory) {
            EXPECT_EQ(GetFile(path), "precious");
        }
        std::unique_ptr<FileSys> d = Make(FileKindBinary, dir.Path());
        std::unique_ptr<StrVarArray> names(d->ScanDir(&e));
        ASSERT_NE(names, nullptr);
        // The directory must hold the one entry from before and no temporary link left by the
        // failed attempt.
        EXPECT_EQ(names->Count(), 1);
        // Takes the entry away so that the next case can make its own under the same name.
        if (c.directory)
            rmdir(path.c_str());
        else
            unlink(path.c_str());
    }
}

TEST_F(FileIOTest, EmptyKindIsAlwaysEmpty) {
    std::string path = dir / "nothing";
    std::unique_ptr<FileSys> f = Make(FileKindEmpty, path);
    ErrorState e;
    f->Open(FileOpenWrite, &e);
    // The data is accepted without an error and dropped: no file appears, and a later read gives 0
    // bytes.
    f->Write("data", 4, &e);
    f->Close(&e);
    EXPECT_FALSE(Exists(path));
    // FileStatEmpty comes without FileStatExists, since there is nothing on disk.
    EXPECT_EQ(f->Stat(), FileStatEmpty);
    f->Open(FileOpenRead, &e);
    char c;
    EXPECT_EQ(f->Read(&c, 1, &e), 0);
    EXPECT_FALSE(e.IsSerious());
}

TEST_F(FileIOTest, UnknownKindsGiveNull) {
    // Create signals an unknown kind by a null pointer alone; it takes no ErrorState to report
    // into.
    for (int kind : {3, 31, 0x200}) EXPECT_EQ(FileSys::Create(kind), nullptr) << kind;
}

// Kinds that have no files here give an object all the same: each operation
// fails with the system's "not supported" and the file of that name is left
// as it was.
TEST_F(FileIOTest, KindsWithoutFilesHereRefuseEveryOperation) {
    std::string path = dir / "f", other = dir / "g";
    const std::string suffix = ": Operation not supported";
    using Op = void (*)(FileSys *, ErrorState *);
    struct {
        const char *rendered;  // before the suffix; "" for the file's own path
        // The lambdas below capture nothing, so they convert to this plain function pointer.
        Op op;
    } ops[] = {
        {"open for read", [](FileSys *f, ErrorState *e) { f->Open(FileOpenRead, e); }},
        {"open for write", [](FileSys *f, ErrorState *e) { f->Open(FileOpenWrite, e); }},
        {"write", [](FileSys *f, ErrorState *e) { f->Write("new", 3, e); }},
        {"read",
         [](FileSys *f, ErrorState *e) {
             char c;
             // A refused read returns 0 just as the end of a file does, so the caller can tell
             // them apart only by the error state.
             EXPECT_EQ(f->Read(&c, 1, e), 0);
         }},
        {"read",
         [](FileSys *f, ErrorState *e) {
             StrBuf line;
             EXPECT_EQ(f->ReadLine(line, e), 0);
         }},
        {"close", [](FileSys *f, ErrorState *e) { f->Close(e); }},
        {"truncate", [](FileSys *f, ErrorState *e) { f->Truncate(e); }},
        {"truncate", [](FileSys *f, ErrorState *e) { f->TruncateTo(1, e); }},
        {"unlink", [](FileSys *f, ErrorState *e) { f->Unlink(e); }},
        {"chmod", [](FileSys *f, ErrorState *e) { f->Chmod(FilePermWritable, e); }},
        {"utime", [](FileSys *f, ErrorState *e) { f->SetModTime(int64_t{5}, e); }},
        {"Seek", [](FileSys *f, ErrorState *e) { f->Seek(0, e); }},
        {"open for read",
         [](FileSys *f, ErrorState *e) {
             // The digest has to open the file first, so its failure carries the name of the open.
             StrBuf digest;
             f->DigestMD5(digest, e);
         }},
        {"opendir", [](FileSys *f, ErrorState *e) { EXPECT_EQ(f->ScanDir(e), nullptr); }},
        {"rmdir", [](FileSys *f, ErrorState *e) { f->RmDir(e); }},
    };
    for (int kind : {int{FileKindResource}, int{FileKindAppleText}, int{FileKindAppleFile},
                     FileKindResource | FileLineLF}) {
        PutFile(path, "old");
        for (auto &op : ops) {
            // A new object and a new error state for each operation, so a message can come from
            // that operation alone.
            std::unique_ptr<FileSys> f = Make(kind, path);
            ASSERT_NE(f, nullptr) << kind;
            ErrorState e;
            op.op(f.get(), &e);
            EXPECT_EQ(Rendered(e), std::string(op.rendered) + ": " + path + suffix)
                << kind << " " << op.rendered;
        }
        std::unique_ptr<FileSys> f = Make(kind, path);
        std::unique_ptr<FileSys> target = Make(FileKindBinary, other);
        ErrorState e;
        f->Rename(target.get(), &e);
        // The message names the target of the rename, not the source.
        EXPECT_EQ(Rendered(e), "rename: " + other + suffix);
        // Calls without an ErrorState answer as for a file that does not exist, although one of
        // that name is there: 0 flags, time -1 and size -1.
        EXPECT_EQ(f->Stat(), 0);
        EXPECT_EQ(f->StatModTime(), -1);
        EXPECT_EQ(f->Size(), -1);
        f->Unlink(nullptr);  // no state to report into: nothing happens
        EXPECT_EQ(GetFile(path), "old") << kind;
        EXPECT_FALSE(Exists(other));
    }
}

// Standard streams and descriptors.

TEST_F(FileIOTest, DashIsStandardOutputAndStaysOpen) {
    std::string path = dir / "captured";
    int saved = dup(1);
    int capture = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(capture, 0);
    // Sends out what stdio has buffered so far, which would otherwise end up in the captured file.
    fflush(stdout);
    dup2(capture, 1);
    close(capture);
    {
        std::unique_ptr<FileSys> f = Make(FileKindText | FileLineLF, "-");
        ErrorState e;
        f->Open(FileOpenWrite, &e);
        // The path "-" opened for writing stands for descriptor 1 itself, not for a duplicate of
        // it.
        EXPECT_EQ(f->Descriptor(), 1);
        f->Write("to stdout\n", 10, &e);
        f->Close(&e);
        EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    }
    // Noted while descriptor 1 is still the captured file and checked after it is restored,
    // because the dup2 below would make it open in either case.
    bool stillOpen = fcntl(1, F_GETFD) != -1;
    dup2(saved, 1);
    close(saved);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(GetFile(path), "to stdout\n");
    EXPECT_FALSE(Exists(dir / "-"));
}

TEST_F(FileIOTest, FilesNeverTakeTheStandardSlots) {
    std::string path = dir / "f";
    PutFile(path, "x");
    int saved = dup(0);
    // The system hands out the lowest free descriptor, so with 0 closed a plain open would become
    // standard input.
    close(0);
    std::unique_ptr<FileSys> f = Make(FileKindBinary, path);
    ErrorState e;
    f->Open(FileOpenRead, &e);
    int fd = f->Descriptor();
    char where[256] = {};
    // Shows what descriptor 0 leads to after Open; it has to be looked up before the dup2 puts the
    // old standard input back.
    ssize_t n = readlink("/proc/self/fd/0", where, sizeof where - 1);
    dup2(saved, 0);
    close(saved);
    // The file sits above 2 and the free slot is filled with /dev/null, so later opens cannot land
    // there either.
    EXPECT_GT(fd, 2);
    EXPECT_STREQ(n > 0 ? where : "", "/dev/null");
    char c;
    EXPECT_EQ(f->Read(&c, 1, &e), 1);
    // The descriptor closes on exec, so programs started by this process do not inherit the file.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
}

// Status, permissions, times.

TEST_F(FileIOTest, StatFlags) {
    PutFile(dir / "data", "x");
    PutFile(dir / "empty", "");
    PutFile(dir / "ro", "x");
    chmod((dir / "ro").c_str(), 0444);
    PutFile(dir / "exe", "x");
    chmod((dir / "exe").c_str(), 0755);
    mkdir((dir / "sub").c_str(), 0755);
    mkfifo((dir / "fifo").c_str(), 0600);
    symlink("data", (dir / "link").c_str());
    struct {
        const char *name;
        // Compared exactly, so a flag too many fails as well. The directory has mode 0755 and yet
        // no executable flag, the fifo is not called empty, and the link does not show the
        // writable flag of the file it points at.
        int flags;
    } cases[] = {
        {"data", FileStatExists | FileStatWritable},
        {"empty", FileStatExists | FileStatWritable | FileStatEmpty},
        {"ro", FileStatExists},
        {"exe", FileStatExists | FileStatWritable | FileStatExecutable},
        {"sub", FileStatExists | FileStatWritable | FileStatDir | FileStatSpecial},
        {"fifo", FileStatExists | FileStatWritable | FileStatSpecial},
        {"link", FileStatExists | FileStatSymlink},
        {"missing", 0},
    };
    for (auto &c : cases) EXPECT_EQ(Make(FileKindBinary, dir / c.name)->Stat(), c.flags) << c.name;
}

TEST_F(FileIOTest, PermissionRequestsAtClose) {
    struct {
        // The mode before the umask. FileExecutable adds the owner's execute bit to the request:
        // 0400 becomes 0500 and 0600 becomes 0700.
        int type, perms, mode;
    } cases[] = {
        {FileKindBinary, FilePermReadOnly, 0400},
        {FileKindBinary, FilePermWritable, 0600},
        {FileKindBinary, FilePermOwnerRead, 0400},
        {FileKindBinary, FilePermOwnerReadExec, 0500},
        {FileKindBinary, FilePermOwnerReadWrite, 0600},
        {FileKindBinary, FilePermOwnerAll, 0700},
        {FileKindBinary | FileExecutable, FilePermReadOnly, 0500},
        {FileKindBinary | FileExecutable, FilePermWritable, 0700},
        {FileKindText | FileExecutable, FilePermOwnerRead, 0500},
    };
    // The umask can be read only by setting it, so it is put back at once.
    mode_t mask = umask(0);
    umask(mask);
    int i = 0;
    for (auto &c : cases) {
        std::string path = dir / ("p" + std::to_string(i++));
        ErrorState e;
        WriteFile(c.type, path, "x", &e, c.perms);
        // The umask of the test run may take bits away, so the expected mode goes through it too.
        EXPECT_EQ(ModeOf(path), c.mode & ~static_cast<int>(mask)) << path;
        EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    }
    // The default request is read-only.
    std::unique_ptr<FileSys> f = Make(FileKindBinary, dir / "default");
    ErrorState e;
    f->Open(FileOpenWrite, &e);
    f->Close(&e);
    EXPECT_EQ(ModeOf(dir / "default"), 0400);
}

TEST_F(FileIOTest, ModificationTimes) {
    std::string path = dir / "m";
    std::unique_ptr<FileSys> f = Make(FileKindBinary, path);
    // Set before the file is open and applied by Close; otherwise the writing itself would leave
    // the current time.
    f->SetModTimeOnClose(1000000000);
    ErrorState e;
    f->Open(FileOpenWrite, &e);
    f->Close(&e);
    EXPECT_EQ(f->StatModTime(), 1000000000);
    Timestamp t;
    t.secs = 1500000000;
    t.nanos = 250000000;
    f->SetModTime(t, &e);
    // 250000000 nanoseconds are exactly 250 milliseconds, so the time comes back unchanged.
    EXPECT_EQ(f->StatModTimePrecise(), t);
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);

    std::unique_ptr<FileSys> missing = Make(FileKindBinary, dir / "none");
    // -1 stands for a file that cannot be looked up, in the seconds and in the precise form alike.
    EXPECT_EQ(missing->StatModTime(), -1);
    EXPECT_EQ(missing->StatModTimePrecise().secs, -1);
    missing->SetModTime(int64_t{5}, &e);
    EXPECT_EQ(Rendered(e), "utime: " + dir / "none" + ": No such file or directory");
}

// File times carry milliseconds both ways, checked against touch and stat.
TEST_F(FileIOTest, ModificationTimesCarryMilliseconds) {
    std::string path = dir / "m", copy = dir / "c";
    PutFile(path, "x");
    PutFile(copy, "y");
    // Shell drops the exit status, so the echo is the proof that touch succeeded.
    ASSERT_EQ(Shell("touch -d @1500000000.123456789 '" + path + "' && echo ok"), "ok\n");
    std::unique_ptr<FileSys> f = Make(FileKindBinary, path);
    Timestamp read = f->StatModTimePrecise();
    EXPECT_EQ(read.secs, 1500000000);
    // Digits below a millisecond are cut off: 123456789 reads as 123000000.
    EXPECT_EQ(read.nanos, 123000000);

    struct {
        int64_t secs;
        // May lie outside 0 to 999999999. 1500000000 carries one second and leaves 500000000;
        // -250000000 borrows one second and leaves 750000000. Within a second, 999999 is less than
        // a millisecond and becomes 0.
        int32_t nanos;
        const char *stat;  // what stat shows afterwards
    } cases[] = {
        {1500000000, 987654321, "1500000000.987000000"},
        {1500000000, 999999, "1500000000.000000000"},
        {1500000000, 1500000000, "1500000001.500000000"},  // carries into the seconds
        {1500000000, -250000000, "1499999999.750000000"},
    };
    std::unique_ptr<FileSys> g = Make(FileKindBinary, copy);
    for (auto &c : cases) {
        Timestamp t;
        t.secs = c.secs;
        t.nanos = c.nanos;
        ErrorState e;
        g->SetModTime(t, &e);
        EXPECT_FALSE(e.IsSerious()) << Rendered(e);
        // %.9Y prints the modification time as seconds with nine decimals, so leftovers below a
        // millisecond would be visible.
        EXPECT_EQ(Shell("stat -c %.9Y '" + copy + "'"), std::string(c.stat) + "\n") << c.nanos;
    }

    // What one file says, another takes and says back unchanged.
    for (Timestamp t : {read, Timestamp::Now()}) {
        ErrorState e;
        g->SetModTime(t, &e);
        EXPECT_EQ(g->StatModTimePrecise(), t);
        EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    }
}

TEST_F(FileIOTest, TruncateAndPreallocate) {
    std::string path = dir / "t";
    std::unique_ptr<FileSys> f = Make(FileKindBinary, path);
    f->SetPerms(FilePermWritable);
    ErrorState e;
    f->TruncateTo(3, &e);  // no file: nothing
    f->Truncate(&e);
    EXPECT_FALSE(Exists(path));
    f->SetPreallocSize(1000);
    f->Open(FileOpenWrite, &e);
    // Open already gives the file its full 1000 bytes, while the write position stays at 0.
    EXPECT_EQ(f->Size(), 1000);
    EXPECT_EQ(f->Tell(), 0);
    f->Write("abc", 3, &e);
    f->Close(&e);
    // Writing 3 bytes and closing do not cut the file back; whoever preallocates has to call
    // TruncateTo for that.
    EXPECT_EQ(f->Size(), 1000);
    f->TruncateTo(2, &e);
    EXPECT_EQ(GetFile(path), "ab");
    f->Truncate(&e);
    EXPECT_EQ(f->Size(), 0);
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
}

TEST_F(FileIOTest, ExclusiveCreateLeavesAnotherOwnersFile) {
    std::string path = dir / "x";
    PutFile(path, "theirs");
    {
        std::unique_ptr<FileSys> f = Make(FileTypeBinaryExclusive, path);
        // Asks for deletion before Open, which is when the object does not know yet that the file
        // belongs to someone else.
        f->SetDeleteOnClose();
        ErrorState e;
        f->Open(FileOpenWrite, &e);
        EXPECT_EQ(Rendered(e), "open for write: " + path + ": File exists");
        // The failed Open drops the request. If it stayed, the destructor at the end of this block
        // would delete the other owner's file.
        EXPECT_FALSE(f->IsDeleteOnClose());
    }
    EXPECT_EQ(GetFile(path), "theirs");
}

// Text given to a file opened for reading is refused, whatever the kind.
TEST_F(FileIOTest, WritingAFileOpenedForReadingFails) {
    std::string path = dir / "r", link = dir / "l";
    PutFile(path, "content");
    ASSERT_EQ(symlink("r", link.c_str()), 0);
    struct {
        int type;
        // Refers to path and link, which outlive the table.
        const std::string &name;
    } cases[] = {{FileKindBinary, path},
                 {FileTypeTextNative, path},
                 {FileKindText | FileLineLF, path},
                 {FileKindUTF8, path},
                 {FileKindSymlink, link}};
    for (auto &c : cases) {
        std::unique_ptr<FileSys> f = Make(c.type, c.name);
        ErrorState e;
        f->Open(FileOpenRead, &e);
        ASSERT_FALSE(e.IsSerious()) << Rendered(e);
        f->Write("x\n", 2, &e);
        // The error is looked at after both calls, so it may come from Write or, where text is
        // held back, from Close.
        f->Close(&e);
        EXPECT_EQ(Rendered(e), "write: " + c.name + ": Bad file descriptor") << c.type;
    }
    EXPECT_EQ(GetFile(path), "content");
}

TEST_F(FileIOTest, OpenFailuresNameTheOperation) {
    std::string missing = dir / "no/such";
    struct {
        int mode;
        const char *operation;
    } cases[] = {{FileOpenRead, "open for read"},
                 {FileOpenWrite, "open for write"},
                 {FileOpenReadWrite, "open for read/write"}};
    for (auto &c : cases) {
        ErrorState e;
        // The object lives until the end of this statement; the error state keeps the message
        // beyond it.
        Make(FileKindBinary, missing)->Open(c.mode, &e);
        EXPECT_EQ(Rendered(e),
                  std::string(c.operation) + ": " + missing + ": No such file or directory");
    }
}

TEST_F(FileIOTest, DeleteOnCloseRemovesAtDestruction) {
    std::string path = dir / "temp";
    {
        std::unique_ptr<FileSys> f = Make(FileTypeTextNative, path);
        f->SetDeleteOnClose();
        ErrorState e;
        f->Open(FileOpenWrite, &e);
        // Neither flushed nor closed by the test: the destructor meets an open file with text in
        // it and still has to remove it.
        f->Write("pending", 7, &e);
    }
    EXPECT_FALSE(Exists(path));
}

// Rename and unlink.

TEST_F(FileIOTest, RenameOverAReadOnlyTarget) {
    std::string from = dir / "new", to = dir / "old";
    PutFile(to, "old");
    // Replacing a name needs write permission on the directory and not on the old file, so a
    // read-only target is no obstacle.
    chmod(to.c_str(), 0400);
    ErrorState e;
    std::unique_ptr<FileSys> source = Make(FileKindBinary, from);
    source->SetDeleteOnClose();
    source->SetPerms(FilePermOwnerReadWrite);
    source->Open(FileOpenWrite, &e);
    source->Write("new", 3, &e);
    source->Close(&e);
    std::unique_ptr<FileSys> target = Make(FileKindBinary, to);
    source->Rename(target.get(), &e);
    ASSERT_FALSE(e.IsSerious()) << Rendered(e);
    EXPECT_EQ(GetFile(to), "new");
    EXPECT_FALSE(Exists(from));
    // The target object takes over the permissions requested of the source, in step with the mode
    // the file now has on disk.
    EXPECT_EQ(target->Perms(), FilePermOwnerReadWrite);
    EXPECT_EQ(ModeOf(to), 0600);
    // After the move the source no longer owns a temporary file, so the request to delete it has
    // to go as well.
    EXPECT_FALSE(source->IsDeleteOnClose());
}

TEST_F(FileIOTest, RenameFailureSaysSo) {
    debug::setList("sys.rename.max=10,sys.rename.wait=50");
    std::string from = dir / "f";
    PutFile(from, "x");
    std::unique_ptr<FileSys> source = Make(FileKindBinary, from);
    std::unique_ptr<FileSys> target = Make(FileKindBinary, dir / "no/dir/f");
    ErrorState e;
    source->Rename(target.get(), &e);
    // The limit is 10 attempts and the message counts 1: a directory that does not exist is not
    // worth trying again.
    EXPECT_EQ(Rendered(e), "rename: failed to rename " + dir / "no/dir/f" +
                               " after 1 attempts: No such file or directory");
    EXPECT_EQ(GetFile(from), "x");
}

TEST_F(FileIOTest, UnlinkReportsOnlyIntoAHealthyState) {
    std::unique_ptr<FileSys> f = Make(FileKindBinary, dir / "missing");
    ErrorState e;
    f->Unlink(&e);
    EXPECT_EQ(Rendered(e), "unlink: " + dir / "missing" + ": No such file or directory");

    ErrorState failed;
    // Stands for an operation that failed earlier with the same state. The failure of Unlink must
    // not add to it, so the first cause stays alone.
    failed.Post(MessageId{0x30000000, "earlier failure"});
    f->Unlink(&failed);
    EXPECT_EQ(failed.Count(), 1);
    EXPECT_EQ(Rendered(failed), "earlier failure");

    f->Unlink(nullptr);  // no state: nothing to report into

    // A link is removed, not what it points at.
    PutFile(dir / "kept", "k");
    // Tests that Unlink works on the link itself; a call that followed it would remove "kept".
    symlink("kept", (dir / "link").c_str());
    ErrorState ok;
    Make(FileKindBinary, dir / "link")->Unlink(&ok);
    EXPECT_FALSE(Exists(dir / "link"));
    EXPECT_EQ(GetFile(dir / "kept"), "k");
    EXPECT_FALSE(ok.IsSerious());
}

// Digests.

TEST_F(FileIOTest, DigestKindsMatchTheCommandLineTools) {
    std::string path = dir / "d";
    std::mt19937 gen(3);
    std::string data;
    // Values of all sizes are cut down to one byte, so NULs, line ends and high bytes occur in the
    // data.
    for (int i = 0; i < 10000; ++i) data += static_cast<char>(gen());
    PutFile(path, data);
    std::unique_ptr<FileSys> f = Make(FileKindBinary, path);
    auto upper = [](std::string s) {
        // toupper is defined for unsigned char values and EOF, so a negative char has to be
        // converted first.
        for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return s;
    };
    ErrorState e;
    StrBuf out;
    f->Digest(FileDigestMD5, out, &e);
    // The tools print the digest and then the file name, so only the hex digits are taken: 32 for
    // MD5, 64 for SHA-256 and 40 for the git hash. The MD5 digest comes in capitals here, the
    // others in small letters.
    EXPECT_EQ(std::string(out.Text()), upper(Shell("md5sum " + path).substr(0, 32)));
    f->Digest(FileDigestSHA256, out, &e);
    EXPECT_EQ(std::string(out.Text()), Shell("sha256sum " + path).substr(0, 64));
    // git hashes a header with the content length ahead of the content; --no-filters keeps it from
    // converting line ends first.
    std::string blob = Shell("git hash-object --no-filters " + path).substr(0, 40);
    f->Digest(FileDigestBlobRead, out, &e);
    EXPECT_EQ(std::string(out.Text()), blob);
    f->Digest(FileDigestBlobSize, out, &e);
    EXPECT_EQ(std::string(out.Text()), blob);
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);

    // Text kinds digest what they read.
    PutFile(path, "a\r\nb\r\n");
    // The file stores CR LF, but the digest is that of the translated text, so it differs from
    // what md5sum says about the same file.
    Make(FileTypeTextNative, path)->DigestMD5(out, &e);
    StrBuf expect;
    HexMd5(expect, "a\nb\n");
    EXPECT_STREQ(out.Text(), expect.Text());
}

TEST_F(FileIOTest, AttachedDigestSeesEveryByteWritten) {
    // Declared before f, so it is destroyed after the file object that was given its address.
    Md5 md5;
    std::unique_ptr<FileSys> f = Make(FileTypeTextNative, dir / "t");
    f->AttachDigest(&md5);
    ErrorState e;
    f->Open(FileOpenWrite, &e);
    f->Write("one\n", 4, &e);
    f->Write("two\n", 4, &e);
    f->Close(&e);
    StrBuf got, expect;
    md5.HexFinal(got);
    // The digest covers the text as the caller gave it, with LF, although this kind stores CR LF.
    HexMd5(expect, "one\ntwo\n");
    EXPECT_STREQ(got.Text(), expect.Text());
}

}  // namespace

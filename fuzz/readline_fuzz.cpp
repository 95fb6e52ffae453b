// Arbitrary text files through the text kinds in each line-ending mode, with
// small buffers so that fills end anywhere: Read must translate as if there
// were no buffer, ReadLine must never give more than a buffer at once and its
// pieces must make the lines a fill-by-fill reader sees.
//
// Input: one byte choosing the mode (low two bits), the buffer size and the
// Read piece size; then the file content.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzzinput.h"
#include "support/error.h"
#include "sys/filesys.h"
#include "tests/sys/linemodel.h"

namespace {

const int modes[] = {FileLineLF, FileLineCR, FileLineCRLF, FileLineLFOrCRLF};

std::unique_ptr<FileSys> Open(int type, const std::string &path, int bufSize) {
    std::unique_ptr<FileSys> f(FileSys::Create(type));
    f->SetPath(StrPtr(path.c_str()));
    f->SetBufferSize(bufSize);
    ErrorState e;
    f->Open(FileOpenRead, &e);
    fuzzinput::Check(!e.IsSerious(), "open");
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    int bits = modes[data[0] & 3];
    int bufSize = 16 + ((data[0] >> 2) & 15);
    int piece = 1 + (data[0] >> 6) * 7;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string path = fuzzinput::PathOf("text");
    fuzzinput::WriteFile(path, text);

    {
        std::unique_ptr<FileSys> f = Open(FileKindText | bits, path, bufSize);
        std::string read;
        std::vector<char> buf(static_cast<size_t>(piece));
        ErrorState e;
        for (int n; (n = f->Read(buf.data(), piece, &e)) > 0;) read.append(buf.data(), n);
        fuzzinput::Check(read == linemodel::Translated(text, bits),
                         "Read translates the whole text");
    }

    {
        std::unique_ptr<FileSys> f = Open(FileKindText | bits, path, bufSize);
        std::vector<std::string> lines;
        std::string pending;
        StrBuf line;
        ErrorState e;
        for (int rc; (rc = f->ReadLine(line, &e)) != 0;) {
            fuzzinput::Check(line.Length() <= bufSize, "ReadLine gives at most a buffer");
            pending.append(line.Text(), line.Length());
            if (rc == 1) {
                lines.push_back(pending);
                pending.clear();
            }
        }
        if (!pending.empty()) lines.push_back(pending);
        fuzzinput::Check(lines == linemodel::Lines(text, bits, static_cast<size_t>(bufSize)),
                         "ReadLine pieces make the lines");
    }

    // Converted text and the byte-at-a-time reader: within bounds, and done.
    for (int type : {FileKindUTF8 | bits, FileKindUTF16 | bits, int{FileKindBinary}}) {
        std::unique_ptr<FileSys> f(FileSys::Create(type));
        f->SetPath(StrPtr(path.c_str()));
        f->SetBufferSize(bufSize);
        ErrorState e;
        f->Open(FileOpenRead, &e);
        StrBuf line;
        for (int guard = 0; !e.IsSerious() && f->ReadLine(line, &e) != 0; ++guard)
            fuzzinput::Check(guard <= static_cast<int>(size) + 1, "ReadLine ends");
    }
    return 0;
}

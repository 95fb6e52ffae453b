// Arbitrary bytes as a compressed file read through the gzip kind (and as
// plain data compressed on read), and the same bytes written compressed and
// read back, which must give them unchanged.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzzinput.h"
#include "support/error.h"
#include "sys/filesys.h"

namespace {

std::unique_ptr<FileSys> Make(int type, const std::string &path) {
    std::unique_ptr<FileSys> f(FileSys::Create(type));
    f->SetPath(StrPtr(path.c_str()));
    f->SetPerms(FilePermWritable);
    return f;
}

// Everything a read gives, in pieces of piece bytes.
std::string ReadAll(FileSys *f, int piece, ErrorState *e) {
    std::string out;
    std::string buf(static_cast<size_t>(piece), '\0');
    f->Open(FileOpenRead, e);
    for (int n, guard = 0; !e->IsSerious() && (n = f->Read(&buf[0], piece, e)) > 0; ++guard) {
        out.append(buf.data(), static_cast<size_t>(n));
        // Compressed data can grow a thousandfold, never without end.
        fuzzinput::Check(out.size() < (1u << 28), "a read ends");
    }
    ErrorState closing;
    f->Close(&closing);
    return out;
}

void WriteAll(FileSys *f, const std::string &bytes, int piece, ErrorState *e) {
    f->Open(FileOpenWrite, e);
    for (size_t at = 0; at < bytes.size() && !e->IsSerious(); at += static_cast<size_t>(piece)) {
        size_t n = bytes.size() - at < static_cast<size_t>(piece) ? bytes.size() - at : piece;
        f->Write(bytes.data() + at, static_cast<int>(n), e);
    }
    f->Close(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) return 0;
    std::string bytes(reinterpret_cast<const char *>(data), size);
    int piece = 1 + (size ? data[0] % 64 : 0) * 97;
    std::string path = fuzzinput::PathOf("input"), copy = fuzzinput::PathOf("copy");
    fuzzinput::WriteFile(path, bytes);

    // The input as a gzip file.
    {
        ErrorState e;
        ReadAll(Make(FileKindBinary | FileGzip, path).get(), piece, &e);
    }

    // Written compressed, read back through the same kind.
    {
        ErrorState e;
        WriteAll(Make(FileKindBinary | FileGzip, copy).get(), bytes, piece, &e);
        fuzzinput::Check(!e.IsSerious(), "writing compressed");
        fuzzinput::Check(ReadAll(Make(FileKindBinary | FileGzip, copy).get(), piece, &e) == bytes &&
                             !e.IsSerious(),
                         "what is written compressed reads back");
    }

    // The reverse kind: plain data compressed on read, decompressed on write.
    {
        ErrorState e;
        std::string zipped = ReadAll(Make(FileKindBinary | FileGunzip, path).get(), piece, &e);
        fuzzinput::Check(!e.IsSerious(), "compressing on read");
        WriteAll(Make(FileKindBinary | FileGunzip, copy).get(), zipped, piece, &e);
        fuzzinput::Check(!e.IsSerious(), "decompressing on write");
        fuzzinput::Check(ReadAll(Make(FileKindBinary, copy).get(), piece, &e) == bytes,
                         "compressed on read, decompressed on write gives the data");
    }
    return 0;
}

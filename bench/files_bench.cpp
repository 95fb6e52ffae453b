// MD5 of 64 MB against OpenSSL's MD5, and reading a CR LF text file with line
// ending translation against read(2) and the same translation by hand.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/md5.h"
#include "sys/filesys.h"

namespace {

// Filled on the first call and then shared, so both MD5 benchmarks hash the same 67108864 bytes.
// The fixed seed repeats them in every run.
const std::vector<unsigned char> &Data() {
    static std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(64u << 20);
        std::mt19937 gen(1);
        for (auto &b : d) b = static_cast<unsigned char>(gen());
        return d;
    }();
    return data;
}

void Md5_ours(benchmark::State &state) {
    // Fetched before the loop, which keeps the slow filling out of the measured time.
    const auto &data = Data();
    StrBuf out;
    for (auto _ : state) {
        // A digest is finished by HexFinal, so each round starts a new one.
        Md5 md5;
        md5.Update(data.data(), data.size());
        md5.HexFinal(out);
        benchmark::DoNotOptimize(out.Text());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data.size());
}

void Md5_reference(benchmark::State &state) {
    state.SetLabel("OpenSSL EVP MD5");
    const auto &data = Data();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        // Initialising again starts a new digest in the same context, so its allocation stays
        // outside the timing.
        EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, md, &len);
        benchmark::DoNotOptimize(md);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data.size());
}

// 16 MB of text lines ending in CR LF, made once per run.
class TextFile {
public:
    // Writes lines of 0 to 79 random letters plus CR LF. The last line is kept whole, so the size
    // can pass 16 MiB by up to 80 bytes.
    TextFile() {
        char name[] = "/tmp/orveltextbenchXXXXXX";
        int fd = mkstemp(name);
        // Copied only now, because mkstemp replaces the X characters in name with the real ones.
        path = name;
        std::string text;
        std::mt19937 gen(2);
        while (text.size() < (16u << 20)) {
            size_t n = gen() % 80;
            for (size_t i = 0; i < n; ++i) text += static_cast<char>('a' + gen() % 26);
            text += "\r\n";
        }
        size = text.size();
        // A short write would leave size larger than the file and falsify the reported rates, so
        // it ends the program.
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) abort();
        close(fd);
    }
    // The only instance is the static one in Text, so the file goes away at normal program exit.
    ~TextFile() { unlink(path.c_str()); }
    std::string path;
    // Bytes on disk, carriage returns included. Both read benchmarks report their rate from it,
    // whatever length the translated text has.
    size_t size = 0;
};

const TextFile &Text() {
    static TextFile file;
    return file;
}

// Both readers ask for the same 65536 bytes at a time, so the block size does not favour either.
constexpr int Block = 65536;

void TextRead_ours(benchmark::State &state) {
    const TextFile &file = Text();
    std::vector<char> buf(Block);
    for (auto _ : state) {
        // Creating, opening and closing are part of each round, as open and close are in the
        // reference.
        std::unique_ptr<FileSys> f(FileSys::Create(FileTypeTextNative));
        f->SetPath(StrPtr(file.path.c_str()));
        ErrorState e;
        f->Open(FileOpenRead, &e);
        int64_t total = 0;
        // The loop stops at zero or a negative result; e tells afterwards whether that was an
        // error or the end of the file.
        for (int n; (n = f->Read(buf.data(), Block, &e)) > 0;) total += n;
        f->Close(&e);
        if (e.IsSerious()) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file.size);
}

// What a careful hand-written reader does: read(2) by blocks, CR LF to LF
// with memchr and memcpy into the caller's buffer, a CR that ends a block
// held back for the next one.
void TextRead_reference(benchmark::State &state) {
    state.SetLabel("read(2) by 64 KiB blocks + memchr/memcpy CR LF to LF of the same file");
    state.counters["target"] = 1.1;
    const TextFile &file = Text();
    std::vector<char> in(Block), out(Block + 1);
    for (auto _ : state) {
        int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
        int64_t total = 0;
        bool heldCR = false;
        for (ssize_t n; (n = read(fd, in.data(), Block)) > 0;) {
            const char *p = in.data(), *end = p + n;
            char *o = out.data();
            if (heldCR) {
                bool lf = *p == '\n';
                *o++ = lf ? '\n' : '\r';
                p += lf;
                heldCR = false;
            }
            while (p < end) {
                const char *cr = static_cast<const char *>(memchr(p, '\r', end - p));
                size_t span = (cr ? cr : end) - p;
                memcpy(o, p, span);
                o += span;
                p += span;
                if (!cr) break;
                if (p + 1 == end) {
                    heldCR = true;
                    break;
                }
                *o++ = p[1] == '\n' ? '\n' : '\r';
                p += p[1] == '\n' ? 2 : 1;
            }
            total += o - out.data();
            benchmark::DoNotOptimize(out.data());
        }
        if (heldCR) ++total;
        close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file.size);
}

}  // namespace

BENCHMARK(Md5_ours)->Name("Md5/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Md5_reference)->Name("Md5/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(TextRead_ours)->Name("TextRead/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(TextRead_reference)->Name("TextRead/reference")->Unit(benchmark::kMillisecond);

// gzip-compressed files through zlib.
#include <errno.h>
#include <string.h>
#include <zlib.h>

#include <memory>

#include "support/error.h"
#include "support/md5.h"
#include "support/msgsupp.h"
#include "sys/fileio.h"

namespace {

// zlib window bits for the gzip wrapper.
constexpr int GzipWindow = 15 + 16;

}  // namespace

// State of one zlib stream plus its buffers. Read fills in from the file and writes straight to
// the caller's buffer, while Push takes the caller's bytes and collects results in out. There is
// no destructor here, so Finish has to run before the object is dropped or zlib's own memory stays
// allocated.
struct FileIOCompress::Stream {
    z_stream zs = {};
    bool inflating = false;
    bool started = false;
    bool ended = false;    // the compressed stream (or the input) is complete
    bool fileEof = false;  // the file has nothing more to read
    std::unique_ptr<char[]> in;
    std::unique_ptr<char[]> out;
    // Length in bytes of in and of out, fixed by Start.
    int size = 0;
};

FileIOCompress::FileIOCompress(int type) : FileIO(type) {}

FileIOCompress::~FileIOCompress() {
    CloseQuietly();
}

// Tells which side of the file is compressed. For FileGzip the file holds gzip data, so reads
// inflate and writes deflate. For other compression types the caller's side is the gzip one: reads
// deflate a plain file and writes inflate into it.
bool FileIOCompress::InflateOnRead() const {
    return (type & FileCompressMask) == FileGzip;
}

// Replaces the current stream with a fresh one and puts offset back to 0, so it serves both Open
// and the rewind in Seek. On failure z is null, which makes Read and Write return at once.
bool FileIOCompress::Start(bool inflate, ErrorState *e) {
    Finish();
    z.reset(new Stream);
    z->inflating = inflate;
    z->size = BufferSize();
    z->in.reset(new char[z->size]);
    z->out.reset(new char[z->size]);
    int rc = inflate ? inflateInit2(&z->zs, GzipWindow)
                     : deflateInit2(&z->zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, GzipWindow, 8,
                                    Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
        e->Post(inflate ? MsgSupp::InflateInitFailed : MsgSupp::DeflateInitFailed);
        z.reset();
        return false;
    }
    z->started = true;
    offset = 0;
    return true;
}

// Frees zlib's memory with the end call that matches the init call. Clearing started makes a
// second call harmless, which matters because Close and Start both call it.
void FileIOCompress::Finish() {
    if (!z || !z->started) return;
    if (z->inflating)
        inflateEnd(&z->zs);
    else
        deflateEnd(&z->zs);
    z->started = false;
}

void FileIOCompress::Open(int mode, ErrorState *e) {
    if (e->IsSerious()) return;
    OpenDescriptor(mode, e);
    if (e->IsSerious()) return;
    bool inflate = mode == FileOpenRead ? InflateOnRead() : !InflateOnRead();
    if (!Start(inflate, e)) CloseQuietly();
}

// Fills buf with converted bytes, looping over file blocks until n bytes exist, the stream ends or
// an error is posted. Bytes produced before an error still count in the result and in offset.
// Input left in zs.avail_in stays there for the next call.
int FileIOCompress::Read(char *buf, int n, ErrorState *e) {
    if (e->IsSerious() || !z || n <= 0) return 0;
    z_stream &zs = z->zs;
    zs.next_out = reinterpret_cast<Bytef *>(buf);
    zs.avail_out = static_cast<uInt>(n);
    while (zs.avail_out > 0 && !z->ended) {
        // Refill only once zlib has used up the old input, since the new block overwrites the same
        // buffer.
        if (zs.avail_in == 0 && !z->fileEof) {
            int got = ReadRaw(z->in.get(), z->size, e);
            if (e->IsSerious()) break;
            if (got == 0) z->fileEof = true;
            zs.next_in = reinterpret_cast<Bytef *>(z->in.get());
            zs.avail_in = static_cast<uInt>(got);
        }
        int rc;
        if (z->inflating) {
            rc = inflate(&zs, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                // Another gzip member may follow.
                if (zs.avail_in > 0 || !z->fileEof) {
                    if (zs.avail_in == 0) {
                        int got = ReadRaw(z->in.get(), z->size, e);
                        if (e->IsSerious()) break;
                        zs.next_in = reinterpret_cast<Bytef *>(z->in.get());
                        zs.avail_in = static_cast<uInt>(got);
                        if (got == 0) z->fileEof = true;
                    }
                    if (zs.avail_in > 0) {
                        // inflateReset keeps next_in and avail_in, so the next member starts at
                        // the byte after the previous one. Bytes there that are no gzip header end
                        // in InflateFailed.
                        inflateReset(&zs);
                        continue;
                    }
                }
                z->ended = true;
                break;
            }
            // No progress and nothing more to give it: the data stops
            // before the compressed stream does.
            if (rc == Z_BUF_ERROR && z->fileEof && zs.avail_in == 0) {
                e->Post(MsgSupp::UnexpectedEof);
                break;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                e->Post(MsgSupp::InflateFailed);
                break;
            }
        } else {
            // Z_FINISH is passed once the file is exhausted. It may take several calls of Read to
            // drain the tail, and ended is set when zlib reports Z_STREAM_END.
            rc = deflate(&zs, z->fileEof ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                z->ended = true;
                break;
            }
            // Z_BUF_ERROR means that zlib could make no progress on this call; the loop then
            // supplies more input or stops for lack of output room.
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                e->Post(MsgSupp::DeflateFailed);
                break;
            }
        }
    }
    int produced = n - static_cast<int>(zs.avail_out);
    offset += produced;
    return produced;
}

// Converts n bytes and writes the result to the file, going round until zlib has no more to give.
// With a 4096-byte buffer, input that inflates to 10000 bytes takes passes of 4096, 4096 and 1808.
// Passing end with no bytes completes the stream.
void FileIOCompress::Push(const char *bytes, int n, bool end, ErrorState *e) {
    z_stream &zs = z->zs;
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes));
    zs.avail_in = static_cast<uInt>(n);
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef *>(z->out.get());
        zs.avail_out = static_cast<uInt>(z->size);
        int rc;
        if (z->inflating) {
            if (z->ended && zs.avail_in > 0) {
                // A further gzip member.
                inflateReset(&zs);
                z->ended = false;
            }
            rc = inflate(&zs, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                z->ended = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                e->Post(MsgSupp::InflateFailed);
                return;
            }
        } else {
            rc = deflate(&zs, end ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                z->ended = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                e->Post(MsgSupp::DeflateFailed);
                return;
            }
        }
        int produced = z->size - static_cast<int>(zs.avail_out);
        if (produced > 0) WriteRaw(z->out.get(), produced, e);
        if (e->IsSerious()) return;
        // A full output buffer can mean that zlib still holds finished bytes, so the loop goes
        // round again even when the input is used up.
        bool outputFull = zs.avail_out == 0;
        if (z->inflating) {
            if (zs.avail_in == 0 && !outputFull) break;
            if (produced == 0 && !outputFull && rc == Z_BUF_ERROR) break;
        } else {
            // At the end, deflate must be repeated until it reports Z_STREAM_END, or the gzip
            // trailer would be cut off.
            if (end ? z->ended : (zs.avail_in == 0 && !outputFull)) break;
        }
    }
    if (end && z->inflating && !z->ended) e->Post(MsgSupp::UnexpectedEof);
}

// The digest and offset count the bytes as the caller passed them, before conversion.
void FileIOCompress::Write(const char *bytes, int n, ErrorState *e) {
    if (e->IsSerious() || !z) return;
    if (digest) digest->Update(bytes, static_cast<size_t>(n));
    offset += n;
    Push(bytes, n, false, e);
}

// The final Push must come before Finish, as it writes what zlib still holds. It is skipped when e
// already carries a serious error, but the stream and the descriptor are released all the same.
void FileIOCompress::Close(ErrorState *e) {
    if (fd < 0) return;
    if (z && openMode != FileOpenRead && !e->IsSerious()) Push(nullptr, 0, true, e);
    Finish();
    z.reset();
    CloseDescriptor(e);
}

// Positions count converted bytes, so every seek restarts the stream and discards output up to the
// target. For 10000 the skips are 4096, 4096 and 1808. A target past the end stops at the end
// without an error.
void FileIOCompress::Seek(int64_t to, ErrorState *e) {
    if (e->IsSerious() || !z) return;
    if (openMode != FileOpenRead) {
        errno = ESPIPE;
        e->PostSystemError("Seek", path);
        return;
    }
    // Rewind and read forward: compressed data has no random access.
    FileIO::Seek(0, e);
    if (e->IsSerious() || !Start(z->inflating, e)) return;
    char skip[4096];
    while (offset < to) {
        int64_t want = to - offset < int64_t(sizeof skip) ? to - offset : int64_t(sizeof skip);
        if (Read(skip, static_cast<int>(want), e) <= 0) break;
    }
}

int64_t FileIOCompress::Tell() {
    return fd >= 0 ? offset : -1;
}

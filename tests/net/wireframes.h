// Byte forms a peer puts on the wire, built by hand for tests and benchmarks:
// the five-byte frame header and a raw deflate stream ended by a full flush.
// Plain functions of their arguments; safe from any thread.
#ifndef ORVEL_TESTS_NET_WIREFRAMES_H
#define ORVEL_TESTS_NET_WIREFRAMES_H

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace nettest {

// The header before a body of n bytes: a check byte (the XOR of the other
// four), then the length least significant byte first.
inline std::string FrameHeader(uint32_t n) {
    std::string h(5, '\0');
    for (int i = 0; i < 4; ++i)
        h[static_cast<size_t>(i + 1)] = static_cast<char>((n >> (8 * i)) & 0xff);
    h[0] = static_cast<char>(h[1] ^ h[2] ^ h[3] ^ h[4]);
    return h;
}

// Raw deflate of data at the given level, ended by a full flush (the form a
// compressing peer sends).
inline std::string RawDeflate(const std::string &data, int level = Z_DEFAULT_COMPRESSION) {
    z_stream z;
    memset(&z, 0, sizeof z);
    deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef *>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

}  // namespace nettest

#endif

// The compressed byte stream of a connection: arbitrary bytes as what the
// peer sent after compression was switched on part-way (plain bytes before it
// must arrive unchanged), read in pieces of many sizes; and the input sent
// compressed through one buffer and read through another, which must give it
// back unchanged.
//
// Input: a byte choosing the transport's chunk and the read piece sizes, a
// byte giving how many plain bytes come before compression, then the stream.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzzinput.h"
#include "net/netbuffer.h"
#include "support/debug.h"
#include "support/error.h"
#include "tests/net/memorytransport.h"

namespace {

// Hands over input in chunks; keeps what is sent.
class PipeTransport : public MemoryTransport {
public:
    PipeTransport(const std::string &input, int chunk, std::string *sent)
        : input(input), chunk(chunk), sent(sent) {}

    bool IsAlive() override { return at < input.size(); }

    int SendOrReceive(NetIoPtrs &io, ErrorState *sendError, ErrorState *recvError) override {
        int moved = 0;
        if (io.sendPtr < io.sendEnd && !sendError->IsSerious()) {
            if (sent) sent->append(io.sendPtr, static_cast<size_t>(io.sendEnd - io.sendPtr));
            io.sendPtr = io.sendEnd;
            moved = 1;
        }
        if (io.recvPtr < io.recvEnd && !recvError->IsSerious() && at < input.size()) {
            size_t n = static_cast<size_t>(io.recvEnd - io.recvPtr);
            if (n > static_cast<size_t>(chunk)) n = static_cast<size_t>(chunk);
            if (n > input.size() - at) n = input.size() - at;
            memcpy(io.recvPtr, input.data() + at, n);
            io.recvPtr += n;
            at += n;
            moved = 1;
        }
        return moved;
    }

private:
    std::string input;
    size_t at = 0;
    int chunk;
    std::string *sent;
    StrPtr address{"unknown"};
};

const int pieces[] = {1, 3, 64, 700, 4096, 70000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = [] {
        // Small buffers reach the refill paths with small inputs.
        debug::setList(StrPtr("net.rcvbufsize=4096,net.bufsize=512"));
        return true;
    }();
    (void)once;
    if (size < 2 || size > 1 << 16) return 0;
    int chunk = 1 + (data[0] & 31) * 37;
    int pieceAt = data[0] >> 5;
    size_t plain = data[1];
    std::string stream(reinterpret_cast<const char *>(data) + 2, size - 2);
    if (plain > stream.size()) plain = stream.size();

    {
        NetBuffer in(new PipeTransport(stream, chunk, nullptr));
        ErrorState re, se;
        std::string got(plain, '\0');
        if (plain) {
            int n = in.ReceiveExact(&got[0], static_cast<int>(plain), &re, &se);
            fuzzinput::Check(n == static_cast<int>(plain) && got == stream.substr(0, plain),
                             "plain bytes before compression arrive unchanged");
        }
        in.StartReceiveCompression(&re);
        std::string buf(70000, '\0');
        for (int i = 0; !re.IsSerious() && i < 100000; ++i) {
            int n = in.Receive(&buf[0], pieces[(pieceAt + i) % 6], &re);
            if (n <= 0) break;
        }
    }

    {
        std::string wire;
        NetBuffer out(new PipeTransport(std::string(), chunk, &wire));
        ErrorState re, se;
        out.StartSendCompression(&se);
        for (size_t at = 0, i = 0; at < stream.size(); ++i) {
            size_t n = static_cast<size_t>(pieces[(pieceAt + i) % 6]);
            if (n > stream.size() - at) n = stream.size() - at;
            out.Send(stream.data() + at, static_cast<int>(n), &re, &se);
            at += n;
        }
        out.Flush(&re, &se);
        fuzzinput::Check(!se.IsSerious(), "compressed send");

        NetBuffer in(new PipeTransport(wire, chunk, nullptr));
        in.StartReceiveCompression(&re);
        std::string got(stream.size(), '\0');
        int n = stream.empty()
                    ? 0
                    : in.ReceiveExact(&got[0], static_cast<int>(stream.size()), &re, &se);
        fuzzinput::Check(n == static_cast<int>(stream.size()) && got == stream && !re.IsSerious(),
                         "what is sent compressed is received unchanged");
    }
    return 0;
}

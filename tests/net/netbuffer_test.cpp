/*
 * Checks how a buffered connection moves bytes between its caller and a transport, with and
 * without raw deflate on either direction. Most tests put a scripted transport underneath: the
 * test queues input chunks, reads and writes through the buffer, then examines the recorded calls
 * and the bytes written. Tests that need real blocking behaviour use two buffers over a loopback
 * socket with a thread for the peer. Output normally stays pending until a threshold, a flush or a
 * waiting read pushes it out, so many checks depend on the exact order of those steps. Compression
 * is switched on per direction, and a separate zlib user confirms that the wire format is right.
 */
#include "net/netbuffer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "net/netendpoint.h"
#include "net/nettcp.h"
#include "support/error.h"
#include "support/msgs.h"
#include "tests/net/nettest.h"
#include "tests/net/wireframes.h"

namespace {

using nettest::Codes;
using nettest::RawDeflate;
using nettest::ScriptTransport;
using nettest::Tunable;

// Runs a Python program over input (its standard input) and returns what it
// wrote to standard output.
std::string RunPython(const std::string &program, const std::string &input) {
    // An empty TMPDIR counts as unset.
    const char *tmp = getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    std::string inPath = dir + "/netbuffer-in-XXXXXX";
    std::string outPath = dir + "/netbuffer-out-XXXXXX";
    // mkstemp replaces the X characters in place, so from here on inPath and outPath hold the real
    // names.
    int in = mkstemp(&inPath[0]);
    int out = mkstemp(&outPath[0]);
    EXPECT_GE(in, 0);
    EXPECT_GE(out, 0);
    EXPECT_EQ(write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(in);
    close(out);
    // The program goes between single quotes in the shell, so it must not contain any itself; the
    // Python strings below use double quotes for that reason.
    std::string command = "python3 -c '" + program + "' < " + inPath + " > " + outPath;
    EXPECT_EQ(system(command.c_str()), 0) << command;
    std::ifstream result(outPath, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
    unlink(inPath.c_str());
    unlink(outPath.c_str());
    return bytes;
}

// A window size of -15 selects raw deflate with a 32K window and no zlib header or checksum, and
// it has to match on both sides.
const char *pythonInflate =
    "import sys, zlib; d = zlib.decompressobj(-15); "
    "sys.stdout.buffer.write(d.decompress(sys.stdin.buffer.read()))";

// Compresses standard input in pieces of 1000 bytes, each ended by a full
// flush, as a peer does that flushes before every read.
const char *pythonDeflate =
    "import sys, zlib; data = sys.stdin.buffer.read(); "
    "c = zlib.compressobj(-1, zlib.DEFLATED, -15); "
    "out = b\"\".join(c.compress(data[i:i + 1000]) + c.flush(zlib.Z_FULL_FLUSH) "
    "for i in range(0, len(data), 1000)); "
    "sys.stdout.buffer.write(out)";

// The number at the end differs from line to line (0, 919, 838, ...), so the text compresses well
// without being a plain repetition.
std::string Text(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += "line " + std::to_string(i) + " of a compressible stream, " +
                std::to_string(i * 7919 % 1000) + "\n";
    return text;
}

// Room is 20 times the input plus 1024 bytes, which suits the short texts used here; a longer
// result would be cut off at that size. Z_SYNC_FLUSH makes inflate hand out what it can of a
// stream that was flushed but never ended.
std::string Inflate(const std::string &compressed) {
    z_stream z = {};
    inflateInit2(&z, -15);
    std::string out(compressed.size() * 20 + 1024, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = reinterpret_cast<Bytef *>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return out;
}

// A NetBuffer over a scripted transport that the test keeps a view of.
struct Scripted {
    // Declared before buffer, whose initializer uses it. The test keeps the pointer to queue input
    // and look at the calls.
    ScriptTransport *t = new ScriptTransport;
    NetBuffer buffer{t};
    // Errors of reading and of sending are kept apart; the buffer's calls take them in this order.
    ErrorState re, se;

    std::string Read(int n) {
        std::string out(static_cast<size_t>(n), '\0');
        // The result is either n or 0, so a read that falls short yields an empty string rather
        // than the part that arrived.
        int got = buffer.ReceiveExact(&out[0], n, &re, &se);
        out.resize(static_cast<size_t>(got));
        return out;
    }
    void Write(const std::string &s) {
        buffer.Send(s.data(), static_cast<int>(s.size()), &re, &se);
    }
};

TEST(NetBuffer, SmallWritesWaitForAFlush) {
    Scripted s;
    std::string piece(100, 'a');
    // 1000 bytes in all stay below the default threshold, so the flush can send them in a single
    // call.
    for (int i = 0; i < 10; ++i) s.Write(piece);
    EXPECT_TRUE(s.t->calls.empty());
    s.buffer.Flush(&s.re, &s.se);
    ASSERT_EQ(s.t->calls.size(), 1u);
    EXPECT_EQ(s.t->written.size(), 1000u);
    EXPECT_TRUE(s.se.IsEmpty());
}

TEST(NetBuffer, WritesLeaveOnceTheThresholdIsPending) {
    Tunable limit("net.sendlimit", 300);
    Scripted s;
    std::string piece(100, 'b');
    for (int i = 0; i < 3; ++i) s.Write(piece);
    EXPECT_TRUE(s.t->calls.empty()) << "the threshold is reached, but nothing forces it out yet";
    // The fourth write finds 300 bytes pending and sends them before it is stored. The c itself
    // stays behind in the buffer, which is why only the b's have been written.
    s.Write("c");
    ASSERT_EQ(s.t->calls.size(), 1u);
    EXPECT_EQ(s.t->written, std::string(300, 'b'));
}

TEST(NetBuffer, LargeWriteGoesStraightFromTheCallersMemory) {
    Scripted s;
    std::string big(10000, 'x');
    s.Write(big);
    ASSERT_EQ(s.t->calls.size(), 1u);
    // The same address shows that the data was not copied into the send buffer first.
    EXPECT_EQ(s.t->calls[0].sendPtr, big.data());
    EXPECT_EQ(s.t->calls[0].sendLength, 10000);
    EXPECT_EQ(s.t->written, big);
}

TEST(NetBuffer, LargeWriteAfterSmallOnesKeepsTheOrder) {
    Scripted s;
    s.t->writeLimit = 1000;  // a transport that takes a little at a time
    std::string small(100, 's');
    std::string big;
    for (int i = 0; i < 10000; ++i) big += static_cast<char>('A' + i % 26);
    // The small piece is still pending when the large one arrives, so it has to leave first even
    // though the large one could bypass the buffer. With 1000 bytes per call this takes many
    // partial writes, each of which must resume at the right place.
    s.Write(small);
    s.Write(big);
    s.buffer.Flush(&s.re, &s.se);
    EXPECT_EQ(s.t->written, small + big);
}

TEST(NetBuffer, ReadsAheadAndCarriesPendingOutput) {
    Scripted s;
    s.t->input = {"abcdefgh", "ijklmnop"};
    // The transport delivers all 8 bytes at once; 5 are returned and 3 stay buffered.
    EXPECT_EQ(s.Read(5), "abcde");
    ASSERT_EQ(s.t->calls.size(), 1u);
    s.Write("xyz");
    // The call that fetches the missing 2 bytes also sends xyz, and it leaves klmnop for the next
    // read, which then needs no call.
    EXPECT_EQ(s.Read(5), "fghij");  // 3 buffered, the rest in one call
    ASSERT_EQ(s.t->calls.size(), 2u);
    EXPECT_EQ(s.t->calls[1].wrote, 3);
    EXPECT_EQ(s.t->written, "xyz");
    EXPECT_EQ(s.Read(6), "klmnop");
    EXPECT_EQ(s.t->calls.size(), 2u);
}

TEST(NetBuffer, LargeReadGoesStraightIntoTheCallersMemory) {
    // The receive buffer is smaller than the 200 bytes asked for, so going through it would only
    // add copies.
    Tunable size("net.rcvbufsize", 64);
    Scripted s;
    std::string data(200, 'r');
    s.t->input = {data};
    std::string out(200, '\0');
    ASSERT_EQ(s.buffer.ReceiveExact(&out[0], 200, &s.re, &s.se), 200);
    EXPECT_EQ(out, data);
    ASSERT_GE(s.t->calls.size(), 1u);
    EXPECT_EQ(s.t->calls[0].recvPtr, &out[0]);
    // The room offered per call is still limited to the buffer size, so the 200 bytes take several
    // calls.
    EXPECT_EQ(s.t->calls[0].recvRoom, 64);
}

TEST(NetBuffer, EndOfStreamReturnsZeroAndRecordsNothing) {
    Scripted s;
    s.t->input = {"abc"};
    // Three bytes do arrive, but a read of five cannot be completed, so it returns 0 and delivers
    // none of them.
    EXPECT_EQ(s.Read(5), "");
    EXPECT_TRUE(s.re.IsEmpty());
    EXPECT_TRUE(s.se.IsEmpty());
}

TEST(NetBuffer, GrowingKeepsBufferedInput) {
    Scripted s;
    s.t->input = {"abcdef"};
    EXPECT_EQ(s.Read(2), "ab");
    // Four unread bytes are in the buffer at this point. Growing has to carry them over, and the
    // read below must find them without another call to the transport.
    s.buffer.SetBufferSizes(2 << 20, 100000);
    EXPECT_GE(s.buffer.GetRecvBufferSize(), 2 << 20);
    EXPECT_GE(s.buffer.GetSendBufferSize(), 100000);
    EXPECT_EQ(s.Read(4), "cdef");
    EXPECT_EQ(s.t->calls.size(), 1u);
}

TEST(NetBuffer, AutotuneGrowsAFullReceiveBufferUpToItsLimit) {
    Tunable autotune("net.autotune", 1);
    Tunable size("net.rcvbufsize", 1024);
    Tunable maxSize("net.rcvbufmaxsize", 4096);
    Tunable net("net", 2);
    Scripted s;
    std::string input;
    for (int i = 0; i < 8192; ++i) input += static_cast<char>('a' + i % 23);
    s.t->input = {input};
    // With 100 bytes taken per call, the large write needs many calls, and each one gives the
    // buffer a chance to take in input as well.
    s.t->writeLimit = 100;

    testing::internal::CaptureStdout();
    s.Write(std::string(40960, 'w'));  // a large write; each call drains input
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(s.buffer.GetRecvBufferSize(), 4096);
    std::vector<int> rooms;
    for (const nettest::Call &c : s.t->calls)
        if (c.read) rooms.push_back(c.recvRoom);
    // The buffer starts at 1024 and gains 1024 whenever it is full, so each reading call finds
    // 1024 bytes of room: 1024, 2048, 3072, 4096. At the limit there is no more room, and the
    // remaining calls only write.
    EXPECT_EQ(rooms, (std::vector<int>{1024, 1024, 1024, 1024}));
    EXPECT_NE(out.find("NetBuffer grow to 2048\n"), std::string::npos) << out;
    EXPECT_NE(out.find("NetBuffer grow to 4096\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("NetBuffer grow to 5120"), std::string::npos) << out;
    // Growing three times must not have lost or reordered what was already buffered.
    EXPECT_EQ(s.Read(4096), input.substr(0, 4096));
}

TEST(NetBuffer, BothSidesWritingLargeAmountsDoNotDeadlock) {
    // Far more than the sockets hold; each side's buffer takes the other's
    // whole burst. maxwait turns a deadlock into a failure instead of a hang.
    static const int amount = 8 << 20;
    // Neither side reads before its own write is finished, so the receive buffer must be able to
    // hold all that the other side sends meanwhile.
    Tunable size("net.rcvbufsize", 2 * amount);
    Tunable maxwait("net.maxwait", 10);
    nettest::Listener listener;
    ErrorState e;
    std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(listener.Address().c_str(), &e));
    // Connecting before anyone accepts works in one thread, because the kernel completes the
    // connection while it waits in the listener's queue.
    NetBuffer client(ep->Connect(&e));
    ASSERT_TRUE(e.IsEmpty()) << nettest::Render(e);
    NetBuffer server(new NetTcpTransport(listener.Accept(), true));

    // Run by both sides at once. amount is static, so the lambda can use it without a capture. A
    // failed read clears the result, which the size checks at the end then catch.
    auto run = [](NetBuffer *b, char seed, std::string *received, ErrorState *re, ErrorState *se) {
        std::string data(static_cast<size_t>(amount), '\0');
        for (int i = 0; i < amount; ++i)
            data[static_cast<size_t>(i)] = static_cast<char>(seed + i % 13);
        b->Send(data.data(), amount, re, se);
        b->Flush(re, se);
        received->assign(static_cast<size_t>(amount), '\0');
        if (!b->ReceiveExact(&(*received)[0], amount, re, se)) received->clear();
    };
    std::string atClient, atServer;
    ErrorState cre, cse, sre, sse;
    std::thread peer(run, &server, 'S', &atServer, &sre, &sse);
    run(&client, 'C', &atClient, &cre, &cse);
    // From here on both buffers are used by this thread alone.
    peer.join();
    // Both sides read last, so each would wait for the other to close first.
    shutdown(server.GetSocket(), SHUT_WR);
    client.Close();
    server.Close();
    EXPECT_TRUE(cre.IsEmpty() && cse.IsEmpty()) << nettest::Render(cre) << nettest::Render(cse);
    EXPECT_TRUE(sre.IsEmpty() && sse.IsEmpty()) << nettest::Render(sre) << nettest::Render(sse);
    ASSERT_EQ(atClient.size(), static_cast<size_t>(amount));
    ASSERT_EQ(atServer.size(), static_cast<size_t>(amount));
    // The pattern repeats every 13 bytes. Index 12 is the last step of the first round, and the
    // final index, 8388607, leaves 6, so the last byte is 'C' + 6.
    EXPECT_EQ(atClient[12], 'S' + 12);
    EXPECT_EQ(atServer[amount - 1], 'C' + (amount - 1) % 13);
}

// ---------------------------------------------------------------- compression

TEST(NetBufferCompression, PeerInflatesManySmallWritesAndFlushes) {
    Scripted s;
    s.buffer.StartSendCompression(&s.se);
    ASSERT_TRUE(s.se.IsEmpty());
    std::string plain;
    for (int i = 0; i < 600; ++i) {
        std::string piece = "write " + std::to_string(i) + (i % 3 ? " abc" : " a longer piece\n");
        plain += piece;
        s.Write(piece);
        // Flushes at 0, 97, 194 and so on up to 582, so the writes after 582 are still pending
        // when the last flush is counted below.
        if (i % 97 == 0) s.buffer.Flush(&s.re, &s.se);
    }
    size_t callsBeforeLastFlush = s.t->calls.size();
    s.buffer.Flush(&s.re, &s.se);
    EXPECT_EQ(s.t->calls.size(), callsBeforeLastFlush + 1);
    ASSERT_TRUE(s.se.IsEmpty()) << nettest::Render(s.se);
    ASSERT_GE(s.t->written.size(), 4u);
    // A deflate flush ends with an empty stored block, whose last four bytes are these. They let
    // the peer decode everything up to this point.
    EXPECT_EQ(s.t->written.substr(s.t->written.size() - 4), std::string("\0\0\xff\xff", 4));
    EXPECT_LT(s.t->written.size(), plain.size());
    EXPECT_EQ(RunPython(pythonInflate, s.t->written), plain);
}

TEST(NetBufferCompression, LargeCompressedWriteFillsTheBufferRepeatedly) {
    Scripted s;
    s.buffer.StartSendCompression(&s.se);
    std::string plain;
    // A fixed seed makes every run produce the same text. The unsigned arithmetic wraps around, as
    // the generator needs.
    unsigned x = 1;
    for (int i = 0; i < 200000; ++i) {
        x = x * 1103515245 + 12345;
        plain += static_cast<char>('a' + (x >> 16) % 26);  // compresses poorly
    }
    s.Write(plain);
    s.buffer.Flush(&s.re, &s.se);
    ASSERT_TRUE(s.se.IsEmpty());
    // 26 letters carry about 4.7 bits each, so 200000 of them need at least some 117000 bytes, or
    // about 28 buffers of 4096.
    EXPECT_GT(s.t->calls.size(), 10u);
    // Unlike a large plain write, compressed output leaves from the send buffer and never from the
    // caller's memory, so its size bounds each call.
    for (const nettest::Call &c : s.t->calls) EXPECT_LE(c.sendLength, 4096);
    EXPECT_EQ(RunPython(pythonInflate, s.t->written), plain);
}

TEST(NetBufferCompression, InflatesWhatThePeerDeflated) {
    std::string plain = Text(2000);
    std::string compressed = RunPython(pythonDeflate, plain);
    ASSERT_FALSE(compressed.empty());
    Scripted s;
    // Pieces of 7 bytes split codes and flush markers across calls, so inflate has to carry its
    // state from one to the next.
    for (size_t i = 0; i < compressed.size(); i += 7) s.t->input.push_back(compressed.substr(i, 7));
    s.buffer.StartReceiveCompression(&s.re);
    std::string got;
    const int sizes[] = {1, 2, 100, 4096, 3, 50000};
    for (int i = 0; got.size() < plain.size(); ++i) {
        // The last read is cut to what is left; asking for more would run into the end of the
        // input and return nothing.
        int n = std::min<int>(sizes[i % 6], static_cast<int>(plain.size() - got.size()));
        std::string piece = s.Read(n);
        ASSERT_EQ(piece.size(), static_cast<size_t>(n)) << nettest::Render(s.re);
        got += piece;
    }
    EXPECT_EQ(got, plain);
    EXPECT_TRUE(s.re.IsEmpty());
}

TEST(NetBufferCompression, OutputHeldInsideInflateNeedsNoMoreInput) {
    // A long run compresses to a few long matches. Without its flush marker
    // the stream ends right after the last match's codes, so once they are
    // read the rest of that match comes out of inflate alone: reading byte by
    // byte must not wait for input that is not needed.
    std::string plain(100000, 'A');
    std::string compressed = RawDeflate(plain);
    // Removing four bytes is only right if they are the flush marker, so that is checked first.
    ASSERT_EQ(compressed.substr(compressed.size() - 4), std::string("\0\0\xff\xff", 4));
    compressed.resize(compressed.size() - 4);
    Scripted s;
    s.t->input = {compressed};
    s.buffer.StartReceiveCompression(&s.re);
    for (size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(s.Read(1), "A") << "at " << i << ": " << nettest::Render(s.re);
    // All the compressed input came with the first call, so any further call would mean the buffer
    // went looking for input it did not need.
    EXPECT_EQ(s.t->calls.size(), 1u);
    EXPECT_TRUE(s.re.IsEmpty());
}

TEST(NetBufferCompression, BufferedBytesAreInflatedOnceSwitchedOn) {
    Scripted s;
    // Both parts arrive in one chunk, so the first read already pulls the compressed bytes into
    // the buffer as they are.
    s.t->input = {"PLAIN" + RawDeflate("compressed part")};
    EXPECT_EQ(s.Read(5), "PLAIN");
    // Must come after exactly the plain bytes have been consumed, since whatever is still buffered
    // is treated as compressed from here on.
    s.buffer.StartReceiveCompression(&s.re);
    EXPECT_EQ(s.Read(15), "compressed part");
    EXPECT_EQ(s.t->calls.size(), 1u);
}

TEST(NetBufferCompression, AnEndedStreamStillDeliversItsLastBytes) {
    // A peer that finishes its stream instead of flushing it: what it sent
    // is read, then the input ends without an error.
    z_stream z = {};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string plain = "the last words", compressed(256, '\0');
    z.next_in = reinterpret_cast<Bytef *>(&plain[0]);
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef *>(&compressed[0]);
    z.avail_out = static_cast<uInt>(compressed.size());
    // 256 bytes are ample for 14 characters, so a single call can finish the stream.
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    compressed.resize(compressed.size() - z.avail_out);
    deflateEnd(&z);

    Scripted s;
    s.t->input = {compressed + "trailing"};
    s.buffer.StartReceiveCompression(&s.re);
    EXPECT_EQ(s.Read(5), "the l");
    EXPECT_EQ(s.Read(static_cast<int>(plain.size()) - 5), "ast words");
    // The bytes after the end of the stream belong to no compressed data and must not count as
    // input to be read.
    EXPECT_FALSE(s.buffer.HasBufferedInput());
    EXPECT_EQ(s.Read(1), "");
    EXPECT_TRUE(s.re.IsEmpty()) << nettest::Render(s.re);
}

TEST(NetBufferCompression, CorruptInputFailsToInflate) {
    Scripted s;
    // The low three bits of the first byte are all set, which announces a block of the reserved
    // type 3, so inflate rejects the data at once.
    s.t->input = {std::string("\xff\xff\xff\xff\xff\xff", 6)};
    s.buffer.StartReceiveCompression(&s.re);
    EXPECT_EQ(s.Read(4), "");
    ASSERT_EQ(Codes(s.re), std::vector<uint32_t>{MsgSupp::InflateFailed.code});
    EXPECT_EQ(nettest::Render(s.re), "Inflate failed!");
}

TEST(NetBufferCompression, CorruptInputBreaksTheStream) {
    Scripted s;
    s.t->input = {std::string("\xff\xff\xff\xff", 4), "more"};
    s.buffer.StartReceiveCompression(&s.re);
    // Written before the failing read, so the call that fetches the corrupt bytes carries it out.
    s.Write("pending");
    EXPECT_EQ(s.Read(4), "");
    EXPECT_TRUE(s.buffer.IsBroken());
    // Nothing more is read or written, and the close does not wait.
    ErrorState later;
    // Even a read of zero bytes, which needs no input and no memory, returns 0 without recording
    // an error.
    EXPECT_EQ(s.buffer.ReceiveExact(nullptr, 0, &later, &later), 0);
    char four[4];
    EXPECT_EQ(s.buffer.ReceiveExact(four, 4, &later, &later), 0);
    s.buffer.Flush(&later, &later);
    s.Write("after");
    s.buffer.Flush(&later, &later);
    EXPECT_EQ(s.t->written, "pending") << "only what a read had pushed out before the error";
    EXPECT_EQ(s.t->input.size(), 1u) << "the rest of the input is left unread";
    // The error was reported once, by the read that met it; later calls on the broken stream do
    // nothing and add no messages.
    EXPECT_TRUE(later.IsEmpty());
}

// Output may carry passwords, codes and tickets: once the transport has
// taken bytes, the send buffer no longer holds them.
struct WipeCase {
    const char *what;
    int writeLimit;  // bytes the transport takes per call
    bool compressed;
};

class NetBufferWipe : public testing::TestWithParam<WipeCase> {};

TEST_P(NetBufferWipe, SentBytesAreZeroed) {
    const WipeCase &c = GetParam();
    // Each write is 29 bytes, so a limit of 64 makes the buffer empty and refill several times
    // before the final flush. Wiping is thus tested on reused space too.
    Tunable limit("net.sendlimit", 64);
    Scripted s;
    s.t->writeLimit = c.writeLimit;
    if (c.compressed) s.buffer.StartSendCompression(&s.se);
    for (int i = 0; i < 20; ++i) s.Write("data=ticket-0123456789ABCDEF\n");
    s.buffer.Flush(&s.re, &s.se);
    ASSERT_TRUE(s.se.IsEmpty()) << c.what;
    ASSERT_FALSE(s.t->written.empty()) << c.what;
    // Looks at the storage itself, which still exists after everything has been sent.
    const StrBuf &held = s.buffer.SendBuffer();
    std::string bytes(held.Text(), static_cast<size_t>(held.Length()));
    // Neither the text nor what went out on the wire for it (the compressed
    // form) is left; bytes never used may hold anything.
    EXPECT_EQ(bytes.find("ticket-0123"), std::string::npos) << c.what;
    // The first 12 bytes are enough to recognise the wire form; uncompressed they are
    // "data=ticket-".
    std::string wire = s.t->written.substr(0, 12);
    EXPECT_EQ(bytes.find(wire), std::string::npos) << c.what;
}

// Lets the test framework print a case by its name. It has to be in the namespace of WipeCase to
// be found.
std::ostream &operator<<(std::ostream &os, const WipeCase &c) {
    return os << c.what;
}

INSTANTIATE_TEST_SUITE_P(Output, NetBufferWipe,
                         testing::Values(WipeCase{"taken whole", INT_MAX, false},
                                         WipeCase{"taken a few bytes at a time", 7, false},
                                         WipeCase{"compressed", INT_MAX, true},
                                         WipeCase{"compressed, a few bytes at a time", 7, true}));

TEST(NetBufferCompression, OutputIsFlushedBeforeAReadWaits) {
    Scripted s;
    s.buffer.StartSendCompression(&s.se);
    s.Write("question");
    EXPECT_TRUE(s.t->calls.empty());
    s.t->input = {"answer"};
    // The compressed question is still held back here. If the read waited without sending it, a
    // real peer would never get the question and both sides would wait forever.
    EXPECT_EQ(s.Read(6), "answer");
    ASSERT_GE(s.t->calls.size(), 1u);
    EXPECT_GT(s.t->calls[0].wrote, 0);
    EXPECT_EQ(Inflate(s.t->written), "question");
}

TEST(NetBufferCompression, BothDirectionsOverASocket) {
    nettest::Listener listener;
    ErrorState e;
    std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(listener.Address().c_str(), &e));
    NetBuffer client(ep->Connect(&e));
    NetBuffer server(new NetTcpTransport(listener.Accept(), true));
    ErrorState re, se;
    // Both ends must agree for each direction before the first byte is sent, and doing it before
    // the thread starts means no one else is using the buffers yet.
    client.StartSendCompression(&se);
    client.StartReceiveCompression(&re);
    server.StartSendCompression(&se);
    server.StartReceiveCompression(&re);

    std::string request = Text(300), reply = Text(500);
    std::thread peer([&] {
        // The thread has its own error states because re and se are in use by the main thread at
        // the same time.
        ErrorState pre, pse;
        std::string got(request.size(), '\0');
        server.ReceiveExact(&got[0], static_cast<int>(got.size()), &pre, &pse);
        EXPECT_EQ(got, request);
        server.Send(reply.data(), static_cast<int>(reply.size()), &pre, &pse);
        // The server does not read again after its reply, so nothing else would push the rest of
        // it out.
        server.Flush(&pre, &pse);
    });
    // No flush follows: the read below sends the pending request before it waits for the reply.
    client.Send(request.data(), static_cast<int>(request.size()), &re, &se);
    std::string got(reply.size(), '\0');
    ASSERT_EQ(client.ReceiveExact(&got[0], static_cast<int>(got.size()), &re, &se),
              static_cast<int>(reply.size()));
    peer.join();
    EXPECT_EQ(got, reply);
    EXPECT_TRUE(re.IsEmpty() && se.IsEmpty());
}

TEST(NetBuffer, DataTracesAtLevelFive) {
    Tunable net("net", 5);
    Scripted s;
    s.t->input = {std::string("o\x01k", 3)};
    testing::internal::CaptureStdout();
    // The length is given explicitly because the text contains a zero byte, which would otherwise
    // end it after the a.
    s.Write(std::string("a\0b", 3));
    s.Read(3);
    std::string out = testing::internal::GetCapturedStdout();
    // Unprintable bytes appear as two hex digits in angle brackets, while the count before the
    // colon is that of the real bytes: 3, not 6.
    EXPECT_NE(out.find("NetBuffer snd 3: a<00>b\n"), std::string::npos) << out;
    EXPECT_NE(out.find("NetBuffer rcv 3: o<01>k\n"), std::string::npos) << out;
}

}  // namespace

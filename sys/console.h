// The process's console: whether the standard streams are terminals,
// switching off the echo of typed input, and reading one answer line.
//
// ConsoleEcho switches echo off on standard input for as long as it is
// active. While off, a callback in the interrupt registry (sys/interrupts.h)
// puts the saved mode back, so an interrupt never leaves the terminal
// without echo. Restore (or the destructor) puts it back and unregisters.
//
// Console reads standard input with the low-level read, one byte at a time,
// so no bytes beyond the answer are taken from a pipe shared with later
// readers.
//
// Threads: a ConsoleEcho belongs to the thread that made it; the interrupt
// callback may run on the registry's watcher thread.
#ifndef ORVEL_SYS_CONSOLE_H
#define ORVEL_SYS_CONSOLE_H

#include <memory>

#include "support/strbuf.h"

class ErrorState;

namespace Console {

// File descriptors of the standard streams.
enum Stream : int { Input = 0, Output = 1, Error = 2 };

bool IsTerminal(int stream);
// A character device (a terminal, /dev/null, ...).
bool IsCharDevice(int stream);
// Discards typed-ahead input of a terminal on standard input.
void FlushInput();

// Reads one line of at most maxLength bytes from standard input into line,
// without its line feed and then without a trailing carriage return. The
// rest of a longer line is read and dropped. Returns false at end of input
// or on a read error (line then empty).
bool ReadLine(StrBuf *line, int maxLength);

// Writes all bytes to a stream (retrying short writes); false on failure.
bool WriteAll(int stream, const char *data, int length);

// Switches standard output between binary and text mode. Both are the same
// on this platform; the call only flushes buffered output first.
void SetBinaryOutput(bool binary);

}  // namespace Console

class ConsoleEcho {
public:
    ConsoleEcho();
    ~ConsoleEcho();
    ConsoleEcho(const ConsoleEcho &) = delete;
    ConsoleEcho &operator=(const ConsoleEcho &) = delete;

    // Switches echo off on standard input when it is a terminal. Returns
    // whether it did (false: not a terminal, or already off by us).
    bool Disable();
    // Puts the saved mode back when Disable switched echo off.
    void Restore();
    bool IsDisabled() const { return disabled; }

private:
    struct Saved;
    static void OnInterrupt(void *context);

    std::unique_ptr<Saved> saved;
    bool disabled = false;
};

#endif  // ORVEL_SYS_CONSOLE_H

/*
 * Low-level terminal and descriptor calls behind prompting for an answer. The functions in the
 * namespace keep no state and retry reads and writes that a signal cut short. ConsoleEcho keeps
 * the terminal mode it found; Disable, Restore and the interrupt callback share that copy, so it
 * has to be filled before the callback is registered.
 */
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "sys/console.h"
#include "sys/interrupts.h"

namespace Console {

bool IsTerminal(int stream) {
    return isatty(stream) == 1;
}

bool IsCharDevice(int stream) {
    struct stat st;
    return fstat(stream, &st) == 0 && S_ISCHR(st.st_mode);
}

void FlushInput() {
    if (isatty(Input)) tcflush(Input, TCIFLUSH);
}

bool ReadLine(StrBuf *line, int maxLength) {
    // The whole room up front: an answer (often a password) is never left
    // behind in a block given up while growing.
    line->Wipe();
    if (line->Capacity() < static_cast<unsigned>(maxLength) + 2) {
        line->Claim(maxLength + 2);
        // Back to length zero, so that AddChar fills the claimed room from its start.
        line->SetLength(0);
    }
    bool gotAny = false;
    for (;;) {
        char c;
        ssize_t n = read(Input, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (gotAny) break;  // a last line without a line feed
            line->MakeEmpty();
            return false;
        }
        gotAny = true;
        if (c == '\n') break;
        // Bytes past the limit are still read up to the line feed, so the next call starts on a
        // fresh line: with maxLength 3, "abcde\n" gives "abc".
        if (line->Length() < maxLength) line->AddChar(c);
    }
    if (line->Length() && line->Text()[line->Length() - 1] == '\r')
        line->SetLength(line->Length() - 1);
    return true;
}

bool WriteAll(int stream, const char *data, int length) {
    while (length > 0) {
        ssize_t n = write(stream, data, static_cast<size_t>(length));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<int>(n);
    }
    return true;
}

void SetBinaryOutput(bool) {
    fflush(stdout);
}

}  // namespace Console

struct ConsoleEcho::Saved {
    struct termios mode;
};

ConsoleEcho::ConsoleEcho() : saved(new Saved) {}

ConsoleEcho::~ConsoleEcho() {
    Restore();
}

bool ConsoleEcho::Disable() {
    if (disabled) return false;
    if (tcgetattr(Console::Input, &saved->mode) != 0) return false;
    struct termios quiet = saved->mode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Registered first: an interrupt right after the switch must find it.
    Interrupts::Register(OnInterrupt, this);
    if (tcsetattr(Console::Input, TCSANOW, &quiet) != 0) {
        Interrupts::Unregister(this);
        return false;
    }
    disabled = true;
    return true;
}

void ConsoleEcho::Restore() {
    if (!disabled) return;
    // Terminal first, callback second: an interrupt between the two just sets the same mode again.
    tcsetattr(Console::Input, TCSANOW, &saved->mode);
    disabled = false;
    Interrupts::Unregister(this);
}

// Leaves disabled as it is, so a later Restore still runs and unregisters.
void ConsoleEcho::OnInterrupt(void *context) {
    ConsoleEcho *echo = static_cast<ConsoleEcho *>(context);
    tcsetattr(Console::Input, TCSANOW, &echo->saved->mode);
}

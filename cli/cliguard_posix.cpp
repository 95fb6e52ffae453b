/*
 * Ends the process with status 1 on an interrupt or at the deadline. The watchdog thread sets
 * timedOut and sends SIGINT to its own process; the registered callback then reads the flag to
 * choose its message.
 */
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cli/cliguard.h"
#include "cli/cliterminal.h"
#include "sys/interrupts.h"

namespace {

std::atomic<bool> timedOut{false};
// Prepared before the deadline so the callback only writes.
char timeoutMessage[128];

void WriteText(const char *text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        // write may take only part of the text, so the rest goes out in further rounds; an error
        // ends it quietly.
        ssize_t n = write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Runs last among the interrupt callbacks.
void FinalCallback(void *) {
    CliTerminal::BreakStatusLine();
    WriteText(timedOut.load() ? timeoutMessage : "orvelmfa-cli: interrupted\n");
    _exit(1);
}

}  // namespace

namespace CliGuard {

void Install() {
    static int context;
    Interrupts::Register(FinalCallback, &context);
}

void StartDeadline(double seconds) {
    std::snprintf(timeoutMessage, sizeof timeoutMessage,
                  "orvelmfa-cli: gave up after %g %s (--timeout)\n", seconds,
                  seconds == 1 ? "second" : "seconds");
    auto limit = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    std::thread([limit] {
        std::this_thread::sleep_until(limit);
        // Set before the signal, or the callback could report a plain interrupt.
        timedOut.store(true);
        kill(getpid(), SIGINT);
    }).detach();
}

}  // namespace CliGuard

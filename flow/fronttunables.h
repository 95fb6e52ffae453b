// Tunables of the front ends: poll interval and limit, capture budget, exit
// grace, connection and command time limits, the receive limit.
//
// The values start at their defaults and can be changed at start-up from the
// environment variable ORVELMFA_TUNE ("name=value,name=value"; unknown names
// and malformed values are ignored, values are clamped to their range), so
// tests and the demo can shrink waits without changing code.
//
// Threads: set once at start-up (before any worker runs); read from any
// thread without locking.
#ifndef ORVEL_FLOW_FRONTTUNABLES_H
#define ORVEL_FLOW_FRONTTUNABLES_H

#include <atomic>
#include <string>

namespace fronttune {

enum Row {
    PollInterval = 0,  // "poll.interval": ms between polls of a pending approval
    CaptureRecords,    // "capture.records": records, lines and errors per command
    CaptureBytes,      // "capture.bytes": bytes of captured names and values per command
    ExitGrace,         // "exit.grace": ms the process waits for a running command at exit
    KeepAlivePoll,     // "keepalive.poll": ms between checks whether a waiting command is wanted
    ConnectTimeout,    // "connect.timeout": ms a connection may take to open, discovery included
    PollLimit,         // "poll.limit": ms the flow waits in all for an approval
    CommandIdle,       // "command.idle": ms a command may wait without the server making progress
    CommandLimit,      // "command.limit": ms one command may take in all, however it trickles
    ReceiveLimit,      // "receive.limit": bytes one message from the server may hold
    RowCount
};

// Current value of a row.
int value(Row row);
// Sets a row, clamped to its range (for tests and start-up).
void set(Row row, int value);
// Applies "name=value,..." text; returns the number of rows set.
int apply(const std::string &text);
// Applies ORVELMFA_TUNE when it is set.
void applyEnvironment();
// Restores every default (for tests).
void reset();

}  // namespace fronttune

#endif  // ORVEL_FLOW_FRONTTUNABLES_H

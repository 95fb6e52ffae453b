// How orvelmfa-cli ends early: on an interrupt (Ctrl+C) or when its time
// limit (--timeout) passes, with exit status 1.
//
// Both go through the interrupt registry (sys/interrupts.h), so the clean-up
// callbacks registered by the library run first: terminal echo comes back,
// lock and temporary files marked for deletion go away. Install registers one
// more callback before any other, so it runs last; it closes the status
// line, says why the program stops and ends the process with status 1. The
// time limit is a watchdog thread that raises the interrupt at the deadline,
// so it bounds everything, also a read from a server that trickles bytes or
// never answers.
//
// Threads: Install and StartDeadline are called once, from main, before any
// other thread exists. The final callback runs on the registry's watcher.
#ifndef ORVEL_CLI_CLIGUARD_H
#define ORVEL_CLI_CLIGUARD_H

namespace CliGuard {

// Registers the final callback. Call before anything else registers.
void Install();

// Starts the watchdog that interrupts the run after seconds (> 0).
void StartDeadline(double seconds);

}  // namespace CliGuard

#endif  // ORVEL_CLI_CLIGUARD_H

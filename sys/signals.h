// Platform side of the interrupt registry (support/interrupts.h): the
// interrupt signal's handler and the thread that runs the clean-up.
#ifndef ORVEL_SUPPORT_SIGNALS_H
#define ORVEL_SUPPORT_SIGNALS_H

namespace InterruptSignal {

// Installs the registry's handler. When a real handler (neither the default
// action nor "ignore") was there before, it is put back and false returned.
bool Catch();
// Sets the interrupt signal to be ignored.
void Ignore();
// From now on the handler ends the process at once with status -1.
void SetImmediateExit();
// Starts the watcher thread once per process. After an interrupt, the handler
// puts back the previous handler and wakes the watcher, which calls
// onInterrupt and then ends the process with status -1. False when the thread
// could not be started (an interrupt then ends the process at once).
bool StartWatcher(void (*onInterrupt)());

}  // namespace InterruptSignal

#endif  // ORVEL_SUPPORT_SIGNALS_H

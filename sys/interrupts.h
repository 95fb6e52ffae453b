// The interrupt-callback registry.
//
// Objects that must not leave things half done when the user interrupts the
// process (temporary and lock files marked for deletion, pending connection
// output, a console with echo switched off) register a clean-up callback while
// they exist. On SIGINT the registered callbacks run, most recently registered
// first, and the process ends with exit status -1 (255 as the shell sees it).
//
// The callbacks never run inside the signal handler: the handler only wakes a
// dedicated watcher thread, which takes the registry's mutex and runs them.
// So an interrupt that lands while a thread holds the mutex cannot deadlock.
//
// At start-up the registry installs its handler; when a real handler (neither
// the default action nor "ignore") was installed before it, that one is put
// back and the registry stays inactive.
//
// Threads: Register and Unregister may be called from any thread. A callback
// must not register or unregister (the watcher holds the mutex while it runs).
#ifndef ORVEL_SUPPORT_INTERRUPTS_H
#define ORVEL_SUPPORT_INTERRUPTS_H

typedef void (*InterruptCallback)(void *context);

class Interrupts {
public:
    // Adds (callback, context) at the head of the list. Ignored once clean-up
    // is disabled.
    static void Register(InterruptCallback callback, void *context);
    // Removes the most recent registration with this context, if any. Ignored
    // once clean-up is disabled.
    static void Unregister(void *context);

    // Interrupts have no effect until CatchInterrupts (while an external
    // program owns the console).
    static void IgnoreInterrupts();
    // Installs the registry's handler again, with the start-up rule.
    static void CatchInterrupts();

    // From now on nothing is registered and an interrupt ends the process at
    // once with status -1. Never undone.
    static void DisableCleanup();

    // Number of registrations; for diagnostics and tests.
    static int Count();
};

#endif  // ORVEL_SUPPORT_INTERRUPTS_H

/*
 * Keeps a linked list of callback and context pairs that the watcher thread walks after an
 * interrupt. One mutex guards the list and its count; the atomic flag is tested before locking.
 * Signal handling itself is left to InterruptSignal.
 */
#include "sys/interrupts.h"

#include <atomic>
#include <mutex>

#include "sys/signals.h"

namespace {

struct Registration {
    InterruptCallback callback;
    void *context;
    Registration *next;
};

// Constant-initialised, so registrations made by other static initialisers
// find them ready.
std::mutex listLock;
Registration *head = nullptr;
int count = 0;
std::atomic<bool> disabled{false};

// Runs on the watcher thread after an interrupt.
void RunCallbacks() {
    if (disabled.load()) return;
    // Held for the whole walk, so Unregister blocks until the callbacks finish and its caller
    // cannot free a context still in use.
    std::lock_guard<std::mutex> hold(listLock);
    for (Registration *r = head; r; r = r->next) r->callback(r->context);
}

// The registry is active from before main.
const bool installedAtStart = InterruptSignal::Catch();

}  // namespace

void Interrupts::Register(InterruptCallback callback, void *context) {
    if (disabled.load()) return;
    std::lock_guard<std::mutex> hold(listLock);
    InterruptSignal::StartWatcher(RunCallbacks);
    head = new Registration{callback, context, head};
    ++count;
}

void Interrupts::Unregister(void *context) {
    if (disabled.load()) return;
    std::lock_guard<std::mutex> hold(listLock);
    // Following the address of each link lets the head be unlinked like any other node.
    for (Registration **link = &head; *link; link = &(*link)->next) {
        if ((*link)->context == context) {
            Registration *gone = *link;
            *link = gone->next;
            delete gone;
            --count;
            return;
        }
    }
}

void Interrupts::IgnoreInterrupts() {
    InterruptSignal::Ignore();
}

void Interrupts::CatchInterrupts() {
    InterruptSignal::Catch();
}

void Interrupts::DisableCleanup() {
    // Entries already listed stay and still count, since Unregister now returns early too.
    disabled.store(true);
    InterruptSignal::SetImmediateExit();
}

int Interrupts::Count() {
    std::lock_guard<std::mutex> hold(listLock);
    (void)installedAtStart;
    return count;
}

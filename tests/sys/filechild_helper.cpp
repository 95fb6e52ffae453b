// Child process for the multi-process tests of the interrupt registry and the
// file layer. The first argument names the scenario; output lines go to
// standard output unbuffered so the parent can follow along.
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "support/debug.h"
#include "support/error.h"
#include "sys/filesys.h"
#include "sys/interrupts.h"
#include "tests/support/rendered.h"

namespace {

void Say(const std::string &text) {
    std::string line = text + "\n";
    if (write(1, line.data(), line.size()) < 0) _exit(3);
}

// A callback that names its context (a C string).
void SayContext(void *context) {
    Say(static_cast<const char *>(context));
}

// Blocks until the parent closes our input or sends a line.
std::string WaitForParent() {
    std::string line;
    char c;
    while (read(0, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

void OwnHandler(int) {
    const char text[] = "own\n";
    if (write(1, text, sizeof text - 1) < 0) _exit(3);
    _exit(7);
}

char first[] = "first", second[] = "second", third[] = "third";

// Registered and removed in a tight loop by the busy scenario.
void Quiet(void *) {}

int RunInterrupts(const std::string &scenario) {
    if (scenario == "order") {
        Interrupts::Register(SayContext, first);
        Interrupts::Register(SayContext, second);
    } else if (scenario == "unregister") {
        Interrupts::Register(SayContext, first);
        Interrupts::Register(SayContext, second);
        Interrupts::Register(SayContext, third);
        Interrupts::Unregister(second);
    } else if (scenario == "disabled") {
        Interrupts::Register(SayContext, first);
        Interrupts::DisableCleanup();
        Interrupts::Register(SayContext, second);
    } else if (scenario == "own") {
        signal(SIGINT, OwnHandler);
        Interrupts::CatchInterrupts();
        Interrupts::Register(SayContext, first);
    } else if (scenario == "ignore") {
        Interrupts::Register(SayContext, first);
        Interrupts::IgnoreInterrupts();
        Say("ignoring");
        WaitForParent();
        Interrupts::CatchInterrupts();
        Say("catching");
    } else if (scenario == "busy") {
        // The thread that takes the signal holds the registry's lock most of
        // the time, as when an interrupt lands while a file is being made.
        Interrupts::Register(SayContext, first);
        Say("ready");
        int context;
        for (;;) {
            Interrupts::Register(Quiet, &context);
            Interrupts::Unregister(&context);
        }
    } else {
        return 2;
    }
    Say("ready");
    WaitForParent();
    Say("not interrupted");
    return 0;
}

// The file object of store, of the type the credential stores use.
std::unique_ptr<FileSys> StoreFile(const char *store) {
    std::unique_ptr<FileSys> file(FileSys::Create(FileTypeTextLFOrCRLF));
    file->SetPath(store);
    return file;
}

// The lock of file, or null after saying why not.
std::unique_ptr<FileSys> TakeLock(FileSys *file) {
    ErrorState e;
    std::unique_ptr<FileSys> lock(file->Lock(&e));
    if (!lock) Say("error " + Rendered(e));
    return lock;
}

// Takes the lock of store and holds it until the parent says so.
int HoldLock(const char *store) {
    std::unique_ptr<FileSys> file = StoreFile(store);
    std::unique_ptr<FileSys> lock = TakeLock(file.get());
    if (!lock) return 1;
    Say("locked");
    WaitForParent();
    return 0;
}

// Waits for the lock of store, which another process holds, until the
// interrupt comes.
int WaitForLock(const char *store) {
    std::unique_ptr<FileSys> file = StoreFile(store);
    int before = Interrupts::Count();
    std::thread waiter([&] {
        if (TakeLock(file.get())) Say("locked");
    });
    // The lock object exists: Lock is past its set-up and waiting.
    while (Interrupts::Count() == before) std::this_thread::yield();
    Say("waiting");
    waiter.join();
    return 0;
}

// count times: under the lock, read store, add a line, write it back through a
// temporary file and a rename, as the credential stores do.
int AppendUnderLock(const char *store, int count) {
    std::string me = std::to_string(getpid());
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<FileSys> file = StoreFile(store);
        std::unique_ptr<FileSys> lock = TakeLock(file.get());
        if (!lock) return 1;
        ErrorState e;
        StrBuf content;
        if (file->Stat() & FileStatExists) file->ReadAll(content, &e);
        content << me.c_str() << " " << i << "\n";
        std::unique_ptr<FileSys> temp(FileSys::Create(FileTypeTextLFOrCRLF));
        temp->MakeLocalTemp(StrPtr(store));
        temp->SetDeleteOnClose();
        temp->SetPerms(FilePermWritable);
        temp->WriteAll(content, &e);
        temp->Rename(file.get(), &e);
        if (e.IsSerious()) {
            Say("error " + Rendered(e));
            return 1;
        }
    }
    Say("done");
    return 0;
}

// Temporary and lock files left open when the interrupt comes.
int OpenFiles(const char *store) {
    ErrorState e;
    std::unique_ptr<FileSys> file = StoreFile(store);
    std::unique_ptr<FileSys> lock(file->Lock(&e));

    std::unique_ptr<FileSys> local(FileSys::Create(FileTypeBinary));
    local->MakeLocalTemp(StrPtr(store));
    local->SetDeleteOnClose();
    local->Open(FileOpenWrite, &e);
    local->Write("local", 5, &e);

    std::unique_ptr<FileSys> global(FileSys::Create(FileTypeTextNative));
    global->MakeGlobalTemp();
    global->SetDeleteOnClose();
    global->Open(FileOpenWrite, &e);
    global->Write("buffered\n", 9, &e);

    // Not marked: it stays.
    std::unique_ptr<FileSys> kept(FileSys::Create(FileTypeBinary));
    kept->MakeLocalTemp(StrPtr(store));
    kept->SetDeleteOnClose();
    kept->Open(FileOpenWrite, &e);
    kept->ClearDeleteOnClose();

    if (!lock || e.IsSerious()) {
        Say("error " + Rendered(e));
        return 1;
    }
    Say(std::string("gone ") + lock->Path().Text());
    Say(std::string("gone ") + local->Path().Text());
    Say(std::string("gone ") + global->Path().Text());
    Say(std::string("kept ") + kept->Path().Text());
    Say("ready");
    WaitForParent();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    std::string group = argv[1];
    if (group == "interrupts") return RunInterrupts(argv[2]);
    // Tunables from the parent, as NAME=value,NAME=value.
    if (const char *tunables = getenv("FILECHILD_TUNABLES")) debug::setList(tunables);
    if (group == "hold") return HoldLock(argv[2]);
    if (group == "wait") return WaitForLock(argv[2]);
    if (group == "append" && argc > 3) return AppendUnderLock(argv[2], atoi(argv[3]));
    if (group == "files") return OpenFiles(argv[2]);
    return 2;
}

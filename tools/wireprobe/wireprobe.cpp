// orvel-wireprobe: a terminal stand-in for the authenticator, used by the
// demo until the windowed front end exists. It speaks the wire protocol
// directly (net/ and rpc/ layers only): lists the user's verification
// methods, lets the user pick one, then takes a one-time code or polls until
// the approval arrives or is refused.
//
//   orvel-wireprobe [--poll-interval SECONDS] ADDRESS USER
//
// Exit status 0 when the second factor is approved, 1 otherwise. A one-time
// code is never echoed or printed; it is read with terminal echo off.
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/netendpoint.h"
#include "net/nettransport.h"
#include "rpc/rpcbuffer.h"
#include "rpc/rpctransport.h"
#include "settings/hostidentity.h"
#include "settings/settingsstore.h"
#include "support/debug.h"
#include "support/error.h"
#include "support/md5.h"
#include "support/msgs.h"
#include "support/strbuf.h"
#include "support/strdict.h"

namespace {

// Walks a user through second-factor verification over a single connection. Verify runs up to
// three kinds of login2 command through Probe: list-methods, init-auth for the chosen method, then
// check-auth, repeated by Poll or Code. Each Login2 call sends its variables and then serves the
// server's calls in Dispatch until a release arrives, collecting records and the last error in an
// Outcome. The decisions rest on that Outcome: a command that was not released counts as a
// failure, whatever else it brought back. Connect must succeed before Login2 is called, and a
// serious error kept in Probe stops later commands.
const int maxPolls = 60;
// Counts whole check-auth commands, not single prompts.
const int maxCodeTries = 3;

using Record = std::vector<std::pair<std::string, std::string>>;

// Copies by length, so the result does not depend on a terminating zero.
std::string Text(const StrPtr &p) {
    return std::string(p.Text(), static_cast<size_t>(p.Length()));
}

std::string Rendered(const ErrorState &e) {
    StrBuf out;
    e.Render(out);
    return Text(out);
}

// An s shorter than prefix compares unequal, so it gives false without reading past its end.
bool StartsWith(const std::string &s, const char *prefix) {
    return s.compare(0, strlen(prefix), prefix) == 0;
}

// ---------------------------------------------------------------- terminal

termios savedTerminal;
// Shared with the signal handler, hence the type. Nonzero means savedTerminal holds settings that
// still have to be put back.
volatile sig_atomic_t echoOff = 0;

// The flag is cleared only after the settings are restored. A signal between the two steps
// restores them a second time, which does no harm.
void RestoreEcho() {
    if (echoOff) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    echoOff = 0;
}

void OnSignal(int signo) {
    // Never leave the terminal without echo.
    RestoreEcho();
    // With the default action back in place, the raised signal ends the process as if it had not
    // been caught, so the parent sees the signal as the cause.
    signal(signo, SIG_DFL);
    raise(signo);
}

// Shows prompt and reads one line of standard input without its line end;
// false at the end of input. With hidden, a terminal does not show what is
// typed (echo goes off before the prompt appears).
bool ReadLine(const std::string &prompt, std::string *line, bool hidden) {
    bool tty = isatty(STDIN_FILENO);
    if (hidden && tty && tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
        termios quiet = savedTerminal;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // With ECHONL the Enter key still moves the cursor to a new line while the other keys stay
        // hidden.
        quiet.c_lflag |= ECHONL;
        // Set before the terminal changes: a signal arriving between these two lines then still
        // restores the echo. savedTerminal has been filled by this point.
        echoOff = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::cout << prompt << std::flush;
    // A last line without a line end still counts as read; only an end of input with no characters
    // gives false.
    bool ok = static_cast<bool>(std::getline(std::cin, *line));
    RestoreEcho();
    // Piped input is not echoed either; end the prompt's line ourselves.
    if (!tty) std::cout << "\n" << std::flush;
    // Input with CR LF line ends would otherwise leave a CR in the code or the number.
    if (ok && !line->empty() && line->back() == '\r') line->pop_back();
    return ok;
}

// Writes through a volatile pointer, so the compiler may not drop the stores as useless. The zeros
// must be written before clear(), which sets the size the loop depends on to 0.
void Wipe(std::string *s) {
    volatile char *p = &(*s)[0];
    for (size_t i = 0; i < s->size(); ++i) p[i] = 0;
    s->clear();
}

// ---------------------------------------------------------------- the connection

// What one command brought back.
struct Outcome {
    // Stays false when the connection breaks, a prompt goes unanswered or the server calls an
    // unknown function, so callers test it before they trust an empty error.
    bool released = false;  // the server ended the command normally
    bool answered = true;   // false when a prompt went unanswered
    ErrorState error;       // the last failed or worse message of the server
    std::vector<Record> records;
};

// Holds one connection and the buffers for one message in each direction. Store adds variables to
// out and Invoke sends and empties it, so whatever is stored belongs to the next Invoke. Replies
// made while dispatching use the same out, which works because Login2 has sent its command before
// Dispatch starts.
class Probe {
public:
    Probe(std::string address, std::string user)
        : address(std::move(address)), user(std::move(user)) {}

    bool Connect() {
        ErrorState e;
        endpoint.reset(NetEndPoint::Create(address.c_str(), &e));
        if (endpoint) {
            NetTransport *t = endpoint->Connect(&e);
            if (t && !e.IsSerious()) {
                rpc.reset(new RpcTransport(t));
                // Both sizes are set before the first message, since SendProtocol reports the
                // buffering to the server.
                int mark = debug::level(TUNE_RPC_HIMARK);
                rpc->SetBufferSizes(mark, mark);
                char host[256] = "";
                // The array starts as zeros and at most 255 bytes are offered for the name, so the
                // last byte stays a terminator even if the name is cut.
                gethostname(host, sizeof host - 1);
                hostName = host;
                return true;
            }
            // Reached when t is null or came with a serious error. No RpcTransport was made for
            // it, so it is freed here; deleting null does nothing.
            delete t;
        }
        std::cerr << "orvel-wireprobe: " << Rendered(e) << "\n";
        return false;
    }

    // Sends the client's goodbye and closes.
    void Close() {
        // Makes a second call, or a call without a connection, do nothing.
        if (!rpc) return;
        // A broken connection gets no goodbye, but is still flushed and closed.
        if (!Broken()) Invoke("release2");
        rpc->Flush(&recvError, &sendError);
        rpc->Close();
        rpc.reset();
    }

    // Runs "login2" with args and dispatches until the server releases it.
    Outcome Login2(const std::vector<std::string> &args) {
        // This local hides the member out. Store and Invoke, being other methods, still work on
        // the member buffer.
        Outcome out;
        // The Outcome goes back with released false, which callers take as failure.
        if (Broken()) return out;
        // The protocol message goes out once per connection, ahead of the first command; the
        // version likewise travels with the first command only.
        if (!protocolSent) SendProtocol();
        if (!versionSent) {
            Store("version", ORVEL_VERSION);
            versionSent = true;
        }
        // Arguments are variables with an empty name, so their order is what tells an option from
        // its value.
        for (const std::string &a : args) Store("", a);
        Store("prog", "orvel-wireprobe");
        // The values the client library sends with every command.
        Store("client", hostName.substr(0, hostName.find('.')));
        char cwd[4096] = "";
        Store("cwd", getcwd(cwd, sizeof cwd) ? cwd : "/");
        Store("host", hostName);
        Store("os", "NT");
        Store("user", user);
        Store("clientCase", "1");
        Invoke("user-login2");
        Dispatch(&out);
        return out;
    }

private:
    bool Broken() const { return recvError.IsSerious() || sendError.IsSerious(); }

    void Store(const std::string &name, const std::string &value) {
        out.AppendVar(StrPtr(name.data(), static_cast<int>(name.size())),
                      StrPtr(value.data(), static_cast<int>(value.size())));
    }

    // Adds func after the variables already stored. The buffer is cleared even if sending failed,
    // so nothing leaks into the next message; the failure itself stays in recvError or sendError.
    void Invoke(const char *func) {
        out.AppendVar("func", func);
        rpc->SendMessage(&out, &recvError, &sendError);
        out.Clear();
    }

    void SendProtocol() {
        Store("cmpfile", "");
        Store("client", "83");
        Store("tag", "");
        Store("api", "83");
        Store("host", hostName);
        Store("port", address);
        Store("sndbuf", std::to_string(rpc->GetSendBuffering()));
        Store("rcvbuf", std::to_string(rpc->GetRecvBuffering()));
        Invoke("protocol");
        protocolSent = true;
    }

    // Receives one message per pass and hands it to Handle, which may answer through out. Only a
    // release sets released; the other ways out leave it false.
    void Dispatch(Outcome *result) {
        for (;;) {
            in.Clear();
            if (rpc->ReceiveMessage(in.GetBuffer(), &recvError, &sendError) != 1) {
                // An end without an error of its own gets one here, so that there is something to
                // print and Broken() can see that the connection is gone.
                if (!recvError.IsSerious()) recvError.Post(MsgRpc::PartnerExited);
                std::cerr << "orvel-wireprobe: " << Rendered(recvError) << "\n";
                return;
            }
            ErrorState e;
            in.Parse(&e);
            StrPtr *func = e.IsSerious() ? nullptr : in.GetVars()->Require("func", &e);
            if (!func) {
                // Kept in the member because Broken() looks there, not at this local.
                recvError = e;
                std::cerr << "orvel-wireprobe: " << Rendered(e) << "\n";
                return;
            }
            std::string name = Text(*func);
            if (name == "release" || name == "release2") {
                result->released = true;
                return;
            }
            if (!Handle(name, result)) return;
            if (Broken()) {
                std::cerr << "orvel-wireprobe: " << Rendered(sendError) << "\n";
                return;
            }
        }
    }

    // Gives an empty string for a missing variable as well as for an empty one; where the
    // difference matters, callers ask Has first.
    std::string Var(const char *name) {
        StrPtr *v = in.GetVars()->Fetch(name);
        return v ? Text(*v) : std::string();
    }
    bool Has(const char *name) { return in.GetVars()->Fetch(name) != nullptr; }

    // False ends the command.
    bool Handle(const std::string &func, Outcome *result) {
        ErrorState e;
        if (func == "protocol") {
            // server2 wins over server when both are present. Text that is not a number gives 0,
            // and an empty level leaves the old value. Prompt uses the level to decide how to
            // digest an answer.
            std::string level = Has("server2") ? Var("server2") : Var("server");
            if (!level.empty()) serverLevel = std::atoi(level.c_str());
        } else if (func == "flush1") {
            out.CopyVarsExcept(in.GetVars());
            Invoke("flush2");
        } else if (func == "compress1") {
            rpc->StartReceiveCompression(&e);
            // The answer is handed over before compression of the sending side starts, so
            // compress2 itself goes ahead of the switch.
            Invoke("compress2");
            rpc->StartSendCompression(&e);
        } else if (func == "compress2") {
            rpc->StartReceiveCompression(&e);
        } else if (func == "client-FstatInfo") {
            Record record;
            StrPtr name, value;
            // func names the call and is no part of the data, so it is left out. The other fields
            // keep their order, which Verify relies on.
            for (int i = 0; in.GetVars()->EntryAt(i, name, value); ++i)
                if (Text(name) != "func") record.emplace_back(Text(name), Text(value));
            result->records.push_back(record);
        } else if (func == "client-Message") {
            ErrorState m;
            m.ImportFromDict(in.GetVars());
            std::cout << Rendered(m) << "\n" << std::flush;
            if (m.IsError()) {
                // A later error replaces an earlier one. The Outcome is read after in has been
                // cleared for further messages, so the error is detached from them here.
                result->error = m;
                result->error.Detach();
            }
        } else if (func == "client-OutputInfo" || func == "client-OutputText" ||
                   func == "client-OutputError") {
            std::cout << Var("data") << "\n" << std::flush;
        } else if (func == "client-Prompt") {
            return Prompt(result);
        } else if (func == "client-Crypto") {
            // No tickets here: an empty answer lets the server say what it needs.
            Store("daddr", Text(*rpc->GetPeerAddress(NetAddrPort)));
            Store("token", "");
            // The server names in confirm the function that is to receive the answer.
            Invoke(Var("confirm").c_str());
        } else if (func == "client-SetPassword") {
            // Tickets are not kept by this probe.
        } else {
            std::cerr << "orvel-wireprobe: the server called " << func
                      << ", which this probe does not handle\n";
            // Ends the command unreleased, since the server may be waiting for an answer that this
            // program cannot form.
            return false;
        }
        if (e.IsSerious()) {
            std::cerr << "orvel-wireprobe: " << Rendered(e) << "\n";
            // Only the compression calls above post to e. Moving the error to sendError makes
            // Broken() true, so no further command is tried on this connection.
            sendError = e;
            return false;
        }
        return true;
    }

    // Asks the user, turns the answer into the form the request calls for, and sends it to the
    // function named in confirm. Returns false only when standard input has ended.
    bool Prompt(Outcome *result) {
        std::string shown;
        if (Has("data")) {
            shown = Var("data");
        } else {
            ErrorState m;
            m.ImportFromDict(in.GetVars());
            shown = Rendered(m);
        }
        std::string answer;
        if (!ReadLine(shown, &answer, true)) {
            std::cerr << "orvel-wireprobe: no answer given\n";
            // No error is recorded for this, so Close can still say goodbye to the server.
            result->answered = false;
            return false;
        }

        // Hidden answers travel as digests, as the client library sends them.
        StrBuf data;
        // A lower-case copy, so that "Password:" is found by the search for "pass" below. The
        // prompt itself is shown unchanged.
        std::string lower = shown;
        for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        StrPtr typed(answer.data(), static_cast<int>(answer.size()));
        if (Has("digest") && !answer.empty()) {
            std::string peer = Text(*rpc->GetPeerAddress(NetAddrPort));
            // The digest is built in up to three rounds: the MD5 of the answer, then of that hex
            // text with the server's digest value, then of that result with the peer address. A
            // non-empty digest at level 29 takes all three; at level 28 the last is skipped,
            // though daddr is sent either way.
            HexMd5(data, typed);
            std::string digest = Var("digest");
            if (!digest.empty()) {
                // data is the target of the next hash, so its old contents are copied to serve as
                // the input, and the copy is wiped after use.
                StrBuf first(data);
                HexMd5(data, first, StrPtr(digest.c_str()));
                first.Wipe();
            }
            Store("daddr", peer);
            if (serverLevel > 28) {
                StrBuf inner(data);
                HexMd5(data, inner, StrPtr(peer.c_str()));
                inner.Wipe();
            }
        } else if (!answer.empty() && (Has("noecho") || lower.find("pass") != std::string::npos)) {
            HexMd5(data, typed);
        } else {
            // Neither a digest request nor a password prompt, or an empty answer: the text goes as
            // typed. A prompt "Code: " without digest or noecho ends up here.
            data.Assign(typed);
        }
        // typed was made over the buffer of answer, so the wipe has to wait until data is
        // complete.
        Wipe(&answer);
        out.AppendVar("data", data);
        data.Wipe();
        std::string confirm = Var("confirm");
        out.CopyVarsExcept(in.GetVars());
        Invoke(confirm.c_str());
        return true;
    }

    std::string address;
    std::string user;
    std::string hostName;
    std::unique_ptr<NetEndPoint> endpoint;
    std::unique_ptr<RpcTransport> rpc;
    RpcSendBuffer out;
    RpcRecvBuffer in;
    // Nothing in this class clears these two. Once either is serious, each later Login2 returns at
    // once.
    ErrorState recvError, sendError;
    int serverLevel = 0;
    bool protocolSent = false;
    bool versionSent = false;
};

// ---------------------------------------------------------------- the flow

std::string Value(const std::vector<Record> &records, const char *name) {
    // The first match in record order wins. A missing name gives an empty string, just as an empty
    // value does.
    for (const Record &r : records)
        for (const auto &v : r)
            if (v.first == name) return v.second;
    return std::string();
}

// Looks at the first message only. Any error other than these two is a final answer to Poll.
bool IsPending(const ErrorState &e) {
    const MessageId *id = e.MessageAt(0);
    return id && (id->SameMessage(MsgServer::SecondFactorPending) ||
                  id->SameMessage(MsgServer::SecondFactorRetrying));
}

void Pause(double seconds) {
    // Splits the seconds: 2.5 becomes tv_sec 2 and tv_nsec 500000000.
    timespec t;
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
    // When a signal cuts the sleep short, nanosleep writes the time left into t, so the next pass
    // sleeps only the rest.
    while (nanosleep(&t, &t) != 0) {
    }
}

int Approved() {
    std::cout << "Approved.\n";
    return 0;
}

// Asks again as long as the answer is a pending one; no error means approval. The first poll goes
// out without a pause, so 60 polls at the default 2 seconds wait 59 times, about 118 seconds plus
// the time of the commands.
int Poll(Probe &probe, const std::string &method, double interval) {
    for (int poll = 0; poll < maxPolls; ++poll) {
        if (poll) Pause(interval);
        Outcome o = probe.Login2({"-S", "check-auth", "-m", method});
        if (!o.released) return 1;
        if (!o.error.IsError()) return Approved();
        if (!IsPending(o.error)) return 1;
    }
    std::cout << "No decision after " << maxPolls << " polls; giving up.\n";
    return 1;
}

// Each try is a new check-auth command, in which Probe::Prompt reads the code. Only a rejected
// code earns another try; other errors, a lost connection or a missing answer end the loop at
// once.
int Code(Probe &probe, const std::string &method) {
    for (int attempt = 0; attempt < maxCodeTries; ++attempt) {
        // The server asks for the code itself.
        Outcome o = probe.Login2({"-S", "check-auth", "-m", method});
        if (!o.answered || !o.released) return 1;
        if (!o.error.IsError()) return Approved();
        const MessageId *id = o.error.MessageAt(0);
        if (!id || !id->SameMessage(MsgServer::TriggerValidationFailed)) return 1;
    }
    return 1;
}

// The position (from 1) the user picks among count choices, or 0.
int Choose(int count) {
    for (int tries = 0; tries < 3; ++tries) {
        std::string line;
        if (!ReadLine("Choose a method [1-" + std::to_string(count) + "]: ", &line, false))
            return 0;
        char *end = nullptr;
        long n = std::strtol(line.c_str(), &end, 10);
        // The whole line has to be a number: "2x" stops at the x and an empty line has no digits,
        // so both are refused. A number too large for long is clamped by strtol and then fails the
        // upper limit.
        if (end != line.c_str() && *end == 0 && n >= 1 && n <= count) return static_cast<int>(n);
        std::cout << "Please answer with a number from 1 to " << count << ".\n";
    }
    return 0;
}

// Carries the chosen method from the list through init-auth to the final check. Returns the exit
// status: 0 only when Poll or Code saw the approval.
int Verify(Probe &probe, double interval) {
    Outcome list = probe.Login2({"-S", "list-methods"});
    if (!list.released || list.error.IsError()) return 1;
    std::vector<std::pair<std::string, std::string>> methods;
    // A field whose name starts with methodName gives the method, and the value of the field right
    // after it the description. methodName1=otp followed by a field with the value "Phone app" is
    // listed as "Phone app [otp]".
    for (const Record &r : list.records)
        for (size_t i = 0; i < r.size(); ++i)
            if (StartsWith(r[i].first, "methodName"))
                methods.emplace_back(r[i].second, i + 1 < r.size() ? r[i + 1].second : "");
    if (methods.empty()) {
        std::cout << "The server offers no verification method.\n";
        return 1;
    }
    std::cout << "Verification methods:\n";
    for (size_t i = 0; i < methods.size(); ++i)
        std::cout << "  " << i + 1 << ") " << methods[i].second << " [" << methods[i].first
                  << "]\n";
    int choice = Choose(static_cast<int>(methods.size()));
    // Choose counts from 1 so that 0 can mean no choice; the index below subtracts the 1 again.
    if (!choice) return 1;
    const std::string &method = methods[static_cast<size_t>(choice - 1)].first;

    std::vector<std::string> init = {"-S", "init-auth", "-m", method};
    if (StartsWith(Value(list.records, "persist"), "enforced")) init.push_back("-p");
    Outcome started = probe.Login2(init);
    if (!started.released || started.error.IsError()) return 1;
    std::string message = Value(started.records, "successMsg");
    if (!message.empty()) std::cout << message << "\n";
    std::string challenge = Value(started.records, "challenge");
    if (!challenge.empty()) std::cout << "Challenge: " << challenge << "\n";
    // Any other responseMethod, or none, leads to the prompt for a code.
    if (StartsWith(Value(started.records, "responseMethod"), "poll")) {
        std::cout << "Waiting for the approval...\n" << std::flush;
        return Poll(probe, method, interval);
    }
    return Code(probe, method);
}

int Usage() {
    std::cerr << "usage: orvel-wireprobe [--poll-interval SECONDS] ADDRESS USER\n";
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    double interval = 2.0;
    int first = 1;
    // Without a value after it, the option is not taken here and the count of operands below leads
    // to the usage text.
    if (argc > 2 && strcmp(argv[1], "--poll-interval") == 0) {
        char *end = nullptr;
        interval = std::strtod(argv[2], &end);
        // Written as a negated range so that "nan" is refused too, as both comparisons are false
        // for it. Trailing text such as "2s" is refused by *end.
        if (end == argv[2] || *end || !(interval >= 0 && interval <= 3600)) return Usage();
        first = 3;
    }
    if (argc - first != 2) return Usage();

    // Installed before the first prompt, so no hidden input can begin without them.
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    // A server that stops answering ends the run instead of hanging it.
    debug::setList("net.maxwait=60");
    // Debug levels and tunables come from NAME=value lines of the settings
    // file (VQENVIRO) and of a configuration file (VQCONFIG) found from here.
    SettingsStore settings;
    StrBuf cwd;
    HostIdentity::CurrentDirectory(&settings, cwd);
    // Has to come before Connect, which reads the buffer size tunable.
    settings.LoadConfigFrom(cwd);

    Probe probe(argv[first], argv[first + 1]);
    if (!probe.Connect()) return 1;
    int status = Verify(probe, interval);
    // Runs after a failed verification too; the status is already fixed by then.
    probe.Close();
    return status;
}

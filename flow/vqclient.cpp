#include "flow/vqclient.h"

#include <chrono>

#include "client/client.h"
#include "client/clientapi.h"
#include "flow/flowlog.h"
#include "flow/fronttunables.h"
#include "flow/msgfront.h"
#include "net/nettransport.h"
#include "rpc/rpctransport.h"
#include "settings/ticketfile.h"
#include "support/error.h"

namespace {

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void logServerError(const StrBuf &rendered) {
    flowLog({{plain("Server error: "), quoted(std::string(rendered.Text(), rendered.Length()))}});
}

// The error as the user reads it: rendered once, secrets hidden, without the
// final line feed.
std::string shownError(const ErrorState &e) {
    StrBuf rendered;
    e.Render(rendered, RenderHideSecrets);
    std::string text(rendered.Text(), rendered.Length());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

void logReturnValue(int result) {
    flowLog({{plain("ReturnValue: "), plain(std::to_string(result))}});
}

}  // namespace

// Tells a waiting transport whether its command is still wanted, and gives
// up a connection that takes longer to open than the front end allows: a
// server that accepts and never answers must not hold the window. While a
// command runs it also bounds the command: no bytes for command.idle ms, or
// command.limit ms in all (a server that trickles a byte now and then).
//
// IsAlive runs on the thread of the command, as do startCommand and
// endCommand, so the command fields need no locking.
class VQClient::Alive : public KeepAlive {
public:
    enum Expiry { NotExpired = 0, Idle, Limit };

    explicit Alive(VQClient *owner) : owner(owner) {}
    bool IsAlive() override {
        if (owner->abandoned.load()) return false;
        const int64_t deadline = owner->connectDeadline.load();
        if (deadline && nowMs() > deadline) return false;
        const VQClientUser *u = owner->user.get();
        if (u && u->overflowed()) return false;
        return !started || commandAlive();
    }
    int PollInterval() override { return fronttune::value(fronttune::KeepAlivePoll); }

    void startCommand() {
        started = nowMs();
        lastProgress = started;
        lastBytes = receivedBytes();
        expiry = NotExpired;
    }
    // Ends the command's bounds; says whether one of them ended it.
    Expiry endCommand() {
        started = 0;
        return expiry;
    }

private:
    int64_t receivedBytes() const {
        Client *c = owner->client ? owner->client->GetClient() : nullptr;
        RpcTransport *t = c ? c->GetTransport() : nullptr;
        return t ? t->ReceivedBytes() : 0;
    }
    bool commandAlive() {
        if (expiry != NotExpired) return false;
        const int64_t now = nowMs();
        const int64_t bytes = receivedBytes();
        if (bytes != lastBytes) {
            lastBytes = bytes;
            lastProgress = now;
        }
        if (now - lastProgress > fronttune::value(fronttune::CommandIdle))
            expiry = Idle;
        else if (now - started > fronttune::value(fronttune::CommandLimit))
            expiry = Limit;
        return expiry == NotExpired;
    }

    VQClient *owner;
    int64_t started = 0;
    int64_t lastProgress = 0;
    int64_t lastBytes = 0;
    Expiry expiry = NotExpired;
};

namespace {

void setOrDefault(StrBuf &out, const char *value, const char *fallback) {
    out.Set(value ? value : fallback);
}

}  // namespace

VQClient::VQClient(int tagged, const char *addr, const char *usr, const char *api, const char *name,
                   const char *version, bool connectNow)
    : tagged(tagged), client(new ClientApi), alive(new Alive(this)) {
    // Nothing this program receives comes near the protocol's own limit.
    RpcTransport::SetDefaultReceiveLimit(
        static_cast<uint32_t>(fronttune::value(fronttune::ReceiveLimit)));
    setOrDefault(address, addr, "");
    setOrDefault(userName, usr, "");
    setOrDefault(apiLevel, api, "83");
    setOrDefault(programName, name, "UnknownProgram");
    setOrDefault(programVersion, version, "UnknownVersion");
    if (addr) client->SetServerAddress(address);
    if (usr) client->SetUserName(userName);
    if (tagged) client->SetProtocolValue(StrPtr("tag"), StrPtr(""));
    client->SetProtocolValue(StrPtr("api"), apiLevel);
    // The null device: no saved settings are read from or written to a file.
    client->SetSettingsFileName(StrPtr("/dev/null"));
    client->GetClient()->SetKeepAlive(alive.get());
    if (connectNow) ready = ensureReady();
}

VQClient::~VQClient() {
    if (user) {
        ErrorState ignored;
        client->Finish(&ignored);
        user.reset();
    }
    client.reset();
}

void VQClient::dropConnection() {
    ErrorState ignored;
    client->Finish(&ignored);
    user.reset();
    ready = 0;
}

int VQClient::ensureReady() {
    if (abandoned.load()) {
        ready = 0;
        return 0;
    }
    if (user && !client->IsDropped()) {
        ready = 1;
        return 1;
    }
    if (user) dropConnection();
    ErrorState e;
    failure.clear();
    const int64_t deadline = nowMs() + fronttune::value(fronttune::ConnectTimeout);
    connectDeadline.store(deadline);
    client->OpenConnection(&e);
    connectDeadline.store(0);
    // A connection given up while it opened reports no error of its own.
    if (e.GetSeverity() <= SeverityInfo && !client->IsDropped()) {
        client->SetProgramName(programName);
        client->SetProgramVersion(programVersion);
        user.reset(new VQClientUser);
        orphaned.reset();
        ready = 1;
        return 1;
    }
    if (!e.IsError() && !abandoned.load() && nowMs() > deadline) {
        const int seconds = (fronttune::value(fronttune::ConnectTimeout) + 999) / 1000;
        e.Post(MsgFront::ConnectTimedOut)
            .Bind(address)
            .Bind((seconds == 1 ? std::string("1 second") : std::to_string(seconds) + " seconds")
                      .c_str());
    }
    if (e.IsError()) failure = shownError(e);
    ErrorState ignored;
    client->Finish(&ignored);
    user.reset();
    ready = 0;
    return 0;
}

int VQClient::run(const std::vector<std::string> &args) {
    if (!ensureReady()) return 0;
    if (args.empty()) return 0;
    std::string line = "Running vq command:";
    for (const std::string &a : args) line += ' ' + a;
    line += '\n';
    flowLog({{plain("LogMsg: "), quoted(line)}});
    flowLog({{plain("Cmd: "), quoted(args[0])}});
    for (size_t i = 1; i < args.size(); ++i) flowLog({{plain("  Arg: "), quoted(args[i])}});

    std::vector<const char *> argv;
    for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].c_str());
    client->StoreArgs(static_cast<int>(argv.size()), argv.data());
    user->reset();
    orphaned.reset();
    alive->startCommand();
    client->RunCommand(args[0].c_str(), user.get());
    const Alive::Expiry expiry = alive->endCommand();
    user->commandFinished();
    // A later prompt that asks for "the same answer again" must not get this
    // command's password or code.
    client->GetClient()->SetSavedResponse(StrPtr());

    int result = 1;
    if (user->overflowed() || expiry != Alive::NotExpired) {
        // Past the capture budget or a time limit: report it and do not
        // reuse the connection (the rest of the command may still come).
        RunResults kept;
        kept.hasError = true;
        if (user->overflowed()) {
            user->overflowError(kept.error);
        } else {
            const bool idle = expiry == Alive::Idle;
            const int ms =
                fronttune::value(idle ? fronttune::CommandIdle : fronttune::CommandLimit);
            kept.error.Post(idle ? MsgFront::CommandIdle : MsgFront::CommandLimit)
                .Bind(static_cast<int64_t>((ms + 999) / 1000));
        }
        user->reset();
        // Nothing more is sent or waited for on it: a server that stopped
        // reading must not hold the close either.
        if (RpcTransport *t = client->GetClient()->GetTransport()) t->MarkBroken();
        dropConnection();
        orphaned.reset(new RunResults(kept));
        StrBuf rendered;
        kept.error.Render(rendered, RenderFinalNewline);
        logServerError(rendered);
        logReturnValue(-1);
        return -1;
    }
    // A connection lost or given up during the command is a failure even
    // when no error reached the callbacks.
    if (client->IsDropped() && !(user->lastError() && user->lastError()->IsError())) {
        Client *c = client->GetClient();
        ErrorState lost = c->GetRecvError()->IsError() ? *c->GetRecvError() : *c->GetSendError();
        if (!lost.IsError()) lost.Post(MsgFront::NoConnection);
        user->ReportError(&lost);
    }
    user->logResults();
    const ErrorState *err = user->lastError();
    if (err && err->GetSeverity() >= SeverityFailed) {
        StrBuf rendered;
        err->Render(rendered, RenderFinalNewline | RenderHideSecrets);
        logServerError(rendered);
        result = -1;
    }
    logReturnValue(result);
    return result;
}

int VQClient::login(const char *password) {
    if (!ensureReady()) return 0;
    user->setPassword(password);
    return run({"login"});
}

int VQClient::passwd(const char *oldPassword, const char *newPassword) {
    if (!ensureReady()) return 0;
    user->setPassword(oldPassword);
    user->setNewPassword(newPassword);
    const int result = run({"passwd"});
    if (result != 1) return result;
    if (!user) return 0;
    user->setPassword(newPassword);
    return run({"login"});
}

void VQClient::setOneTimeAnswer(const char *answer) {
    if (!ensureReady()) return;
    user->setOneTimeAnswer(answer);
}

std::string VQClient::trustFileProblem() const {
    // The key check reads a refused trust file as an empty one; the user
    // must hear why trusting the key could not work before being asked.
    ErrorState e;
    TicketFile file(client->GetClient()->TrustFilePath());
    file.Lookup(StrPtr(""), StrPtr(TicketFile::TrustMarker), &e);
    return e.IsSerious() ? shownError(e) : std::string();
}

RunResults VQClient::results() const {
    if (orphaned) return *orphaned;
    if (!user) return RunResults();
    return user->snapshot();
}

void VQClient::abandon() {
    abandoned.store(true);
}

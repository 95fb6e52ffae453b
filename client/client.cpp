/*
 * Runs commands for a user interface over one server connection and keeps the state they share:
 * character sets, trust, pending commands and error counts. OpenConnection must come first; it may
 * run a silent discovery command to choose the character set. SendCommand checks the server key,
 * adds the client's values, sends the call and puts its ClientUser in a ring, which
 * WaitForCommands empties in order while dispatching the server's messages. A fatal error during
 * dispatch drops the connection, and the next command other than trust opens it again. Finish
 * closes the connection and turns the outcome into an exit status.
 */
#include "client/client.h"

#include <atomic>
#include <cstring>

#include "client/clientservice.h"
#include "client/clienttrust.h"
#include "client/clientuser.h"
#include "i18n/charcvt.h"
#include "i18n/charset.h"
#include "i18n/transdict.h"
#include "net/nettransport.h"
#include "rpc/rpctransport.h"
#include "settings/settingsstore.h"
#include "support/msgclient.h"
#include "support/msgnet.h"
#include "support/msgrpc.h"
#include "support/msgserver.h"

const char Client::BuildId[] = "VQAPI/NTX64/2017.2/1611521";

namespace {

// Shared by every Client in the process, hence atomic. The starting value is 16 MiB.
std::atomic<int64_t> partialRecordLimit{16 << 20};

bool FirstMessageIs(const ErrorState &e, const MessageId &id) {
    return !e.IsEmpty() && e.Count() > 0 && e.MessageAt(0)->SameMessage(id);
}

}  // namespace

Client::Client(SettingsStore *given)
    : Rpc(&rpcService),
      dialogCvt(nullptr),
      dialogReverse(nullptr),
      translator(this),
      pathTranslator(this),
      partialRecord(nullptr),
      partialBytes(0),
      charsetPending(1),
      contentCharset(0),
      outputCharset(0),
      xfiles(-1),
      serverNocase(0),
      serverSecurity(0),
      serverUnicode(0),
      queue{},
      readIndex(0),
      writeIndex(0),
      pipelining(0),
      trustChecked(0),
      errorCount(0),
      fatalCount(0),
      store(given ? given : new SettingsStore),
      ownStore(given == nullptr),
      settings(store, this),
      unicodeMode(0),
      hostValuesSent(0),
      syncTime(0),
      reconnectPending(0),
      trustCommand(ClientTrust) {
    store->LoadConfigFrom(settings.CurrentDirectory());
    rpcService.AddTable(ClientFunctionTable);
    rpcService.SetServiceProtocol(StrPtr("cmpfile"), StrPtr(""));
    rpcService.SetServiceProtocol(StrPtr("client"), StrPtr("83"));
}

// The store goes last because DiscardTranslation still calls it. A store passed in by the caller
// is left to the caller.
Client::~Client() {
    Disconnect();
    DiscardTranslation();
    DropPartialRecord();
    password.Wipe();
    secondPassword.Wipe();
    savedDigest.Wipe();
    savedResponse.Wipe();
    if (ownStore) delete store;
}

void Client::Replace(StrBuf &field, const StrPtr &value) {
    // When value points at the field's own text, wiping first would destroy it before the copy.
    if (field.Text() == value.Text()) return;
    field.Wipe();
    field.Set(value);
}

void Client::AddValue(const StrPtr &name, const StrPtr &value) {
    if (translator != this) translator->DropValue(name);
    Rpc::AddValue(name, value);
}

int Client::TracePrefix() {
    return 0;
}

int Client::ServerLevel() {
    return GetServerProtocol();
}

bool Client::LocalAddressName(StrBuf &out) {
    const StrPtr *address = GetAddress(NetAddrName);
    if (!address || address->IsEmpty()) return false;
    out.Set(*address);
    return true;
}

// The cast holds because SetCharsets assigns translator either this object or a TransDict.
TransDict *Client::GetTransDict() const {
    return translator == this ? nullptr : static_cast<TransDict *>(translator);
}

// ---------------------------------------------------------------- character sets

void Client::DiscardTranslation() {
    // pathTranslator can be this object, the same object as translator, or one of its own. The two
    // tests keep it from deleting the client itself or deleting a shared translator twice.
    if (pathTranslator != this && pathTranslator != translator) delete pathTranslator;
    if (translator != this) delete translator;
    translator = pathTranslator = this;
    delete dialogCvt;
    delete dialogReverse;
    dialogCvt = dialogReverse = nullptr;
    unicodeMode = 0;
    contentCharset = outputCharset = 0;
    store->SetCharset(0);
}

// A value of -2 means "inherit": dialog and content follow output, and fileNames follows content,
// so content has to be settled first. For example (3, 7, -2, -2) becomes output 3, content 7,
// fileNames 7, dialog 3. All zeros leaves translation off.
void Client::SetCharsets(int output, int content, int fileNames, int dialog) {
    charsetPending = 0;
    if (dialog == -2) dialog = output;
    if (content == -2) content = output;
    if (fileNames == -2) fileNames = content;
    if (unicodeMode) DiscardTranslation();

    if (!output && !content && !fileNames && !dialog) {
        contentCharset = 0;
        CharSetApi::SetFileNameCharset(0);
        return;
    }
    unicodeMode = 1;
    store->SetCharset(output);
    contentCharset = content;
    outputCharset = output;
    CharSetApi::SetFileNameCharset(fileNames);

    // The current directory is read again in the new character set.
    settings.ForgetCurrentDirectory();
    store->LoadConfigFrom(settings.CurrentDirectory());

    if (output) {
        if (CharSetCvt *cvt = CharSetCvt::MakeConverter(CharSetApi::Utf8, output)) {
            translator = new TransDict(this, cvt, &translationError);
            // One translator serves both roles when the sets match. If fileNames is 0 or no
            // converter exists, pathTranslator stays this object and paths go untranslated.
            if (fileNames == output) pathTranslator = translator;
        }
    }
    if (fileNames && fileNames != output) {
        if (CharSetCvt *cvt = CharSetCvt::MakeConverter(CharSetApi::Utf8, fileNames))
            pathTranslator = new TransDict(this, cvt, &translationError);
    }
    if (dialog) {
        dialogCvt = CharSetCvt::MakeConverter(CharSetApi::Utf8, dialog);
        if (dialogCvt) dialogReverse = dialogCvt->Opposite();
    }
}

// The pending mark is cleared even for an unknown name, so OpenConnection does not try that name
// again. With a null e an unknown name changes nothing else and goes unreported.
void Client::ApplyCharsetName(const StrPtr &name, ErrorState *e) {
    charsetPending = 0;
    int n = CharSetApi::IdOfName(name);
    if (n >= 0) {
        SetCharsets(n, -2, -2, -2);
    } else if (e) {
        e->Post(MsgClient::UnknownCharset).Bind(name);
    }
}

void Client::ChooseServerCharset(ErrorState *e) {
    StrPtr name(serverUnicode ? "auto" : "none");
    settings.SetCharsetName(name);
    const StrBuf &setting = settings.ServerCharsetSetting();
    if (!setting.IsEmpty()) {
        // A choice that cannot be remembered is made again next time.
        ErrorState ignored;
        store->Set(setting, name, &ignored);
    }
    e->Clear();
    errorCount = 0;
    ApplyCharsetName(name, e);
}

// ---------------------------------------------------------------- connection

void Client::OpenConnection(ErrorState *e) {
    // These four belong to a single connection, so each opening starts them afresh.
    errorCount = 0;
    hostValuesSent = 0;
    trustChecked = 0;
    reconnectPending = 0;

    // Without a configured name charsetPending stays set, and Discover makes the choice after the
    // handshake.
    if (charsetPending) {
        const StrBuf &name = CharsetName();
        if (!name.IsEmpty()) ApplyCharsetName(name, e);
    }
    if (!e->IsError()) rpcService.SetEndpoint(ServerAddress(), e);
    if (!e->IsError()) Connect(e);
    if (e->IsError()) {
        e->Post(MsgClient::ConnectFailed);
        // However it failed, the connection is not usable: say so to
        // IsDropped and Finish.
        *GetRecvError() = *e;
        return;
    }

    DoHandshake(e);
    if (e->IsError()) {
        // Not usable: say so to IsDropped, and leave nothing half open.
        *GetRecvError() = *e;
        *GetSendError() = *e;
        Disconnect();
        return;
    }
    if (charsetPending) Discover(e);
}

// The address of silent goes into the command queue, so the queue must be drained before this
// function returns.
void Client::Discover(ErrorState *e) {
    ClientUserNULL silent(e);
    if (ProgramName().IsEmpty()) Store(StrPtr("prog"), StrPtr(BuildId));
    SendCommand("discover", &silent);
    WaitForCommands(nullptr);

    if (FirstMessageIs(*e, MsgServer::UnknownCommand)) {
        // An older server: discovery counts as done.
        e->Clear();
        errorCount = 0;
    }
    if (FirstMessageIs(*e, MsgRpc::ServerKeyChanged) ||
        FirstMessageIs(*e, MsgRpc::ServerKeyUnknown)) {
        // The first real command reports the key; the character set waits.
        e->Clear();
        errorCount = 0;
        // charsetPending is still set here, so the next OpenConnection repeats the discovery.
        return;
    }
    if (!e->IsError()) ChooseServerCharset(e);
    if (e->IsError()) {
        Invoke("release2");
        Disconnect();
    }
}

void Client::RunTrust(ClientUser *user) {
    ErrorState local;
    ReuseSentAsReceived(&local);
    if (!local.IsSerious()) {
        if (trustCommand)
            trustCommand(this, user, &local);
        else
            local.Post(MsgClient::TrustUnavailable);
    }
    if (local.IsError() && user) user->ShowMessage(&local);
}

// Sending release2 and reopening both use the send buffer, so the half-built command is set aside
// and put back afterwards. It is put back even when opening fails.
void Client::Reconnect(ClientUser *user) {
    // The command's arguments are already in the message being built.
    RpcSendBuffer pending = *GetSendBuffer();
    Invoke("release2");
    Disconnect();
    ErrorState e;
    OpenConnection(&e);
    *GetSendBuffer() = pending;
    pending.Clear();
    if (e.IsError() && user) user->ShowMessage(&e);
}

void Client::SendCommand(const char *name, ClientUser *user) {
    // The trust command does not need a fresh connection, so it leaves reconnectPending set for
    // the next command.
    if (reconnectPending && !(name && strcmp(name, "trust") == 0)) Reconnect(user);

    if (!hostValuesSent) {
        hostValuesSent = 1;
        if (InitRoot().IsEmpty()) SetProtocolVar("host", HostName());
        SetProtocolVar("port", ServerAddress());
    }

    // The slot counts as occupied only once writeIndex moves past it. The early returns below
    // therefore leave nothing to wait for.
    queue[writeIndex] = user;
    if (user) {
        user->SetClient(this);
        user->SetSettingsStore(store);
        if (outputCharset) user->SetDisplayCharset(outputCharset);
    }

    if (name && strcmp(name, "trust") == 0) {
        RunTrust(user);
        return;
    }

    // The key is checked until it passes once per connection; OpenConnection resets the mark. On
    // failure the command is counted as an error and never sent.
    if (!trustChecked) {
        ErrorState local;
        CheckServerKey(&local, TrustFilePath());
        if (local.IsError()) {
            if (user) {
                local.Bind("vq trust");
                user->ShowMessage(&local);
            }
            ++errorCount;
            DropAll();
            return;
        }
        trustChecked = 1;
    }

    if (!ProgramName().IsEmpty()) Store(StrPtr("prog"), ProgramName());
    SendCommandValues();
    StrBuf func("user-");
    func << (name ? name : "help");
    Invoke(func.Text());

    int next = (writeIndex + 1) % QueueSize;
    // Equal indexes mean an empty ring, so one slot must stay free. With readIndex 0 and
    // writeIndex at the last slot, next is 0: the oldest command is finished first, readIndex
    // moves on, and only then does writeIndex become 0.
    if (next == readIndex) WaitForCommands(queue[readIndex]);
    writeIndex = next;
    // The first command is waited for at once. WaitForCommands then sets pipelining, so later
    // commands may queue until a new user name or password clears it.
    if (!pipelining) WaitForCommands(nullptr);
}

void Client::SendCommandValues() {
    translator->AddValue(StrPtr("client"), ClientName());

    translationError.Clear();
    pathTranslator->AddValue(StrPtr("cwd"), CurrentDirectory());
    // A directory that the file name set cannot convert is sent through the general translator
    // instead. When both are the same object, a second try would fail alike and is skipped.
    if (translationError.IsError() && pathTranslator != translator)
        translator->AddValue(StrPtr("cwd"), CurrentDirectory());

    if (!InitRoot().IsEmpty()) {
        translationError.Clear();
        pathTranslator->AddValue(StrPtr("initroot"), InitRoot());
        if (translationError.IsError() && pathTranslator != translator)
            translator->AddValue(StrPtr("initroot"), InitRoot());
    } else {
        Store(StrPtr("host"), HostName());
    }
    if (!Language().IsEmpty()) translator->AddValue(StrPtr("language"), Language());
    Store(StrPtr("os"), OsName());
    translator->AddValue(StrPtr("user"), UserName());

    if (unicodeMode) {
        Store(StrPtr("unicode"));
        Store(StrPtr("charset"), contentCharset);
    } else {
        int n = CharSetApi::FromConsole();
        if (n != 0) Store(StrPtr("charset"), n);
    }
    Store(StrPtr("clientCase"), static_cast<int>(CaseMode::Get()));
    if (ClientUser *user = queue[readIndex]) {
        int progress = user->WantsProgress();
        if (progress) Store(StrPtr("progress"), progress);
    }
}

// Each pass dispatches until one command is released, then retires the oldest slot. A null target
// drains the ring; otherwise the loop stops after the first command belonging to target.
void Client::WaitForCommands(ClientUser *target) {
    if (readIndex == writeIndex) return;
    for (;;) {
        int fatalBefore = fatalCount;
        Dispatch(DispatchUntilReleased, rpcService.GetTables());
        ClientUser *user = queue[readIndex];
        pipelining = 1;
        if (IsDropped()) {
            // A send error takes precedence over a receive error. An interrupted connection is not
            // shown to the user, but CommandFinished still runs.
            ErrorState e = GetSendError()->IsError() ? *GetSendError() : *GetRecvError();
            if (user && !FirstMessageIs(e, MsgNet::TcpInterrupted)) user->ShowMessage(&e);
        } else if (fatalCount != fatalBefore) {
            // The rest of this command's frames are still on their way; they
            // must never be read as the next command's answers.
            DropAfterFatal();
        }
        if (user) user->CommandFinished();
        readIndex = (readIndex + 1) % QueueSize;
        if ((target && user == target) || readIndex == writeIndex) break;
    }
}

// The receive error makes IsDropped report the loss, and reconnectPending makes SendCommand open a
// new connection.
void Client::DropAfterFatal() {
    ErrorState gone;
    gone.Post(MsgClient::FatalClientError);
    Invoke("release2");
    DisconnectNow();
    *GetRecvError() = gone;
    reconnectPending = 1;
}

void Client::Reply(const char *name) {
    // Servers below protocol level 6 get the client's values again with each reply.
    if (GetServerProtocol() < 6) SendCommandValues();
    GetSendBuffer()->CopyVarsExcept(GetRecvBuffer()->GetVars());
    Invoke(name);
}

void Client::RunCommand(const char *name, ClientUser *user) {
    SendCommand(name, user);
    WaitForCommands(nullptr);
}

int Client::Finish(ErrorState *e) {
    Invoke("release2");
    Disconnect();
    // An error the caller already holds is kept. Even without one, a nonzero errorCount makes the
    // result 1.
    if (!e->IsError()) *e = GetSendError()->IsError() ? *GetSendError() : *GetRecvError();
    return e->IsError() || errorCount ? 1 : 0;
}

// A receive error counts at once. A send error counts only when nothing is in flight, since
// answers to earlier messages may still arrive.
int Client::IsDropped() {
    if (GetRecvError()->IsError()) return 1;
    return InFlight() == 0 && GetSendError()->IsError() ? 1 : 0;
}

// ---------------------------------------------------------------- setters

void Client::SetServerAddress(const StrPtr &address) {
    settings.SetServerAddress(address);
}

void Client::SetUserName(const StrPtr &user) {
    settings.SetUserName(user);
    pipelining = 0;
}

void Client::SetLoginPassword(const StrPtr &value) {
    SetPassword(value);
    pipelining = 0;
    ticketKey.MakeEmpty();
}

void Client::SetProgramName(const StrPtr &name) {
    settings.SetProgramName(name);
}

void Client::SetProgramVersion(const StrPtr &version) {
    Store(StrPtr("version"), version);
}

void Client::SetProtocolValue(const StrPtr &name, const StrPtr &value) {
    rpcService.SetServiceProtocol(name, value);
}

void Client::SetSettingsFileName(const StrPtr &name) {
    store->SetSettingsFile(name);
    store->ForgetAll();
}

// ---------------------------------------------------------------- handler steps

void Client::RefreshTranslators() {
    // When translator is this object there is no separate dictionary, and DropAll would hit the
    // client's own values. A shared translator is emptied once.
    if (translator != this) translator->DropAll();
    if (pathTranslator != this && pathTranslator != translator) pathTranslator->DropAll();
}

// Fatal errors and those below serious stay in e for the caller. Others are counted, reported and
// cleared, so the caller can go on.
void Client::ReportAndClear(ErrorState *e) {
    if (e->IsFatal() || !e->IsSerious()) return;
    ++errorCount;
    if (ClientUser *user = CurrentUser()) user->ReportError(e);
    e->Clear();
    SetSavedResponse(StrPtr());
}

// The limit is tested before anything is stored, so a refused entry leaves the record as it was.
// With a limit of 100 and 70 used, a cost of 30 fits and 31 is refused.
bool Client::AddToPartialRecord(const StrPtr &name, const StrPtr &value) {
    const int64_t cost = RecordEntryCost(name, value);
    if (partialBytes + cost > PartialRecordLimit()) return false;
    if (!partialRecord) partialRecord = new StrBufDict;
    partialRecord->AddValue(name, value);
    partialBytes += cost;
    return true;
}

void Client::DropPartialRecord() {
    partialBytes = 0;
    if (!partialRecord) return;
    // The contents are wiped before the memory is released.
    partialRecord->Wipe();
    delete partialRecord;
    partialRecord = nullptr;
}

void Client::SetPartialRecordLimit(int64_t bytes) {
    // Negative limits become 0, which refuses any entry with a positive cost.
    partialRecordLimit.store(bytes > 0 ? bytes : 0, std::memory_order_relaxed);
}

int64_t Client::PartialRecordLimit() {
    return partialRecordLimit.load(std::memory_order_relaxed);
}

#include "client/clientservice.h"

#include <cstring>
#include <memory>

#include "client/client.h"
#include "client/clientauth.h"
#include "client/clientcommand.h"
#include "client/clientprogress.h"
#include "client/clientsettings.h"
#include "client/clientuser.h"
#include "i18n/transdict.h"
#include "support/error.h"
#include "support/msgclient.h"
#include "support/strbuf.h"
#include "support/strdict.h"

namespace {

// The message whose arrival with "zerosync" runs the zero-sync command.
const int zeroSyncSubsystem = 6;
const int zeroSyncUnique = 226;
// client-Ping's "desc" is at most this long.
const int64_t pingDescLimit = 1000000;

// The cast is unchecked, so these handlers may be dispatched only on an Rpc that is a Client.
Client *AsClient(Rpc *rpc) {
    return static_cast<Client *>(rpc);
}

// An absent argument counts as 0, so optional numbers need no test by the caller.
int64_t Number(const StrPtr *value) {
    return value ? ParseInt64(value->Text()) : 0;
}

// Drop the partial record, then convert every value of this call afresh.
void StartOutput(Client *client) {
    client->DropPartialRecord();
    client->RefreshTranslators();
}

// Adds this call's variables to the partial record. Past the record's limit
// the call fails fatally (the dispatcher then ends the command and drops the
// connection): a server could otherwise grow one record without end.
bool RecordTooBig(Client *client, ErrorState *e) {
    client->MarkBroken();
    e->Post(MsgClient::PartialRecordTooBig).Bind(Client::PartialRecordLimit());
    return false;
}

bool GatherPartial(Client *client, ErrorState *e) {
    StrDict *from = client->GetTranslator();
    StrPtr name, value;
    for (int i = 0; from->EntryAt(i, name, value); ++i) {
        if (!client->AddToPartialRecord(name, value)) {
            client->DropPartialRecord();
            return RecordTooBig(client, e);
        }
    }
    return true;
}

// GatherPartial's check alone, for a call that is a whole record by itself.
bool WithinRecordLimit(Client *client, StrDict *vars, ErrorState *e) {
    int64_t bytes = 0;
    StrPtr name, value;
    for (int i = 0; vars->EntryAt(i, name, value); ++i)
        bytes += Client::RecordEntryCost(name, value);
    return bytes <= Client::PartialRecordLimit() || RecordTooBig(client, e);
}

}  // namespace

// Posts the name of the refused function, or an empty one when "func" is absent, and leaves the
// error in e for the dispatcher.
void clientFileOperation(Rpc *rpc, ErrorState *e) {
    StrPtr *func = rpc->Fetch("func");
    e->Post(MsgClient::FileOperationUnsupported).Bind(func ? *func : StrPtr());
}

void clientInputData(Rpc *rpc, ErrorState *e) {
    Client *client = AsClient(rpc);
    client->RefreshTranslators();
    StrPtr *confirmValue = client->Require("confirm", e);
    if (!confirmValue) return;
    // Copied because the pointer leads into the call's variables, and the reply name is needed
    // only after the input has been gathered and "data" has been added.
    StrBuf confirm(*confirmValue);
    StrBuf data;
    if (ClientUser *user = client->CurrentUser()) user->SupplyInput(&data, e);
    client->GetTranslator()->AddValue(StrPtr("data"), data);
    // The input may be confidential, so this copy is cleared as soon as the translator has been
    // given the value.
    data.Wipe();
    client->Reply(confirm.Text());
}

void clientErrorPause(Rpc *rpc, ErrorState *e) {
    Client *client = AsClient(rpc);
    StartOutput(client);
    StrPtr *data = client->GetTranslator()->Require("data", e);
    if (e->IsSerious()) return;
    if (ClientUser *user = client->CurrentUser()) user->PauseAfterError(*data, e);
}

void clientHandleError(Rpc *rpc, ErrorState *e) {
    Client *client = AsClient(rpc);
    StartOutput(client);
    StrPtr *data = client->GetTranslator()->Require("data", e);
    if (!data) {
        client->ReportAndClear(e);
        return;
    }
    // The server's error is unpacked into its own state. Left in e, it would look to the
    // dispatcher like a failure of this handler.
    ErrorState packed;
    packed.ImportPacked(*data);
    if (packed.IsError()) client->CountError();
    if (ClientUser *user = client->CurrentUser()) user->ReportError(&packed);
    client->SetSavedResponse(StrPtr());
}

void clientMessage(Rpc *rpc, ErrorState *) {
    Client *client = AsClient(rpc);
    StartOutput(client);

    // A value the client's character set cannot show still gives a readable
    // message.
    std::unique_ptr<TransDictQues> view;
    StrDict *vars = client;
    if (TransDict *trans = client->GetTransDict()) {
        view.reset(new TransDictQues(*trans));
        vars = view.get();
    }
    ErrorState message;
    message.ImportFromDict(vars);
    if (message.IsError()) client->CountError();
    ClientUser *user = client->CurrentUser();
    if (user) user->ShowMessage(&message);

    const MessageId *first = message.IsEmpty() ? nullptr : message.MessageAt(0);
    if (first && first->Subsystem() == zeroSyncSubsystem && first->Unique() == zeroSyncUnique &&
        client->Fetch("zerosync")) {
        const StrBuf &command = client->ZeroSyncCommand();
        if (command != StrPtr(ClientSettings::Unset)) {
            ErrorState local;
            StrBuf output;
            ClientRunCommand(command, client, StrPtr(), output, &local, SingleSignOnLimit,
                             ExternalCommandTimeout());
            if (local.IsError() && user) user->ShowMessage(&local);
        }
    }
}

void clientOutputError(Rpc *rpc, ErrorState *e) {
    Client *client = AsClient(rpc);
    StartOutput(client);
    StrPtr *data = client->GetTranslator()->Require("data", e);
    // Without "warning" the text is an error: the run fails.
    if (!client->Fetch("warning")) client->CountError();
    // A missing "data" is reported and cleared here, so the command goes on instead of ending
    // through "errorHandler".
    if (e->IsSerious()) {
        client->ReportAndClear(e);
        return;
    }
    if (ClientUser *user = client->CurrentUser()) user->EmitErrorText(*data);
}

void clientOutputInfo(Rpc *rpc, ErrorState *e) {
    Client *client = AsClient(rpc);
    StartOutput(client);
    StrPtr *data = client->GetTranslator()->Require("data", e);
    StrPtr *levelValue = client->Fetch("level");
    // Only the first character of "level" counts; an absent or empty value means '0'.
    char level = levelValue && levelValue->Length() ? (*levelValue)[0] : '0';
    if (e->IsSerious()) {
        client->ReportAndClear(e);
        return;
    }
    if (ClientUser *user = client->CurrentUser()) user->EmitInfoLine(level, *data);
}

void clientOutputText(Rpc *rpc, ErrorState *e) {
    Client *client = AsClient(rpc);
    StartOutput(client);
    StrPtr *trans = client->Fetch("trans");
    // With "trans" set to "no" the text is taken from the client as it arrived; otherwise it goes
    // through the translator.
    bool raw = trans && *trans == StrPtr("no");
    StrDict *from = raw ? static_cast<StrDict *>(client) : client->GetTranslator();
    StrPtr *data = from->Require("data", e);
    if (e->IsSerious()) {
        client->ReportAndClear(e);
        return;
    }
    if (ClientUser *user = client->CurrentUser()) user->EmitText(data->Text(), data->Length());
}

// The bytes skip translation, and their length is passed along, so zero bytes survive. Unlike the
// text handlers, a missing "data" stays in e and goes to the dispatcher.
void clientOutputBinary(Rpc *rpc, ErrorState *e) {
    Client *client = AsClient(rpc);
    client->DropPartialRecord();
    StrPtr *data = client->Require("data", e);
    if (e->IsSerious()) return;
    if (ClientUser *user = client->CurrentUser()) user->EmitBinary(data->Text(), data->Length());
}

void clientFstatInfo(Rpc *rpc, ErrorState *e) {
    Client *client = AsClient(rpc);
    client->RefreshTranslators();
    if (!client->GetPartialRecord()) {
        // No parts came before: the call's own variables are the record, in
        // the same order, shown where they are rather than copied first.
        StrDict *vars = client->GetTranslator();
        if (!WithinRecordLimit(client, vars, e)) return;
        if (ClientUser *user = client->CurrentUser()) user->ShowRecord(vars);
        return;
    }
    if (!GatherPartial(client, e)) return;
    StrBufDict empty;
    StrDict *record = client->GetPartialRecord();
    if (ClientUser *user = client->CurrentUser()) user->ShowRecord(record ? record : &empty);
    client->DropPartialRecord();
}

void clientFstatPartial(Rpc *rpc, ErrorState *e) {
    Client *client = AsClient(rpc);
    client->RefreshTranslators();
    if (!GatherPartial(client, e)) return;
    ClientUser *user = client->CurrentUser();
    if (user && user->ShowPartialRecord(client->GetPartialRecord())) client->DropPartialRecord();
}

void clientAck(Rpc *rpc, ErrorState *e) {
    Client *client = AsClient(rpc);
    StrPtr *confirm = client->Require("confirm", e);
    StrPtr *decline = client->Fetch("decline");
    StrPtr *handle = client->Fetch("handle");
    if (e->IsSerious()) return;

    const StrPtr *answer;
    // A failure kept under the handle turns the answer into "decline". That argument is optional,
    // and without it no reply is sent.
    if (handle && client->Handles().TakeFailure(*handle)) {
        answer = decline;
    } else {
        answer = confirm;
        // A sync time of 0 means there is none to send.
        if (client->GetSyncTime()) client->Store(StrPtr("syncTime"), client->GetSyncTime());
    }
    // Reset on both paths, so that a time from this call cannot travel with a later
    // acknowledgement.
    client->SetSyncTime(0);
    if (answer) {
        StrBuf name(*answer);
        client->Reply(name.Text());
    }
}

void clientPing(Rpc *rpc, ErrorState *e) {
    Client *client = AsClient(rpc);
    StrPtr *fileSize = client->Fetch("fileSize");
    StrPtr *time = client->Fetch("time");
    StrPtr *value = client->Fetch("value");
    StrPtr *blockCount = client->Fetch("blockCount");
    StrPtr *token = client->Fetch("token");
    StrPtr *tag = client->Fetch("tag");
    if (e->IsSerious()) return;

    // Builds a filler of the requested size, held between 0 and pingDescLimit: 2000000 gives
    // 1000000 bytes and -5 gives none. The limits must come before the cast to int. The "fileSize"
    // sent back below is still the server's own value.
    if (fileSize) {
        int64_t n = Number(fileSize);
        if (n > pingDescLimit) n = pingDescLimit;
        if (n < 0) n = 0;
        StrBuf desc;
        char *fill = desc.Claim(static_cast<int>(n));
        memset(fill, 'b', static_cast<size_t>(n));
        desc.Seal();
        client->Store(StrPtr("desc"), desc);
    }
    client->StoreIfSet(StrPtr("fileSize"), fileSize);
    client->StoreIfSet(StrPtr("value"), value);
    client->StoreIfSet(StrPtr("blockCount"), blockCount);
    client->StoreIfSet(StrPtr("token"), token);
    client->StoreIfSet(StrPtr("tag"), tag);
    client->StoreIfSet(StrPtr("time"), time);
    // Must come last, since the values stored above are the arguments of this call.
    client->Invoke("dm-Ping");
}

void clientProgress(Rpc *rpc, ErrorState *e) {
    Client *client = AsClient(rpc);
    client->RefreshTranslators();
    StrPtr *handleValue = client->Require("handle", e);
    if (!handleValue) return;
    StrBuf handle(*handleValue);

    // No error state is passed, because a name not found is normal: it marks the first call for
    // that report. An entry holding another kind of object also gives null here.
    ProgressHandle *held = dynamic_cast<ProgressHandle *>(client->Handles().Find(handle, nullptr));
    ProgressReport *report;
    if (held) {
        report = held->Report();
    } else {
        ClientUser *user = client->CurrentUser();
        // When there is no user, or the user declines to make a report, the call is ignored.
        // Nothing is kept, so the next call under this name asks again.
        report =
            user ? user->MakeProgress(static_cast<int>(Number(client->Fetch("type")))) : nullptr;
        if (!report) return;
    }

    if (StrPtr *desc = client->GetTranslator()->FindValue(StrPtr("desc")))
        report->Description(*desc, static_cast<int>(Number(client->Fetch("units"))));
    // Each argument is optional and they are applied in a fixed order, so a single call can
    // describe a report, size it, move it and finish it.
    if (StrPtr *total = client->Fetch("total")) report->Total(Number(total));
    if (StrPtr *update = client->Fetch("update")) report->Update(Number(update));

    if (StrPtr *done = client->Fetch("done")) {
        // Any value other than 0 means failure. A report that finishes in its very first call was
        // never put in the table, so it is deleted directly.
        report->Done(Number(done) ? ProgressReport::DoneFailed : ProgressReport::DoneNormal);
        if (held)
            delete held;  // frees the entry, and the report with it
        else
            delete report;
        return;
    }
    // A new report is kept for later calls. If the table does not take the handle, nobody else
    // owns it, so it is deleted here together with the report, and what Install posted stays in e.
    if (!held) {
        ProgressHandle *kept = new ProgressHandle(report);
        client->Handles().Install(handle, kept, e);
        if (!kept->IsRegistered()) delete kept;
    }
}

void clientProtocol(Rpc *rpc, ErrorState *) {
    Client *client = AsClient(rpc);
    if (StrPtr *xfiles = client->Fetch("xfiles"))
        client->SetXfiles(static_cast<int>(Number(xfiles)));
    // "server2" wins over "server" when both are sent. With neither, the level known so far is
    // kept.
    StrPtr *level = client->Fetch("server2");
    if (!level) level = client->Fetch("server");
    if (level) client->SetServerProtocol(static_cast<int>(Number(level)));
    if (StrPtr *security = client->Fetch("security"))
        client->SetServerSecurity(static_cast<int>(Number(security)));
    // These two go by presence, not value: "nocase" set to "0" still turns the flag on. Absence
    // resets it to 0, unlike the numbers above.
    client->SetServerNocase(client->Fetch("nocase") ? 1 : 0);
    client->SetServerUnicode(client->Fetch("unicode") ? 1 : 0);
}

// Reached when a handler has left an error in e. The fatal text is added before the report, so the
// user sees it along with the cause. The saved digest and response are then cleared, and
// SetEndDispatch asks the dispatch loop to stop.
void clientErrorHandler(Rpc *rpc, ErrorState *e) {
    Client *client = AsClient(rpc);
    e->Post(MsgClient::FatalClientError);
    client->CountError();
    client->CountFatal();
    if (ClientUser *user = client->CurrentUser()) user->ReportError(e);
    client->SetSavedDigest(StrPtr());
    client->SetSavedResponse(StrPtr());
    client->SetEndDispatch();
}

// The row of nulls must stay last, as it is what marks the end of the table. "client-OutputInfo"
// and "client-OutputData" share one handler and so the same default level.
const RpcDispatch ClientFunctionTable[] = {
    {"client-OpenFile", clientFileOperation},
    {"client-OpenDiff", clientFileOperation},
    {"client-OpenMatch", clientFileOperation},
    {"client-WriteFile", clientFileOperation},
    {"client-WriteDiff", clientFileOperation},
    {"client-WriteMatch", clientFileOperation},
    {"client-CloseFile", clientFileOperation},
    {"client-CloseDiff", clientFileOperation},
    {"client-CloseMatch", clientFileOperation},
    {"client-AckMatch", clientFileOperation},
    {"client-DeleteFile", clientFileOperation},
    {"client-ChmodFile", clientFileOperation},
    {"client-CheckFile", clientFileOperation},
    {"client-ConvertFile", clientFileOperation},
    {"client-ReconcileEdit", clientFileOperation},
    {"client-MoveFile", clientFileOperation},
    {"client-ActionResolve", clientFileOperation},
    {"client-OpenMerge2", clientFileOperation},
    {"client-OpenMerge3", clientFileOperation},
    {"client-WriteMerge", clientFileOperation},
    {"client-CloseMerge", clientFileOperation},
    {"client-ReceiveFiles", clientFileOperation},
    {"client-SendFile", clientFileOperation},
    {"client-EditData", clientFileOperation},
    {"client-InputData", clientInputData},
    {"client-ReconcileAdd", clientFileOperation},
    {"client-ReconcileFlush", clientFileOperation},
    {"client-ExactMatch", clientFileOperation},
    {"client-Prompt", clientPrompt},
    {"client-Progress", clientProgress},
    {"client-ErrorPause", clientErrorPause},
    {"client-HandleError", clientHandleError},
    {"client-Message", clientMessage},
    {"client-OutputError", clientOutputError},
    {"client-OutputInfo", clientOutputInfo},
    {"client-OutputData", clientOutputInfo},
    {"client-OutputText", clientOutputText},
    {"client-OutputBinary", clientOutputBinary},
    {"client-FstatInfo", clientFstatInfo},
    {"client-FstatPartial", clientFstatPartial},
    {"client-Ack", clientAck},
    {"client-Ping", clientPing},
    {"client-Crypto", clientCrypto},
    {"client-SetPassword", clientSetPassword},
    {"client-SSO", clientSingleSignOn},
    {"protocol", clientProtocol},
    {"errorHandler", clientErrorHandler},
    {nullptr, nullptr},
};

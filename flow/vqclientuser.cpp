/*
 * Captures what the client library reports during one command and answers its password and code
 * prompts from stored values. The output callbacks pass through charge, which bounds the records
 * and bytes one command may leave behind. VQClient sets the answers first, calls reset, runs the
 * command and then calls commandFinished to wipe the answers. After that it logs the results, and
 * snapshot copies them out for other threads.
 */
#include "flow/vqclientuser.h"

#include "client/client.h"
#include "client/clientauth.h"
#include "flow/flowlog.h"
#include "flow/fronttunables.h"
#include "flow/msgfront.h"

namespace {

// AskUser compares these with the whole prompt, trailing space included. A prompt that differs in
// one character would be treated as a question for the code or the current password.
const char kNewPasswordPrompt[] = "Enter new password: ";
const char kReenterPasswordPrompt[] = "Re-enter new password: ";

bool isSkippedName(const StrPtr &name) {
    static const char *const skipped[] = {"func", "specFormatted", "altArg"};
    for (const char *s : skipped)
        if (name == StrPtr(s)) return true;
    return false;
}

// Wipes the old secret before storing the next. Null clears the slot, while an empty string sets
// has but is still not sent, since AskUser skips answers of length 0.
void storeAnswer(StrBuf &slot, bool &has, const char *text) {
    slot.Wipe();
    has = text != nullptr;
    if (text) slot.Set(text);
}

std::string asString(const StrPtr &value) {
    return std::string(value.Text(), value.Length());
}

}  // namespace

VQClientUser::VQClientUser() = default;

VQClientUser::~VQClientUser() {
    password.Wipe();
    newPassword.Wipe();
    oneTime.Wipe();
    reset();
}

// Adds first and compares afterwards, so reaching a limit exactly is allowed: with a limit of 100
// records the 100th is kept and the 101st trips it. From then on it refuses everything until
// reset.
bool VQClientUser::charge(int records, int bytes) {
    if (overflow) return false;
    chargedRecords += records;
    chargedBytes += bytes;
    const bool tooMany = chargedRecords > fronttune::value(fronttune::CaptureRecords);
    const bool tooBig = chargedBytes > fronttune::value(fronttune::CaptureBytes);
    if (!tooMany && !tooBig) return true;
    overflow = true;
    // 1 stands for records and 2 for bytes; records win when both limits are passed at once.
    // overflowError picks its wording by this.
    overflowWhat = tooMany ? 1 : 2;
    // Stop reading this command: end the dispatch and mark the connection
    // as failed, so the runner drops it.
    if (client) {
        client->SetEndDispatch();
        ErrorState local;
        overflowError(local);
        *client->GetRecvError() = local;
    }
    return false;
}

void VQClientUser::overflowError(ErrorState &out) const {
    out.Clear();
    if (overflowWhat == 1)
        out.Post(MsgFront::CaptureLimit)
            .Bind(static_cast<int64_t>(fronttune::value(fronttune::CaptureRecords)))
            .Bind("records");
    else
        out.Post(MsgFront::CaptureLimit)
            .Bind(static_cast<int64_t>(fronttune::value(fronttune::CaptureBytes)))
            .Bind("bytes");
}

// The error belongs to the caller, and VQClient::run even passes a local one, so a detached copy
// is kept instead of the pointer. A later error replaces an earlier one.
void VQClientUser::ReportError(const ErrorState *e) {
    if (!e) return;
    StrBufDict exported;
    e->ExportToDict(&exported, false);
    int bytes = 0;
    StrPtr name, value;
    for (int i = 0; exported.EntryAt(i, name, value); ++i) bytes += name.Length() + value.Length();
    if (!charge(1, bytes)) return;
    std::unique_ptr<ErrorState> copy(new ErrorState);
    copy->ImportFromDict(&exported);
    copy->Detach();
    error = std::move(copy);
    exported.Wipe();
}

// Codes are collected here because WriteInfoLine receives only the text of a message.
void VQClientUser::ShowMessage(ErrorState *e) {
    if (e && e->IsInfo()) {
        for (int i = 0; i < e->Count(); ++i)
            if (const MessageId *id = e->MessageAt(i)) codes.push_back(id->UniqueCode());
    }
    ClientUser::ShowMessage(e);
}

// Error text is dropped because ReportError keeps the error itself, which logResults renders.
void VQClientUser::WriteErrorText(const StrPtr &) {}

void VQClientUser::SupplyInput(StrBuf *buf, ErrorState *e) {
    // The authenticator's commands take no input: nothing of standard input
    // or the terminal goes to the server.
    if (buf) buf->MakeEmpty();
    if (e) e->Post(MsgFront::InputRefused);
}

void VQClientUser::WriteBinary(const char *, int length) {
    // Raw server bytes are neither kept nor printed, but they count.
    charge(1, length > 0 ? length : 0);
}

void VQClientUser::WriteInfoLine(char, const StrPtr &line) {
    if (!charge(1, line.Length())) return;
    if (!info) info.reset(new StrVarArray);
    info->AddNew()->Set(line);
}

// Only the last block is kept, but the blocks it replaced stay charged, so repeated output still
// reaches the limit.
void VQClientUser::WriteText(const char *data, int length) {
    if (length < 0) length = 0;
    if (!charge(1, length)) return;
    text.reset(new StrBuf);
    text->Set(data, length);
}

void VQClientUser::ShowRecord(StrDict *record) {
    if (!record) return;
    // Created before the loop, so even a record without usable fields makes snapshot report
    // hasStat.
    if (!stat) stat.reset(new StrBufDict);
    StrPtr name, value;
    for (int i = 0; record->EntryAt(i, name, value); ++i) {
        if (isSkippedName(name)) continue;
        // Pairs stored before the limit was hit stay in stat; VQClient::run discards them with
        // reset when it sees the overflow.
        if (!charge(1, name.Length() + value.Length())) return;
        stat->AddValue(name, value);
    }
}

int VQClientUser::ShowPartialRecord(StrDict *record) {
    // Taken at once as a record of its own: the capture is one flat list,
    // so it reads as if the library had joined the parts, each part is
    // charged once, and the library never holds a record that grows.
    ShowRecord(record);
    return 1;
}

void VQClientUser::AskUser(const StrPtr &prompt, StrBuf *response, int noEcho, int, ErrorState *) {
    if (!response) return;
    const bool wantsNew =
        prompt == StrPtr(kNewPasswordPrompt) || prompt == StrPtr(kReenterPasswordPrompt);
    // Passwords only where they leave as a digest; the one-time code is the
    // answer its command exists for.
    const bool hashed = PromptAnswerIsDigested(prompt, noEcho);
    const StrBuf *answer = nullptr;
    // A prompt for a new password never falls back to the code or the current password. For other
    // prompts the one-time answer goes before the password. When nothing fits, the response is
    // left untouched.
    if (wantsNew) {
        if (hasNewPassword && hashed) answer = &newPassword;
    } else if (hasOneTime) {
        answer = &oneTime;
    } else if (hasPassword && hashed) {
        answer = &password;
    }
    if (answer && answer->Length() > 0) {
        response->Wipe();
        response->Set(*answer);
    }
}

void VQClientUser::AskUser(const StrPtr &prompt, StrBuf *response, int noEcho, ErrorState *e) {
    AskUser(prompt, response, noEcho, 0, e);
}

void VQClientUser::setPassword(const char *value) {
    storeAnswer(password, hasPassword, value);
}

void VQClientUser::setNewPassword(const char *value) {
    storeAnswer(newPassword, hasNewPassword, value);
}

void VQClientUser::setOneTimeAnswer(const char *value) {
    storeAnswer(oneTime, hasOneTime, value);
}

// Answers last for one command. That is why VQClient::passwd sets the new password again before
// its login.
void VQClientUser::commandFinished() {
    storeAnswer(oneTime, hasOneTime, nullptr);
    storeAnswer(password, hasPassword, nullptr);
    storeAnswer(newPassword, hasNewPassword, nullptr);
}

// Clears results and budget but not the answers: VQClient::login sets the password before run
// calls this, and clearing it here would leave the prompt unanswered.
void VQClientUser::reset() {
    text.reset();
    info.reset();
    if (stat) stat->Wipe();
    stat.reset();
    error.reset();
    codes.clear();
    chargedRecords = 0;
    chargedBytes = 0;
    overflow = false;
    overflowWhat = 0;
}

void VQClientUser::logResults() const {
    StrPtr name, value;
    if (stat) {
        flowLogText("StatResults:");
        for (int i = 0; stat->EntryAt(i, name, value); ++i) {
            // Masked by the variable's name, so the name still shows in the log but the value does
            // not.
            const std::string shown = ErrorState::IsSecretName(name) ? "********" : asString(value);
            flowLogText("[" + asString(name) + "]:[" + shown + "]");
        }
    }
    if (info) {
        flowLogText("InfoResults:");
        for (int i = 0; i < info->Count(); ++i) flowLogText("[" + asString(*info->Get(i)) + "]");
    }
    if (text) flowLogText("TextResults: [" + asString(*text) + "]");
    if (error) {
        StrBuf rendered;
        error->Render(rendered, RenderFinalNewline | RenderHideSecrets);
        const char *label = "Unknown";
        switch (error->GetSeverity()) {
            case SeverityFatal:
                label = "Fatal";
                break;
            case SeverityWarning:
                label = "Warning";
                break;
            case SeverityInfo:
                label = "Info";
                break;
            case SeverityFailed:
                label = "Failed";
                break;
            default:
                break;
        }
        flowLogText(std::string(label) + ": " + rendered.Text());
    }
}

// Copies everything, so the result outlives the next reset. The has flags tell an empty capture
// from none: an empty text block gives hasText with text "".
RunResults VQClientUser::snapshot() const {
    RunResults r;
    StrPtr name, value;
    if (stat) {
        r.hasStat = true;
        for (int i = 0; stat->EntryAt(i, name, value); ++i)
            r.stat.emplace_back(std::string(name.Text(), name.Length()),
                                std::string(value.Text(), value.Length()));
    }
    if (info) {
        r.hasInfo = true;
        for (int i = 0; i < info->Count(); ++i) {
            const StrBuf *line = info->Get(i);
            r.info.emplace_back(line->Text(), line->Length());
        }
    }
    r.infoCodes = codes;
    if (text) {
        r.hasText = true;
        r.text.assign(text->Text(), text->Length());
    }
    if (error) {
        r.hasError = true;
        r.error = *error;
    }
    return r;
}

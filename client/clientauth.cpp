/*
 * Answers the server's calls for typed input, for proof of a password, for keeping or dropping a
 * password or ticket, and for a single sign-on run. A handler reads the call's variables, works
 * out the value in buffers that wipe themselves, stores it on the outgoing message and sends the
 * function named by "confirm"; setting a password sends nothing back. The handlers share state in
 * the client: a digested prompt leaves a saved digest that later keys a scrambled answer or
 * unmasks a new password, and a challenge sets the ticket address that the password lookup goes
 * by.
 */
#include "client/clientauth.h"

#include <string.h>

#include <atomic>
#include <memory>

#include "client/client.h"
#include "client/clientcommand.h"
#include "client/clientuser.h"
#include "i18n/charcvt.h"
#include "i18n/transdict.h"
#include "settings/settingsstore.h"
#include "settings/ticketfile.h"
#include "support/error.h"
#include "support/md5.h"
#include "support/msgs.h"
#include "support/strdict.h"

namespace {

// A buffer for passwords, answers, tickets and their digests: wiped when it
// goes.
class SecretBuf : public StrBuf {
public:
    SecretBuf() = default;
    explicit SecretBuf(const StrPtr &text) : StrBuf(text) {}
    SecretBuf(const SecretBuf &) = delete;
    SecretBuf &operator=(const SecretBuf &) = delete;
    ~SecretBuf() { Wipe(); }
    using StrBuf::operator=;
};

// out = HexMd5 of the texts, leaving no copy of them in the digest state.
template <typename... Texts>
void SecretMd5(StrBuf &out, const Texts &...texts) {
    Md5 md5;
    (md5.Update(StrPtr(texts)), ...);
    SecretBuf digest;
    md5.HexFinal(digest);
    explicit_bzero(static_cast<void *>(&md5), sizeof md5);
    // out is written after all texts have been hashed, so it may be one of them, as in
    // SecretMd5(h, token, h). The texts are hashed as one run of bytes with no separator.
    out.Wipe();
    out.Set(digest);
}

// Converts secret in place with converter; unchanged when it gives nothing.
void ConvertSecret(CharSetCvt *converter, StrBuf &secret) {
    if (!converter || secret.IsEmpty()) return;
    int outLen = 0;
    converter->ClearErrorKind();
    char *converted = converter->TranslateToNew(secret.Text(), secret.Length(), outLen);
    if (!converted) return;
    secret.Wipe();
    secret.Set(converted, outLen);
    // The clear covers the two bytes after the text as well, so the array must hold at least
    // outLen + 2 bytes.
    explicit_bzero(converted, static_cast<size_t>(outLen) + 2);
    delete[] converted;
}

// The main translator's converter towards the server, or null when values
// are not translated.
CharSetCvt *ServerConverter(Client *client) {
    TransDict *td = client->GetTransDict();
    return td ? td->ToServer() : nullptr;
}

// An empty result means that no peer address is known; callers then send no "daddr" and leave the
// address out of the digest.
StrPtr PeerAddress(Client *client) {
    const StrPtr *peer = client->GetPeerAddress(2);
    return peer ? *peer : StrPtr();
}

// Stores name = value on the message being built, without translation.
void StoreDirect(Client *client, const char *name, const StrPtr &value) {
    client->Store(StrPtr(name), value);
}

// The user name as the ticket file and the server see it.
void NormalizeUser(Client *client, StrBuf &user) {
    if (client->GetOutputCharset()) {
        std::unique_ptr<CharSetCvt> cvt(
            CharSetCvt::MakeConverter(client->GetOutputCharset(), CharSetApi::IdOfName("utf8")));
        if (cvt) {
            int outLen = 0;
            const char *utf8 = cvt->TranslateBuffer(user.Text(), user.Length(), outLen);
            if (utf8) user.Set(utf8, outLen);
        }
    }
    // Folding comes last so that it works on the converted name. If no converter can be made or
    // the conversion fails, the name goes on in its given form.
    if (client->GetServerNocase()) FoldLower(user);
}

// The ticket stored for (address, user), copied into ticket; false if none.
bool LookupTicket(Client *client, const StrPtr &address, const StrPtr &user, StrBuf &ticket) {
    TicketFile file(client->TicketFilePath());
    const StrBuf *found = file.Lookup(address, user);
    if (!found) return false;
    ticket.Wipe();
    // Copied while file still exists, since found may point into it.
    ticket.Set(*found);
    return true;
}

}  // namespace

// ---- The password lookup

const StrBuf &Client::PasswordSetting(const StrPtr *user) {
    // The cached password counts only while it belongs to the address now asked for. With
    // ticketKey empty and ticketAddress "a:1" the lookup runs; once a ticket for "a:1" is found
    // both are equal and the next call returns here.
    if (!password.IsEmpty() && ticketKey == ticketAddress) return password;

    StrBuf u(user ? *user : UserName());
    NormalizeUser(this, u);

    SecretBuf ticket;
    // A ticket for the address named by the server replaces even a password already set, while the
    // one for the configured address is tried only when there is no password.
    if (!ticketAddress.IsEmpty() && LookupTicket(this, ticketAddress, u, ticket)) {
        ticketKey.Set(ticketAddress);
        Replace(password, ticket);
    }
    if (password.IsEmpty() && LookupTicket(this, ServerAddress(), u, ticket)) {
        ticketKey.Set(ServerAddress());
        Replace(password, ticket);
    }

    StrPtr name("VQPASSWD");
    const StrPtr *v = store->Get(name);
    // From security level 2 on, a VQPASSWD held in the registry is ignored. Otherwise it fills the
    // first free place: the password, or else the second password, which clientCrypto offers as
    // "token2".
    if (v && (serverSecurity < 2 || !store->FromRegistry(name))) {
        if (password.IsEmpty())
            Replace(password, *v);
        else if (secondPassword.IsEmpty())
            Replace(secondPassword, *v);
    }
    return password;
}

// ---- Handlers

bool PromptAnswerIsDigested(const StrPtr &promptText, int noEcho) {
    // "Enter PASSWORD:" folds to "enter password:" and matches, so its answer is digested; "Name:"
    // with echo on does not, and its answer goes as typed.
    if (noEcho) return true;
    StrBuf text(promptText);
    FoldLower(text);
    return strstr(text.Text(), "pass") != nullptr;
}

// Asks the user, or reuses the last answer, and returns it digested, scrambled or plain. An error
// still serious after asking or scrambling leaves the handler before anything is sent.
void clientPrompt(Rpc *rpc, ErrorState *e) {
    Client *client = static_cast<Client *>(rpc);
    client->DropPartialRecord();
    client->RefreshTranslators();
    StrDict *translator = client->GetTranslator();
    bool translating = client->GetTransDict() != nullptr;

    // A missing "data" is no failure yet, because the prompt may come as a message in the call's
    // other variables. The error is kept apart and counts only if no message is found there
    // either.
    ErrorState dataError;
    StrPtr *data = translator->Require("data", &dataError);
    StrPtr *confirmValue = client->Require("confirm", e);
    StrBuf confirm(confirmValue ? *confirmValue : StrPtr());
    bool truncate = client->Fetch("truncate") != nullptr;
    bool noEcho = client->Fetch("noecho") != nullptr;
    bool noPrompt = client->Fetch("noprompt") != nullptr;
    StrPtr *digestValue = client->Fetch("digest");
    StrPtr *mangleValue = client->Fetch("mangle");
    StrPtr *userValue = client->Fetch("user");
    // From here on the pointers are only tested for null: a "digest" that is present but empty
    // still selects the digest form, just without the step that mixes it in.
    StrBuf digestArg(digestValue ? *digestValue : StrPtr());
    StrBuf mangleArg(mangleValue ? *mangleValue : StrPtr());
    StrBuf userArg(userValue ? *userValue : StrPtr());
    bool hasData2 = client->Fetch("data2") != nullptr;
    StrBuf prompt(data ? *data : StrPtr());

    std::unique_ptr<TransDictQues> view;
    ErrorState promptMessage;
    if (!e->IsSerious() && !data) {
        if (translating) {
            view.reset(new TransDictQues(*client->GetTransDict()));
            promptMessage.ImportFromDict(view.get());
        } else {
            promptMessage.ImportFromDict(client);
        }
        promptMessage.Detach();
        if (!promptMessage.Count() && dataError.IsSerious()) *e = dataError;
    }
    if (e->IsSerious()) {
        client->ReportAndClear(e);
        return;
    }

    SecretBuf answer;
    if (noPrompt) {
        answer.Set(client->GetSavedResponse());
    } else if (ClientUser *ui = client->CurrentUser()) {
        if (data)
            ui->AskUser(prompt, &answer, noEcho, e);
        else
            ui->AskUser(promptMessage, &answer, noEcho, e);
    }
    // Saved as typed, before conversion and hashing, so that a later call with "noprompt" starts
    // from the same text. answer is a buffer of its own, so wiping the old saved response cannot
    // destroy it.
    client->SetSavedResponse(answer);
    // A failed prompt sends nothing; errorHandler ends the command.
    if (e->IsSerious()) return;

    int level = client->GetServerProtocol();
    // "digest" wins when both are present. An empty answer takes the plain branch and is sent
    // empty, not as the digest of nothing.
    if ((digestValue || mangleValue) && !answer.IsEmpty()) {
        ConvertSecret(ServerConverter(client), answer);
        // Cut after conversion, so the 16 counts bytes of the text as the server sees it.
        if (truncate && answer.Length() > 16) answer.SetLength(16);
        if (digestValue) {
            SecretMd5(answer, answer);
            // Saved before the server's value is mixed in, so it depends on the answer alone and
            // can serve as a key in later calls. At level 29 with a digest value and a known peer
            // the answer is hashed three times: alone, with the value, then with the address; at
            // level 28 the last step is skipped.
            if (level >= 20) client->SetSavedDigest(answer);
            if (!digestArg.IsEmpty()) SecretMd5(answer, answer, digestArg);
            StrPtr peer = PeerAddress(client);
            if (!peer.IsEmpty()) {
                StoreDirect(client, "daddr", peer);
                if (level > 28) SecretMd5(answer, answer, peer);
            }
        } else {
            // The scrambling key is the digest of the mangle value and the user, followed by the
            // saved digest where there is one and the level is at least 20. When "data2" is
            // present the saved digest is dropped after this use.
            SecretBuf key;
            bool useSaved = level >= 20 && !client->GetSavedDigest().IsEmpty();
            if (useSaved)
                SecretMd5(key, mangleArg, userArg, client->GetSavedDigest());
            else
                SecretMd5(key, mangleArg, userArg);
            if (useSaved && hasData2) client->SetSavedDigest(StrPtr());
            SecretBuf scrambled;
            Mangler::ScrambleText(answer, key, scrambled, e);
            if (e->IsSerious()) return;
            answer.Wipe();
            answer.Set(scrambled);
        }
        // The hex digits bypass the translator; the plain branch stores through it, so typed text
        // is converted for the server.
        StoreDirect(client, "data", answer);
    } else {
        StrBuf text(prompt);
        // Without "data" the rendered message supplies the text that is searched for "pass".
        if (!data) promptMessage.Render(text);
        if (!answer.IsEmpty() && PromptAnswerIsDigested(text, noEcho)) SecretMd5(answer, answer);
        translator->Store(StrPtr("data"), answer);
    }
    view.reset();
    client->Reply(confirm.Text());
}

// Proves knowledge of the password by hashing it with the server's token, so the password itself
// is not stored on the message. A missing "confirm" or "token" stays in e for the caller.
void clientCrypto(Rpc *rpc, ErrorState *e) {
    Client *client = static_cast<Client *>(rpc);
    StrPtr *confirmValue = client->Require("confirm", e);
    StrPtr *tokenValue = client->Require("token", e);
    if (e->IsSerious()) return;
    StrBuf confirm(*confirmValue);
    SecretBuf token(*tokenValue);
    bool truncate = client->Fetch("truncate") != nullptr;
    StrPtr *addressValue = client->Fetch("serverAddress");
    StrPtr *userValue = client->Fetch("user");

    StrBuf user(userValue ? *userValue : StrPtr());
    if (userValue && client->GetServerNocase()) FoldLower(user);
    // Must come before PasswordSetting, which uses this address to decide whether the cached
    // password still fits and which ticket to read. A call without "serverAddress" clears it.
    client->SetTicketAddress(addressValue ? *addressValue : StrPtr());

    StrPtr peer = PeerAddress(client);
    if (!peer.IsEmpty()) StoreDirect(client, "daddr", peer);

    SecretBuf first(client->PasswordSetting(userValue ? &user : nullptr));
    // Read after PasswordSetting, since that call may have just filled the second password from
    // VQPASSWD.
    SecretBuf second(client->GetSecondPassword());
    if (first.IsEmpty()) {
        StoreDirect(client, "token", StrPtr());
    } else {
        int rounds = !second.IsEmpty() && second != first ? 2 : 1;
        for (int i = 0; i < rounds; ++i) {
            SecretBuf h(i == 0 ? StrPtr(first) : StrPtr(second));
            // Text that is already 32 hex digits, like a secret unmasked by clientSetPassword, is
            // used as it stands; other text is hashed first. The cut to 16 bytes applies only when
            // values are not translated.
            if (!IsHex32(h)) {
                if (CharSetCvt *cvt = ServerConverter(client))
                    ConvertSecret(cvt, h);
                else if (truncate && h.Length() > 16)
                    h.SetLength(16);
                SecretMd5(h, h);
            }
            SecretMd5(h, token, h);
            if (client->GetServerProtocol() > 28 && !peer.IsEmpty()) SecretMd5(h, h, peer);
            StoreDirect(client, i == 0 ? "token" : "token2", h);
        }
    }
    // Reply would also echo the call's own variables, among them the server's token.
    client->Invoke(confirm.Text());
}

// Unmasks the secret if a "digest" came with it, then shows it, files it as a ticket, removes
// tickets, or saves it as VQPASSWD, depending on "output" and "data2".
void clientSetPassword(Rpc *rpc, ErrorState *e) {
    Client *client = static_cast<Client *>(rpc);
    client->RefreshTranslators();
    StrPtr *dataValue = client->Require("data", e);
    StrPtr *addressValue = client->Fetch("serverAddress");
    bool noPrompt = client->Fetch("noprompt") != nullptr;
    if (e->IsSerious()) return;

    StrPtr *userValue = client->Fetch("user");
    // Tells whether the secret is for this client's own user; only then may the saved digest
    // unmask it.
    bool same = !userValue || !CompareText(*userValue, client->UserName());
    if (client->Fetch("userChanged")) same = true;
    StrPtr *data2Value = client->Fetch("data2");
    StrPtr *digestValue = client->Fetch("digest");
    bool output = client->Fetch("output") != nullptr;
    StrBuf address(addressValue ? *addressValue : StrPtr());
    StrBuf data2(data2Value ? *data2Value : StrPtr());
    StrBuf user(userValue ? *userValue : StrPtr());

    SecretBuf secret(*dataValue);
    if (digestValue) {
        StrBuf digest(*digestValue);
        SecretBuf key;
        if (same && !client->GetSavedDigest().IsEmpty()) {
            key.Set(client->GetSavedDigest());
        } else {
            key.Set(client->PasswordSetting());
            if (!IsHex32(key)) SecretMd5(key, key);
        }
        SecretBuf mask;
        Mangler::ScrambleHexBlock(digest, key, mask, e);
        // A copy is needed because secret is both source and result. Each byte is exclusive-ored
        // with the mask: 5A with 0F gives 55. A failure returns before any stored state changes.
        SecretBuf masked{StrPtr(secret)};
        if (!e->IsSerious()) Mangler::XorHex(masked, mask, secret, e);
        if (e->IsSerious()) return;
    }

    // The saved digest is used up whichever way the call goes on from here.
    client->SetSavedDigest(StrPtr());
    if (noPrompt) client->SetSavedResponse(StrPtr());

    if (output) {
        ErrorState shown;
        shown.Post(MsgClient::TicketOutput).Bind(secret);
        if (ClientUser *ui = client->CurrentUser()) ui->ShowMessage(&shown);
        return;
    }
    if (same) client->SetLoginPassword(secret);

    StrBuf name(TicketFile::AnyUserMarker);
    if (userValue) {
        name.Set(user);
        // Folded as the lookup folds it, so that the entry can be found again.
        if (client->GetServerNocase()) FoldLower(name);
    }

    if (data2Value && data2 == StrPtr("login")) {
        StrBuf key(addressValue ? StrPtr(address) : StrPtr(client->ServerAddress()));
        TicketFile(client->TicketFilePath()).Store(key, name, secret, e);
        // If a later challenge names this same address, PasswordSetting returns the cached
        // password without reading the ticket file.
        client->SetTicketKey(key);
        return;
    }
    if (data2Value && data2 == StrPtr("logout")) {
        // Entries can exist under both the address the server named and the configured one, so
        // both are removed; an error on the first skips the second.
        if (addressValue) TicketFile(client->TicketFilePath()).Remove(address, name, e);
        if (!e->IsSerious())
            TicketFile(client->TicketFilePath()).Remove(client->ServerAddress(), name, e);
        return;
    }
    client->GetSettingsStore()->Set(StrPtr("VQPASSWD"), secret, e);
    client->SetLoginPassword(secret);
    // Failing to save the setting does not fail the command, as the password is already set in the
    // client.
    e->Clear();
}

namespace {
std::atomic<int> externalCommandTimeout{300000};
}  // namespace

// ClientRunCommand takes a negative value as no limit, while 0 counts as expired at once. Relaxed
// order is enough because no other data is published with the number.
void SetExternalCommandTimeout(int ms) {
    externalCommandTimeout.store(ms, std::memory_order_relaxed);
}

int ExternalCommandTimeout() {
    return externalCommandTimeout.load(std::memory_order_relaxed);
}

void clientSingleSignOn(Rpc *rpc, ErrorState *e) {
    Client *client = static_cast<Client *>(rpc);
    StrPtr *confirmValue = client->Require("confirm", e);
    if (!confirmValue) {
        client->ReportAndClear(e);
        return;
    }
    StrBuf confirm(*confirmValue);
    StrBuf command(client->LoginSsoCommand());
    // The setting's text "unset" stands for no command: the server is told so and nothing is run.
    if (command == StrPtr("unset")) {
        StoreDirect(client, "status", StrPtr("unset"));
        StoreDirect(client, "sso", StrPtr());
        client->Reply(confirm.Text());
        return;
    }

    // The command's placeholders are filled from a copy of the call's variables plus the server
    // address; the copy is wiped once the command has ended.
    StrBufDict vars;
    StrPtr name, value;
    for (int i = 0; client->EntryAt(i, name, value); ++i) vars.Store(name, value);
    vars.Store(StrPtr("VQPORT"), client->ServerAddress());

    SecretBuf out;
    int status = ClientRunCommand(command, &vars, StrPtr(), out, e, SingleSignOnLimit,
                                  ExternalCommandTimeout());
    vars.Wipe();
    // "pass" needs both exit status 0 and no serious error. A command that cannot start or runs
    // out of time returns -1, which gives "fail" with an empty "sso".
    StoreDirect(client, "status", StrPtr(status != 0 || e->IsSerious() ? "fail" : "pass"));
    StoreDirect(client, "sso", out);
    client->Reply(confirm.Text());
}

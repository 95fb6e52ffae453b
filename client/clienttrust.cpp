/*
 * Runs the trust command as one pass of early exits: options are parsed, the server's fingerprint
 * is read, the trust file is consulted, and then one action is taken. The result of the key check
 * stays in a local ErrorState, so an unknown or changed key is something to decide on, not a
 * failure of the command. Failed stores and removals are left in the caller's e, while refusals
 * raise the client's error count. The lambdas share the label, marker and check of the running
 * call.
 */
#include "client/clienttrust.h"

#include "client/client.h"
#include "client/clientuser.h"
#include "net/nettransport.h"
#include "rpc/rpctransport.h"
#include "settings/ticketfile.h"
#include "support/error.h"
#include "support/msgrpc.h"
#include "support/msgsupp.h"
#include "support/msgusage.h"
#include "support/options.h"

namespace {

const int32_t trustLongOptions[] = {LongValue, LongDelete, LongStatus,      LongYes,
                                    LongNo,    LongForce,  LongReplacement, 0};

void Emit(ClientUser *user, const StrBuf &text) {
    if (user) user->EmitText(text.Text(), text.Length());
}

void Show(ClientUser *user, ErrorState *e) {
    if (user) user->ShowMessage(e);
}

}  // namespace

void ClientTrust(Client *client, ClientUser *user, ErrorState *e) {
    int argc = client->GetArgc();
    const StrPtr *argv = client->GetArgv();
    OptionSet options;
    options.ParseOptions(argc, argv, "hyndflri:", trustLongOptions, OptNone, MsgUsage::TrustUsage,
                         e);
    if (e->IsSerious()) return;

    bool yes = options.OptionValue('y');
    bool no = options.OptionValue('n');
    bool remove = options.OptionValue('d');
    bool list = options.OptionValue('l');
    bool help = options.OptionValue('h');
    bool force = options.OptionValue('f');
    bool replacement = options.OptionValue('r');
    const StrPtr *install = options.OptionValue('i');
    // Adds the flags up as 0 or 1. Without -i one of them may be set, so -y -n gives 2 > 1 and is
    // refused; with -i none may be, so -i with -y gives 1 > 0. The modifiers -f and -r are not
    // counted.
    int exclusive = yes + no + remove + list + help;
    if (exclusive > (install ? 0 : 1)) {
        e->Post(MsgSupp::OptionsTooMany);
        e->Post(MsgUsage::TrustUsage);
        return;
    }
    if (help) {
        // Help goes through a local ErrorState, so e stays empty and the caller sees success.
        ErrorState text;
        text.Post(MsgUsage::TrustHelp);
        Show(user, &text);
        return;
    }

    // Host and marker together name the entry that is stored or removed, so -r redirects the
    // actions below without separate code paths.
    StrPtr marker(replacement ? TicketFile::ReplacementMarker : TicketFile::TrustMarker);
    const StrPtr *peer = client->GetPeerAddress(NetAddrPort);
    StrBuf host(peer ? *peer : StrPtr());
    StrBuf label;
    label << "'" << client->ServerAddress() << "' (" << host << ")";

    RpcTransport *transport = client->GetTransport();
    // No transport and a connection without a key both end up as an empty fingerprint. This test
    // comes before the listing, so -l needs a keyed connection too.
    StrBuf fingerprint(transport ? transport->ServerKeyFingerprint() : StrPtr());
    if (fingerprint.IsEmpty()) {
        ErrorState text;
        text.Post(MsgUsage::TrustNotSsl);
        Show(user, &text);
        return;
    }

    const StrBuf &trustFile = client->TrustFilePath();
    if (list) {
        StrBuf out;
        TicketFile(trustFile).ListFor(marker, out);
        Emit(user, out);
        return;
    }

    ErrorState check;
    client->CheckServerKey(&check, trustFile);
    // These flags and problem are taken before report() runs, because report() clears check and
    // the decisions below still need them.
    bool unknown = false, changed = false;
    for (int i = 0; i < check.Count(); ++i) {
        const MessageId *m = check.MessageAt(i);
        unknown = unknown || m->SameMessage(MsgRpc::ServerKeyUnknown);
        changed = changed || m->SameMessage(MsgRpc::ServerKeyChanged);
    }
    bool problem = check.IsSerious();
    // Shows what the check found: the plain text for a new key, else the
    // check's own message.
    auto report = [&]() {
        if (unknown) {
            StrBuf text;
            text << "The fingerprint of the server of your VQPORT setting\n"
                 << label << " is not known.\n"
                 << "That fingerprint is " << fingerprint << "\n";
            Emit(user, text);
        } else if (problem) {
            Show(user, &check);
        }
        check.Clear();
    };
    auto added = [&]() {
        StrBuf text;
        text << "Added trust for VQPORT " << label << "\n";
        Emit(user, text);
    };
    auto removeEntry = [&]() {
        TicketFile(trustFile).Remove(host, marker, e);
        if (e->IsSerious()) return;
        StrBuf text;
        text << "Removed trust for VQPORT " << label << "\n";
        Emit(user, text);
    };

    // Stores the fingerprint given by the user, not the one the server presented, and does so
    // without a prompt.
    if (install) {
        report();
        TicketFile(trustFile).Store(host, marker, *install, e);
        if (!e->IsSerious()) added();
        return;
    }
    // The key already matches, so there is nothing to confirm; only -d still has work to do.
    if (!problem) {
        if (remove) {
            removeEntry();
        } else {
            Emit(user, StrBuf("Trust already established.\n"));
        }
        return;
    }

    report();
    if (remove) {
        removeEntry();
        return;
    }
    if (no) {
        client->CountError();
        return;
    }
    // Comes before the -y test, so -y alone can't replace a changed key.
    if (changed && !force) {
        Emit(user, StrBuf("Can't trust mismatched VQPORT key without the '-f' force option.\n"));
        client->CountError();
        return;
    }
    if (!yes) {
        StrBuf answer;
        // A failed read is kept out of e and counts as a refusal, as does having no user to ask.
        // An empty answer refuses as well.
        ErrorState asked;
        if (user) {
            user->AskUser(StrPtr("Are you sure you want to establish trust (yes/no)? "), &answer, 0,
                          &asked);
        } else {
            asked.Post(MsgSupp::UnexpectedEof);
        }
        if (asked.IsSerious() || (answer != StrPtr("y") && answer != StrPtr("yes"))) {
            client->CountError();
            return;
        }
    }
    TicketFile(trustFile).Store(host, marker, fingerprint, e);
    if (e->IsSerious()) {
        client->CountError();
        return;
    }
    added();
}

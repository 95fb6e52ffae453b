// The client object: one connection to the server and the commands run over
// it.
//
// Client is an Rpc carrying the client function table, the cached settings,
// the character-set translation of variable values, a queue of the callback
// objects of commands sent (at most four) and the error counters by which the
// caller learns whether a command run failed. As a dictionary it is the
// current exchange: lookups see the server call being dispatched, AddValue
// appends to the message being built.
//
// Order of use: construct, set address, user and protocol values,
// OpenConnection; per command store the arguments and RunCommand with a
// callback object; IsDropped before reusing the connection; Finish at the end.
// A connection whose command ended with a fatal client error is dropped: the
// next command reconnects instead of reading stale frames.
//
// The credentials (password, second password, ticket, saved digest and saved
// response) are wiped when replaced and when the object is destroyed.
//
// Threads: a client object, its callback objects and error states belong to
// the thread running the command; nothing is locked.
#ifndef ORVEL_CLIENT_CLIENT_H
#define ORVEL_CLIENT_CLIENT_H

#include "client/clientsettings.h"
#include "rpc/rpc.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "sys/errorlog.h"

class CharSetCvt;
class Client;
class ClientUser;
class SettingsStore;
class TransDict;

// The local "trust" command: runs against the client's trust file with the
// command's arguments as the received variables of the client.
typedef void (*ClientTrustCommand)(Client *client, ClientUser *user, ErrorState *e);

class Client : public Rpc, public ClientSettingsSource {
public:
    // The callback queue's capacity.
    enum { QueueSize = 4 };
    // The build identification sent as "prog" by the discovery command.
    static const char BuildId[];

    // store: the settings store to use (not owned); null makes an own one.
    explicit Client(SettingsStore *store = nullptr);
    ~Client() override;

    // StrDict: a value added while a translator is in use first drops the
    // same name from the translator's cache.
    void AddValue(const StrPtr &name, const StrPtr &value) override;
    // Rpc: the client's traces have no prefix.
    int TracePrefix() override;

    // ClientSettingsSource.
    int ServerLevel() override;
    bool LocalAddressName(StrBuf &out) override;

    // Character sets: output, content, file names and dialog; -2 means the
    // same as the one before it. All four 0 switches translation off.
    void SetCharsets(int output, int content, int fileNames, int dialog);
    // A character-set name ("auto", "none", or a set's name); an unknown one
    // posts "Unknown VQCHARSET %charset%." when e is given.
    void ApplyCharsetName(const StrPtr &name, ErrorState *e);
    // After discovery: "auto" for a unicode server, else "none".
    void ChooseServerCharset(ErrorState *e);

    // Connects, and discovers the server's character-set support when no
    // character set is configured.
    void OpenConnection(ErrorState *e);
    // Queues one command (name null: "help"); the local "trust" command runs
    // at once and sends nothing.
    void SendCommand(const char *name, ClientUser *user);
    // Dispatches until target (null: every queued command) completed.
    void WaitForCommands(ClientUser *target);
    // The per-command variables (client, cwd, host, os, user, charset, ...).
    void SendCommandValues();
    // Answers the server call being dispatched with function name, echoing
    // its variables except "data" and "func".
    void Reply(const char *name);
    // SendCommand, then WaitForCommands for all.
    void RunCommand(const char *name, ClientUser *user);
    // Ends the connection; 1 when the connection or the last command run
    // failed (or any error was counted), else 0.
    int Finish(ErrorState *e);
    // 1 when the connection can no longer be used.
    int IsDropped();

    // Setters of the facade.
    void SetServerAddress(const StrPtr &address);
    void SetUserName(const StrPtr &user);
    void SetLoginPassword(const StrPtr &password);
    void SetProgramName(const StrPtr &name);
    // "version" goes out with the next command only.
    void SetProgramVersion(const StrPtr &version);
    // Sent in the protocol message of every later connection.
    void SetProtocolValue(const StrPtr &name, const StrPtr &value);
    // Names the per-user settings file in place of VQENVIRO.
    void SetSettingsFileName(const StrPtr &name);

    // The local "trust" command; without one, "trust" fails with a message.
    void SetTrustCommand(ClientTrustCommand command) { trustCommand = command; }

    // Settings (client/clientsettings.h).
    ClientSettings &Settings() { return settings; }
    SettingsStore *GetSettingsStore() const { return store; }
    const StrBuf &ServerAddress() { return settings.ServerAddress(); }
    const StrBuf &UserName() { return settings.UserName(); }
    const StrBuf &ClientName() { return settings.ClientName(); }
    const StrBuf &ClientPath() { return settings.ClientPath(); }
    const StrBuf &HostName() { return settings.HostName(); }
    const StrBuf &CurrentDirectory() { return settings.CurrentDirectory(); }
    const StrBuf &CharsetName() { return settings.CharsetName(); }
    const StrBuf &Language() { return settings.Language(); }
    const StrBuf &TicketFilePath() { return settings.TicketFilePath(); }
    const StrBuf &TrustFilePath() { return settings.TrustFilePath(); }
    const StrBuf &LoginSsoCommand() { return settings.LoginSsoCommand(); }
    const StrBuf &ZeroSyncCommand() { return settings.ZeroSyncCommand(); }
    const StrBuf &InitRoot() { return settings.InitRoot(); }
    const StrBuf &OsName() { return settings.OsName(); }
    const StrBuf &ProgramName() const { return settings.ProgramName(); }

    // The password that answers challenges: the password set, a ticket from
    // the ticket file, or VQPASSWD (client/clientauth.cpp).
    const StrBuf &PasswordSetting(const StrPtr *user = nullptr);

    // Credentials. Setters wipe the value they replace.
    const StrBuf &GetPassword() const { return password; }
    void SetPassword(const StrPtr &value) { Replace(password, value); }
    const StrBuf &GetSecondPassword() const { return secondPassword; }
    void SetSecondPassword(const StrPtr &value) { Replace(secondPassword, value); }
    const StrBuf &GetTicketKey() const { return ticketKey; }
    void SetTicketKey(const StrPtr &value) { ticketKey.Set(value); }
    const StrBuf &GetTicketAddress() const { return ticketAddress; }
    void SetTicketAddress(const StrPtr &value) { ticketAddress.Set(value); }
    const StrBuf &GetSavedDigest() const { return savedDigest; }
    void SetSavedDigest(const StrPtr &value) { Replace(savedDigest, value); }
    const StrBuf &GetSavedResponse() const { return savedResponse; }
    void SetSavedResponse(const StrPtr &value) { Replace(savedResponse, value); }

    // Translation. The translators are the client itself when none is in
    // use; GetTransDict is then null.
    StrDict *GetTranslator() const { return translator; }
    StrDict *GetPathTranslator() const { return pathTranslator; }
    TransDict *GetTransDict() const;
    ErrorState *GetTranslationError() { return &translationError; }
    CharSetCvt *GetDialogConverter() const { return dialogCvt; }
    CharSetCvt *GetDialogReverse() const { return dialogReverse; }
    int IsUnicode() const { return unicodeMode; }
    int IsCharsetPending() const { return charsetPending; }
    int GetContentCharset() const { return contentCharset; }
    int GetOutputCharset() const { return outputCharset; }

    // The server's protocol values.
    int GetServerNocase() const { return serverNocase; }
    void SetServerNocase(int v) { serverNocase = v; }
    int GetServerSecurity() const { return serverSecurity; }
    void SetServerSecurity(int v) { serverSecurity = v; }
    int GetServerUnicode() const { return serverUnicode; }
    void SetServerUnicode(int v) { serverUnicode = v; }
    int GetXfiles() const { return xfiles; }
    void SetXfiles(int v) { xfiles = v; }

    // The callback object of the command being dispatched (null when none).
    ClientUser *CurrentUser() const { return queue[readIndex]; }
    int PipeliningAllowed() const { return pipelining; }
    // 1 after a fatal client error dropped the connection.
    int ReconnectPending() const { return reconnectPending; }
    int TrustChecked() const { return trustChecked; }

    // Error counting of the current command run.
    int GetErrorCount() const { return errorCount; }
    void CountError() { ++errorCount; }
    int GetFatalCount() const { return fatalCount; }
    void CountFatal() { ++fatalCount; }

    // Steps the handlers share.
    // DropAll on the translators (not the client) so values convert afresh.
    void RefreshTranslators();
    // A handler's failed mandatory variables: a fatal error stays for the
    // dispatcher; a lesser one is counted, reported and cleared.
    void ReportAndClear(ErrorState *e);
    StrBufDict *GetPartialRecord() const { return partialRecord; }
    // Adds a variable to the record being gathered from partial calls
    // (created when there is none). False, adding nothing, once the record
    // would hold more than PartialRecordLimit bytes.
    bool AddToPartialRecord(const StrPtr &name, const StrPtr &value);
    void DropPartialRecord();
    // The most a record gathered from parts may hold: its names and values,
    // and PartialEntryCost for each variable. Process-wide; 16 MiB at start.
    // Front ends that capture less may set a lower one.
    static void SetPartialRecordLimit(int64_t bytes);
    static int64_t PartialRecordLimit();
    enum { PartialEntryCost = 64 };
    // What one variable costs against that limit.
    static int64_t RecordEntryCost(const StrPtr &name, const StrPtr &value) {
        return static_cast<int64_t>(name.Length()) + value.Length() + PartialEntryCost;
    }

    HandleTable &Handles() { return handles; }
    int GetSyncTime() const { return syncTime; }
    void SetSyncTime(int t) { syncTime = t; }

private:
    static void Replace(StrBuf &field, const StrPtr &value);
    void DiscardTranslation();
    void Discover(ErrorState *e);
    void RunTrust(ClientUser *user);
    // After a fatal client error: close the connection, whose remaining
    // frames belong to the failed command; the next command reconnects.
    void DropAfterFatal();
    void Reconnect(ClientUser *user);

    RpcService rpcService;
    HandleTable handles;
    CharSetCvt *dialogCvt;
    CharSetCvt *dialogReverse;
    StrDict *translator;
    StrDict *pathTranslator;
    StrBufDict *partialRecord;
    int64_t partialBytes;  // what the partial record holds, as the limit counts it
    int charsetPending;
    int contentCharset;
    int outputCharset;
    int xfiles;
    int serverNocase;
    int serverSecurity;
    int serverUnicode;
    ClientUser *queue[QueueSize];
    int readIndex;
    int writeIndex;
    int pipelining;
    int trustChecked;
    int errorCount;
    int fatalCount;
    ErrorState translationError;
    SettingsStore *store;
    bool ownStore;
    ClientSettings settings;
    int unicodeMode;
    int hostValuesSent;
    int syncTime;
    int reconnectPending;
    ClientTrustCommand trustCommand;

    StrBuf password;
    StrBuf secondPassword;
    StrBuf ticketKey;
    StrBuf ticketAddress;
    StrBuf savedDigest;
    StrBuf savedResponse;
};

#endif  // ORVEL_CLIENT_CLIENT_H

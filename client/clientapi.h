// The public facade of the client library.
//
// ClientApi owns (or borrows) one Client and forwards the setters and the
// connection operations to it. As a dictionary it is the way in to the
// current exchange: FindValue and AddValue go through the client's main
// translator, so a value stored here (StoreArgs: the command's arguments) is
// converted like every other outgoing value and lands in the message being
// built. The other dictionary slots keep the base behaviour.
//
// Order of use: SetCharsets (optional), SetServerAddress, SetUserName,
// SetProtocolValue, SetSettingsFileName; OpenConnection; SetProgramName and
// SetProgramVersion; per command StoreArgs and RunCommand; IsDropped before
// reusing the connection; Finish before discarding it.
//
// Threads: one thread at a time, like the client it forwards to.
#ifndef ORVEL_CLIENT_CLIENTAPI_H
#define ORVEL_CLIENT_CLIENTAPI_H

#include "support/strbuf.h"
#include "support/strdict.h"

class Client;
class ClientUser;
class ErrorState;

class ClientApi : public StrDict {
public:
    // Creates and owns its own client (with its own settings store).
    ClientApi();
    // Uses client, which the caller keeps owning.
    explicit ClientApi(Client *client);
    ~ClientApi() override;
    ClientApi(const ClientApi &) = delete;
    ClientApi &operator=(const ClientApi &) = delete;

    StrPtr *FindValue(const StrPtr &name) override;
    void AddValue(const StrPtr &name, const StrPtr &value) override;

    void SetCharsets(int output, int content, int fileNames, int dialog);
    void SetServerAddress(const StrPtr &address);
    void SetUserName(const StrPtr &user);
    void SetLoginPassword(const StrPtr &password);
    void SetProgramName(const StrPtr &name);
    void SetProgramVersion(const StrPtr &version);
    void SetProtocolValue(const StrPtr &name, const StrPtr &value);
    void SetSettingsFileName(const StrPtr &name);

    void OpenConnection(ErrorState *e);
    void RunCommand(const char *name, ClientUser *user);
    int Finish(ErrorState *e);
    int IsDropped();

    const StrBuf &ClientName();
    const StrBuf &PasswordSetting();
    const StrBuf &ServerAddress();
    const StrBuf &UserName();

    Client *GetClient() const { return client; }

private:
    Client *client;
    bool owned;
};

#endif  // ORVEL_CLIENT_CLIENTAPI_H

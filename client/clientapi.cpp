/*
 * Forwards each operation to the one Client behind the pointer and adds no state but the owned
 * flag. Dictionary values take another path, through the client's current translator.
 */
#include "client/clientapi.h"

#include "client/client.h"

ClientApi::ClientApi() : client(new Client), owned(true) {}

ClientApi::ClientApi(Client *c) : client(c), owned(false) {}

ClientApi::~ClientApi() {
    // A borrowed client must outlive the facade; only one made by the default constructor is
    // deleted here.
    if (owned) delete client;
}

StrPtr *ClientApi::FindValue(const StrPtr &name) {
    // The translator is asked for on each call, not kept, because SetCharsets can change it;
    // without translation it is the client itself.
    return client->GetTranslator()->FindValue(name);
}

void ClientApi::AddValue(const StrPtr &name, const StrPtr &value) {
    client->GetTranslator()->AddValue(name, value);
}

void ClientApi::SetCharsets(int output, int content, int fileNames, int dialog) {
    client->SetCharsets(output, content, fileNames, dialog);
}

void ClientApi::SetServerAddress(const StrPtr &address) {
    client->SetServerAddress(address);
}

void ClientApi::SetUserName(const StrPtr &user) {
    client->SetUserName(user);
}

void ClientApi::SetLoginPassword(const StrPtr &password) {
    client->SetLoginPassword(password);
}

void ClientApi::SetProgramName(const StrPtr &name) {
    client->SetProgramName(name);
}

void ClientApi::SetProgramVersion(const StrPtr &version) {
    client->SetProgramVersion(version);
}

void ClientApi::SetProtocolValue(const StrPtr &name, const StrPtr &value) {
    client->SetProtocolValue(name, value);
}

void ClientApi::SetSettingsFileName(const StrPtr &name) {
    client->SetSettingsFileName(name);
}

void ClientApi::OpenConnection(ErrorState *e) {
    client->OpenConnection(e);
}

void ClientApi::RunCommand(const char *name, ClientUser *user) {
    client->RunCommand(name, user);
}

int ClientApi::Finish(ErrorState *e) {
    return client->Finish(e);
}

int ClientApi::IsDropped() {
    return client->IsDropped();
}

const StrBuf &ClientApi::ClientName() {
    return client->ClientName();
}

const StrBuf &ClientApi::PasswordSetting() {
    // With no user passed, the lookup uses the configured user name. The result refers to the
    // client's own password field, so setting a new password wipes the text behind it.
    return client->PasswordSetting();
}

const StrBuf &ClientApi::ServerAddress() {
    return client->ServerAddress();
}

const StrBuf &ClientApi::UserName() {
    return client->UserName();
}

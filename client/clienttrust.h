// The local "trust" command: examines the server key of the current TLS
// connection against the trust file and, as its options say, lists, adds,
// replaces or removes the entry of the server. It never reaches the server.
//
// Options: -h help; -y accept without asking; -n refuse without asking; -d
// delete the entry; -l list fingerprints; -f allow a changed key to replace
// the trusted one; -r work on the replacement entry ("++++++") instead of the
// primary one ("**++**"); -i FINGERPRINT install that fingerprint. Only one
// of -y -n -d -l -h -i.
//
// Threads: runs on the thread of the client's command.
#ifndef ORVEL_CLIENT_CLIENTTRUST_H
#define ORVEL_CLIENT_CLIENTTRUST_H

class Client;
class ClientUser;
class ErrorState;

// The client's "trust" command (client/client.h, ClientTrustCommand): the
// arguments are the client's received positional values. Output goes to
// user; refusals count an error on the client; an option error is left in *e.
void ClientTrust(Client *client, ClientUser *user, ErrorState *e);

#endif  // ORVEL_CLIENT_CLIENTTRUST_H

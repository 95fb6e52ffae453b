// The command runner on the client library: one ClientApi, its connection
// kept open between commands, and the VQClientUser that captures each
// command's results.
//
// Construction connects at once (ready tells whether that worked); run
// reconnects first when the connection has dropped. Each run is logged at
// warning level. abandon() may be called from any thread: a command waiting
// for the server gives up within the keep-alive poll (fronttune
// KeepAlivePoll), and the runner stays unusable afterwards. A command that
// receives nothing for fronttune CommandIdle ms, or lasts longer than
// CommandLimit ms, is given up the same way and fails with a message saying
// so; the connection is dropped (the next command reconnects).
//
// Threads: one command at a time (callers serialise); abandon from anywhere.
#ifndef ORVEL_FLOW_VQCLIENT_H
#define ORVEL_FLOW_VQCLIENT_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flow/commandrunner.h"
#include "flow/vqclientuser.h"
#include "support/strbuf.h"

class ClientApi;

class VQClient : public CommandRunner {
public:
    // connectNow false leaves the first connection to ensureReady (on a
    // thread of the caller's choice, abandonable meanwhile).
    VQClient(int tagged, const char *address, const char *user, const char *apiLevel = nullptr,
             const char *programName = nullptr, const char *programVersion = nullptr,
             bool connectNow = true);
    ~VQClient() override;
    VQClient(const VQClient &) = delete;
    VQClient &operator=(const VQClient &) = delete;

    int ensureReady() override;
    bool isReady() const override { return ready != 0; }
    int run(const std::vector<std::string> &args) override;
    int login(const char *password) override;
    int passwd(const char *oldPassword, const char *newPassword) override;
    void setOneTimeAnswer(const char *answer) override;
    RunResults results() const override;
    void abandon() override;
    std::string connectFailure() const override { return failure; }
    std::string trustFileProblem() const override;

    // The current callback object (null while not connected).
    VQClientUser *ui() const { return user.get(); }
    // The client object, for settings of tests and tools.
    ClientApi *api() const { return client.get(); }
    // Whether the server was asked for tagged output.
    int isTagged() const { return tagged; }

private:
    class Alive;

    void dropConnection();

    int tagged;
    StrBuf address;
    StrBuf userName;
    StrBuf apiLevel;
    StrBuf programName;
    StrBuf programVersion;
    std::unique_ptr<ClientApi> client;
    std::unique_ptr<Alive> alive;
    std::unique_ptr<VQClientUser> user;
    // Results of a run that had to drop its connection (overflow).
    std::unique_ptr<RunResults> orphaned;
    int ready = 0;
    // Why the last connection attempt failed (rendered, no secrets).
    std::string failure;
    std::atomic<bool> abandoned{false};
    // While a connection opens (on the caller's thread, which may be the
    // GUI's): the steady-clock time in ms past which it is given up; 0 when
    // no connection is opening.
    std::atomic<int64_t> connectDeadline{0};
};

#endif  // ORVEL_FLOW_VQCLIENT_H

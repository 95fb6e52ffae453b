// The interface the front ends use to run server commands: VQClient is the
// real one; tests may supply their own.
//
// A runner runs one command at a time and keeps what the command left behind
// until the next one starts. Passwords and codes are handed over as C
// strings and kept only inside the runner, in memory that is wiped when the
// value is replaced or dropped.
//
// Threads: not thread-safe; callers make sure that commands never overlap and
// that results are read only after the run has returned.
#ifndef ORVEL_FLOW_COMMANDRUNNER_H
#define ORVEL_FLOW_COMMANDRUNNER_H

#include <string>
#include <vector>

#include "flow/runresults.h"

class CommandRunner {
public:
    virtual ~CommandRunner() = default;

    // 1 when connected (reconnecting if the connection dropped), else 0.
    virtual int ensureReady() = 0;
    virtual bool isReady() const = 0;
    // Runs args[0] with the rest as its arguments: 1 ran without a failed or
    // fatal error, -1 ran with one, 0 nothing ran (not connected, empty list).
    virtual int run(const std::vector<std::string> &args) = 0;
    // Logs in with password.
    virtual int login(const char *password) = 0;
    // Changes the password, then logs in with the new one.
    virtual int passwd(const char *oldPassword, const char *newPassword) = 0;
    // The answer to the next password prompt, forgotten once the next
    // command has finished (a one-time code).
    virtual void setOneTimeAnswer(const char *answer) = 0;
    // Why the last connection attempt failed, rendered once from the client
    // library's error ("" when it did not fail or there is no reason).
    virtual std::string connectFailure() const { return std::string(); }
    // Why the trust file cannot be used, naming the file and the fix ("" when
    // it can): trusting a server's key could not work then.
    virtual std::string trustFileProblem() const { return std::string(); }
    // A copy of what the last command left behind.
    virtual RunResults results() const = 0;
    // Makes a command that is waiting for the server give up soon (from any
    // thread); the runner is unusable afterwards.
    virtual void abandon() = 0;
};

#endif  // ORVEL_FLOW_COMMANDRUNNER_H

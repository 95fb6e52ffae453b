// A child process for multi-process tests: started with pipes on its standard
// input and output, read line by line, signalled and waited for.
#ifndef ORVEL_TESTS_SUPPORT_CHILDPROCESS_H
#define ORVEL_TESTS_SUPPORT_CHILDPROCESS_H

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

class ChildProcess {
public:
    // Starts program with args; extraEnv entries ("NAME=value") are added to
    // the environment. False when it could not be started.
    bool Start(const std::string &program, const std::vector<std::string> &args,
               const std::vector<std::string> &extraEnv = {}) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);

        std::vector<std::string> argStore{program};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : argStore) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        std::vector<std::string> envStore;
        for (char **e = environ; *e; ++e) envStore.push_back(*e);
        envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char *> envp;
        for (std::string &e : envStore) envp.push_back(&e[0]);
        envp.push_back(nullptr);

        // The child starts with SIGINT at its default action whatever the
        // test runner set.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        close(in[0]);
        close(out[1]);
        toChild = in[1];
        fromChild = out[0];
        if (rc != 0) pid = -1;
        return rc == 0;
    }

    ~ChildProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (toChild >= 0) close(toChild);
        if (fromChild >= 0) close(fromChild);
    }

    // The next line of output without its line feed; false at end of output
    // or after timeoutMs without a complete line.
    bool ReadLine(std::string &line, int timeoutMs = 20000) {
        for (;;) {
            size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return true;
            }
            struct pollfd p = {fromChild, POLLIN, 0};
            int r = poll(&p, 1, timeoutMs);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            char chunk[4096];
            ssize_t n = read(fromChild, chunk, sizeof chunk);
            if (n <= 0) return false;
            pending.append(chunk, static_cast<size_t>(n));
        }
    }

    // Everything the child still writes, up to the end of its output.
    std::string ReadRest(int timeoutMs = 20000) {
        std::string line, all;
        while (ReadLine(line, timeoutMs)) all += line + "\n";
        all += pending;
        pending.clear();
        return all;
    }

    bool WriteLine(const std::string &line) {
        std::string text = line + "\n";
        return write(toChild, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    void CloseInput() {
        if (toChild >= 0) close(toChild);
        toChild = -1;
    }

    bool Signal(int sig) { return pid > 0 && kill(pid, sig) == 0; }

    // The wait status, or -1 when the child has not ended within timeoutMs
    // (it is then killed).
    int Wait(int timeoutMs = 20000) {
        if (pid <= 0) return -1;
        for (int waited = 0;; waited += 5) {
            int status = 0;
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                pid = -1;
                return status;
            }
            if (waited >= timeoutMs) return -1;
            struct timespec step = {0, 5 * 1000 * 1000};
            nanosleep(&step, nullptr);
        }
    }

    pid_t Pid() const { return pid; }

private:
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    std::string pending;
};

#endif  // ORVEL_TESTS_SUPPORT_CHILDPROCESS_H

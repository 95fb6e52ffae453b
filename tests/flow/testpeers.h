// Real peers for the front-end tests: the bundled test server or a small
// hostile peer, each a child process listening on a free port of 127.0.0.1.
#ifndef ORVEL_TESTS_FLOW_TESTPEERS_H
#define ORVEL_TESTS_FLOW_TESTPEERS_H

#include <string>
#include <vector>

#include "support/error.h"
#include "sys/process.h"
#include "tests/net/peers.h"
#include "tests/support/rendered.h"

namespace testpeers {

const int kWaitMs = 20000;

class Peer {
public:
    // The test server with a scenario (extra arguments appended).
    bool startServer(const std::string &scenario, const std::string &dir, std::string *why,
                     const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args = {
            peers::ServerScript(), "--scenario",  scenario,  "--port",     "0",
            "--port-file",         dir + "/port", "--quiet", "--cert-dir", dir + "/certs"};
        args.insert(args.end(), extra.begin(), extra.end());
        return start(args, dir, why);
    }
    // tests/flow/hostile_peer.py in one of its modes.
    bool startHostile(const std::string &mode, const std::string &dir, std::string *why) {
        return start(
            {std::string(ORVEL_SOURCE_DIR) + "/tests/flow/hostile_peer.py", mode, dir + "/port"},
            dir, why);
    }
    ~Peer() {
        if (proc.Started()) proc.End(5000);
    }
    std::string address() const { return "127.0.0.1:" + port; }
    std::string port;

private:
    bool start(const std::vector<std::string> &args, const std::string &dir, std::string *why) {
        const std::string portFile = dir + "/port";
        unlink(portFile.c_str());
        // Its output goes to files: a peer left behind by a crashed test must
        // not hold the test runner's pipes open.
        std::vector<std::string> words = {
            "/bin/sh", "-c",          "out=$1; shift; exec \"$@\" >\"$out.out\" 2>\"$out.err\"",
            "sh",      dir + "/peer", peers::PythonPath()};
        words.insert(words.end(), args.begin(), args.end());
        ErrorState e;
        if (!proc.Start(peers::ToArgs(words), 0, &e)) {
            *why = "peer did not start: " + Rendered(e);
            return false;
        }
        proc.SetEndWaits(0, 5000);
        // Making keys on first use can take a while on a busy machine.
        for (int waited = 0; waited < 60000; waited += 10) {
            std::string text = peers::ReadFile(portFile);
            while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
            if (!text.empty()) {
                port = text;
                return true;
            }
            if (proc.Wait(0)) {
                *why = "the peer exited at start: " + peers::ReadFile(dir + "/peer.err");
                return false;
            }
            peers::PauseMs(10);
        }
        *why = "no port file";
        return false;
    }

    Process proc;
};

}  // namespace testpeers

#endif  // ORVEL_TESTS_FLOW_TESTPEERS_H

// The bundled test server as a child process on a free port of 127.0.0.1,
// and its transcript (one JSON object per line) read back for assertions.
// Shared by the tests that drive the wire layers, the dispatcher and the
// client object against it.
#ifndef ORVEL_TESTS_RPC_TESTSERVER_H
#define ORVEL_TESTS_RPC_TESTSERVER_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace testserver {

using Vars = std::vector<std::pair<std::string, std::string>>;

// 1500 ms splits into 1 s and 500000000 ns, since nanosleep refuses a nanosecond part of a second
// or more.
inline void SleepMs(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// A file that is missing gives an empty string, the same as an empty one; Start relies on that
// while it polls for the port file.
inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// ---------------------------------------------------------------- transcript

// Just enough JSON for the transcript lines: objects, arrays, strings,
// numbers, true, false, null.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool flag = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> fields;

    // Null when the key is absent or this is not an object; of repeated keys the first is found.
    // The pointer leads into this object and lasts only as long as fields is unchanged.
    const Json *Get(const std::string &key) const {
        for (const auto &f : fields)
            if (f.first == key) return &f.second;
        return nullptr;
    }
    // An absent key and a value of another kind both give an empty string, so callers need no null
    // checks.
    std::string Text(const std::string &key) const {
        const Json *v = Get(key);
        return v && v->kind == String ? v->text : std::string();
    }
    bool Flag(const std::string &key) const {
        const Json *v = Get(key);
        return v && v->kind == Bool && v->flag;
    }
};

// A recursive descent parser over one string. The parsing steps start at pos, move it past what
// they accept and return false on malformed input, in which case the output may be half filled.
// The text is held by reference and must outlive the parser.
class JsonParser {
public:
    explicit JsonParser(const std::string &text) : s(text) {}

    bool Parse(Json *out) {
        if (!Value(out)) return false;
        // Trailing white space is fine, but anything else after the value makes the whole text
        // invalid.
        Space();
        return pos == s.size();
    }

private:
    void Space() {
        while (pos < s.size() &&
               (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\r' || s[pos] == '\n'))
            ++pos;
    }
    bool Literal(const char *word) {
        size_t n = strlen(word);
        if (s.compare(pos, n, word) != 0) return false;
        pos += n;
        return true;
    }
    // Splits a code point into six-bit groups behind a lead byte that tells the length: 0x20AC
    // goes through the third branch and becomes E2 82 AC.
    static void PutUtf8(std::string &out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool Hex4(unsigned *cp) {
        if (pos + 4 > s.size()) return false;
        *cp = static_cast<unsigned>(std::stoul(s.substr(pos, 4), nullptr, 16));
        pos += 4;
        return true;
    }
    bool StringValue(std::string *out) {
        if (s[pos] != '"') return false;
        ++pos;
        while (pos < s.size() && s[pos] != '"') {
            // Copies the run up to the next quote or backslash in one go; with neither left, the
            // string has no end.
            size_t plain = s.find_first_of("\"\\", pos);
            if (plain == std::string::npos) return false;
            out->append(s, pos, plain - pos);
            pos = plain;
            if (s[pos] == '"') break;
            ++pos;
            if (pos >= s.size()) return false;
            char e = s[pos++];
            switch (e) {
                case 'n':
                    *out += '\n';
                    break;
                case 't':
                    *out += '\t';
                    break;
                case 'r':
                    *out += '\r';
                    break;
                case 'b':
                    *out += '\b';
                    break;
                case 'f':
                    *out += '\f';
                    break;
                case 'u': {
                    unsigned cp;
                    if (!Hex4(&cp)) return false;
                    // The first half of a surrogate pair joins the escape after it: D83D and DE00
                    // give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    if (cp >= 0xD800 && cp < 0xDC00 && s.compare(pos, 2, "\\u") == 0) {
                        pos += 2;
                        unsigned low;
                        if (!Hex4(&low)) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    PutUtf8(*out, cp);
                    break;
                }
                default:
                    *out += e;
                    break;
            }
        }
        if (pos >= s.size()) return false;
        ++pos;
        return true;
    }
    // Chooses by the first character and calls itself for nested values. out must be freshly
    // constructed: null sets nothing, and false leaves flag as it was.
    bool Value(Json *out) {
        Space();
        if (pos >= s.size()) return false;
        char c = s[pos];
        if (c == '{') {
            out->kind = Json::Object;
            ++pos;
            Space();
            if (pos < s.size() && s[pos] == '}') return ++pos, true;
            for (;;) {
                Space();
                std::string key;
                if (pos >= s.size() || !StringValue(&key)) return false;
                Space();
                if (pos >= s.size() || s[pos++] != ':') return false;
                Json value;
                if (!Value(&value)) return false;
                out->fields.emplace_back(key, std::move(value));
                Space();
                if (pos >= s.size()) return false;
                if (s[pos] == ',') {
                    ++pos;
                    continue;
                }
                // With no comma, only the closing brace is valid here. After a comma the loop
                // wants another key, so a trailing comma fails.
                return s[pos++] == '}';
            }
        }
        if (c == '[') {
            out->kind = Json::Array;
            ++pos;
            Space();
            if (pos < s.size() && s[pos] == ']') return ++pos, true;
            for (;;) {
                Json value;
                if (!Value(&value)) return false;
                out->items.push_back(std::move(value));
                Space();
                if (pos >= s.size()) return false;
                if (s[pos] == ',') {
                    ++pos;
                    continue;
                }
                return s[pos++] == ']';
            }
        }
        if (c == '"') {
            out->kind = Json::String;
            return StringValue(&out->text);
        }
        if (Literal("true")) return out->kind = Json::Bool, out->flag = true, true;
        if (Literal("false")) return out->kind = Json::Bool, true;
        if (Literal("null")) return true;
        char *end = nullptr;
        out->number = strtod(s.c_str() + pos, &end);
        // strtod stops at the first character that is not part of the number, so "12," uses 2;
        // using 0 means that no value starts here.
        size_t used = static_cast<size_t>(end - (s.c_str() + pos));
        if (used == 0) return false;
        out->kind = Json::Number;
        pos += used;
        return true;
    }

    const std::string &s;
    size_t pos = 0;
};

// The server's transcript: one JSON object per line.
struct Transcript {
    std::vector<Json> lines;
    std::string problem;

    // Appends to lines and stops at the first line that does not parse, keeping those before it. A
    // blank or half-written line counts as unreadable, while a missing file gives neither lines
    // nor a problem.
    void Load(const std::string &path) {
        std::istringstream in(ReadFile(path));
        std::string line;
        while (std::getline(in, line)) {
            Json j;
            if (!JsonParser(line).Parse(&j)) {
                problem = "unreadable transcript line: " + line;
                return;
            }
            lines.push_back(std::move(j));
        }
    }
    // The pointers lead into lines, so they go stale when the transcript is loaded again or
    // destroyed.
    std::vector<const Json *> Frames(const std::string &dir) const {
        std::vector<const Json *> out;
        for (const Json &j : lines)
            if (j.Text("dir") == dir) out.push_back(&j);
        return out;
    }
    std::vector<const Json *> Events(const std::string &name) const {
        std::vector<const Json *> out;
        for (const Json &j : lines)
            if (j.Text("event") == name) out.push_back(&j);
        return out;
    }
    // One entry per frame, empty where a frame has no func, so positions match those of Frames.
    std::vector<std::string> Funcs(const std::string &dir) const {
        std::vector<std::string> out;
        for (const Json *j : Frames(dir)) out.push_back(j->Text("func"));
        return out;
    }
    std::vector<std::string> FrameHex(const std::string &dir) const {
        std::vector<std::string> out;
        for (const Json *j : Frames(dir)) out.push_back(j->Text("frame"));
        return out;
    }
};

// The variables of a transcript frame, as the server parsed them.
inline Vars FrameVars(const Json &frame) {
    Vars out;
    const Json *vars = frame.Get("vars");
    if (!vars) return out;
    // Keeps order and repeated names; an entry that is not a pair is skipped.
    for (const Json &pair : vars->items)
        if (pair.items.size() == 2) out.emplace_back(pair.items[0].text, pair.items[1].text);
    return out;
}

// ---------------------------------------------------------------- server process

// The test server as a child process serving one connection on a free port.
class ServerProcess {
public:
    ~ServerProcess() { Stop(); }

    // Serve one connection, then exit (clear it before Start for more).
    bool once = true;
    // More options for the server's command line.
    std::vector<std::string> extraArgs;

    // Starts the server and waits up to about 10 s for the port file. dir must exist and hold no
    // port file from an earlier start, because any text found there is taken as this server's
    // port.
    bool Start(const std::string &dir, const std::string &scenario, std::string *why) {
        std::string python = PythonPath();
        std::string script =
            std::string(ORVEL_SOURCE_DIR) + "/tools/testserver/orvel_testserver.py";
        portFile = dir + "/port";
        logFile = dir + "/server.log";
        std::vector<std::string> args = {python,
                                         script,
                                         "--scenario",
                                         scenario,
                                         "--port",
                                         "0",
                                         "--port-file",
                                         portFile,
                                         "--transcript",
                                         dir + "/transcript.jsonl",
                                         "--cert-dir",
                                         dir + "/certs",
                                         "--idle-timeout",
                                         "10",
                                         "--drain-timeout",
                                         "5",
                                         "--silent-timeout",
                                         "10"};
        if (once) args.push_back("--once");
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        // argv points into the strings of args, so args must not change from here until the spawn;
        // the null marks the end.
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // Ignored and blocked signals are inherited across the spawn. Resetting them makes sure
        // that the child starts with SIGTERM at its default, which Stop relies on, whatever the
        // test process has set.
        sigset_t defaults, none;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGPIPE);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        // Searches PATH when the name has no slash, as with plain python3, and returns the error
        // number instead of setting errno.
        int rc = posix_spawnp(&pid, python.c_str(), &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            // The value is unspecified after a failed spawn; -1 keeps Exited and Stop from acting
            // on it.
            pid = -1;
            *why = "cannot start " + python + ": " + strerror(rc);
            return false;
        }

        // The port file appears (atomically) once the server listens.
        for (int waited = 0; waited < 10000; waited += 5) {
            std::string text = ReadFile(portFile);
            if (!text.empty()) {
                port = std::atoi(text.c_str());
                return port > 0;
            }
            // Checks without waiting, so a server that dies at once is reported now and not after
            // 10 s.
            if (Exited(0)) {
                *why = "the test server exited at start: " + Log();
                return false;
            }
            SleepMs(5);
        }
        *why = "the test server did not listen within 10 s: " + Log();
        // The child may still be running here; pid stays set, so Stop or the destructor ends it.
        return false;
    }

    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    std::string Log() const { return ReadFile(logFile); }

    // True once the server has ended by itself (it serves a single
    // connection), waiting at most ms.
    bool Exited(int ms) {
        if (pid <= 0) return true;
        for (int waited = 0;; waited += 5) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // Once the child is reaped, its number may be given to another process, so it must
                // not be signalled any more.
                pid = -1;
                // Follows the shell's convention: ended by SIGTERM, signal 15, gives 143.
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            // Tested after the first waitpid, so an ms of 0 still polls once.
            if (waited >= ms) return false;
            SleepMs(5);
        }
    }
    // Stays -1 until Exited has seen a child end; the SIGKILL path of Stop leaves it unchanged.
    int ExitStatus() const { return exitStatus; }

    // Asks with SIGTERM, allows 3 s, then uses SIGKILL. Exited clears pid itself when the child
    // ends in time, so calling Stop again does nothing.
    void Stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        if (Exited(3000)) return;
        kill(pid, SIGKILL);
        // Waits without a limit because SIGKILL cannot be caught or ignored; this also collects
        // the zombie.
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

private:
    // Debian's interpreter when it is there: a version-manager shim in PATH
    // costs more start-up time than a whole test.
    static std::string PythonPath() {
        // The environment variable wins over both defaults; the last one is looked up in PATH by
        // the spawn.
        if (const char *env = getenv("ORVEL_PYTHON")) return env;
        if (access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
        return "python3";
    }

    pid_t pid = -1;
    int port = 0;
    int exitStatus = -1;
    std::string portFile;
    std::string logFile;
};

}  // namespace testserver

#endif  // ORVEL_TESTS_RPC_TESTSERVER_H

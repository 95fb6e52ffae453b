// vqcmd: runs one command against a server through the client library, with
// the console callbacks (prompts without echo, output on standard output,
// errors on standard error), and prints tagged results as name=value lines.
// Whatever the server sends is printed through the terminal filter: controls
// and invisible characters as escapes, record values on one line each.
//
//   vqcmd [-p ADDRESS] [-u USER] [-C CHARSET] [-t SECONDS] [-v NAME=LEVEL]... COMMAND [ARG...]
//
// Exit status 0 when no error was counted during the command, 1 otherwise.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "client/client.h"
#include "client/clientapi.h"
#include "client/clientuser.h"
#include "net/netsocket.h"
#include "net/nettransport.h"
#include "support/debug.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "support/terminaltext.h"

namespace {

const char versionText[] = "vqcmd " ORVEL_PROGRAM_VERSION "\n";

const int defaultLimitSeconds = 30;
const int maxLimitSeconds = 86400;

const char usage[] =
    "usage: vqcmd [-p ADDRESS] [-u USER] [-C CHARSET] [-t SECONDS] [-v NAME=LEVEL]... COMMAND "
    "[ARG...]\n"
    "  -p ADDRESS     server address (default VQPORT, else localhost:1666)\n"
    "  -u USER        user name (default VQUSER, else the login name)\n"
    "  -C CHARSET     character set (auto, none, utf8, ...)\n"
    "  -t SECONDS     give up when the connection has not opened, or the server\n"
    "                 has not answered, within SECONDS (default 30; 0: no limit)\n"
    "  -v NAME=LEVEL  a debug level or tunable, e.g. rpc=3 or net.maxwait=10\n"
    "  -V             the version\n"
    "  -h             this text\n"
    "\n"
    "Commands of the second-factor login (any other server command works too):\n"
    "  login                               log in with the password (asked)\n"
    "  login2 -S list-methods              the second-factor methods on offer\n"
    "  login2 -S init-auth -m METHOD [-p]  start one (-p: do not ask again here)\n"
    "  login2 -S check-auth                whether a started approval has arrived\n"
    "  login2 -S check-auth -m METHOD      check the one-time code (asked)\n"
    "  passwd                              change the password (asked)\n"
    "  trust [-y -n -d -l -f -r -i KEY]    the trusted keys of ssl: servers, kept\n"
    "                                      here (trust -h tells more)\n"
    "\n"
    "Exit status 0 when the command reported no error, 1 otherwise.\n";

// Gives the connection up when it has not opened, or the server has sent
// nothing, within the limit; once bytes arrive (Poke) it no longer limits,
// as from then on the command may wait on the user at a prompt.
class AnswerLimit : public KeepAlive {
public:
    explicit AnswerLimit(int seconds)
        : deadline(seconds > 0 ? NetSocket::NowMs() + static_cast<long>(seconds) * 1000 : 0) {}
    bool IsAlive() override {
        if (deadline && NetSocket::NowMs() >= deadline) passed = true;
        return !passed;
    }
    void Poke() override {
        if (!passed) deadline = 0;
    }
    int PollInterval() override { return 100; }
    bool Passed() const { return passed; }

private:
    long deadline;
    bool passed = false;
};

// Whole seconds 0 .. maxLimitSeconds; false for anything else.
bool ParseSeconds(const char *text, int *seconds) {
    char *end = nullptr;
    long value = strtol(text, &end, 10);
    if (!*text || *end || value < 0 || value > maxLimitSeconds) return false;
    *seconds = static_cast<int>(value);
    return true;
}

// The most binary output one command may print.
const int binaryLimit = 1 << 20;

StrBuf Safe(const StrPtr &text, TerminalTextMode mode) {
    StrBuf out;
    AppendTerminalSafe(out, text, mode);
    return out;
}

// The console callbacks, with tagged results as name=value lines. Every text
// of the server passes the terminal filter (support/terminaltext.h) before
// it is printed; names and values of records are escaped as one line each,
// so a value can never print a line of its own.
class CommandUser : public ClientUser {
public:
    using ClientUser::AskUser;

    // The record's lines are gathered in one buffer kept from record to
    // record and written at once; a long value that needs no escape is
    // written from where it is instead of being copied first. What the
    // one-line filter wrote needs no second filtering as an info line.
    void ShowRecord(StrDict *record) override {
        if (IsQuiet()) return;
        StrPtr name, value;
        for (int i = 0; record->EntryAt(i, name, value); ++i) {
            if (name == StrPtr("func", 4) || name == StrPtr("specFormatted", 13)) continue;
            AppendTerminalSafe(lines, name, TerminalOneLine);
            lines.Add("=", 1);
            if (value.Length() >= directValueLength && IsTerminalSafe(value, TerminalOneLine)) {
                WriteLines();
                fwrite(value.Text(), 1, static_cast<size_t>(value.Length()), stdout);
            } else {
                AppendTerminalSafe(lines, value, TerminalOneLine);
            }
            lines.Add("\n", 1);
            if (lines.Length() >= directValueLength) WriteLines();
        }
        lines.Add("\n", 1);
        WriteLines();
    }
    void WriteInfoLine(char level, const StrPtr &text) override {
        ClientUser::WriteInfoLine(level, Safe(text, TerminalLines));
    }
    void WriteErrorText(const StrPtr &text) override {
        ClientUser::WriteErrorText(Safe(text, TerminalLines));
    }
    void WriteText(const char *data, int length) override {
        StrBuf text = Safe(StrPtr(data, length > 0 ? length : 0), TerminalLines);
        ClientUser::WriteText(text.Text(), text.Length());
    }
    // Binary output is shown as filtered text, up to binaryLimit bytes.
    void WriteBinary(const char *data, int length) override {
        if (length <= 0) return;
        int room = binaryLimit - binaryWritten;
        if (length > room) {
            if (!binaryCut)
                ClientUser::WriteErrorText(
                    StrPtr("vqcmd: binary output past 1048576 bytes dropped\n"));
            binaryCut = true;
            length = room;
        }
        binaryWritten += length;
        WriteText(data, length);
    }
    void AskUser(const StrPtr &prompt, StrBuf *response, int noEcho, int noOutput,
                 ErrorState *e) override {
        ClientUser::AskUser(Safe(prompt, TerminalLines), response, noEcho, noOutput, e);
    }

private:
    // From this length on a value goes straight to standard output.
    static const int directValueLength = 64 * 1024;

    void WriteLines() {
        fwrite(lines.Text(), 1, static_cast<size_t>(lines.Length()), stdout);
        lines.MakeEmpty();
    }

    StrBuf lines;  // record lines not yet written
    int binaryWritten = 0;
    bool binaryCut = false;
};

int Usage(FILE *to, int status) {
    fputs(usage, to);
    return status;
}

int ReportAndFail(const ErrorState &e) {
    StrBuf text;
    e.Render(text, RenderFinalNewline);
    StrBuf safe = Safe(text, TerminalLines);
    fflush(stdout);
    fwrite(safe.Text(), 1, static_cast<size_t>(safe.Length()), stderr);
    return 1;
}

// The reason when the limit of -t ended the wait, after what the library said.
int ReportLimit(const ErrorState &e, int seconds) {
    if (e.IsSerious()) ReportAndFail(e);
    fflush(stdout);
    fprintf(stderr,
            "vqcmd: no answer from the server within %d second%s; giving up "
            "(-t SECONDS sets the limit).\n",
            seconds, seconds == 1 ? "" : "s");
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    const char *address = nullptr, *user = nullptr, *charset = nullptr;
    int limitSeconds = defaultLimitSeconds;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; ++i) {
        const char *opt = argv[i];
        if (!strcmp(opt, "--")) {
            ++i;
            break;
        }
        if (!strcmp(opt, "-h") || !strcmp(opt, "--help")) return Usage(stdout, 0);
        if (!strcmp(opt, "-V") || !strcmp(opt, "--version")) {
            fputs(versionText, stdout);
            return 0;
        }
        if (strlen(opt) != 2 || !strchr("puCtv", opt[1])) {
            fprintf(stderr, "vqcmd: unknown option %s\n", opt);
            return Usage(stderr, 1);
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "vqcmd: %s needs a value\n", opt);
            return Usage(stderr, 1);
        }
        const char *value = argv[++i];
        switch (opt[1]) {
            case 'p':
                address = value;
                break;
            case 'u':
                user = value;
                break;
            case 'C':
                charset = value;
                break;
            case 't':
                if (!ParseSeconds(value, &limitSeconds)) {
                    fprintf(stderr, "vqcmd: -t wants whole seconds from 0 to %d, not %s\n",
                            maxLimitSeconds, value);
                    return Usage(stderr, 1);
                }
                break;
            case 'v':
                if (!strchr(value, '=')) {
                    fprintf(stderr, "vqcmd: -v wants NAME=LEVEL, not %s\n", value);
                    return Usage(stderr, 1);
                }
                debug::setList(StrPtr(value));
                break;
        }
    }
    if (i >= argc) return Usage(stderr, 1);
    const char *command = argv[i++];

    ClientApi api;
    Client *client = api.GetClient();
    ErrorState e;
    if (charset) {
        client->ApplyCharsetName(StrPtr(charset), &e);
        if (e.IsSerious()) return ReportAndFail(e);
    }
    if (address) api.SetServerAddress(StrPtr(address));
    if (user) api.SetUserName(StrPtr(user));
    api.SetProtocolValue(StrPtr("tag"), StrPtr());
    AnswerLimit limit(limitSeconds);
    client->SetKeepAlive(&limit);
    api.OpenConnection(&e);
    // A connection given up while it opened may report nothing of its own.
    if (limit.Passed()) return ReportLimit(e, limitSeconds);
    if (e.IsSerious()) return ReportAndFail(e);
    api.SetProgramName(StrPtr("vqcmd"));
    api.SetProgramVersion(StrPtr(ORVEL_VERSION));

    std::vector<StrPtr> args;
    for (; i < argc; ++i) args.emplace_back(argv[i]);
    api.StoreArgs(static_cast<int>(args.size()), args.data());
    CommandUser ui;
    api.RunCommand(command, &ui);
    ErrorState finish;
    int failed = api.Finish(&finish);
    fflush(stdout);
    if (limit.Passed()) return ReportLimit(finish, limitSeconds);
    if (finish.IsSerious()) ReportAndFail(finish);
    return failed || finish.IsSerious() ? 1 : 0;
}

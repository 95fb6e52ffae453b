// vqcmd: runs one command against a server through the client library, with
// the console callbacks (prompts without echo, output on standard output,
// errors on standard error), and prints tagged results as name=value lines.
//
//   vqcmd [-p ADDRESS] [-u USER] [-C CHARSET] [-v NAME=LEVEL]... COMMAND [ARG...]
//
// Exit status 0 when no error was counted during the command, 1 otherwise.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "client/client.h"
#include "client/clientapi.h"
#include "client/clientuser.h"
#include "support/debug.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strdict.h"

namespace {

// Turns the command line into one command run over one ClientApi connection. main reads the
// options first, then applies the character set, address, user and the "tag" protocol value before
// it opens the connection, and sets the program name and version afterwards. Arguments are stored
// just before RunCommand, which gets a CommandUser for its output. Setup errors go through
// ReportAndFail and end the run; later ones are judged from what Finish returns and posts.
const char usage[] =
    "usage: vqcmd [-p ADDRESS] [-u USER] [-C CHARSET] [-v NAME=LEVEL]... COMMAND [ARG...]\n"
    "  -p ADDRESS     server address (default VQPORT, else localhost:1666)\n"
    "  -u USER        user name (default VQUSER, else the login name)\n"
    "  -C CHARSET     character set (auto, none, utf8, ...)\n"
    "  -v NAME=LEVEL  a debug level or tunable, e.g. rpc=3 or net.maxwait=10\n"
    "  -h             this text\n"
    "Exit status 0 when the command reported no error, 1 otherwise.\n";

// The console callbacks, with tagged results as name=value lines.
class CommandUser : public ClientUser {
public:
    // Walks the record by index until EntryAt finds no more. A record with func=x, a=1 and b=2
    // prints "a=1", "b=2" and then an empty line, which separates it from the next record.
    void ShowRecord(StrDict *record) override {
        StrPtr name, value;
        for (int i = 0; record->EntryAt(i, name, value); ++i) {
            if (name == StrPtr("func") || name == StrPtr("specFormatted")) continue;
            StrBuf line;
            line << name << "=" << value;
            EmitInfoLine('0', line);
        }
        WriteInfoLine('0', StrPtr());
    }
};

int Usage(FILE *to, int status) {
    fputs(usage, to);
    return status;
}

// Returns 1 so that main can report and leave in one statement. Standard output is flushed first,
// so that text already printed there comes out ahead of the error.
int ReportAndFail(const ErrorState &e) {
    StrBuf text;
    e.Render(text, RenderFinalNewline);
    fflush(stdout);
    fwrite(text.Text(), 1, static_cast<size_t>(text.Length()), stderr);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    const char *address = nullptr, *user = nullptr, *charset = nullptr;
    int i = 1;
    // Stops at the first word that is not an option, so in "-u ann info -x" the "-x" is left for
    // the command. A lone "-" also counts as the command.
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; ++i) {
        const char *opt = argv[i];
        if (!strcmp(opt, "--")) {
            ++i;
            break;
        }
        if (!strcmp(opt, "-h") || !strcmp(opt, "--help")) return Usage(stdout, 0);
        // The length test refuses joined forms such as "-pADDR"; a value has to be the next word.
        if (strlen(opt) != 2 || !strchr("puCv", opt[1])) {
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
            case 'v':
                if (!strchr(value, '=')) {
                    fprintf(stderr, "vqcmd: -v wants NAME=LEVEL, not %s\n", value);
                    return Usage(stderr, 1);
                }
                // Takes effect at once, before the ClientApi below is constructed.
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
    api.OpenConnection(&e);
    if (e.IsSerious()) return ReportAndFail(e);
    api.SetProgramName(StrPtr("vqcmd"));
    api.SetProgramVersion(StrPtr(ORVEL_VERSION));

    std::vector<StrPtr> args;
    // The entries are built over argv strings, which last as long as the process.
    for (; i < argc; ++i) args.emplace_back(argv[i]);
    api.StoreArgs(static_cast<int>(args.size()), args.data());
    CommandUser ui;
    api.RunCommand(command, &ui);
    ErrorState finish;
    int failed = api.Finish(&finish);
    fflush(stdout);
    if (finish.IsSerious()) ReportAndFail(finish);
    return failed || finish.IsSerious() ? 1 : 0;
}

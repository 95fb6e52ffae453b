// The trust command and the key check before the first command, end to end
// against the bundled test server over TLS on loopback sockets: what the user
// sees, what the trust file holds afterwards, and (from the server's
// transcript) that nothing of a refused command reached the server.
#include "client/clienttrust.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/clientapi.h"
#include "tests/client/recordinguser.h"
#include "tests/net/peers.h"
#include "tests/rpc/testserver.h"
#include "tests/settings/testenv.h"

namespace {

using testserver::ServerProcess;
using testserver::Transcript;

// A test calls StartServer, then Open, then Run as often as it needs, and Finish at the end.
// StartServer fills host and primary, and Open fills address; the helpers that build expected
// texts read these fields, so they give useful results only after both.
class TrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        SettingsTestEnv::Set("LC_ALL", "C.UTF-8");
        SettingsTestEnv::Set("VQTICKETS", env.dir + "/tickets.txt");
        SettingsTestEnv::Set("VQTRUST", TrustFile());
        SettingsTestEnv::Set("VQCLIENT", "ws1");
        SettingsTestEnv::Set("PWD", env.home);
    }

    std::string TrustFile() const { return env.dir + "/trust.txt"; }

    void StartServer(const std::string &scenario) {
        std::string why;
        // A fatal assertion in a helper leaves only the helper, so the calling test goes on after
        // a failed start.
        ASSERT_TRUE(server.Start(env.dir, scenario, &why)) << why;
        // The server's own certificates, so expected fingerprints can be
        // computed from the same files.
        std::string cert = env.dir + "/certs/cert-primary.pem";
        // The certificate need not exist yet in each scenario. Then primary stays empty and the
        // test has to fill it itself, as the changed-key test does.
        if (access(cert.c_str(), R_OK) == 0) primary = peers::OpensslFingerprint(cert);
        host = server.Address();
    }

    // The prefix selects the transport: "ssl:" by default, while an empty prefix gives a plain
    // connection. It becomes part of address but not of host, which is why expected texts show
    // both forms.
    void Open(const std::string &prefix = "ssl:") {
        address = prefix + server.Address();
        api.reset(new ClientApi);
        api->SetServerAddress(StrPtr(address.c_str()));
        api->SetUserName(StrPtr("alice"));
        ErrorState e;
        api->OpenConnection(&e);
        ASSERT_FALSE(e.IsSerious()) << Rendered(e);
    }

    // What one command delivered to its callback object.
    struct Seen {
        // Events carry their kind as a first word, such as "text " or "prompt ", so one comparison
        // checks both the order and the channel.
        std::vector<std::string> events;
        std::vector<std::string> messages;
        const std::vector<std::string> &MessageTexts() const { return messages; }
    };

    // Runs a command with a fresh callback object; answers go to prompts.
    Seen Run(const char *command, std::vector<const char *> args,
             std::vector<std::string> answers = {}) {
        RecordingUser user;
        for (const std::string &a : answers) user.answers.push_back(a);
        api->StoreArgs(static_cast<int>(args.size()), args.data());
        api->RunCommand(command, &user);
        return Seen{user.events, user.MessageTexts()};
    }

    // The count keeps growing over the commands of one connection, so tests with several commands
    // compare it with a value taken before.
    int Errors() const { return api->GetClient()->GetErrorCount(); }
    std::string Label() const { return "'" + address + "' (" + host + ")"; }
    std::string Unknown(const std::string &key) const {
        return "text The fingerprint of the server of your VQPORT setting\n" + Label() +
               " is not known.\nThat fingerprint is " + key + "\n";
    }
    std::string Added() const { return "text Added trust for VQPORT " + Label() + "\n"; }
    std::string Removed() const { return "text Removed trust for VQPORT " + Label() + "\n"; }
    // One line of the trust file. The marker "**++**" goes with the trusted key and "++++++" with
    // a replacement that waits for its first use.
    std::string Line(const std::string &marker, const std::string &key) const {
        return host + "=" + marker + ":" + key + "\n";
    }
    // Tests overwrite the file between commands on an open connection, and expect the next trust
    // command to act on the new content.
    void WriteTrust(const std::string &text) { PutText(TrustFile(), text); }
    std::string ReadTrust() const { return peers::ReadFile(TrustFile()); }
    static void PutText(const std::string &path, const std::string &text) {
        FILE *f = fopen(path.c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
    }

    // The user-login2 calls the server received.
    Transcript Finish() {
        ErrorState e;
        api->Finish(&e);
        api.reset();
        server.Stop();
        Transcript t;
        t.Load(env.dir + "/transcript.jsonl");
        return t;
    }
    static int Count(const std::vector<std::string> &funcs, const std::string &name) {
        int n = 0;
        // The comparison yields 0 or 1, which is added to the count.
        for (const std::string &f : funcs) n += f == name;
        return n;
    }

    // Members are destroyed in reverse order: if an assertion ends a test early, the client goes
    // before the server and both go before the environment whose directory they use.
    SettingsTestEnv env;
    ServerProcess server;
    std::unique_ptr<ClientApi> api;
    std::string primary;
    std::string host;
    std::string address;
};

// Walks one connection from an unknown key to a trusted one. The same login2 command runs before
// and after the trust command, so the two outcomes differ only by the line in the trust file.
TEST_F(TrustTest, FirstUseIsRefusedUntilTheUserTrustsTheKey) {
    StartServer("tls");
    Open();
    Seen refused = Run("login2", {"-S", "check-auth"});
    ASSERT_EQ(refused.messages.size(), 1u);
    EXPECT_EQ(refused.MessageTexts()[0],
              "The authenticity of '" + host +
                  "' can't be established,\nthis may be your first attempt to connect to this "
                  "VQPORT.\nThe fingerprint for the key sent to your client is\n" +
                  primary + "\nTo allow connection use the 'vq trust' command.");
    EXPECT_EQ(Errors(), 1);

    Seen yes = Run("trust", {"-y"});
    EXPECT_EQ(yes.events, (std::vector<std::string>{Unknown(primary), Added()}));
    EXPECT_EQ(ReadTrust(), Line("**++**", primary));

    // The command may deliver messages of its own now, so only the absence of the trust refusal is
    // checked.
    Seen again = Run("login2", {"-S", "check-auth"});
    for (const std::string &m : again.MessageTexts())
        EXPECT_EQ(m.find("authenticity"), std::string::npos) << m;

    EXPECT_EQ(Run("trust", {}).events,
              std::vector<std::string>{"text Trust already established.\n"});
    EXPECT_EQ(Run("trust", {"-l"}).events,
              std::vector<std::string>{"text " + host + " " + primary + "\n"});
    // No replacement key has been stored, and listing them shows an empty text rather than an
    // error.
    EXPECT_EQ(Run("trust", {"-l", "-r"}).events, std::vector<std::string>{"text "});

    // Only the command after the trust reached the server.
    Transcript t = Finish();
    std::vector<std::string> funcs = t.Funcs("recv");
    // Of the two login2 commands one was refused on the client's side, which leaves one in the
    // transcript. The trust command is carried out locally and leaves none.
    EXPECT_EQ(Count(funcs, "user-login2"), 1);
    EXPECT_EQ(Count(funcs, "user-trust"), 0);
}

// One run of the trust command against an unknown key: stored tells whether the key is in the file
// afterwards, errors how far the client's error count rises.
struct AnswerCase {
    std::vector<const char *> args;
    std::vector<std::string> answers;
    bool stored;
    int errors;
};

// The answer must match exactly, so "Y" is refused although "y" is accepted. A missing answer and
// the -n option count as a refusal too, and each refusal adds one error.
TEST_F(TrustTest, TheQuestionAcceptsOnlyYOrYes) {
    StartServer("tls");
    Open();
    const AnswerCase cases[] = {
        {{}, {"Y"}, false, 1},    {{}, {"no"}, false, 1}, {{}, {}, false, 1},
        {{"-n"}, {}, false, 1},   {{}, {"y"}, true, 0},   {{}, {"yes"}, true, 0},
        {{"--yes"}, {}, true, 0},
    };
    for (const AnswerCase &c : cases) {
        // Emptying the file makes the key unknown again. Without it, the rows after the first
        // accepted one would find trust already established and ask nothing.
        WriteTrust("");
        int before = Errors();
        Seen user = Run("trust", c.args, c.answers);
        bool asked = false;
        for (const std::string &ev : user.events)
            asked = asked || ev == "prompt Are you sure you want to establish trust (yes/no)? ";
        // The question appears just in the rows without options, because -n and --yes answer it
        // beforehand.
        bool expectAsked = c.args.empty();
        EXPECT_EQ(asked, expectAsked);
        EXPECT_EQ(ReadTrust(), c.stored ? Line("**++**", primary) : "");
        EXPECT_EQ(Errors() - before, c.errors);
    }
}

// In this scenario the server presents the second key. The trust file is prepared with the primary
// one, so the first command already meets a mismatch.
TEST_F(TrustTest, AChangedKeyNeedsForce) {
    StartServer("tls-changed-key");
    std::string second = peers::OpensslFingerprint(env.dir + "/certs/cert-second.pem");
    // The primary key's certificate is made on demand by the server's generator.
    ASSERT_FALSE(peers::MakeCertificate(env.dir + "/certs", "primary", "valid").empty());
    primary = peers::OpensslFingerprint(env.dir + "/certs/cert-primary.pem");
    // Equal fingerprints would make the rest of the test pass or fail for the wrong reason.
    ASSERT_NE(primary, second);
    WriteTrust(Line("**++**", primary));
    Open();

    Seen refused = Run("login2", {"-S", "check-auth"});
    ASSERT_EQ(refused.messages.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the warning.
    EXPECT_EQ(refused.MessageTexts()[0].rfind("******* WARNING VQPORT IDENTIFICATION HAS CHANGED! "
                                              "*******\n",
                                              0),
              0u);
    EXPECT_NE(refused.MessageTexts()[0].find(second + "\nTo allow connection use the 'vq trust'"),
              std::string::npos);

    int before = Errors();
    Seen noForce = Run("trust", {"-y"});
    ASSERT_EQ(noForce.messages.size(), 1u);
    EXPECT_NE(noForce.MessageTexts()[0].find("IDENTIFICATION HAS CHANGED"), std::string::npos);
    // The trust command shows the same warning but without the advice to run 'vq trust', which the
    // refused login2 did include.
    EXPECT_EQ(noForce.MessageTexts()[0].find("vq trust"), std::string::npos);
    EXPECT_EQ(noForce.events.back(),
              "text Can't trust mismatched VQPORT key without the '-f' force option.\n");
    // A refusal counts as one error and leaves the old key in place.
    EXPECT_EQ(Errors() - before, 1);
    EXPECT_EQ(ReadTrust(), Line("**++**", primary));

    // Prepared as a replacement, the new key becomes the trusted one at the
    // next command.
    EXPECT_EQ(Run("trust", {"-r", "-f", "-y"}).events.back(), Added());
    // The replacement is added beside the trusted key and does not overwrite it, so the file now
    // has two lines for the same host.
    EXPECT_EQ(ReadTrust(), Line("**++**", primary) + Line("++++++", second));
    EXPECT_EQ(Run("trust", {"-l", "-r"}).events,
              std::vector<std::string>{"text " + host + " " + second + "\n"});
    Seen next = Run("login2", {"-S", "check-auth"});
    for (const std::string &m : next.MessageTexts())
        EXPECT_EQ(m.find("IDENTIFICATION"), std::string::npos) << m;
    // The presented key matched the replacement line, so that key moved under the trusted marker
    // and both older lines gave way to a single one.
    EXPECT_EQ(ReadTrust(), Line("**++**", second));

    // -d removes, -f -y stores the presented key again.
    EXPECT_EQ(Run("trust", {"-d"}).events, std::vector<std::string>{Removed()});
    EXPECT_EQ(ReadTrust(), "");
    // Puts the old key back, so that the forced store below again starts from a mismatch and not
    // from an unknown key.
    WriteTrust(Line("**++**", primary));
    EXPECT_EQ(Run("trust", {"-f", "-y"}).events.back(), Added());
    EXPECT_EQ(ReadTrust(), Line("**++**", second));
    Finish();
}

// The steps build on each other through the trust file: a fingerprint given by the user makes the
// server's real key look changed, and deleting it makes the key unknown again for the next step.
TEST_F(TrustTest, InstallAndDeleteWork) {
    StartServer("tls");
    Open();
    WriteTrust(Line("**++**", primary));
    // Twenty hexadecimal pairs, the form of the fingerprints in the file, but not the key this
    // server presents.
    const std::string given = "01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14";
    // A given fingerprint replaces the trusted one without a question.
    EXPECT_EQ(Run("trust", {"-i", given.c_str()}).events, std::vector<std::string>{Added()});
    EXPECT_EQ(ReadTrust(), Line("**++**", given));
    // Now the key is changed: -d shows why and removes the entry.
    Seen removed = Run("trust", {"-d"});
    ASSERT_EQ(removed.messages.size(), 1u);
    EXPECT_NE(removed.MessageTexts()[0].find("IDENTIFICATION HAS CHANGED"), std::string::npos);
    EXPECT_EQ(removed.events.back(), Removed());
    EXPECT_EQ(ReadTrust(), "");
    // -i on an unknown key shows the unknown-key text first.
    std::string value = "--value=" + given;
    // The long option --value does the work of -i. Its text is kept in a named string because only
    // a pointer to it is passed on.
    EXPECT_EQ(Run("trust", {value.c_str()}).events,
              (std::vector<std::string>{Unknown(primary), Added()}));
    // -d -r removes only the replacement entry.
    WriteTrust(Line("**++**", primary) + Line("++++++", given));
    EXPECT_EQ(Run("trust", {"-d", "-r"}).events, std::vector<std::string>{Removed()});
    // The trusted line survives, since -r limits the removal to the replacement marker.
    EXPECT_EQ(ReadTrust(), Line("**++**", primary));
    Finish();
}

// Wrong options are answered with a usage text and do not raise the error count. The cases cover
// options that exclude each other, an unknown option and a surplus argument; -h is the one valid
// call among them.
TEST_F(TrustTest, OptionErrorsHelpAndPlainConnections) {
    StartServer("tls");
    Open();
    struct {
        std::vector<const char *> args;
        std::string message;  // the first line shown
    } cases[] = {
        {{"-y", "-n"}, "vq [ -p port ] trust [ -y -n -d -l -f -r -i <fingerprint> ]"},
        {{"-i", "AB", "-l"}, "vq [ -p port ] trust [ -y -n -d -l -f -r -i <fingerprint> ]"},
        {{"-x"}, "vq [ -p port ] trust [ -y -n -d -l -f -r -i <fingerprint> ]"},
        {{"extra"}, "vq [ -p port ] trust [ -y -n -d -l -f -r -i <fingerprint> ]"},
        {{"-h"}, ""},
    };
    for (const auto &c : cases) {
        Seen user = Run("trust", c.args);
        ASSERT_EQ(user.messages.size(), 1u) << c.args[0];
        std::string text = user.MessageTexts()[0];
        // Compares the text up to its first line feed. The help text begins with a line feed, so
        // its first line is empty.
        EXPECT_EQ(text.substr(0, text.find('\n')), c.message) << c.args[0];
        EXPECT_EQ(Errors(), 0);
    }
    // The loop looked only at the first line; the reason for the refusal stands further down in
    // the same message.
    Seen tooMany = Run("trust", {"-y", "-n"});
    EXPECT_NE(tooMany.MessageTexts()[0].find("Too many options on command!"), std::string::npos);
    Seen help = Run("trust", {"-h"});
    EXPECT_NE(help.MessageTexts()[0].find("trust -- Establish trust of an SSL connection"),
              std::string::npos);
    // Neither the refused calls nor the help created an entry.
    EXPECT_EQ(ReadTrust(), "");
    Finish();
}

// With an empty prefix there is no key to check. Even -y stores nothing to trust and gets an
// explanation instead, which does not count as an error.
TEST_F(TrustTest, PlainConnectionsNeedNoTrust) {
    StartServer("login");
    Open("");
    Seen user = Run("trust", {"-y"});
    EXPECT_EQ(user.MessageTexts(), std::vector<std::string>{"Only SSL connections require trust"});
    EXPECT_EQ(Errors(), 0);
    Finish();
}

}  // namespace

// The authentication handlers in-process, on a call set up with the
// client's own variables: what they leave in the client's credential fields,
// and that a replaced or emptied secret leaves no byte behind in its buffer.
#include "client/clientauth.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "support/error.h"
#include "support/md5.h"
#include "tests/settings/testenv.h"
#include "tests/support/rendered.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A client without a connection, with a private ticket file and registry.
class Handlers : public ::testing::Test {
protected:
    // The environment is set before the client is created, so whatever the client reads from it,
    // at construction or later, is the private ticket file and the user alice.
    void SetUp() override {
        setenv("VQTICKETS", (env.Path("tickets.txt")).c_str(), 1);
        setenv("VQUSER", "alice", 1);
        client.reset(new Client);
    }

    // Makes pairs the call being dispatched.
    void Call(const Pairs &pairs) {
        // No server takes part: the pairs are stored as if they were to be sent, and that same
        // buffer is then taken as the received call, which is where the handlers look for their
        // parameters. The handler must therefore be called after this, and on the same client.
        for (const auto &p : pairs)
            client->Store(StrPtr(p.first.c_str()), StrPtr(p.second.c_str()));
        ErrorState e;
        client->ReuseSentAsReceived(&e);
        ASSERT_FALSE(e.IsSerious()) << Rendered(e);
    }

    SettingsTestEnv env;
    std::unique_ptr<Client> client;
};

// A secret buffer keeps its block; every byte of it must be zero apart from
// what replaced the secret.
struct Snapshot {
    // Take the snapshot after the secret is set and before the handler runs. It borrows the
    // buffer's address and copies no bytes, so the later check reads the live block.
    explicit Snapshot(const StrBuf &b) : block(b.Text()), capacity(b.Capacity()) {}
    // True if the buffer still uses the same block and each byte from index keep up to the
    // capacity is zero. The address is compared first, so a block the buffer has given up is not
    // read. With a 32-character ticket and keep 32, the terminator at index 32 and everything
    // behind it must be zero; keep 0 demands a fully zeroed block.
    bool WipedExceptPrefix(const StrBuf &now, int keep) const {
        if (now.Text() != block) return false;
        for (unsigned i = static_cast<unsigned>(keep); i < capacity; ++i)
            if (block[i]) return false;
        return true;
    }
    const char *block;
    unsigned capacity;
};

// Both saved values are filled first, so that the wipe has something to remove. Being empty is not
// enough to pass: a buffer with length zero could still hold the old characters, which is what the
// two snapshots look for.
TEST_F(Handlers, SetPasswordEmptiesSavedAnswersByWiping) {
    client->SetSavedResponse(StrPtr("the answer typed last time"));
    client->SetSavedDigest(StrPtr("0123456789ABCDEF0123456789ABCDEF"));
    Snapshot response(client->GetSavedResponse()), digest(client->GetSavedDigest());
    Call({{"data", "FEDCBA9876543210FEDCBA9876543210"}, {"noprompt", ""}, {"output", ""}});
    ErrorState e;
    clientSetPassword(client.get(), &e);
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    EXPECT_TRUE(client->GetSavedResponse().IsEmpty());
    EXPECT_TRUE(client->GetSavedDigest().IsEmpty());
    EXPECT_TRUE(response.WipedExceptPrefix(client->GetSavedResponse(), 0));
    EXPECT_TRUE(digest.WipedExceptPrefix(client->GetSavedDigest(), 0));
    // "output" only shows the ticket: the password stays as it was.
    EXPECT_TRUE(client->GetPassword().IsEmpty());
}

// The old password has 41 characters and the new ticket 32, so the ticket fits the existing block.
// A plain copy of the ticket and its terminator would leave bytes 33 to 40 of the old password
// behind it; the snapshot shows that they are zeroed too.
TEST_F(Handlers, ANewTicketOverwritesTheOldPasswordInPlace) {
    client->SetLoginPassword(StrPtr("a rather long old password, typed by hand"));
    Snapshot old(client->GetPassword());
    const std::string ticket = "AAAABBBBCCCCDDDDAAAABBBBCCCCDDDD";
    Call({{"data", ticket}, {"data2", "login"}, {"user", "alice"}});
    ErrorState e;
    clientSetPassword(client.get(), &e);
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    EXPECT_EQ(std::string(client->GetPassword().Text()), ticket);
    EXPECT_TRUE(old.WipedExceptPrefix(client->GetPassword(), static_cast<int>(ticket.size())));
    // Neither the call nor the test names a server address, so the ticket is filed under the
    // client's default one.
    EXPECT_EQ(std::string(client->GetTicketKey().Text()), "localhost:1666");
}

// The test plays the server's half of the exchange: it scrambles the challenge with the digest
// into a mask and sends the ticket XORed with that mask. The handler can derive the same mask from
// the saved digest and the call's "digest" value, and a second XOR with it gives the ticket back.
// The saved digest is used up by this and is empty afterwards.
TEST_F(Handlers, MaskedTicketIsUnmaskedWithTheSavedDigest) {
    const char *digest = "0123456789ABCDEF0123456789ABCDEF";  // MD5 of the password, say
    const char *challenge = "00112233445566778899AABBCCDDEEFF";
    const char *ticket = "AAAABBBBCCCCDDDDAAAABBBBCCCCDDDD";
    StrBuf mask, masked;
    ErrorState e;
    Mangler::ScrambleHexBlock(StrPtr(challenge), StrPtr(digest), mask, &e);
    Mangler::XorHex(StrPtr(ticket), mask, masked, &e);
    client->SetSavedDigest(StrPtr(digest));
    Call({{"data", masked.Text()}, {"digest", challenge}, {"data2", "login"}});
    clientSetPassword(client.get(), &e);
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    EXPECT_EQ(std::string(client->GetPassword().Text()), ticket);
    EXPECT_TRUE(client->GetSavedDigest().IsEmpty());
}

// The unmasking has to succeed before the password is touched, so a failure leaves the earlier
// password in force.
TEST_F(Handlers, BadMaskIsFatalAndStoresNothing) {
    client->SetLoginPassword(StrPtr("kept"));
    Call({{"data", "not hex"}, {"digest", "00112233445566778899AABBCCDDEEFF"}, {"data2", "login"}});
    ErrorState e;
    clientSetPassword(client.get(), &e);
    EXPECT_TRUE(e.IsFatal());
    EXPECT_EQ(Rendered(e), "Bad parameters passed to mangler!");
    EXPECT_EQ(std::string(client->GetPassword().Text()), "kept");
}

// With neither "mangle" nor "data2" in the call, the saved response outlives the prompt and can
// answer a later one as well.
TEST_F(Handlers, NoPromptAnswerComesFromTheSavedResponse) {
    client->SetSavedResponse(StrPtr("remembered"));
    Call({{"data", "Again: "}, {"confirm", "dm-Again"}, {"noprompt", ""}});
    ErrorState e;
    clientPrompt(client.get(), &e);
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    EXPECT_EQ(std::string(client->GetSavedResponse().Text()), "remembered");
}

TEST_F(Handlers, MangledAnswerWithData2ForgetsTheSavedDigest) {
    // No server has announced its protocol level here, so it is set by hand before the prompt is
    // handled.
    client->SetServerProtocol(46);
    client->SetSavedResponse(StrPtr("new-secret"));
    client->SetSavedDigest(StrPtr("0123456789ABCDEF0123456789ABCDEF"));
    Snapshot digest(client->GetSavedDigest());
    Call({{"data", "Re-enter: "},
          {"confirm", "dm-X"},
          {"noprompt", ""},
          {"mangle", "CAFE"},
          {"user", "alice"},
          {"data2", ""}});
    ErrorState e;
    clientPrompt(client.get(), &e);
    EXPECT_FALSE(e.IsSerious()) << Rendered(e);
    EXPECT_TRUE(client->GetSavedDigest().IsEmpty());
    EXPECT_TRUE(digest.WipedExceptPrefix(client->GetSavedDigest(), 0));
}

// The handlers report a missing parameter through the ErrorState they are given. They leave the
// client's own error count alone, which is why it stays 0 here although the error is fatal.
TEST_F(Handlers, CallsMissingWhatTheyNeedLeaveAFatalErrorAndAnswerNothing) {
    struct Case {
        const char *name;
        void (*handler)(Rpc *, ErrorState *);
        Pairs call;
    } cases[] = {
        {"prompt without confirm", clientPrompt, {{"data", "Q: "}}},
        {"prompt without data or message", clientPrompt, {{"confirm", "c"}}},
        {"challenge without token", clientCrypto, {{"confirm", "c"}}},
        {"challenge without confirm", clientCrypto, {{"token", "T"}}},
        {"set password without data", clientSetPassword, {{"data2", "login"}}},
    };
    for (const Case &c : cases) {
        // A new client for each case keeps the parameters of one call from filling the gap in the
        // next.
        client.reset(new Client);
        // With an answer at hand, a prompt has no other reason to fail than the missing parameter.
        client->SetSavedResponse(StrPtr("old answer"));
        Call(c.call);
        ErrorState e;
        c.handler(client.get(), &e);
        EXPECT_TRUE(e.IsFatal()) << c.name;
        EXPECT_NE(Rendered(e).find("Required parameter"), std::string::npos) << c.name;
        EXPECT_EQ(client->GetErrorCount(), 0) << c.name;
        EXPECT_TRUE(client->GetPassword().IsEmpty()) << c.name;
    }
}

// The order of preference is a ticket under the call's address, then one under the server address,
// then VQPASSWD. When a ticket wins, the setting is kept as the second password: in the any-user
// case T3 is returned and "pw" becomes the second. Without a ticket the setting itself is returned
// and the ticket key stays empty.
TEST_F(Handlers, PasswordSettingPrefersTheMatchingTicket) {
    struct Case {
        const char *name;
        const char *ticketFile;
        const char *ticketAddress;
        const char *vqpasswd;  // environment
        // The expected results: what PasswordSetting returns, the second password, and the address
        // whose ticket was used.
        const char *password, *second, *key;
    } cases[] = {
        {"ticket under the call's address", "other:1666=alice:T1\nlocalhost:1666=alice:T2\n",
         "other:1666", nullptr, "T1", "", "other:1666"},
        {"ticket under the server address", "localhost:1666=alice:T2\n", "", nullptr, "T2", "",
         "localhost:1666"},
        {"any-user ticket", "localhost:1666=******:T3\n", "", "pw", "T3", "pw", "localhost:1666"},
        {"only the setting", "", "", "pw", "pw", "", ""},
        {"nothing", "", "", nullptr, "", "", ""},
    };
    for (const Case &c : cases) {
        std::string path = env.Path("tickets.txt");
        FILE *f = fopen(path.c_str(), "w");
        fputs(c.ticketFile, f);
        fclose(f);
        chmod(path.c_str(), 0600);
        // The variable lasts as long as the process, so a case without a setting has to remove
        // what an earlier case left.
        if (c.vqpasswd)
            setenv("VQPASSWD", c.vqpasswd, 1);
        else
            unsetenv("VQPASSWD");
        // A client remembers the ticket it found and its key, so a reused one could answer from
        // the previous case's file.
        Client fresh;
        fresh.SetTicketAddress(StrPtr(c.ticketAddress));
        EXPECT_EQ(std::string(fresh.PasswordSetting().Text()), c.password) << c.name;
        EXPECT_EQ(std::string(fresh.GetSecondPassword().Text()), c.second) << c.name;
        EXPECT_EQ(std::string(fresh.GetTicketKey().Text()), c.key) << c.name;
        // Asked again, the answer found stays (the ticket key matches).
        EXPECT_EQ(std::string(fresh.PasswordSetting().Text()), c.password) << c.name;
    }
}

}  // namespace

// Files another local user planted or may change: configuration and settings
// files are skipped with a warning, ticket and trust files are refused with an
// error, and nothing of ours is lost or rewritten from their lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "settings/settingsstore.h"
#include "settings/ticketfile.h"
#include "support/error.h"
#include "support/msgsupp.h"
#include "tests/net/nettest.h"
#include "tests/settings/testenv.h"

namespace {

using nettest::Codes;

// Another user's id, for files made to belong to someone else.
const uid_t otherUser = 12345;

// A single row drives both kinds of reader, so it holds two outcomes for the same file. Rows set
// both codes or neither. The tests compare refusal by value, but use warning only as zero or not
// zero and check the warning by its text.
struct Planted {
    const char *what;
    int mode;
    bool foreign;      // chowned to otherUser (needs root)
    uint32_t refusal;  // ticket and trust files; 0 = used
    uint32_t warning;  // configuration and settings files; 0 = read
};

// googletest finds this through argument-dependent lookup and prints the case's name; without it a
// failing case would show as raw bytes.
void PrintTo(const Planted &p, std::ostream *os) {
    *os << p.what;
}

// Read bits for others do no harm, so 0644 is used. A write bit for group or others is enough to
// refuse: 0620 & 022 leaves 020, and 0606 & 022 leaves 002. A foreign owner counts whatever the
// mode, so even 0600 is refused, with the owner's code.
const Planted plantedCases[] = {
    {"owner only", 0600, false, 0, 0},
    {"readable by others", 0644, false, 0, 0},
    {"writable by the group", 0620, false, MsgSupp::CredentialFileWritable.code,
     MsgSupp::SettingsFileWritable.code},
    {"writable by everyone", 0606, false, MsgSupp::CredentialFileWritable.code,
     MsgSupp::SettingsFileWritable.code},
    {"another user's", 0600, true, MsgSupp::CredentialFileForeign.code,
     MsgSupp::SettingsFileForeign.code},
    {"another user's, readable by all", 0644, true, MsgSupp::CredentialFileForeign.code,
     MsgSupp::SettingsFileForeign.code},
};

class PlantedFile : public testing::TestWithParam<Planted> {
protected:
    // Writes content at path with the case's mode and owner; false when the
    // case needs root and we are not.
    bool Make(const std::string &path, const std::string &content) {
        SettingsTestEnv::WriteFile(path, content);
        if (GetParam().foreign) {
            // The file is already written by now but still belongs to us, so a caller that gets
            // false must stop and not test against it.
            if (geteuid() != 0) return false;
            // A group of -1 leaves the group as it is; only the owner changes.
            EXPECT_EQ(chown(path.c_str(), otherUser, static_cast<gid_t>(-1)), 0);
        }
        // chmod is not subject to the umask, so the file ends with exactly the case's mode,
        // whatever mode WriteFile gave it.
        EXPECT_EQ(chmod(path.c_str(), static_cast<mode_t>(GetParam().mode)), 0);
        return true;
    }

    SettingsTestEnv env;
};

// GTEST_SKIP returns from the function it stands in, so this must expand in the test body itself.
// Inside a helper it would leave only the helper, and the test would run on.
#define MAKE_OR_SKIP(path, content)                                           \
    if (!Make(path, content)) {                                               \
        GTEST_SKIP() << "making a file another user owns needs root (chown)"; \
    }

TEST_P(PlantedFile, TicketFileIsRefusedAndLeftAsItWas) {
    const Planted &c = GetParam();
    std::string path = env.Path("tickets.txt");
    // The line names localhost:1666 while the calls below pass just 1666, so finding it also
    // depends on a bare port meaning that address.
    std::string content = "localhost:1666=alice:0123456789ABCDEF\n";
    MAKE_OR_SKIP(path, content);
    StrBuf name(path.c_str());

    ErrorState e;
    TicketFile tickets(name);
    const StrBuf *found = tickets.Lookup("1666", "alice", &e);
    // Stays empty for a file that is used, so the comparison also fails on an unexpected extra
    // message, not just on a missing one.
    std::vector<uint32_t> want;
    if (c.refusal) want.push_back(c.refusal);
    EXPECT_EQ(Codes(e), want);
    if (c.refusal) {
        EXPECT_EQ(found, nullptr) << "a refused file hands out no ticket";
        EXPECT_NE(nettest::Render(e).find(path), std::string::npos) << nettest::Render(e);
    } else {
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->Text(), "0123456789ABCDEF");
    }

    ErrorState stored;
    // A new TicketFile and a new ErrorState make Store meet the file with no earlier Lookup, so it
    // has to make the check itself.
    TicketFile(name).Store("1666", "bob", "FEDCBA9876543210", &stored);
    EXPECT_EQ(Codes(stored), want);
    if (c.refusal) {
        EXPECT_EQ(SettingsTestEnv::ReadFile(path), content) << "nothing of ours is lost";
        // Even the mode must stay: a refused file is not tightened on the way.
        EXPECT_EQ(SettingsTestEnv::Mode(path), c.mode);
    } else {
        EXPECT_EQ(SettingsTestEnv::ReadFile(path),
                  content + "localhost:1666=bob:FEDCBA9876543210\n");
        // 077 selects the bits of group and others. The 0644 case starts with 044 there and must
        // end with 0.
        EXPECT_EQ(SettingsTestEnv::Mode(path) & 077, 0) << "rewritten owner-only";
    }
}

// A trust entry is laid out like a ticket, with the marker in the user's place. Lookup, ListFor
// and Remove each get their own TicketFile, so each must refuse the file without help from
// another.
TEST_P(PlantedFile, TrustFileIsRefusedSoNoKeyIsTrustedFromIt) {
    const Planted &c = GetParam();
    std::string path = env.Path("trust.txt");
    std::string key = "AA:BB:CC:DD";
    std::string content = "localhost:1666=**++**:" + key + "\n";
    MAKE_OR_SKIP(path, content);
    StrBuf name(path.c_str());

    ErrorState e;
    TicketFile trust(name);
    const StrBuf *trusted = trust.Lookup("1666", TicketFile::TrustMarker, &e);
    EXPECT_EQ(trusted != nullptr, c.refusal == 0);
    StrBuf listed;
    ErrorState le;
    TicketFile(name).ListFor(TicketFile::TrustMarker, listed, &le);
    EXPECT_EQ(listed.IsEmpty(), c.refusal != 0);
    if (c.refusal) {
        EXPECT_EQ(Codes(e), std::vector<uint32_t>{c.refusal});
        EXPECT_EQ(Codes(le), std::vector<uint32_t>{c.refusal});
        ErrorState removed;
        // Removing would mean rewriting the file, so it has to be refused as well, and the line is
        // still there afterwards.
        TicketFile(name).Remove("1666", TicketFile::TrustMarker, &removed);
        EXPECT_EQ(Codes(removed), std::vector<uint32_t>{c.refusal});
        EXPECT_EQ(SettingsTestEnv::ReadFile(path), content);
    }
}

TEST_P(PlantedFile, SettingsFileIsSkippedWithAWarningAndNotRewritten) {
    const Planted &c = GetParam();
    std::string path = env.Path("settings.txt");
    std::string content = "VQPORT=evil.example:1666\nnet.maxwait=7\n";
    MAKE_OR_SKIP(path, content);
    // Starts the tunable at 0, so that a level of 0 later proves the line net.maxwait=7 was not
    // applied.
    nettest::Tunable maxwait("net.maxwait", 0);

    // Capturing begins before the store exists, so a warning from any stage of loading is caught.
    // googletest allows one stderr capture at a time, so this one must end before the next begins.
    testing::internal::CaptureStderr();
    SettingsStore store;
    store.SetSettingsFile(path.c_str());
    store.ForgetAll();
    const StrPtr *port = store.Get("VQPORT");
    std::string logged = testing::internal::GetCapturedStderr();
    if (c.warning) {
        EXPECT_EQ(port, nullptr);
        EXPECT_EQ(debug::level(TUNE_NET_MAXWAIT), 0) << "its tunables are not applied either";
        // An assertion that stops the test, because the next line takes entry 0.
        ASSERT_EQ(store.SkippedFiles().Count(), 1);
        EXPECT_STREQ(store.SkippedFiles().Get(0)->Text(), path.c_str());
        // Reported once per file, however often the store reloads.
        testing::internal::CaptureStderr();
        store.ForgetAll();
        store.Get("VQPORT");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_NE(logged.find(path), std::string::npos) << logged;
        EXPECT_NE(logged.find(c.foreign ? "another user" : "chmod go-w"), std::string::npos)
            << logged;

        ErrorState e;
        // Set keeps the other lines of the file when it writes, so going ahead here would carry
        // the planted VQPORT into a file that we own.
        store.Set("VQUSER", "alice", &e);
        EXPECT_TRUE(e.IsError()) << "their lines must not move into a file of ours";
        EXPECT_EQ(SettingsTestEnv::ReadFile(path), content);
    } else {
        ASSERT_NE(port, nullptr);
        EXPECT_STREQ(port->Text(), "evil.example:1666");
        EXPECT_EQ(store.SkippedFiles().Count(), 0);
        ErrorState e;
        store.Set("VQUSER", "alice", &e);
        EXPECT_FALSE(e.IsSerious()) << nettest::Render(e);
        EXPECT_EQ(SettingsTestEnv::Mode(path) & 077, 0) << "rewritten owner-only";
    }
}

TEST_P(PlantedFile, ConfigurationFileInAParentIsSkipped) {
    const Planted &c = GetParam();
    // A shared parent (as /tmp is) holds a planted file; ours sits nearer.
    std::string shared = env.Path("shared");
    std::string work = shared + "/work";
    SettingsTestEnv::MakeDirs(work);
    MAKE_OR_SKIP(shared + "/.vqconfig", "VQPORT=evil.example:1666\nVQCLIENT=theirs\n");
    SettingsTestEnv::WriteFile(work + "/.vqconfig", "VQUSER=alice\n");
    // Fixes the mode of our own file whatever the umask, so that only the planted file can be
    // skipped.
    chmod((work + "/.vqconfig").c_str(), 0600);
    SettingsTestEnv::Set("VQCONFIG", ".vqconfig");

    testing::internal::CaptureStderr();
    SettingsStore store;
    store.LoadConfigFrom(work.c_str());
    // The warning is captured only to keep it out of the test's output; the counts below show what
    // was skipped.
    testing::internal::GetCapturedStderr();
    ASSERT_NE(store.Get("VQUSER"), nullptr);
    EXPECT_STREQ(store.Get("VQUSER")->Text(), "alice");
    EXPECT_EQ(store.Get("VQPORT") == nullptr, c.warning != 0);
    // Our nearer file is read in every case. The planted one adds either a second configuration
    // file or one skipped file, so the two counts always sum to 2.
    EXPECT_EQ(store.ConfigFiles().Count(), c.warning ? 1 : 2);
    EXPECT_EQ(store.SkippedFiles().Count(), c.warning ? 1 : 0);
}

// Four tests over six rows give 24 cases. Without root, the two foreign rows are skipped in each
// test.
INSTANTIATE_TEST_SUITE_P(Modes, PlantedFile, testing::ValuesIn(plantedCases));

}  // namespace

// Usage and help texts of the commands the client runs itself ("trust") and
// the one-line help texts of the long options those commands accept.
#ifndef ORVEL_SUPPORT_MSGUSAGE_H
#define ORVEL_SUPPORT_MSGUSAGE_H

#include "support/error.h"

// clang-format off
#define ORVEL_MSGUSAGE(X) \
    X(TrustHelp, 0x10002800, \
      "\n    trust -- Establish trust of an SSL connection\n" \
      "\n    vq trust [ -l -y -n -d -f -r -i fingerprint ]\n" \
      "\n\tEstablish trust of an SSL connection.  The client keeps a trust\n" \
      "\tfile that records, for each server address, the fingerprint of the\n" \
      "\tserver key that the user accepted.  Before the first command of a\n" \
      "\tconnection the client compares the key the server presents with\n" \
      "\tthat record and refuses to go on when the key is unknown or has\n" \
      "\tchanged.  With no option the command shows the fingerprint and asks\n" \
      "\twhether to trust it.\n" \
      "\n\tThe -r and -f flags combine with the other options; only one of\n" \
      "\t-y, -n, -d, -l and -i may be given.\n" \
      "\n\tThe -y flag accepts the key without asking.\n" \
      "\n\tThe -n flag refuses the key without asking.\n" \
      "\n\tThe -d flag removes the trust entry of the server.\n" \
      "\n\tThe -l flag lists the trusted fingerprints.\n" \
      "\n\tThe -f flag forces a new fingerprint to replace one that no\n" \
      "\tlonger matches the server's key.\n" \
      "\n\tThe -r flag works on the replacement entry instead of the\n" \
      "\tprimary one: a replacement becomes the primary entry when the\n" \
      "\tserver starts presenting its key.\n" \
      "\n\tThe -i flag installs the given fingerprint without asking.\n") \
    X(TrustUsage, 0x30002801, "vq [ -p port ] trust [ -y -n -d -l -f -r -i <fingerprint> ]\n\tOnly one of -y -n -d -l -i is allowed.\n\tUse vq trust -h for detailed help.\n") \
    X(TrustNotSsl, 0x10002802, "Only SSL connections require trust") \
    /* one-line help of the accepted long options */ \
    X(HelpDelete, 0x1000042a, "%'--delete (-d)'%: removes the trust entry of the server.") \
    X(HelpForce, 0x1000042b, "%'--force (-f)'%: allows a changed key to replace the trusted one.") \
    X(HelpStatus, 0x100004b4, "%'--status (-l)'%: lists the trusted fingerprints.") \
    X(HelpYes, 0x100004e4, "%'--yes (-y)'%: causes prompts to be automatically accepted.") \
    X(HelpNo, 0x100004e5, "%'--no (-n)'%: causes prompts to be automatically refused.") \
    X(HelpValue, 0x100004e6, "%'--value (-i)'%: installs the given fingerprint without asking.") \
    X(HelpReplacement, 0x100004e7, "%'--replacement (-r)'%: works on the replacement entry instead of the primary one.")
// clang-format on

struct MsgUsage {
    // The Help rows are tied to the long-option table by pointer: a row of LongOptions names the
    // text that --explain posts for it. The long name and the letter inside a text are plain
    // characters, so they have to be kept equal to that table by hand. HelpStatus prints -l
    // because it belongs to the row with code 1119 and letter 'l', not to the other rows called
    // status. The limit to one of -y, -n, -d, -l and -i is wording as far as parsing goes:
    // ParseOptions stores each accepted option without comparing it with the others.
    ORVEL_MSGUSAGE(ORVEL_MSG_DECLARE)
};

namespace MsgUsageTable {
using Catalog = MsgUsage;
// Built from the list that also fills MsgUsage, so one new row brings a message into both. Here
// too row order is not code order: TrustHelp, 0x10002800, stands before HelpDelete, 0x1000042a.
// Being inline, the array is one object shared by the sources that include this header.
inline constexpr const MessageId *All[] = {ORVEL_MSGUSAGE(ORVEL_MSG_ADDRESS)};
}  // namespace MsgUsageTable

#endif

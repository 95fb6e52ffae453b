// Messages the server sends that the client and the front end recognise.
//
// The client never posts these itself: they arrive as "code<i>"/"fmt<i>"
// variables and are recognised by subsystem and unique number
// (MessageId::SameMessage), so the severity and generic class here are only
// what the server usually sends. Formats are the server's.
#ifndef ORVEL_SUPPORT_MSGSERVER_H
#define ORVEL_SUPPORT_MSGSERVER_H

#include "support/error.h"

// clang-format off
#define ORVEL_MSGSERVER(X) \
    /* a password login is needed */ \
    X(SessionExpired, 0x30231d38, "Your session has expired, please %'login'% again.") \
    X(UserSessionExpired, 0x31231f9d, "User %user% session has expired.") \
    X(SessionLoggedOut, 0x30231d3e, "Your session was logged out, please %'login'% again.") \
    X(PasswordUnset, 0x30231c15, "Loomvale password (%'VQPASSWD'%) invalid or unset.") \
    X(PasswordInvalid, 0x30231c26, "Password invalid.") \
    X(PasswordsDontMatch, 0x30231c27, "Passwords don't match.") \
    /* the password must be set or changed first */ \
    X(PasswordMustBeSet, 0x30231d33, "Password must be set before access can be granted.") \
    X(UserPasswordMustBeSet, 0x31231f9b, "Password must be set for user %user% before access can be granted.") \
    X(PasswordResetRequired, 0x30231d41, "The security level of this server requires the password to be reset.") \
    X(UserPasswordTooWeak, 0x31231f9c, "User %user% password is too weak and must be reset.") \
    X(PasswordExpired, 0x30231dc7, "Your password has expired, please change your password.") \
    X(UserPasswordExpired, 0x31231f9e, "User %user% password has expired and must be reset.") \
    /* the second-factor exchange must run or continue */ \
    X(MustInitAuth, 0x30051f87, "Cannot check status! Must init-auth first!") \
    X(EnterOtp, 0x11001f8d, "Enter OTP[ (%challenge%)]: ") \
    X(TriggerRejectedExternal, 0x30231f94, "Second factor authentication rejected by auth-check-2fa trigger (external prompt).") \
    X(TriggerRejectedOtp, 0x30231f96, "Second factor authentication rejected by auth-check-2fa trigger (otp prompt).") \
    X(SecondFactorRejected, 0x30231f8f, "Second factor authentication was rejected.") \
    X(SecondFactorPending, 0x30051f90, "Second factor authentication approval is pending.") \
    X(SecondFactorRetrying, 0x10001f91, "Second factor authentication approval is pending. Retrying...") \
    X(TriggerValidationFailed, 0x32231c2f, "'%trigger%' validation failed: %result%") \
    X(SecondFactorRequired, 0x30231f7b, "Second factor authentication required! Run 'vq login2'.") \
    /* the second factor is satisfied or not needed */ \
    X(AlreadyApproved, 0x30031f7d, "Second factor authentication already approved.") \
    X(TriggerApprovedOtp, 0x10001f97, "Second factor authentication approved by auth-check-2fa trigger (otp prompt).") \
    X(SecondFactorApproved, 0x11001f80, "Second factor authentication approved[ for user %user%].") \
    X(TriggerApprovedExternal, 0x10001f95, "Second factor authentication approved by auth-check-2fa trigger (external prompt).") \
    X(ApprovedBySuper, 0x10001f93, "Second factor authentication approved by super-user override.") \
    X(NoSecondFactor, 0x31031f7e, "User %user% does not use second factor authentication.") \
    /* recognised by the client */ \
    X(UnknownCommand, 0x30011c1a, "Unknown command.  Try '%'vq help'%' for info.") \
    X(SpecNotCorrected, 0x10001c7c, "Specification not corrected -- giving up.") \
    X(SpecError, 0x31011d43, "Error in %domain% specification.") \
    X(ZeroSyncRequested, 0x100018e2, "Client workspace must be synchronised.")
// clang-format on

struct MsgServer {
    ORVEL_MSGSERVER(ORVEL_MSG_DECLARE)
};

namespace MsgServerTable {
using Catalog = MsgServer;
inline constexpr const MessageId *All[] = {ORVEL_MSGSERVER(ORVEL_MSG_ADDRESS)};
}  // namespace MsgServerTable

#endif

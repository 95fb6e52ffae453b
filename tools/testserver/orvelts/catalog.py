"""The server's messages: codes, formats, and their form as call variables.

A code packs severity (bits 28-31), argument count (24-27), generic class
(16-23), subsystem (10-15) and unique number (0-9).  Server messages are
subsystem 7; the front end tells them apart by subsystem and unique number.
"""

INFO, WARNING, FAILED, FATAL = 1, 2, 3, 4
SEVERITIES = {"info": INFO, "warning": WARNING, "failed": FAILED, "fatal": FATAL}

SUBSYSTEM_SERVER = 7
GENERIC_USAGE = 1
GENERIC_PROTECT = 36


class Msg:
    def __init__(self, unique, severity, fmt, generic=GENERIC_PROTECT, subsystem=SUBSYSTEM_SERVER):
        self.unique = unique
        self.severity = severity
        self.fmt = fmt
        self.generic = generic  # carried only when the severity is above info
        self.subsystem = subsystem

    def params(self):
        """Variable names of the format, in order (quoted literals and %% skipped)."""
        names, fmt, i = [], self.fmt, 0
        while True:
            pos = fmt.find("%", i)
            if pos < 0 or pos + 1 >= len(fmt):
                return names
            if fmt[pos + 1] == "'":
                end = fmt.find("%", pos + 2)
                if end < 0:
                    return names
                i = end + 1
                continue
            if fmt[pos + 1] == "%":
                i = pos + 2
                continue
            end = fmt.find("%", pos + 1)
            if end < 0:
                return names
            name = fmt[pos + 1:end]
            if not name.startswith("!") and name not in names:
                names.append(name)
            i = end + 1

    def render(self, params):
        """The text the client shows: %'literal'%, %name% and [text %name% text|alternative]
        groups expanded with the given parameters (missing or empty ones print nothing)."""
        out, fmt, i = [], self.fmt, 0
        while True:
            pos = fmt.find("%", i)
            if pos < 0:
                break
            if fmt[pos + 1:pos + 2] == "'":
                close = fmt.find("'%", pos + 2)
                if close < 0:
                    break
                out.append(fmt[i:pos] + fmt[pos + 2:close])
                i = close + 2
                continue
            end = fmt.find("%", pos + 1)
            if end < 0:
                break
            if end == pos + 1:
                out.append(fmt[i:end])
                i = end + 1
                continue
            value = params.get(fmt[pos + 1:end][:63]) or ""
            group = fmt.find("[", i, pos)
            if group < 0:
                out.append(fmt[i:pos] + value)
                i = end + 1
                continue
            close = fmt.find("]", end)
            if close < 0:
                break
            bar = fmt.find("|", end, close)
            out.append(fmt[i:group])
            if value:
                out.append(fmt[group + 1:pos] + value + fmt[end + 1:close if bar < 0 else bar])
            elif bar >= 0:
                out.append(fmt[bar + 1:close])
            i = close + 1
        out.append(fmt[i:])
        return "".join(out)

    def code(self, severity=None):
        sev = self.severity if severity is None else severity
        generic = 0 if sev == INFO else self.generic
        return ((sev & 0xF) << 28 | (len(self.params()) & 0xF) << 24 | (generic & 0xFF) << 16
                | (self.subsystem & 0x3F) << 10 | (self.unique & 0x3FF))


# Texts the front end recognises.
PASSWORD_UNSET = Msg(21, FAILED, "Loomvale password (%'VQPASSWD'%) invalid or unset.")
UNKNOWN_COMMAND = Msg(26, FAILED, "Unknown command.  Try '%'vq help'%' for info.", GENERIC_USAGE)
PASSWORD_INVALID = Msg(38, FAILED, "Password invalid.")
PASSWORDS_DIFFER = Msg(39, FAILED, "Passwords don't match.")
TRIGGER_FAILED = Msg(47, FAILED, "'%trigger%' validation failed: %result%")
PASSWORD_MUST_BE_SET = Msg(307, FAILED, "Password must be set before access can be granted.")
SESSION_EXPIRED = Msg(312, FAILED, "Your session has expired, please %'login'% again.")
SECOND_FACTOR_REQUIRED = Msg(891, FAILED, "Second factor authentication required! Run 'vq login2'.")
ALREADY_APPROVED = Msg(893, INFO, "Second factor authentication already approved.")
NO_SECOND_FACTOR = Msg(894, INFO, "User %user% does not use second factor authentication.")
APPROVED = Msg(896, INFO, "Second factor authentication approved[ for user %user%].")
MUST_INIT_FIRST = Msg(903, FAILED, "Cannot check status! Must init-auth first!")
OTP_PROMPT = Msg(909, INFO, "Enter OTP[ (%challenge%)]: ")
REJECTED = Msg(911, FAILED, "Second factor authentication was rejected.")
PENDING = Msg(912, FAILED, "Second factor authentication approval is pending.")
PENDING_RETRY = Msg(913, FAILED, "Second factor authentication approval is pending. Retrying...")
TRIGGER_REJECTED = Msg(916, FAILED,
                       "Second factor authentication rejected by auth-check-2fa trigger (external prompt).")

# This server's own texts; the front end shows them as they come.
LOGGED_IN = Msg(950, INFO, "User %user% logged in.")
PASSWORD_UPDATED = Msg(951, INFO, "Password updated.")
UNKNOWN_METHOD = Msg(952, FAILED, "Unknown method '%method%'!")
LOGIN2_USAGE = Msg(953, FAILED,
                   "Usage: login2 -S list-methods | -S init-auth -m method [-p] | -S check-auth [-m method]",
                   GENERIC_USAGE)
UNKNOWN_USER = Msg(954, FAILED, "User %user% does not exist.")
NEW_PASSWORD_EMPTY = Msg(955, FAILED, "New password must not be empty.")


def message_vars(msg, params=None, severity=None):
    """The variables of a client-Message call: code0, fmt0, then the parameters
    in the order the format names them (the last one is what a trigger failure
    shows, so order matters)."""
    params = params or {}
    pairs = [("code0", str(msg.code(severity))), ("fmt0", msg.fmt)]
    for name in msg.params():
        if name in params and params[name] is not None:
            pairs.append((name, params[name]))
    return pairs

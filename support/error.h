// Error states and message identifiers.
//
// Every operation of the library that can fail takes an ErrorState* and
// records failures in it; callers test IsSerious() after each step and return
// early. An ErrorState carries up to 20 messages (MessageId: a 32-bit code and
// a format in the small formatting language below) that share one dictionary
// of named parameters. Messages are posted from the constant catalogs
// (support/msgs.h) and bound by name; text is produced only by Render, so a
// localized format sent by the server ("lfmt0", "lfmt1", ...) can replace the
// built-in one.
//
// Formatting language: "%name%" is a variable; "%'text'%" is a quoted literal
// (printed without the quotes, never bound); "%%" prints "%"; a name starting
// with "!" consumes a Bind argument without storing it; "[...%name%...|alt]"
// prints the group around the value when it is set and not empty, else the
// alternative (or nothing).
//
// Thread rules: an ErrorState belongs to one thread at a time; results cross
// threads by copy or after Detach(). Posting a catalog message allocates
// nothing once the state has its detail.
#ifndef ORVEL_SUPPORT_ERROR_H
#define ORVEL_SUPPORT_ERROR_H

#include <cstdint>
#include <type_traits>

#include "support/strbuf.h"

class StrDict;
class ErrorDetail;

// Code layout: severity (bits 28-31), argument count (24-27, informational),
// generic class (16-23), subsystem (10-15), unique number (0-9).
struct MessageId {
    uint32_t code;
    const char *fmt;

    constexpr int Severity() const { return static_cast<int>(code >> 28); }
    constexpr int ArgCount() const { return static_cast<int>((code >> 24) & 0xF); }
    constexpr int Generic() const { return static_cast<int>((code >> 16) & 0xFF); }
    constexpr int Subsystem() const { return static_cast<int>((code >> 10) & 0x3F); }
    constexpr int Unique() const { return static_cast<int>(code & 0x3FF); }
    // Subsystem and unique number together: what Render prints as the number.
    constexpr int UniqueCode() const { return static_cast<int>(code & 0xFFFF); }
    // The same message regardless of severity, argument count and generic.
    constexpr bool SameMessage(const MessageId &other) const {
        return UniqueCode() == other.UniqueCode();
    }
};

enum ErrorSeverity {
    SeverityEmpty = 0,    // no message
    SeverityInfo = 1,     // informational output, not an error
    SeverityWarning = 2,  // IsSerious: callers stop
    SeverityFailed = 3,   // the operation failed; counted as a command error
    SeverityFatal = 4,    // the operation, usually the connection, cannot go on
};

// Generic classes: group messages across subsystems so callers can test them.
enum ErrorGeneric {
    GenericNone = 0,
    GenericUsage = 1,     // bad command line or request
    GenericUnknown = 2,   // the object named does not exist
    GenericContext = 3,   // not valid in this context
    GenericIllegal = 4,   // data that cannot be used (e.g. untranslatable)
    GenericNotYet = 5,    // something else must happen first
    GenericEmpty = 17,    // nothing matched
    GenericFault = 33,    // internal and system faults
    GenericClient = 34,   // client-side faults
    GenericAdmin = 35,    // access, authentication and permission
    GenericConfig = 36,   // configuration
    GenericUpgrade = 37,  // version mismatch
    GenericComm = 38,     // communication failures
    GenericTooBig = 39,   // too large to handle
};

// Render options (bit flags).
enum ErrorRenderOptions {
    RenderTab = 0x1,           // each message starts with a tab
    RenderFinalNewline = 0x2,  // a line feed also follows the last message
    RenderNoLocal = 0x4,       // never use a localized format ("lfmtN")
    RenderWithCode = 0x8,      // each message starts with "<low 16 bits of code>:"
    RenderHideSecrets = 0x10,  // values of secret parameters print as "********"
};

class ErrorState {
public:
    ErrorState() = default;
    ErrorState(const ErrorState &other);
    ErrorState(ErrorState &&other) noexcept;
    ErrorState &operator=(const ErrorState &other);
    ErrorState &operator=(ErrorState &&other) noexcept;
    ~ErrorState();

    // Clearing keeps the detail; the next Post or import resets it.
    void Clear() { severity = SeverityEmpty; }

    int GetSeverity() const { return severity; }
    int GetGeneric() const { return generic; }
    bool IsSerious() const { return severity > SeverityInfo; }
    bool IsInfo() const { return severity == SeverityInfo; }
    // Failed or worse.
    bool IsError() const { return severity >= SeverityFailed; }
    bool IsFatal() const { return severity >= SeverityFatal; }
    bool IsEmpty() const { return severity == SeverityEmpty; }

    // Adds a message (up to 20; further posts overwrite the 20th). Returns
    // *this so that Bind calls can follow: err->Post(MsgNet::TcpConnect).Bind(host).
    ErrorState &Post(const MessageId &id);

    // Stores the value under the next variable of the last posted format,
    // skipping quoted literals and "%%"; "!name" consumes without storing.
    ErrorState &Bind(const StrPtr &value);
    ErrorState &Bind(const char *value);
    // Any integer, as decimal text.
    template <typename T,
              typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, char>::value &&
                                          !std::is_same<T, bool>::value,
                                      int>::type = 0>
    ErrorState &Bind(T value) {
        return BindNumber(static_cast<int64_t>(value));
    }

    // The most Render or ExpandMessage adds to out: the rest of a longer
    // text is dropped and RenderCutMarker (then the final line feed, when
    // asked for) ends it, so a cut text adds at most RenderLimit +
    // RenderCutExtra bytes. A server's format that repeats a large parameter
    // cannot make it bigger.
    static const int RenderLimit = 1 << 20;
    static const char RenderCutMarker[];  // "..."
    static const int RenderCutExtra = 4;  // the marker and a line feed

    // Formats all messages, newest first. Info messages append to out;
    // anything worse replaces it; an empty state leaves it untouched. At
    // most RenderLimit bytes (see above).
    void Render(StrBuf &out, int options = 0) const;

    int Count() const;
    // The i-th posted message (0 = first posted), or null outside 0 .. Count()-1.
    const MessageId *MessageAt(int i) const;
    // The parameter dictionary, or null before the first Post or import.
    StrDict *Params() const;

    // Makes the state self-contained: copies parameters held in an imported
    // dictionary and formats held in outside storage into its own storage.
    void Detach();

    // Writes "code<i>", "fmt<i>" and the parameters (except "func" and names
    // starting with "code" or "fmt") into dict. Without keepQuoting the
    // formats go through StripQuoting.
    void ExportToDict(StrDict *dict, bool keepQuoting) const;

    // Rebuilds from "code<i>"/"fmt<i>" variables; the parameters stay in
    // *dict, which must outlive the state unless it is detached or copied.
    void ImportFromDict(StrDict *dict);

    // Rebuilds from the packed text form (older servers' "data" variable).
    // Reads only within text; the formats are copied.
    void ImportPacked(const StrPtr &text);

    // Rebuilds from the binary form. Formats point into bytes, which must
    // outlive the state unless it is detached or copied; parameters are
    // copied. Reads only within bytes.
    void ImportBinary(const StrPtr &bytes);

    // "%operation%: %arg%: %errmsg%" with the text of the thread's last
    // system error (errno here), or "unknown errno" when it has no name.
    void PostSystemError(const char *operation, const char *arg);
    void PostSystemError(const char *operation, const StrPtr &arg);
    // The same for a second, socket-level failure in one state:
    // "%operation2%: %arg2%: %errmsg2%".
    void PostSocketError(const char *operation, const char *arg);
    // A socket error from errno: the symbolic name of a known socket errno,
    // else "unknown network error %errno%".
    void PostNetworkError(const char *operation, const char *arg);
    void PostNetworkError(const char *operation, const StrPtr &arg);

    // Sets out to the system's text for an error number (strerror); number 0
    // with errno EMFILE gives the text of EMFILE.
    static void SystemErrorText(StrBuf &out, int number);
    // The symbolic name of a socket errno ("ECONNREFUSED"), or null.
    static const char *NetworkErrorName(int number);

    // Appends the expansion of one format (the language above) to out, at
    // most RenderLimit bytes of it.
    static void ExpandMessage(StrBuf &out, const StrPtr &format, StrDict *dict);
    // Plain template expansion: "%name%" -> value; unknown names stay as
    // "%name%" (and are recorded empty in *missing when given); "%%" -> "%";
    // a lone "%" is dropped.
    static void ExpandVars(StrBuf &out, const StrPtr &text, StrDict *dict, StrDict *missing);
    // Sets out to format with each "%'text'%" replaced by its text.
    static void StripQuoting(StrBuf &out, const StrPtr &format);
    // Parameter names whose values are secrets (passwords, tickets, tokens,
    // one-time codes, digests, responses): never logged in the clear.
    static bool IsSecretName(const StrPtr &name);

private:
    // The thread's last system error and last socket error (errno here).
    static int LastSystemError();
    static int LastNetworkError();
    // Whether the system has a name for the error number.
    static bool HasSystemErrorName(int number);

    ErrorState &BindNumber(int64_t value);
    void Append(const MessageId &id);
    void PostErrno(const MessageId &named, const MessageId &unknown, const char *operation,
                   const StrPtr &arg, int number);
    void PostNetwork(const char *operation, const StrPtr &arg, int number);
    ErrorDetail *Detail();
    void Reset();
    void CopyOwnFormats();

    int severity = SeverityEmpty;
    int generic = GenericNone;
    ErrorDetail *detail = nullptr;
};

// Catalogs (support/msgs*.h) are list macros of X(name, code, format) rows.
// ORVEL_MSG_DECLARE turns a row into a constant member; ORVEL_MSG_ADDRESS
// into an entry of the catalog's table of all rows (with Catalog naming it).
#define ORVEL_MSG_DECLARE(name, code, format) static constexpr MessageId name{code, format};
#define ORVEL_MSG_ADDRESS(name, code, format) &Catalog::name,

#endif

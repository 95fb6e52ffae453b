// The process-wide table of debug levels and tunables.
//
// Rows 0 to 27 are debug levels, one per area of the library (-1 = off, up to
// 10); a trace line of an area is written only when the area's level reaches the
// writer's threshold. The other rows are tunables: sizes, limits, time-outs and
// switches with a default, a permitted range, a rounding modulus and the unit of
// the K and M suffixes. Rows are addressed by their fixed index below.
//
// Rows change only through setList and setFromText (settings files, NAME=value
// lines). Values are read without locking from any thread; a reader sees the old
// or the new value, never a torn one. trace writes to standard output; a line
// written by one call is never interleaved with another thread's output.
#ifndef ORVEL_SUPPORT_DEBUG_H
#define ORVEL_SUPPORT_DEBUG_H

#include <atomic>
#include <cstdint>

#include "support/strbuf.h"

enum DebugRow : int {
    DT_DB = 0,
    DT_DIFF = 1,
    DT_DM = 2,
    DT_DMC = 3,
    DT_FTP = 4,
    DT_HANDLE = 5,
    DT_LBR = 6,
    DT_MAP = 7,
    DT_NET = 8,
    DT_OPTIONS = 9,
    DT_PEEK = 10,
    DT_RCS = 11,
    DT_RECORDS = 12,
    DT_RPC = 13,
    DT_SERVER = 14,
    DT_SPEC = 15,
    DT_TRACK = 16,
    DT_OB = 17,
    DT_VIEWGEN = 18,
    DT_RPL = 19,
    DT_SSL = 20,
    DT_TIME = 21,
    DT_CLUSTER = 22,
    DT_ZK = 23,
    DT_LDAP = 24,
    DT_DVCS = 25,
    DT_GRAPH = 26,
    DT_GCONN = 27,
    TUNE_CLUSTER_JOURNAL_SHARED = 28,
    TUNE_DB_ISALIVE = 29,
    TUNE_DB_JNLACK_SHARED = 30,
    TUNE_DB_MONITOR_INTERVAL = 31,
    TUNE_DB_MONITOR_SHARED = 32,
    TUNE_DB_PAGE_MIGRATE = 33,
    TUNE_DB_PEEKING = 34,
    TUNE_DB_PEEKING_USEMAXLOCK = 35,
    TUNE_DB_REORG_DISABLE = 36,
    TUNE_DB_REORG_MISORDER = 37,
    TUNE_DB_REORG_OCCUP = 38,
    TUNE_DB_TRYLOCK = 39,
    TUNE_DBARRAY_PUTCHECK = 40,
    TUNE_DBARRAY_RESERVE = 41,
    TUNE_DBJOURNAL_BUFSIZE = 42,
    TUNE_DBJOURNAL_WORDSIZE = 43,
    TUNE_DBOPEN_CACHE = 44,
    TUNE_DBOPEN_CACHE_WIDE = 45,
    TUNE_DBOPEN_FREEPCT = 46,
    TUNE_DBOPEN_MISMATCH_DELAY = 47,
    TUNE_DBOPEN_NOFSYNC = 48,
    TUNE_DBOPEN_PAGESIZE = 49,
    TUNE_DBOPEN_RETRY = 50,
    TUNE_DIFF_BINARY_RCS = 51,
    TUNE_DIFF_SLIMIT1 = 52,
    TUNE_DIFF_SLIMIT2 = 53,
    TUNE_DIFF_STHRESH = 54,
    TUNE_DM_ANNOTATE_MAXSIZE = 55,
    TUNE_DM_BATCH_DOMAINS = 56,
    TUNE_DM_CHANGES_THRESH1 = 57,
    TUNE_DM_CHANGES_THRESH2 = 58,
    TUNE_DM_CHANGEVIEW_OPENABLE = 59,
    TUNE_DM_COPY_MOVEWARN = 60,
    TUNE_DM_DOMAIN_ACCESSUPDATE = 61,
    TUNE_DM_DOMAIN_ACCESSFORCE = 62,
    TUNE_DM_FLUSHFORCE = 63,
    TUNE_DM_FLUSHTRY = 64,
    TUNE_DM_FSTAT_MAXCONTENT = 65,
    TUNE_DM_GRAPH_ENABLED = 66,
    TUNE_DM_GREP_MAXLINELENGTH = 67,
    TUNE_DM_GREP_MAXREVS = 68,
    TUNE_DM_GREP_MAXCONTEXT = 69,
    TUNE_DM_INTEG_ENGINE = 70,
    TUNE_DM_INTEG_MAXACT = 71,
    TUNE_DM_INTEG_TWEAKS = 72,
    TUNE_DM_INTEG_UNDO = 73,
    TUNE_DM_ISALIVE = 74,
    TUNE_DM_KEYS_HIDE = 75,
    TUNE_DM_MAXKEY = 76,
    TUNE_DM_PASSWORD_MINLENGTH = 77,
    TUNE_DM_PROTECTS_ALLOW_ADMIN = 78,
    TUNE_DM_PROTECTS_HIDE = 79,
    TUNE_DM_PROXY_PROTECTS = 80,
    TUNE_DM_QUICK_CLIENTS = 81,
    TUNE_DM_QUICK_DOMAINS = 82,
    TUNE_DM_QUICK_HAVE = 83,
    TUNE_DM_QUICK_INTEG = 84,
    TUNE_DM_QUICK_RESOLVE = 85,
    TUNE_DM_QUICK_REV = 86,
    TUNE_DM_QUICK_WORKING = 87,
    TUNE_DM_REPO_NOAUTOCREATE = 88,
    TUNE_DM_RESOLVE_ATTRIB = 89,
    TUNE_DM_REVCX_THRESH1 = 90,
    TUNE_DM_REVCX_THRESH2 = 91,
    TUNE_DM_ROTATELOGWITHJNL = 92,
    TUNE_DM_SHELVE_ACCESSUPDATE = 93,
    TUNE_DM_SHELVE_MAXFILES = 94,
    TUNE_DM_SHELVE_MAXSIZE = 95,
    TUNE_DM_SHELVE_PROMOTE = 96,
    TUNE_DM_STATUS_MATCHLINES = 97,
    TUNE_DM_STATUS_MATCHSIZE = 98,
    TUNE_DM_SUBPROTECTS_GRANT_ADMIN = 99,
    TUNE_DM_USER_ACCESSUPDATE = 100,
    TUNE_DM_USER_ACCESSFORCE = 101,
    TUNE_DM_USER_INSECURELOGIN = 102,
    TUNE_DM_USER_LOGINATTEMPTS = 103,
    TUNE_DM_USER_NOAUTOCREATE = 104,
    TUNE_DM_USER_RESETPASSWORD = 105,
    TUNE_FILESYS_BINARYSCAN = 106,
    TUNE_FILESYS_BUFSIZE = 107,
    TUNE_FILESYS_CACHEHINT = 108,
    TUNE_FILESYS_CHECKLINKS = 109,
    TUNE_FILESYS_DETECTUNICODE = 110,
    TUNE_FILESYS_DETECTUTF8 = 111,
    TUNE_FILESYS_LOCKDELAY = 112,
    TUNE_FILESYS_LOCKTRY = 113,
    TUNE_FILESYS_MAKETMP = 114,
    TUNE_FILESYS_MAXMAP = 115,
    TUNE_FILESYS_MAXSYMLINK = 116,
    TUNE_FILESYS_MAXTMP = 117,
    TUNE_FILESYS_UTF8BOM = 118,
    TUNE_FILESYS_EXTENDLOWMARK = 119,
    TUNE_FILESYS_WINDOWS_LFN = 120,
    TUNE_FILESYS_CLIENT_NULLSYNC = 121,
    TUNE_INDEX_DOMAIN_OWNER = 122,
    TUNE_LBR_AUTOCOMPRESS = 123,
    TUNE_LBR_BUFSIZE = 124,
    TUNE_LBR_FABRICATE = 125,
    TUNE_LBR_PROXY_CASE = 126,
    TUNE_LBR_RCS_EXISTCHECK = 127,
    TUNE_LBR_RCS_MAXLEN = 128,
    TUNE_LBR_REPLICA_NOTRANSFER = 129,
    TUNE_LBR_RETRY_MAX = 130,
    TUNE_LBR_STAT_INTERVAL = 131,
    TUNE_LBR_VERIFY_IN = 132,
    TUNE_LBR_VERIFY_OUT = 133,
    TUNE_LBR_VERIFY_SCRIPT_OUT = 134,
    TUNE_LOG_ORIGINHOST = 135,
    TUNE_MAP_JOINMAX1 = 136,
    TUNE_MAP_JOINMAX2 = 137,
    TUNE_MAP_MAXWILD = 138,
    TUNE_NET_AUTOTUNE = 139,
    TUNE_NET_BUFSIZE = 140,
    TUNE_NET_KEEPALIVE_DISABLE = 141,
    TUNE_NET_KEEPALIVE_IDLE = 142,
    TUNE_NET_KEEPALIVE_INTERVAL = 143,
    TUNE_NET_KEEPALIVE_COUNT = 144,
    TUNE_NET_MAXFAULTPUB = 145,
    TUNE_NET_MAXWAIT = 146,
    TUNE_NET_PARALLEL_MAX = 147,
    TUNE_NET_PARALLEL_THREADS = 148,
    TUNE_NET_PARALLEL_BATCH = 149,
    TUNE_NET_PARALLEL_BATCHSIZE = 150,
    TUNE_NET_PARALLEL_MIN = 151,
    TUNE_NET_PARALLEL_MINSIZE = 152,
    TUNE_NET_PARALLEL_SHELVE_THREADS = 153,
    TUNE_NET_PARALLEL_SHELVE_BATCH = 154,
    TUNE_NET_PARALLEL_SHELVE_MIN = 155,
    TUNE_NET_PARALLEL_SUBMIT_THREADS = 156,
    TUNE_NET_PARALLEL_SUBMIT_BATCH = 157,
    TUNE_NET_PARALLEL_SUBMIT_MIN = 158,
    TUNE_NET_PARALLEL_SYNC_SVRTHREADS = 159,
    TUNE_NET_RCVBUFLOWMARK = 160,
    TUNE_NET_RCVBUFMAXSIZE = 161,
    TUNE_NET_RCVBUFSIZE = 162,
    TUNE_NET_REUSEPORT = 163,
    TUNE_NET_RFC3484 = 164,
    TUNE_NET_SENDLIMIT = 165,
    TUNE_NET_TCPSIZE = 166,
    TUNE_NET_BACKLOG = 167,
    TUNE_NET_X3_MINSIZE = 168,
    TUNE_PROXY_DELIVER_FIX = 169,
    TUNE_PROXY_MONITOR_INTERVAL = 170,
    TUNE_PROXY_MONITOR_LEVEL = 171,
    TUNE_RCS_MAXINSERT = 172,
    TUNE_RCS_NOFSYNC = 173,
    TUNE_RPC_DURABLEWAIT = 174,
    TUNE_RPC_HIMARK = 175,
    TUNE_RPC_LOWMARK = 176,
    TUNE_RPC_IPADDR_MISMATCH = 177,
    TUNE_RPL_ARCHIVE_GRAPH = 178,
    TUNE_RPL_AWAITJNL_COUNT = 179,
    TUNE_RPL_AWAITJNL_INTERVAL = 180,
    TUNE_RPL_CHECKSUM_AUTO = 181,
    TUNE_RPL_CHECKSUM_CHANGE = 182,
    TUNE_RPL_CHECKSUM_TABLE = 183,
    TUNE_RPL_COMPRESS = 184,
    TUNE_RPL_COUNTER_HOOK = 185,
    TUNE_RPL_JNL_BATCH_SIZE = 186,
    TUNE_RPL_JNLWAIT_ADJUST = 187,
    TUNE_RPL_JNLWAIT_INTERVAL = 188,
    TUNE_RPL_JNLWAIT_MAX = 189,
    TUNE_RPL_JOURNAL_ACK = 190,
    TUNE_RPL_JOURNAL_ACK_MIN = 191,
    TUNE_RPL_LABELS_GLOBAL = 192,
    TUNE_RPL_REPLAY_USERRP = 193,
    TUNE_RPL_VERIFY_CACHE = 194,
    TUNE_RUN_MOVE_ALLOW = 195,
    TUNE_RUN_OBLITERATE_ALLOW = 196,
    TUNE_RUN_PRUNE_ALLOW = 197,
    TUNE_RUN_UNZIP_USER_ALLOW = 198,
    TUNE_RUN_USERS_AUTHORIZE = 199,
    TUNE_SERVER_COMMANDLIMITS = 200,
    TUNE_SERVER_FILECHARSET = 201,
    TUNE_SERVER_LOCKS_ARCHIVE = 202,
    TUNE_SERVER_LOCKS_SYNC = 203,
    TUNE_SERVER_LOCKS_GLOBAL = 204,
    TUNE_SERVER_ALLOWFETCH = 205,
    TUNE_SERVER_ALLOWPUSH = 206,
    TUNE_SERVER_ALLOWREMOTELOCKING = 207,
    TUNE_SERVER_ALLOWREWRITE = 208,
    TUNE_SERVER_GLOBAL_CLIENT_VIEWS = 209,
    TUNE_SERVER_MAXCOMMANDS = 210,
    TUNE_SERVER_RESERVED = 211,
    TUNE_FILETYPE_BYPASSLOCK = 212,
    TUNE_FILETYPE_MAXTEXTSIZE = 213,
    TUNE_SPEC_HASHBUCKETS = 214,
    TUNE_SPEC_CUSTOM = 215,
    TUNE_STREAMVIEW_DOTS_LOW = 216,
    TUNE_STREAMVIEW_SORT_REMAP = 217,
    TUNE_SUBMIT_COLLISION_CHECK = 218,
    TUNE_SUBMIT_FORCENORETRANSFER = 219,
    TUNE_SUBMIT_NORETRANSFER = 220,
    TUNE_SUBMIT_UNLOCKLOCKED = 221,
    TUNE_SYS_MEMORY_POOLFREE = 222,
    TUNE_SYS_MEMORY_PROCFREE = 223,
    TUNE_SYS_MEMORY_POOLGROWINC = 224,
    TUNE_SYS_MEMORY_PROCGROWINC = 225,
    TUNE_SYS_MEMORY_SUBPOOLS = 226,
    TUNE_SYS_MEMORY_LIMIT = 227,
    TUNE_SYS_MEMORY_DEBUG = 228,
    TUNE_CMD_MEMORY_POOLFREE = 229,
    TUNE_CMD_MEMORY_PROCFREE = 230,
    TUNE_CMD_MEMORY_LIMIT = 231,
    TUNE_CMD_MEMORY_FLUSHPOOL = 232,
    TUNE_CMD_MEMORY_LISTPOOLS = 233,
    TUNE_CMD_MEMORY_CHKPT = 234,
    TUNE_SYS_MEMORY_STACKSIZE = 235,
    TUNE_SYS_RENAME_MAX = 236,
    TUNE_SYS_RENAME_WAIT = 237,
    TUNE_RPL_FORWARD_ALL = 238,
    TUNE_RPL_FORWARD_LOGIN = 239,
    TUNE_RPL_PULL_POSITION = 240,
    TUNE_RPL_PULL_RELOAD = 241,
    TUNE_SSL_SECONDARY_SUITE = 242,
    TUNE_SSL_CLIENT_TIMEOUT = 243,
    TUNE_SSL_TLS_VERSION_MIN = 244,
    TUNE_SSL_TLS_VERSION_MAX = 245,
    TUNE_TRIGGERS_IO = 246,
    TUNE_ISTAT_MIMIC_ICHANGES = 247,
    TUNE_INFO_VQAUTH_USERCHECK = 248,
    TUNE_AUTH_AUTOLOGINPROMPT = 249,
    TUNE_RPL_SUBMIT_NOCOPY = 250,
    TUNE_AUTH_2FA_PERSIST = 251,
    DEBUG_LEVEL_ROWS = 28,
    DEBUG_TABLE_ROWS = 252,
};

// One row of the table. Fields in this order; the table ends with a row whose
// name is null.
struct TunableRow {
    const char *name;
    std::atomic<int32_t> set;  // 0 until first set from text, then 1
    std::atomic<int32_t> value;
    int32_t minimum;  // range a text setting is clamped to
    int32_t maximum;
    int32_t modulus;             // text values round up to a multiple (a power of two)
    int32_t unit;                // K multiplies by unit, M by unit squared
    std::atomic<int32_t> saved;  // the value before the first setting from text
};

namespace debug {

// True when some row's whole name equals text exactly (case-sensitive).
bool isKnownName(const StrPtr &text);
// Index of the row named exactly text, or -1.
int findRow(const StrPtr &text);
// Read-only access to a row (null outside the table); for diagnostics and tests.
const TunableRow *row(int index);

// Set rows from "NAME=VALUE,NAME=VALUE...". Unknown names are ignored. A value
// is an optional "-", digits, then an optional K and an optional M suffix; it is
// clamped to the row's range and rounded up to its modulus. The first setting of
// a row keeps its earlier value in saved. Standard output becomes unbuffered.
void setList(const StrPtr &text);
// With "=": setList. Otherwise a decimal number stored in every debug level
// (rows 0 to 27) without clamping and without marking them set.
void setFromText(const StrPtr &text);
// setFromText for a line of a settings file whose first "=" is at equals:
// the same outcome, but a line that cannot name a row (no comma, and a name
// no row has) costs only a look at its name.
void setFromSettingLine(const StrPtr &line, int equals);

// printf-style output to standard output. Callers test the level first.
void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Each byte through trace: printable as itself, any other as "<%02x>"; then "\n".
void traceBytes(const void *bytes, int n);

// The table itself; index it with DebugRow. Write only through the setters.
extern TunableRow table[DEBUG_TABLE_ROWS + 1];

// Current value of row index (-1 for an index outside the table). One relaxed
// load, so a trace statement costs one table read while tracing is off.
inline int32_t level(int index) {
    if (index < 0 || index >= DEBUG_TABLE_ROWS) return -1;
    return table[index].value.load(std::memory_order_relaxed);
}

}  // namespace debug

#endif  // ORVEL_SUPPORT_DEBUG_H

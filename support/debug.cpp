/*
 * Keeps a fixed table of named integer settings and debug levels, changes them from text and
 * prints traces to standard output. A list such as "net=3,rpc.himark=4K" is split at its commas,
 * and each item is looked up in a hash index, parsed, scaled by its row's unit, clamped, rounded
 * and stored. A bare number sets the debug levels together instead. The index is built from the
 * table at the first lookup, so row names must stay fixed from then on. Values are relaxed
 * atomics: each can be read while another thread sets it, but nothing orders one against another.
 */
#include "support/debug.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace debug {

namespace {

// The upper limit of rows with no tighter one, and the cap that keeps parsed and rounded values
// within the 32-bit fields.
const int32_t Max = INT32_MAX;

// A debug level: off by default, up to 10.
constexpr TunableRow Level(const char *name) {
    // Off is -1, so level 0 is a setting of its own. "db=25" is clamped to 10, "db=-5" to -1, and
    // with a unit of 1 a K or M suffix changes nothing.
    return {name, 0, -1, -1, 10, 1, 1, -1};
}

}  // namespace

// Rows: name, set, value, minimum, maximum, modulus, unit, saved. The index of
// every row is fixed (DebugRow); the last row has no name.
// clang-format off
TunableRow table[DEBUG_TABLE_ROWS + 1] = {
    Level("db"),
    Level("diff"),
    Level("dm"),
    Level("dmc"),
    Level("ftp"),
    Level("handle"),
    Level("lbr"),
    Level("map"),
    Level("net"),
    Level("options"),
    Level("peek"),
    Level("rcs"),
    Level("records"),
    Level("rpc"),
    Level("server"),
    Level("spec"),
    Level("track"),
    Level("ob"),
    Level("viewgen"),
    Level("rpl"),
    Level("ssl"),
    Level("time"),
    Level("cluster"),
    Level("zk"),
    Level("ldap"),
    Level("dvcs"),
    Level("graph"),
    Level("gconn"),
    {"cluster.journal.shared", 0, 0, 0, 1, 1, 1, 0},
    {"db.isalive", 0, 0, 0, 1, 1, 1, 0},
    {"db.jnlack.shared", 0, 0, 0, 1, 1, 1, 0},
    {"db.monitor.interval", 0, 0, 0, Max, 1, 1000, 0},
    {"db.monitor.shared", 0, 0, 0, 1, 1, 1, 0},
    {"db.page.migrate", 0, 0, 0, Max, 1, 1000, 0},
    {"db.peeking", 0, 0, 0, Max, 1, 1000, 0},
    {"db.peeking.usemaxlock", 0, 0, 0, Max, 1, 1000, 0},
    {"db.reorg.disable", 0, 0, 0, 1, 1, 1, 0},
    {"db.reorg.misorder", 0, 0, 0, Max, 1, 1000, 0},
    {"db.reorg.occup", 0, 0, 0, Max, 1, 1000, 0},
    {"db.trylock", 0, 0, 0, Max, 1, 1000, 0},
    {"dbarray.putcheck", 0, 0, 0, 1, 1, 1, 0},
    {"dbarray.reserve", 0, 0, 0, Max, 1, 1024, 0},
    {"dbjournal.bufsize", 0, 16384, 1, Max, 1024, 1024, 16384},
    {"dbjournal.wordsize", 0, 0, 0, Max, 1, 1024, 0},
    {"dbopen.cache", 0, 0, 0, Max, 1, 1024, 0},
    {"dbopen.cache.wide", 0, 0, 0, Max, 1, 1000, 0},
    {"dbopen.freepct", 0, 0, 0, Max, 1, 1000, 0},
    {"dbopen.mismatch.delay", 0, 0, 0, Max, 1, 1000, 0},
    {"dbopen.nofsync", 0, 0, 0, 1, 1, 1, 0},
    {"dbopen.pagesize", 0, 8192, 8192, 65536, 8192, 1024, 8192},
    {"dbopen.retry", 0, 0, 0, Max, 1, 1000, 0},
    {"diff.binary.rcs", 0, 0, 0, Max, 1, 1000, 0},
    {"diff.slimit1", 0, 0, 0, Max, 1, 1000, 0},
    {"diff.slimit2", 0, 0, 0, Max, 1, 1000, 0},
    {"diff.sthresh", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.annotate.maxsize", 0, 0, 0, Max, 1, 1024, 0},
    {"dm.batch.domains", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.changes.thresh1", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.changes.thresh2", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.changeview.openable", 0, 0, 0, 1, 1, 1, 0},
    {"dm.copy.movewarn", 0, 0, 0, 1, 1, 1, 0},
    {"dm.domain.accessupdate", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.domain.accessforce", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.flushforce", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.flushtry", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.fstat.maxcontent", 0, 0, 0, Max, 1, 1024, 0},
    {"dm.graph.enabled", 0, 0, 0, 1, 1, 1, 0},
    {"dm.grep.maxlinelength", 0, 0, 0, Max, 1, 1024, 0},
    {"dm.grep.maxrevs", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.grep.maxcontext", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.integ.engine", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.integ.maxact", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.integ.tweaks", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.integ.undo", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.isalive", 0, 0, 0, 1, 1, 1, 0},
    {"dm.keys.hide", 0, 0, 0, 1, 1, 1, 0},
    {"dm.maxkey", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.password.minlength", 0, 8, 0, 1024, 1, 1, 8},
    {"dm.protects.allow.admin", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.protects.hide", 0, 0, 0, 1, 1, 1, 0},
    {"dm.proxy.protects", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.quick.clients", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.quick.domains", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.quick.have", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.quick.integ", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.quick.resolve", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.quick.rev", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.quick.working", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.repo.noautocreate", 0, 0, 0, 1, 1, 1, 0},
    {"dm.resolve.attrib", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.revcx.thresh1", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.revcx.thresh2", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.rotatelogwithjnl", 0, 0, 0, 1, 1, 1, 0},
    {"dm.shelve.accessupdate", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.shelve.maxfiles", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.shelve.maxsize", 0, 0, 0, Max, 1, 1024, 0},
    {"dm.shelve.promote", 0, 0, 0, 1, 1, 1, 0},
    {"dm.status.matchlines", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.status.matchsize", 0, 0, 0, Max, 1, 1024, 0},
    {"dm.subprotects.grant.admin", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.user.accessupdate", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.user.accessforce", 0, 0, 0, Max, 1, 1000, 0},
    {"dm.user.insecurelogin", 0, 0, 0, 1, 1, 1, 0},
    {"dm.user.loginattempts", 0, 3, 0, 10000, 1, 1, 3},
    {"dm.user.noautocreate", 0, 0, 0, 1, 1, 1, 0},
    {"dm.user.resetpassword", 0, 0, 0, 1, 1, 1, 0},
    {"filesys.binaryscan", 0, 65536, 0, Max, 1, 1024, 65536},
    {"filesys.bufsize", 0, 4096, 4096, 10485760, 1, 1024, 4096},
    {"filesys.cachehint", 0, 0, 0, 1, 1, 1, 0},
    {"filesys.checklinks", 0, 0, 0, 3, 1, 1, 0},
    {"filesys.detectunicode", 0, 1, 0, 1, 1, 1, 1},
    {"filesys.detectutf8", 0, 2, 0, 2, 1, 1, 2},
    {"filesys.lockdelay", 0, 300, 1, Max, 1, 1, 300},
    {"filesys.locktry", 0, 100, 1, Max, 1, 1, 100},
    {"filesys.maketmp", 0, 10, 1, Max, 1, 1000, 10},
    {"filesys.maxmap", 0, 1073741824, 0, Max, 1, 1024, 1073741824},
    {"filesys.maxsymlink", 0, 1024, 1, 4096, 1, 1024, 1024},
    {"filesys.maxtmp", 0, 1000000, 1, Max, 1, 1000, 1000000},
    {"filesys.utf8bom", 0, 1, 0, 2, 1, 1, 1},
    {"filesys.extendlowmark", 0, 32768, 0, Max, 1, 1024, 32768},
    {"filesys.windows.lfn", 0, 1, 0, 10, 1, 1, 1},
    {"filesys.client.nullsync", 0, 0, 0, 1, 1, 1, 0},
    {"index.domain.owner", 0, 0, 0, Max, 1, 1000, 0},
    {"lbr.autocompress", 0, 0, 0, 1, 1, 1, 0},
    {"lbr.bufsize", 0, 4096, 1, Max, 1, 1024, 4096},
    {"lbr.fabricate", 0, 0, 0, 1, 1, 1, 0},
    {"lbr.proxy.case", 0, 0, 0, 1, 1, 1, 0},
    {"lbr.rcs.existcheck", 0, 0, 0, 1, 1, 1, 0},
    {"lbr.rcs.maxlen", 0, 0, 0, Max, 1, 1024, 0},
    {"lbr.replica.notransfer", 0, 0, 0, 1, 1, 1, 0},
    {"lbr.retry.max", 0, 0, 0, Max, 1, 1000, 0},
    {"lbr.stat.interval", 0, 0, 0, Max, 1, 1000, 0},
    {"lbr.verify.in", 0, 0, 0, Max, 1, 1000, 0},
    {"lbr.verify.out", 0, 0, 0, Max, 1, 1000, 0},
    {"lbr.verify.script.out", 0, 0, 0, Max, 1, 1000, 0},
    {"log.originhost", 0, 0, 0, Max, 1, 1000, 0},
    {"map.joinmax1", 0, 0, 0, Max, 1, 1000, 0},
    {"map.joinmax2", 0, 0, 0, Max, 1, 1000, 0},
    {"map.maxwild", 0, 0, 0, Max, 1, 1000, 0},
    {"net.autotune", 0, 0, 0, 1, 1, 1, 0},
    {"net.bufsize", 0, 4096, 1, Max, 1, 1024, 4096},
    {"net.keepalive.disable", 0, 0, 0, 1, 1, 1000, 0},
    {"net.keepalive.idle", 0, 0, 0, Max, 1, 1000, 0},
    {"net.keepalive.interval", 0, 0, 0, Max, 1, 1000, 0},
    {"net.keepalive.count", 0, 0, 0, Max, 1, 1000, 0},
    {"net.maxfaultpub", 0, 0, 0, Max, 1, 1000, 0},
    {"net.maxwait", 0, 0, 0, Max, 1, 1024, 0},
    {"net.parallel.max", 0, 0, 0, Max, 1, 1000, 0},
    {"net.parallel.threads", 0, 0, 0, Max, 1, 1000, 0},
    {"net.parallel.batch", 0, 0, 0, Max, 1, 1000, 0},
    {"net.parallel.batchsize", 0, 0, 0, Max, 1, 1024, 0},
    {"net.parallel.min", 0, 0, 0, Max, 1, 1000, 0},
    {"net.parallel.minsize", 0, 0, 0, Max, 1, 1024, 0},
    {"net.parallel.shelve.threads", 0, 0, 0, Max, 1, 1000, 0},
    {"net.parallel.shelve.batch", 0, 0, 0, Max, 1, 1000, 0},
    {"net.parallel.shelve.min", 0, 0, 0, Max, 1, 1000, 0},
    {"net.parallel.submit.threads", 0, 0, 0, Max, 1, 1000, 0},
    {"net.parallel.submit.batch", 0, 0, 0, Max, 1, 1000, 0},
    {"net.parallel.submit.min", 0, 0, 0, Max, 1, 1000, 0},
    {"net.parallel.sync.svrthreads", 0, 0, 0, Max, 1, 1000, 0},
    {"net.rcvbuflowmark", 0, 0, 0, 32768, 1, 1024, 0},
    {"net.rcvbufmaxsize", 0, 104857600, 1, 1073741824, 1, 1024, 104857600},
    {"net.rcvbufsize", 0, 1048576, 1, Max, 1, 1024, 1048576},
    {"net.reuseport", 0, 0, 0, 1, 1, 1, 0},
    {"net.rfc3484", 0, 0, 0, 1, 1, 1, 0},
    {"net.sendlimit", 0, 4096, 1, Max, 1, 1024, 4096},
    {"net.tcpsize", 0, 524288, 1024, 268435456, 1024, 1024, 524288},
    {"net.backlog", 0, 128, 1, 65536, 1, 1024, 128},
    {"net.x3.minsize", 0, 65536, 0, Max, 1, 1024, 65536},
    {"proxy.deliver.fix", 0, 0, 0, 1, 1, 1, 0},
    {"proxy.monitor.interval", 0, 0, 0, Max, 1, 1000, 0},
    {"proxy.monitor.level", 0, 0, 0, Max, 1, 1000, 0},
    {"rcs.maxinsert", 0, 0, 0, Max, 1, 1000, 0},
    {"rcs.nofsync", 0, 0, 0, 1, 1, 1, 0},
    {"rpc.durablewait", 0, 0, 0, Max, 1, 1000, 0},
    {"rpc.himark", 0, 2000, 2000, Max, 1, 1024, 2000},
    {"rpc.lowmark", 0, 700, 700, Max, 1, 1024, 700},
    {"rpc.ipaddr.mismatch", 0, 0, 0, Max, 1, 1000, 0},
    {"rpl.archive.graph", 0, 0, 0, Max, 1, 1000, 0},
    {"rpl.awaitjnl.count", 0, 0, 0, Max, 1, 1000, 0},
    {"rpl.awaitjnl.interval", 0, 0, 0, Max, 1, 1000, 0},
    {"rpl.checksum.auto", 0, 0, 0, Max, 1, 1000, 0},
    {"rpl.checksum.change", 0, 0, 0, Max, 1, 1000, 0},
    {"rpl.checksum.table", 0, 0, 0, Max, 1, 1000, 0},
    {"rpl.compress", 0, 0, 0, 1, 1, 1, 0},
    {"rpl.counter.hook", 0, 0, 0, Max, 1, 1000, 0},
    {"rpl.jnl.batch.size", 0, 0, 0, Max, 1, 1024, 0},
    {"rpl.jnlwait.adjust", 0, 0, 0, Max, 1, 1000, 0},
    {"rpl.jnlwait.interval", 0, 0, 0, Max, 1, 1000, 0},
    {"rpl.jnlwait.max", 0, 0, 0, Max, 1, 1000, 0},
    {"rpl.journal.ack", 0, 0, 0, Max, 1, 1000, 0},
    {"rpl.journal.ack.min", 0, 0, 0, Max, 1, 1000, 0},
    {"rpl.labels.global", 0, 0, 0, 1, 1, 1, 0},
    {"rpl.replay.userrp", 0, 0, 0, Max, 1, 1000, 0},
    {"rpl.verify.cache", 0, 0, 0, Max, 1, 1024, 0},
    {"run.move.allow", 0, 0, 0, 1, 1, 1, 0},
    {"run.obliterate.allow", 0, 0, 0, 1, 1, 1, 0},
    {"run.prune.allow", 0, 0, 0, 1, 1, 1, 0},
    {"run.unzip.user.allow", 0, 0, 0, 1, 1, 1, 0},
    {"run.users.authorize", 0, 0, 0, Max, 1, 1000, 0},
    {"server.commandlimits", 0, 0, 0, Max, 1, 1000, 0},
    {"server.filecharset", 0, 0, 0, Max, 1, 1000, 0},
    {"server.locks.archive", 0, 0, 0, Max, 1, 1000, 0},
    {"server.locks.sync", 0, 0, 0, Max, 1, 1000, 0},
    {"server.locks.global", 0, 0, 0, 1, 1, 1, 0},
    {"server.allowfetch", 0, 0, 0, 1, 1, 1, 0},
    {"server.allowpush", 0, 0, 0, 1, 1, 1, 0},
    {"server.allowremotelocking", 0, 0, 0, 1, 1, 1, 0},
    {"server.allowrewrite", 0, 0, 0, 1, 1, 1, 0},
    {"server.global.client.views", 0, 0, 0, Max, 1, 1000, 0},
    {"server.maxcommands", 0, 0, 0, Max, 1, 1000, 0},
    {"server.reserved", 0, 0, 0, Max, 1, 1000, 0},
    {"filetype.bypasslock", 0, 0, 0, 1, 1, 1, 0},
    {"filetype.maxtextsize", 0, 0, 0, Max, 1, 1024, 0},
    {"spec.hashbuckets", 0, 0, 0, Max, 1, 1000, 0},
    {"spec.custom", 0, 0, 0, Max, 1, 1000, 0},
    {"streamview.dots.low", 0, 0, 0, Max, 1, 1000, 0},
    {"streamview.sort.remap", 0, 0, 0, Max, 1, 1000, 0},
    {"submit.collision.check", 0, 0, 0, 1, 1, 1, 0},
    {"submit.forcenoretransfer", 0, 0, 0, 1, 1, 1, 0},
    {"submit.noretransfer", 0, 0, 0, 1, 1, 1, 0},
    {"submit.unlocklocked", 0, 0, 0, 1, 1, 1, 0},
    {"sys.memory.poolfree", 0, 0, 0, Max, 1, 1024, 0},
    {"sys.memory.procfree", 0, 0, 0, Max, 1, 1024, 0},
    {"sys.memory.poolgrowinc", 0, 0, 0, Max, 1, 1024, 0},
    {"sys.memory.procgrowinc", 0, 0, 0, Max, 1, 1024, 0},
    {"sys.memory.subpools", 0, 0, 0, Max, 1, 1000, 0},
    {"sys.memory.limit", 0, 0, 0, Max, 1, 1024, 0},
    {"sys.memory.debug", 0, 0, 0, 1, 1, 1, 0},
    {"cmd.memory.poolfree", 0, 0, 0, Max, 1, 1024, 0},
    {"cmd.memory.procfree", 0, 0, 0, Max, 1, 1024, 0},
    {"cmd.memory.limit", 0, 0, 0, Max, 1, 1024, 0},
    {"cmd.memory.flushpool", 0, 0, 0, 1, 1, 1, 0},
    {"cmd.memory.listpools", 0, 0, 0, 1, 1, 1, 0},
    {"cmd.memory.chkpt", 0, 0, 0, Max, 1, 1000, 0},
    {"sys.memory.stacksize", 0, 0, 0, Max, 1, 1024, 0},
    {"sys.rename.max", 0, 10, 10, Max, 1, 1000, 10},
    {"sys.rename.wait", 0, 1000, 50, Max, 1, 1000, 1000},
    {"rpl.forward.all", 0, 0, 0, Max, 1, 1000, 0},
    {"rpl.forward.login", 0, 0, 0, Max, 1, 1000, 0},
    {"rpl.pull.position", 0, 0, 0, Max, 1, 1000, 0},
    {"rpl.pull.reload", 0, 0, 0, Max, 1, 1000, 0},
    {"ssl.secondary.suite", 0, 0, 0, 1, 1, 1, 0},
    {"ssl.client.timeout", 0, 30, 1, Max, 1, 1, 30},
    {"ssl.tls.version.min", 0, 10, 10, 12, 1, 1, 10},
    {"ssl.tls.version.max", 0, 12, 10, 12, 1, 1, 12},
    {"triggers.io", 0, 0, 0, Max, 1, 1000, 0},
    {"istat.mimic.ichanges", 0, 0, 0, 1, 1, 1, 0},
    {"info.vqauth.usercheck", 0, 0, 0, 1, 1, 1, 0},
    {"auth.autologinprompt", 0, 0, 0, 1, 1, 1, 0},
    {"rpl.submit.nocopy", 0, 0, 0, 1, 1, 1, 0},
    {"auth.2fa.persist", 0, 0, 0, 1, 1, 1, 0},
    {nullptr, 0, 0, 0, 0, 0, 0, 0},
};
// clang-format on

namespace {

// A plain range test does not depend on the locale and takes a negative char, which isdigit must
// not be given.
inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Saturating product: values far outside any row's range just stay far outside.
inline int64_t Times(int64_t v, int64_t factor) {
    // The limits are tested by division before multiplying, since signed overflow is undefined.
    // The factor must be at least 1, which holds for the unit of every named row. With unit 1024,
    // 2^60 times 1024 is past the limit and gives 2^62.
    const int64_t limit = INT64_C(1) << 62;
    if (v > limit / factor) return limit;
    if (v < -limit / factor) return -limit;
    return v * factor;
}

// The rows by name: a flat table of row numbers probed linearly, and what
// every name has in common (its first bytes, its length range) so that most
// text that names no row is turned away before it is hashed.
class RowIndex {
public:
    RowIndex() {
        // Row 0 is a real row, so an empty slot is marked with -1.
        for (int16_t &slot : slots) slot = -1;
        // The nameless last row ends the loop and is never indexed. That keeps i inside lengths,
        // which has one element fewer than the table.
        for (int i = 0; table[i].name; ++i) {
            int n = static_cast<int>(strlen(table[i].name));
            lengths[i] = n;
            if (n < shortest) shortest = n;
            if (n > longest) longest = n;
            // A set of 256 bits, one for each possible first byte: the top two bits choose the
            // word and the low six the bit. "d" is 100, so it sets bit 36 of word 1. The unsigned
            // cast keeps bytes from 0x80 up from giving a negative index.
            unsigned char first = static_cast<unsigned char>(table[i].name[0]);
            firsts[first >> 6] |= uint64_t(1) << (first & 63);
            size_t slot = Hash(table[i].name, n) & Mask;
            while (slots[slot] >= 0) slot = (slot + 1) & Mask;
            // Slots are filled in table order, so if two rows had the same name the later one
            // would sit further along the probe path and Find would return the earlier.
            slots[slot] = static_cast<int16_t>(i);
        }
    }

    // Returns the row number, or -1. Names are compared byte for byte, so case matters, and name
    // needs no terminator because only n bytes are read. The length test comes first: no row name
    // is empty, so past it name[0] exists.
    int Find(const char *name, int n) const {
        if (n < shortest || n > longest) return -1;
        unsigned char first = static_cast<unsigned char>(name[0]);
        if (!(firsts[first >> 6] >> (first & 63) & 1)) return -1;
        // Walks the same path the constructor used to place the row. An empty slot ends the
        // search, which is sound because rows are never removed from the index.
        for (size_t slot = Hash(name, n) & Mask; slots[slot] >= 0; slot = (slot + 1) & Mask) {
            int row = slots[slot];
            // Equal lengths keep memcmp inside both names, and keep "net" from matching the start
            // of "net.bufsize".
            if (lengths[row] == n && !memcmp(table[row].name, name, static_cast<size_t>(n)))
                return row;
        }
        return -1;
    }

private:
    static constexpr size_t Size = 1024;  // a power of two, over twice the rows
    static constexpr size_t Mask = Size - 1;
    // The probing loops stop only at a free slot, so a full table would make a search for an
    // unknown name run forever.
    static_assert(Size >= 2 * DEBUG_TABLE_ROWS, "the row index must stay at most half full");

    // Used both to place and to find rows, so the two stay in step. Mask keeps only the low ten
    // bits; the final shift mixes bits 15 to 24 into them, so that the upper half of the hash
    // counts too.
    static size_t Hash(const char *name, int n) {
        uint32_t hash = 2166136261u;  // FNV-1a
        for (int i = 0; i < n; ++i) hash = (hash ^ static_cast<unsigned char>(name[i])) * 16777619u;
        return hash ^ (hash >> 15);
    }

    // Holds row numbers and not pointers, so the row count must also fit in 16 bits.
    int16_t slots[Size];
    int lengths[DEBUG_TABLE_ROWS];
    uint64_t firsts[4] = {};
    int shortest = INT_MAX;
    int longest = 0;
};

// Built at the first call. C++ runs the constructor of a local static once, even when several
// threads arrive together, and the index is only read after that.
const RowIndex &Rows() {
    static const RowIndex rows;
    return rows;
}

// A length of zero or less names no row, as with the item "=5", and returns before the index is
// touched.
int FindRow(const char *name, int n) {
    // Every line of every settings file is offered here.
    if (n <= 0) return -1;
    return Rows().Find(name, n);
}

// One NAME=VALUE item; false when no row has that name.
bool SetItem(const char *item, int n) {
    // The first "=" ends the name. An item without one is all name, and its value is then 0 before
    // clamping.
    const char *eq = static_cast<const char *>(memchr(item, '=', n));
    int nameLength = eq ? static_cast<int>(eq - item) : n;
    int index = FindRow(item, nameLength);
    // Nothing has been changed at this point, so an unknown name has no effect and the caller can
    // go on with its next item.
    if (index < 0) return false;
    TunableRow &row = table[index];

    // Stays 0 when there is no "=" or no digit follows it, and the row's minimum then applies:
    // "net.tcpsize" alone gives 1024, "net" alone gives 0.
    int64_t v = 0;
    if (eq) {
        const char *p = eq + 1, *end = item + n;
        bool negative = p < end && *p == '-';
        if (negative) ++p;
        while (p < end && IsDigit(*p)) {
            v = v * 10 + (*p++ - '0');
            // Capped after every digit, so the next step stays below 2^44 and cannot overflow,
            // however long the number is.
            if (v > (INT64_C(1) << 40)) v = INT64_C(1) << 40;  // far beyond any maximum
        }
        if (negative) v = -v;
        // K multiplies by the row's own unit: "rpc.himark=4K" gives 4096, but "db.peeking=4K"
        // gives 4000. Text after the number and its suffix is ignored.
        if (p < end && (*p == 'K' || *p == 'k')) {
            v = Times(v, row.unit);
            ++p;
        }
        // M applies the unit twice, so "net.rcvbufsize=1M" is 1048576. The K step moves p on, so
        // "1KM" applies it three times; Times keeps such products from overflowing.
        if (p < end && (*p == 'M' || *p == 'm')) v = Times(Times(v, row.unit), row.unit);
    }

    // Clamped while still 64 bits wide, so the later cast to 32 bits cannot change the value.
    if (v < row.minimum) v = row.minimum;
    if (v > row.maximum) v = row.maximum;
    // The mask works only for a modulus that is a power of two; the table uses 1, 1024 and 8192.
    if (row.modulus > 1) {
        // Rounds up to a multiple and leaves exact multiples alone: "dbopen.pagesize=10000" gives
        // 18191 before masking and 16384 after it, while 8192 stays 8192. For dbjournal.bufsize
        // the largest value would round to 2147483648, so it steps back to 2147482624.
        int64_t rounded = (v - 1 + row.modulus) & ~static_cast<int64_t>(row.modulus - 1);
        // Rounding up must not leave the 32-bit range.
        while (rounded > Max) rounded -= row.modulus;
        v = rounded;
    }

    // Only the first set saves the old value, so later ones do not overwrite it: after
    // "net.backlog=256" and then "net.backlog=512", saved is still 128.
    if (!row.set.load(std::memory_order_relaxed))
        row.saved.store(row.value.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // Stored after saved has taken the old value; the other way round, saved would receive the new
    // one.
    row.value.store(static_cast<int32_t>(v), std::memory_order_relaxed);
    row.set.store(1, std::memory_order_relaxed);
    return true;
}

// Traces must appear at once, also when the program later crashes. The
// stream's own lock keeps this apart from writers on other threads.
void Unbuffer() {
    // A thread may take this lock again while holding it, so stdio calls that lock the stream
    // themselves do not block here.
    flockfile(stdout);
    setvbuf(stdout, nullptr, _IONBF, 0);
    funlockfile(stdout);
}

}  // namespace

// Takes the bare name; text with "=value" attached is not found.
bool isKnownName(const StrPtr &text) {
    return findRow(text) >= 0;
}

// Gives an index that can be passed straight to row, which turns the -1 for an unknown name into
// null.
int findRow(const StrPtr &text) {
    return FindRow(text.Text(), text.Length());
}

// The index DEBUG_TABLE_ROWS is the nameless end row, so it is refused like any other index
// outside the table.
const TunableRow *row(int index) {
    return index >= 0 && index < DEBUG_TABLE_ROWS ? &table[index] : nullptr;
}

// Items are independent: "net=3,foo=1,rpc=2" sets net and rpc and passes over foo without a
// report.
void setList(const StrPtr &text) {
    const char *p = text.Text(), *end = text.End();
    bool any = false;
    // p may equal end, after a trailing comma or with empty text. That gives one empty item, which
    // SetItem turns down, and the break then ends the loop.
    while (p <= end) {
        const char *comma = static_cast<const char *>(memchr(p, ',', end - p));
        const char *itemEnd = comma ? comma : end;
        if (SetItem(p, static_cast<int>(itemEnd - p))) any = true;
        if (!comma) break;
        p = comma + 1;
    }
    // Setting any row, not just a debug level, switches off buffering; text in which no item
    // matched leaves the stream as it was.
    if (any) Unbuffer();
}

// An "=" anywhere makes the text a list. Otherwise it is read as one number for the debug levels,
// and text that does not start with a number counts as 0.
void setFromText(const StrPtr &text) {
    if (memchr(text.Text(), '=', text.Length())) {
        setList(text);
        return;
    }
    int64_t v = 0;
    bool negative = false;
    const char *p = text.Text(), *end = text.End();
    // The sign is consumed in either case, but only "-" is remembered. "-1" puts the levels back
    // to their off value.
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    while (p < end && IsDigit(*p)) {
        v = v * 10 + (*p++ - '0');
        // Capped at each digit, so the sum cannot overflow and the negated value still fits in 32
        // bits.
        if (v > Max) v = Max;
    }
    if (negative) v = -v;
    // Relies on the level rows coming first in the table. The number is stored without the row's
    // limits, so "50" stores 50 where "db=50" stores 10. Neither set nor saved changes, so a later
    // "db=5" saves the level written here.
    for (int i = 0; i < DEBUG_LEVEL_ROWS; ++i)
        table[i].value.store(static_cast<int32_t>(v), std::memory_order_relaxed);
}

// equals is the number of bytes before the "=". "user=ann" ends at the name test, but in
// "user=a,net=3" a later item may name a row, so a line with a comma goes to setList whatever its
// first name is.
void setFromSettingLine(const StrPtr &line, int equals) {
    // Without a comma the line is one item, named by what precedes equals.
    if (!memchr(line.Text(), ',', static_cast<size_t>(line.Length())) &&
        FindRow(line.Text(), equals) < 0)
        return;
    setList(line);
}

// One call is one vfprintf, which holds the stream's lock throughout, so its output stays whole.
// Output made by several calls needs flockfile around them, as in traceBytes.
void trace(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
}

// Printable ASCII is written as it is and any other byte as two hex digits in angle brackets, so
// "A" and a line feed come out as "A<0a>". A "<" in the data is not escaped.
void traceBytes(const void *bytes, int n) {
    static const char hex[] = "0123456789abcdef";
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    // Built in pieces and written through trace a piece at a time: an
    // unbuffered stream would otherwise make one write per byte. The lock
    // keeps other threads' traces out of the line.
    char piece[1024];
    int used = 0;
    // Held until the closing line feed is written. The calls to trace lock the stream again on
    // this thread, which nests without blocking.
    flockfile(stdout);
    for (int i = 0; i < n; ++i) {
        // One byte adds up to four characters. At 1019 used they still fit in the 1024, and from
        // 1020 on the piece is written out first.
        if (used > static_cast<int>(sizeof piece) - 5) {
            trace("%.*s", used, piece);
            used = 0;
        }
        // A zero byte takes the hex branch, so the text in piece never holds one and "%.*s" prints
        // all of it. The precision also means no terminator is needed.
        if (p[i] >= 0x20 && p[i] < 0x7f) {
            piece[used++] = static_cast<char>(p[i]);
        } else {
            piece[used++] = '<';
            piece[used++] = hex[p[i] >> 4];
            piece[used++] = hex[p[i] & 0x0f];
            piece[used++] = '>';
        }
    }
    // Writes what is left and ends the line. With n of zero or less the loop does not run and only
    // the line feed appears.
    trace("%.*s\n", used, piece);
    funlockfile(stdout);
}

}  // namespace debug

// Where reports end up on POSIX systems: syslog stands in for the event log,
// fcntl record locks for the byte-range locks of the standard streams.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>

#include "support/error.h"
#include "sys/errorlog.h"

namespace {

// openlog names the source for the whole process, so one report at a time.
std::mutex eventLock;
// Record locks only keep other processes out; threads queue here.
std::mutex streamLock;

bool WriteAll(int fd, const char *p, int n) {
    while (n > 0) {
        ssize_t done = write(fd, p, static_cast<size_t>(n));
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += done;
        n -= static_cast<int>(done);
    }
    return true;
}

// One byte far beyond any content, so the lock never blocks the data itself.
bool LockByte(int fd, short type) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = LLONG_MAX - 1;
    lock.l_len = 1;
    for (;;) {
        if (fcntl(fd, F_SETLKW, &lock) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace

namespace ErrorLogPlatform {

void ReportEvent(const char *source, EventType type, const StrPtr &text) {
    int priority = type == EventError ? LOG_ERR : type == EventWarning ? LOG_WARNING : LOG_INFO;
    std::lock_guard<std::mutex> hold(eventLock);
    openlog(source, LOG_PID, LOG_USER);
    syslog(priority, "%.*s", text.Length(), text.Text());
    closelog();
}

void WriteStream(int destination, const StrPtr &text) {
    FILE *stream = destination == 1 ? stdout : stderr;
    std::lock_guard<std::mutex> hold(streamLock);
    // Whatever stdio still holds goes first, to keep the order of output.
    fflush(stream);
    int fd = fileno(stream);
    // Streams that cannot be locked (terminals, pipes) are written anyway.
    bool locked = LockByte(fd, F_WRLCK);
    WriteAll(fd, text.Text(), text.Length());
    if (locked) LockByte(fd, F_UNLCK);
}

}  // namespace ErrorLogPlatform

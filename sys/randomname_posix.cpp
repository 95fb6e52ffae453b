#include <errno.h>
#include <sys/random.h>

#include <chrono>

#include "sys/randomname.h"

bool SecureRandomBytes(void *bytes, size_t n) {
    unsigned char *p = static_cast<unsigned char *>(bytes);
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

int64_t SecureRandomInRange(int64_t low, int64_t high) {
    uint32_t r;
    if (!SecureRandomBytes(&r, sizeof r)) {
        // Temporary names still differ between calls; their safety rests on
        // exclusive creation, not on this number.
        r = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    uint64_t span = static_cast<uint64_t>(high - low) + 1;
    return low + static_cast<int64_t>((r / 4) % span);
}

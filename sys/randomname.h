// The system's secure random source.
#ifndef ORVEL_SUPPORT_RANDOM_H
#define ORVEL_SUPPORT_RANDOM_H

#include <cstddef>
#include <cstdint>

// Fills n bytes from the system's secure random source; false when it fails.
bool SecureRandomBytes(void *bytes, size_t n);

// A uniform-ish integer in [low, high] from the secure source:
// low + (r / 4) mod (high - low + 1).
int64_t SecureRandomInRange(int64_t low, int64_t high);

#endif  // ORVEL_SUPPORT_RANDOM_H

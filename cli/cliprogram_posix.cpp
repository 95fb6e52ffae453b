/*
 * Resolves the link /proc/self/exe and cuts the path at its last slash; a failed or empty read
 * gives an empty string.
 */
#include <unistd.h>

#include "cli/cliprogram.h"

namespace cliprogram {

std::string ProgramFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    std::string text(path, static_cast<size_t>(n));
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

}  // namespace cliprogram

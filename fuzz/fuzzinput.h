// Helpers of the fuzz targets that read files: a private folder for the run,
// files written from the input, the input split into fields, and a check that
// stops the run loudly.
#ifndef ORVEL_FUZZ_FUZZINPUT_H
#define ORVEL_FUZZ_FUZZINPUT_H

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzzinput {

inline void Check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "contract broken: %s\n", what);
        std::abort();
    }
}

// A folder of this process's own, removed when it ends. Held through a
// pointer that outlives static destruction, for the exit handler.
inline std::string *&FolderSlot() {
    static std::string *slot = nullptr;
    return slot;
}

inline const std::string &Folder() {
    std::string *&slot = FolderSlot();
    if (!slot) {
        char name[] = "/tmp/orvel-fuzz-XXXXXX";
        Check(mkdtemp(name) != nullptr, "mkdtemp");
        slot = new std::string(name);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*FolderSlot(), ignored);
        });
    }
    return *slot;
}

inline std::string PathOf(const char *name) {
    return Folder() + "/" + name;
}

// Replaces the file's content, owner-only.
inline void WriteFile(const std::string &path, const std::string &bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0, "open for write");
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        Check(n > 0, "write");
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// The input cut at each zero byte; fields past the last one are empty.
inline std::vector<std::string> Fields(const uint8_t *data, size_t size, size_t count) {
    std::vector<std::string> fields(count);
    size_t field = 0;
    for (size_t i = 0; i < size && field < count; ++i) {
        if (data[i] == 0 && field + 1 < count)
            ++field;
        else
            fields[field] += static_cast<char>(data[i]);
    }
    return fields;
}

}  // namespace fuzzinput

#endif  // ORVEL_FUZZ_FUZZINPUT_H

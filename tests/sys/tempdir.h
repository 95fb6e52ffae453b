// A fresh directory for one test, removed with everything in it afterwards,
// and small helpers to put bytes into files and read them back.
#ifndef ORVEL_TESTS_SUPPORT_TEMPDIR_H
#define ORVEL_TESTS_SUPPORT_TEMPDIR_H

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "sys/filesys.h"

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/orvelfilesXXXXXX";
        if (mkdtemp(name)) dir = name;
    }
    ~TempDir() {
        std::error_code ignored;
        // Make everything removable again, whatever a test did to it.
        for (auto it = std::filesystem::recursive_directory_iterator(dir, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (!it->is_symlink()) chmod(it->path().c_str(), 0700);
        }
        std::filesystem::remove_all(dir, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &Path() const { return dir; }
    std::string operator/(const std::string &name) const { return dir + "/" + name; }

private:
    std::string dir;
};

inline void PutFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string GetFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline int ModeOf(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// A file object of the given type named path (null when the type has none).
inline std::unique_ptr<FileSys> Make(int type, const std::string &path) {
    std::unique_ptr<FileSys> f(FileSys::Create(type));
    if (f) f->SetPath(StrPtr(path.c_str()));
    return f;
}

#endif  // ORVEL_TESTS_SUPPORT_TEMPDIR_H

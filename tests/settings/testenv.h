// A private world for tests that read settings: a temporary directory that
// holds HOME and both registry files, and a process environment without any
// VQ setting. The whole environment is restored afterwards, so the real
// user's home and registry files are never touched.
#ifndef ORVEL_TESTS_SETTINGS_TESTENV_H
#define ORVEL_TESTS_SETTINGS_TESTENV_H

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char **environ;

class SettingsTestEnv {
public:
    SettingsTestEnv() {
        // Copied as strings before the first change, because the setenv and unsetenv calls below
        // alter the array that environ points to.
        for (char **e = environ; *e; e++) saved.emplace_back(*e);
        char tmpl[] = "/tmp/orvel-settings-XXXXXX";
        const char *made = mkdtemp(tmpl);
        if (!made) ADD_FAILURE() << "mkdtemp failed";
        // ADD_FAILURE does not stop the constructor, so the paths need some value after a failed
        // mkdtemp. This one lacks the prefix the destructor asks for, so nothing is deleted then.
        dir = made ? made : "/nonexistent";
        home = dir + "/home";
        mkdir(home.c_str(), 0700);
        userRegistry = dir + "/user.reg";
        machineRegistry = dir + "/machine.reg";
        // Names are collected first and unset afterwards, since unsetenv may shift the array while
        // it is being walked. Either case of the prefix counts: "vqPort=1" gives the name
        // "vqPort", which is dropped.
        std::vector<std::string> drop;
        for (char **e = environ; *e; e++) {
            std::string item(*e);
            std::string name = item.substr(0, item.find('='));
            if (name.size() >= 2 && (name[0] == 'V' || name[0] == 'v') &&
                (name[1] == 'Q' || name[1] == 'q'))
                drop.push_back(name);
        }
        for (const std::string &name : drop) unsetenv(name.c_str());
        unsetenv("XDG_CONFIG_HOME");
        setenv("HOME", home.c_str(), 1);
        setenv("ORVEL_USER_REGISTRY", userRegistry.c_str(), 1);
        setenv("ORVEL_MACHINE_REGISTRY", machineRegistry.c_str(), 1);
    }

    ~SettingsTestEnv() {
        // Emptying the environment first also removes variables the test added, which putting the
        // saved ones back would leave behind.
        clearenv();
        for (const std::string &item : saved) {
            // Only the first "=" splits an item, so "X=a=b" comes back as X with the value "a=b".
            size_t eq = item.find('=');
            if (eq != std::string::npos)
                setenv(item.substr(0, eq).c_str(), item.substr(eq + 1).c_str(), 1);
        }
        // FTW_DEPTH hands over a directory after its contents, so rmdir finds it empty. FTW_PHYS
        // keeps symbolic links from being followed, so a link goes and its target stays.
        if (dir.rfind("/tmp/orvel-settings-", 0) == 0)
            nftw(dir.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    }

    // A copy would restore the environment and delete the directory a second time.
    SettingsTestEnv(const SettingsTestEnv &) = delete;
    SettingsTestEnv &operator=(const SettingsTestEnv &) = delete;

    static void Set(const std::string &name, const std::string &value) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    static void Unset(const std::string &name) { unsetenv(name.c_str()); }

    // Standard output of a shell command, trailing line ends removed.
    static std::string Shell(const std::string &command) {
        std::string out;
        FILE *p = popen(command.c_str(), "r");
        if (!p) return out;
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    std::string Path(const std::string &relative) const { return dir + "/" + relative; }

    static void WriteFile(const std::string &path, const std::string &content) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    static std::string ReadFile(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    static bool Exists(const std::string &path) {
        // lstat looks at the name itself, so a dangling symbolic link counts as existing.
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    // Permission bits, or -1 when the file is missing.
    static int Mode(const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }
    static void MakeDirs(const std::string &path) {
        std::string part;
        std::stringstream in(path);
        std::string piece;
        while (std::getline(in, piece, '/')) {
            if (piece.empty()) {
                // "/a/b" splits into "", "a" and "b": the empty piece starts part at "/", then
                // "/a" and "/a/b" are created. Results of mkdir are ignored, so directories
                // already there do no harm.
                part = "/";
                continue;
            }
            part += (part.empty() || part.back() == '/' ? "" : "/") + piece;
            mkdir(part.c_str(), 0700);
        }
    }

    std::string dir;
    std::string home;
    std::string userRegistry;
    std::string machineRegistry;

private:
    static int RemoveOne(const char *path, const struct stat *, int type, struct FTW *) {
        if (type == FTW_DP)
            rmdir(path);
        else
            unlink(path);
        // A nonzero result would end the walk, so zero is returned even after a failed deletion.
        return 0;
    }

    std::vector<std::string> saved;
};

#endif  // ORVEL_TESTS_SETTINGS_TESTENV_H

// Loading a settings file of 100,000 lines into a settings store and looking
// up its last name, against std::getline, a split and a hash map doing the
// same.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <unordered_map>

#include "settings/settingsstore.h"

namespace {

// The file, and registry locations that do not exist, made once per run.
class SettingsFile {
public:
    SettingsFile() {
        // mkdtemp writes the unique name over the XXXXXX in place, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/orvel-settings-bench-XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        path = dir + "/settings.txt";
        std::ofstream out(path);
        for (int i = 0; i < 100000; ++i)
            out << "BENCH_NAME_" << i << "=value of setting " << i << "\n";
        setenv("ORVEL_USER_REGISTRY", (dir + "/missing-user").c_str(), 1);
        setenv("ORVEL_MACHINE_REGISTRY", (dir + "/missing-machine").c_str(), 1);
    }
    ~SettingsFile() {
        // The file goes first, since rmdir removes a directory only when it is empty.
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    std::string dir, path;
};

const SettingsFile &File() {
    // Built at the first call and removed at exit. Both benchmarks call File() ahead of their
    // loops, so writing the 100,000 lines is not in the measured time.
    static SettingsFile file;
    return file;
}

void SettingsRead_ours(benchmark::State &state) {
    const SettingsFile &file = File();
    for (auto _ : state) {
        // A new store for each pass puts the load inside the measured time. The file's numbering
        // stops at 99999, so finding that name shows that the load got to the end.
        SettingsStore store;
        store.SetSettingsFile(file.path.c_str());
        const StrPtr *last = store.Get("BENCH_NAME_99999");
        benchmark::DoNotOptimize(last);
        if (!last) state.SkipWithError("the last line was not read");
    }
}

// What a hand-written reader does: std::getline, the line cut at its first
// "=" (a CR and trailing spaces dropped, lines without "=" skipped), each
// name and value stored in a hash map, then the same lookup.
void SettingsRead_reference(benchmark::State &state) {
    state.SetLabel(
        "std::getline of the same file, each line split at \"=\" and stored in a "
        "std::unordered_map, then the same lookup");
    const SettingsFile &file = File();
    for (auto _ : state) {
        std::ifstream in(file.path);
        std::unordered_map<std::string, std::string> store;
        std::string line;
        while (std::getline(in, line)) {
            size_t stop = line.size();
            if (stop && line[stop - 1] == '\r') --stop;
            while (stop && line[stop - 1] == ' ') --stop;
            size_t equals = line.find('=');
            if (equals == std::string::npos || equals >= stop) continue;
            store.emplace(line.substr(0, equals), line.substr(equals + 1, stop - equals - 1));
        }
        auto last = store.find("BENCH_NAME_99999");
        if (last == store.end()) state.SkipWithError("the last line was not read");
        benchmark::DoNotOptimize(last);
    }
}

}  // namespace

BENCHMARK(SettingsRead_ours)->Name("SettingsRead/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(SettingsRead_reference)->Name("SettingsRead/reference")->Unit(benchmark::kMillisecond);

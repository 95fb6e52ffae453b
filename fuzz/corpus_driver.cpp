// Runs every file of a corpus folder through the fuzz entry point once, so
// the seeds and every crash ever found stay covered by the ordinary tests.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    int runs = 0;
    if (DIR *dir = opendir(argv[1])) {
        while (dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::string path = std::string(argv[1]) + "/" + entry->d_name;
            std::ifstream in(path, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
            ++runs;
        }
        closedir(dir);
    }
    // An empty input must be handled as well as any other.
    LLVMFuzzerTestOneInput(nullptr, 0);
    std::printf("%d corpus inputs\n", runs);
    return 0;
}

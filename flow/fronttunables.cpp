#include "flow/fronttunables.h"

#include <cstdlib>
#include <cstring>

namespace fronttune {
namespace {

struct RowInfo {
    const char *name;
    int defaultValue;
    int minimum;
    int maximum;
};

const RowInfo kRows[RowCount] = {
    {"poll.interval", 5000, 10, 3600 * 1000},
    {"capture.records", 10000, 1, 100000000},
    {"capture.bytes", 16 * 1024 * 1024, 1024, 1024 * 1024 * 1024},
    {"exit.grace", 3000, 0, 60000},
    {"keepalive.poll", 200, 10, 5000},
    {"connect.timeout", 30000, 100, 600000},
    {"poll.limit", 600000, 100, 86400 * 1000},
    {"command.idle", 60000, 100, 3600 * 1000},
    {"command.limit", 300000, 100, 86400 * 1000},
    {"receive.limit", 4 * 1024 * 1024, 1024, 512 * 1024 * 1024},
};

// The defaults of kRows, constant-initialised so a value read during any
// static initialisation is already right.
std::atomic<int> values[RowCount] = {{5000},   {10000},          {16 * 1024 * 1024}, {3000},
                                     {200},    {30000},          {600000},           {60000},
                                     {300000}, {4 * 1024 * 1024}};

bool parseNumber(const std::string &text, long long &out) {
    if (text.empty() || text.size() > 12) return false;
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    out = n;
    return true;
}

}  // namespace

int value(Row row) {
    if (row < 0 || row >= RowCount) return 0;
    return values[row].load(std::memory_order_relaxed);
}

void set(Row row, int v) {
    if (row < 0 || row >= RowCount) return;
    if (v < kRows[row].minimum) v = kRows[row].minimum;
    if (v > kRows[row].maximum) v = kRows[row].maximum;
    values[row].store(v, std::memory_order_relaxed);
}

int apply(const std::string &text) {
    int count = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        size_t eq = item.find('=');
        long long n = 0;
        if (eq != std::string::npos && parseNumber(item.substr(eq + 1), n)) {
            std::string name = item.substr(0, eq);
            for (int r = 0; r < RowCount; ++r) {
                if (name == kRows[r].name) {
                    set(static_cast<Row>(r), n > 2000000000LL ? 2000000000 : static_cast<int>(n));
                    ++count;
                }
            }
        }
        start = end + 1;
    }
    return count;
}

void applyEnvironment() {
    const char *text = std::getenv("ORVELMFA_TUNE");
    if (text && *text) apply(text);
}

void reset() {
    for (int r = 0; r < RowCount; ++r) values[r].store(kRows[r].defaultValue);
}

}  // namespace fronttune

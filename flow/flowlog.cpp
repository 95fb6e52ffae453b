#include "flow/flowlog.h"

#include <atomic>

namespace {

std::atomic<LogHook> installed{nullptr};

}  // namespace

void setLogHook(LogHook hook) {
    installed.store(hook);
}

void flowLog(const LogLine &line) {
    if (const LogHook hook = installed.load()) hook(line);
}

void flowLogText(const std::string &text) {
    LogLine line;
    line.items.push_back(plain(text));
    line.streamed = false;
    flowLog(line);
}

// The runner's diagnostics leave the flow through one hook: the window
// hands them to the toolkit's message handler (so the log file keeps its
// patterns, levels and rules), the terminal to a writer of its own.
//
// A line is a list of items, as a streamed log message is written: plain
// items stand as they are, quoted items are texts the writer quotes. A line
// of one plain item that is not streamed is a formatted message.
//
// Threads: the hook is installed once at start-up; lines come from any thread.
#ifndef ORVEL_FLOW_FLOWLOG_H
#define ORVEL_FLOW_FLOWLOG_H

#include <string>
#include <vector>

struct LogItem {
    std::string text;
    bool quoted = false;
};

struct LogLine {
    std::vector<LogItem> items;
    // Written as a stream of items (separated by spaces) or as one text.
    bool streamed = true;
};

using LogHook = void (*)(const LogLine &line);

// Installs hook (null: lines are dropped).
void setLogHook(LogHook hook);

// Hands a warning-level line to the hook.
void flowLog(const LogLine &line);
// A formatted line of one text.
void flowLogText(const std::string &text);

// Items of a streamed line.
inline LogItem plain(const std::string &text) {
    return LogItem{text, false};
}
inline LogItem quoted(const std::string &text) {
    return LogItem{text, true};
}

#endif  // ORVEL_FLOW_FLOWLOG_H

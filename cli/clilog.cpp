/*
 * Appends formatted log lines to a file in the home folder. InstallIfWanted sets path before it
 * hooks in Write, so Write has a file name from its first call; each line is built outside the
 * lock and appended under it.
 */
#include "cli/clilog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "settings/hostidentity.h"
#include "support/strbuf.h"

namespace clilog {
namespace {

std::mutex lock;
std::string path;

void appendQuoted(std::string &out, const std::string &text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Byte 0x1b becomes \x1b: the high half gives 1, the low half b. Bytes from 0x80
                // up pass unchanged, which keeps UTF-8 readable; the loop's unsigned char stops
                // them from comparing as negative.
                if (c < 0x20 || c == 0x7f) {
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// "[20270102 9:05:01.042 WARNING] - ", as the window's log pattern gives it.
std::string Prefix() {
    using namespace std::chrono;
    const system_clock::time_point now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const int ms =
        static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::snprintf(text, sizeof text, "[%04d%02d%02d %d:%02d:%02d.%03d WARNING] - ",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, ms);
    return text;
}

void Write(const LogLine &line) {
    const std::string text = Prefix() + Format(line) + "\n";
    std::lock_guard<std::mutex> hold(lock);
    // Opened anew for each line and in append mode, so earlier lines stay. If it cannot be opened,
    // the line is dropped.
    std::FILE *file = std::fopen(path.c_str(), "a");
    if (!file) return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

}  // namespace

std::string LogFilePath() {
    StrBuf home;
    if (!HostIdentity::HomeDirectory(nullptr, home)) return std::string();
    std::string result(home.Text(), home.Length());
    if (result.back() != '/') result += '/';
    return result + "orvelmfa.log";
}

bool InstallIfWanted() {
    const std::string candidate = LogFilePath();
    if (candidate.empty()) return false;
    // Read mode, because append mode would create the file and so switch logging on.
    std::FILE *probe = std::fopen(candidate.c_str(), "r");
    if (!probe) return false;
    std::fclose(probe);
    path = candidate;
    setLogHook(Write);
    return true;
}

std::string Format(const LogLine &line) {
    // A line that is not streamed shows its first item only, without quoting.
    if (!line.streamed) return line.items.empty() ? std::string() : line.items.front().text;
    std::string out;
    for (const LogItem &item : line.items) {
        if (!out.empty()) out += ' ';
        if (item.quoted)
            appendQuoted(out, item.text);
        else
            out += item.text;
    }
    return out;
}

}  // namespace clilog

#include "cli/cliterminal.h"

#include <atomic>
#include <cctype>
#include <cstdio>

#include "flow/terminaltext.h"
#include "flow/waitstatus.h"
#include "sys/console.h"

namespace {

// The longest answer line taken, as the console prompt of the library.
const int kMaxAnswer = 2048;

// The stream whose last line on screen has no line feed yet, a status line
// or a prompt (-1: none); read by the interrupt clean-up.
std::atomic<int> openStream{-1};

std::string Lowered(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The answer without surrounding blanks, in lower case.
std::string Word(const std::string &answer) {
    size_t first = answer.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    size_t last = answer.find_last_not_of(" \t");
    return Lowered(answer.substr(first, last - first + 1));
}

// Prompts go where the user sees them: standard output when it is a
// terminal, else standard error when that is one (output captured by a
// script), else standard output.
int PromptStream() {
    if (Console::IsTerminal(Console::Output)) return Console::Output;
    if (Console::IsTerminal(Console::Error)) return Console::Error;
    return Console::Output;
}

}  // namespace

std::string CliPrintable(const StrPtr &text, bool keepNewlines) {
    return terminalSafe(text.Text(), static_cast<size_t>(text.Length()), keepNewlines);
}

std::string CliShown(const std::string &text) {
    std::string out = CliPrintable(StrPtr(text.data(), static_cast<int>(text.size())), true);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

CliTerminal::CliTerminal()
    : inputTerminal(Console::IsTerminal(Console::Input)),
      promptStream(PromptStream()),
      promptTerminal(Console::IsTerminal(promptStream)) {}

void CliTerminal::Write(int stream, const std::string &text) {
    if (text.empty()) return;
    // Whether this write leaves a line open, for the interrupt clean-up.
    openStream.store(text.back() == '\n' ? -1 : stream);
    Console::WriteAll(stream, text.data(), static_cast<int>(text.size()));
}

void CliTerminal::Say(const std::string &text) {
    EndStatus();
    Write(Console::Output, text + "\n");
}

void CliTerminal::Tell(const std::string &text) {
    EndStatus();
    Write(promptStream, text + "\n");
}

void CliTerminal::Complain(const std::string &text) {
    EndStatus();
    Write(Console::Error, text + "\n");
}

bool CliTerminal::ReadLine(const std::string &prompt, std::string *line) {
    EndStatus();
    Write(promptStream, prompt);
    StrBuf answer;
    bool ok = Console::ReadLine(&answer, kMaxAnswer);
    // The user's Enter ended the line on the terminal; from a pipe it is ours to end.
    if (inputTerminal && ok)
        openStream.store(-1);
    else
        Write(promptStream, "\n");
    line->assign(answer.Text(), static_cast<size_t>(answer.Length()));
    return ok;
}

bool CliTerminal::ReadSecret(const std::string &prompt, StrBuf *secret) {
    EndStatus();
    // Sized for the longest answer up front, so reading never moves the
    // secret and leaves a copy in freed memory.
    secret->Claim(kMaxAnswer + 1);
    secret->SetLength(0);
    // Echo goes off before the prompt shows: an answer typed or pasted the
    // moment the prompt appears must not be echoed either.
    ConsoleEcho echo;
    echo.Disable();
    Write(promptStream, prompt);
    bool ok = Console::ReadLine(secret, kMaxAnswer);
    echo.Restore();
    // The user's Enter was not echoed (or came from a pipe): end the line.
    Write(promptStream, "\n");
    return ok;
}

bool CliTerminal::AskYesNo(const std::string &question) {
    std::string answer;
    if (!ReadLine(question + " [y/N] ", &answer)) return false;
    const std::string word = Word(answer);
    return word == "y" || word == "yes";
}

bool CliTerminal::AskYesOrNo(const std::string &question) {
    for (;;) {
        std::string answer;
        if (!ReadLine(question + " (yes/no) ", &answer)) return false;
        const std::string word = Word(answer);
        if (word == "y" || word == "yes") return true;
        if (word == "n" || word == "no") return false;
        Tell("Please answer yes or no.");
    }
}

void CliTerminal::ShowStatus(const std::string &clock, const std::string &message) {
    // A line feed or a control sequence would break the line in place.
    std::string shown =
        CliPrintable(StrPtr(message.data(), static_cast<int>(message.size())), false);
    std::string line = "[" + clock + "] " + shown;
    if (!promptTerminal) {
        if (shown != lastStatus) Write(promptStream, line + "\n");
        lastStatus = shown;
        return;
    }
    lastStatus = shown;
    statusOpen = true;
    // One column is kept free: writing into the last one makes some
    // terminals wrap, and the next "\r" would then rewrite the wrong line.
    line = "\r" + fitChars(line, CliTerminalColumns(promptStream) - 1) + "\033[K";
    Write(promptStream, line);
}

void CliTerminal::EndStatus() {
    if (statusOpen) BreakStatusLine();
    statusOpen = false;
    lastStatus.clear();
}

void CliTerminal::BreakStatusLine() {
    int open = openStream.exchange(-1);
    if (open >= 0) Console::WriteAll(open, "\n", 1);
}

// The terminal of orvelmfa-cli: messages, prompts with and without echo,
// yes/no questions, and a status line that rewrites itself in place.
//
// Everything goes through the low-level writes of sys/console.h, unbuffered,
// so an interrupt that ends the process mid-line loses nothing. Secrets are
// read with echo off (sys/console.h registers the restore with the interrupt
// registry) into a StrBuf the caller wipes. Text that came from the server is
// passed through CliPrintable first, so it cannot move the cursor or change
// the terminal's state.
//
// Prompts and the status line go to standard output when it is a terminal,
// else to standard error when that is one (so a script that captures the
// result still shows the questions), else to standard output. When that
// stream is not a terminal the status line becomes one plain line per change
// of its message. When standard input is not a terminal,
// prompts are still written and answers read as lines, and no yes/no
// question is ever asked (the caller decides from the command line).
//
// Threads: one CliTerminal, used by the main thread. BreakStatusLine is safe
// from the interrupt clean-up (it only calls write).
#ifndef ORVEL_CLI_CLITERMINAL_H
#define ORVEL_CLI_CLITERMINAL_H

#include <string>

#include "support/strbuf.h"

// Makes outside text safe to print (flow/terminaltext.h): control
// characters, C1 controls, bytes that are not UTF-8, bidirectional controls
// and zero-width characters become '?'; with keepNewlines, line feeds and
// tabs stay. Every one-line field (a method, a challenge, the status line) is
// printed without keepNewlines, so a line feed cannot forge a line.
std::string CliPrintable(const StrPtr &text, bool keepNewlines);

// Server text for the terminal: CliPrintable with line feeds kept, trailing
// line feeds and blanks cut.
std::string CliShown(const std::string &text);

// Width of the terminal on a stream, or 80 when it is none.
int CliTerminalColumns(int stream);

class CliTerminal {
public:
    CliTerminal();

    bool InputIsTerminal() const { return inputTerminal; }

    // A line of the result on standard output (after closing any status line).
    void Say(const std::string &text);
    // A line that belongs to the questions (method list, fingerprint...),
    // where the prompts go.
    void Tell(const std::string &text);
    // A line of text on standard error.
    void Complain(const std::string &text);

    // Reads one answer line with echo. False at end of input.
    bool ReadLine(const std::string &prompt, std::string *line);
    // Reads one answer line with echo off into secret. False at end of input.
    bool ReadSecret(const std::string &prompt, StrBuf *secret);
    // True only when the answer is "y" or "yes" (any case, surrounding
    // blanks ignored); end of input is no.
    bool AskYesNo(const std::string &question);
    // The same without a default: until the answer is yes (y) or no (n),
    // in any case, the question is asked again; end of input is no.
    bool AskYesOrNo(const std::string &question);

    // Replaces the status line with "[clock] message" (kept to one line of
    // the terminal). Without a terminal on standard output, a plain line is
    // written only when the message changes, not for every tick of the clock.
    void ShowStatus(const std::string &clock, const std::string &message);
    // Ends the status line so that later output starts on a fresh line.
    void EndStatus();

    // For the interrupt clean-up: moves off a half-written line (the status
    // line, or a prompt still waiting for its answer).
    static void BreakStatusLine();

private:
    void Write(int stream, const std::string &text);

    bool inputTerminal;
    // Where prompts, Tell lines and the status line go: standard output, or
    // standard error when only that is a terminal.
    int promptStream;
    bool promptTerminal;
    std::string lastStatus;
    // A status line is on screen without its line feed.
    bool statusOpen = false;
};

#endif  // ORVEL_CLI_CLITERMINAL_H

// What one server command left behind: its tagged variables, info lines, last
// text block and last error, copied out of the runner's callback object once
// the command has finished.
//
// A RunResults is a plain value: the worker that ran the command fills it
// while it still holds the command lock, and the GUI thread (or the terminal
// front end) reads it afterwards without touching the runner.
//
// Threads: a value; one thread at a time.
#ifndef ORVEL_FLOW_RUNRESULTS_H
#define ORVEL_FLOW_RUNRESULTS_H

#include <string>
#include <utility>
#include <vector>

#include "support/error.h"

struct RunResults {
    // Variables of all tagged records, in arrival order (names may repeat).
    std::vector<std::pair<std::string, std::string>> stat;
    bool hasStat = false;
    // Info lines, in arrival order.
    std::vector<std::string> info;
    bool hasInfo = false;
    // Subsystem/unique codes (MessageId::UniqueCode) of the info messages.
    std::vector<int> infoCodes;
    // The last block of text output.
    std::string text;
    bool hasText = false;
    // A self-contained copy of the last error reported during the command.
    bool hasError = false;
    ErrorState error;

    // The info lines joined with line feeds.
    std::string infoJoined() const;
    // The error rendered with a final line feed ("" without an error).
    std::string errorText() const;
    // The first posted message of the error, or null.
    const MessageId *firstMessage() const;
    // The value of the error's last parameter, in parameter order ("" when
    // there is none).
    std::string lastParamValue() const;
};

#endif  // ORVEL_FLOW_RUNRESULTS_H

// What a front end shows while it waits for an approval: the status line
// ("[M:SS] message"), the elapsed time, a line cut to a width, and when the
// clock must next look at the time.
//
// Texts are UTF-8; server texts are cut to one bounded line here.
//
// Threads: plain functions.
#ifndef ORVEL_FLOW_WAITSTATUS_H
#define ORVEL_FLOW_WAITSTATUS_H

#include <cstdint>
#include <string>

// The first non-blank line of text, without surrounding blanks.
std::string firstLine(const std::string &text);

// At most chars UTF-8 characters (4 at the least), "..." in place of the
// cut tail.
std::string fitChars(const std::string &text, int chars);

// Elapsed time as "M:SS", or "H:MM:SS" from one hour on.
std::string waitElapsedText(int64_t ms);

// "[M:SS] " and the first line of message (fallback when it has none), cut to
// at most kWaitLineChars characters.
const int kWaitLineChars = 200;
std::string waitStatusLine(int64_t elapsedMs, const std::string &message,
                           const std::string &fallback);

// Milliseconds until the clock must look again: the next whole second of the
// wait, or the limit when that comes first; 0 once the limit has passed.
int64_t waitNextTick(int64_t elapsedMs, int64_t limitMs);

#endif  // ORVEL_FLOW_WAITSTATUS_H

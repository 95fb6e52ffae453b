// Texts the user sees, through one translation hook: the window installs the
// toolkit's lookup (same contexts as its own widgets), the terminal keeps the
// default, which returns the English text as it stands.
//
// Threads: the hook is installed once at start-up, before any worker runs.
#ifndef ORVEL_FLOW_FLOWTEXT_H
#define ORVEL_FLOW_FLOWTEXT_H

#include <cstddef>
#include <initializer_list>
#include <string>

// Returns the UTF-8 translation of text in context ("MFADialog",
// "MFAApplication", ...).
using TranslateHook = std::string (*)(const char *context, const char *text);

// Installs hook (null restores the default).
void setTranslateHook(TranslateHook hook);

// text in context, translated by the installed hook.
std::string flowText(const char *context, const char *text);

// text with %1, %2, ... replaced by the arguments in one pass, so a "%2"
// inside the first argument stays as it is.
std::string flowArgs(const std::string &text, std::initializer_list<std::string> args);

// The number of UTF-16 code units text would take (an invalid byte counts as
// one), the measure the window's widgets use for lengths.
size_t utf16Length(const std::string &text);

#endif  // ORVEL_FLOW_FLOWTEXT_H

// The front end's log: the optional log file in the home folder and the
// message handler every front-end diagnostic goes through.
//
// Warning, critical and fatal messages are appended to "orvelmfa.log" in the
// home folder, one open-write-close per message, only while that file exists
// (creating it switches logging on). Debug messages go to standard error
// (there is no debugger channel on this platform); info messages are dropped.
// Without the file every message goes to standard error as Qt's own handler
// would write it. Whatever reaches standard error is filtered as the
// terminal front end filters server text (flow/terminaltext.h).
//
// Threads: the handler may be called from any thread; one process-wide lock
// covers pattern choice, formatting and the append, so lines never interleave
// and never take another line's pattern.
#ifndef ORVEL_GUI_APPLOG_H
#define ORVEL_GUI_APPLOG_H

#include <QString>
#include <QtGlobal>

// "<home>/orvelmfa.log", worked out afresh on each call.
QString logFilePath();

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
// Every message, formatted and filtered, on standard error.
void standardErrorMessageHandler(QtMsgType type, const QMessageLogContext &context,
                                 const QString &message);

// Installs logMessageHandler when the log file exists and returns true;
// otherwise installs standardErrorMessageHandler and returns false.
bool installLogHandlerIfWanted();

// Kernel type tests for window flags.
bool isApplePlatform();
bool isWindowsPlatform();

#endif  // ORVEL_GUI_APPLOG_H

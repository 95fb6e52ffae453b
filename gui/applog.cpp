/*
 * Routes Qt's diagnostics either to a log file or to standard error. installLogHandlerIfWanted
 * picks one of two handlers by whether the file exists, and Qt then calls that handler for each
 * message. Both handlers hold the same mutex while they format and write, and both pass text for
 * standard error through writeToStandardError.
 */
#include "gui/applog.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>
#include <QTextStream>
#include <cstdio>

#include "flow/terminaltext.h"

namespace {

const char kDefaultPattern[] =
    "[%{time yyyyMMdd h:mm:ss.zzz} "
    "%{if-debug}DEBUG%{endif}%{if-warning}WARNING%{endif}%{if-critical}ERROR%{endif}%{if-fatal}"
    "FATAL%{endif}] - %{message}";
const char kCategoryPattern[] =
    "[%{time yyyyMMdd h:mm:ss.zzz} "
    "%{if-debug}DEBUG%{endif}%{if-warning}WARNING%{endif}%{if-critical}ERROR%{endif}%{if-fatal}"
    "FATAL%{endif}] %{category} - %{message}";

// A function-local static is built on first use, so even a message logged during static
// initialisation finds a constructed mutex.
QMutex &logLock() {
    static QMutex lock;
    return lock;
}

// A formatted line for standard error, which is often a terminal: server
// text in it must not drive that terminal.
void writeToStandardError(const QString &line) {
    const QByteArray bytes = line.toUtf8();
    // The newline is added after filtering, so the filter never sees the line's own terminator.
    const std::string shown =
        terminalSafe(bytes.constData(), static_cast<size_t>(bytes.size()), true) + '\n';
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    std::fflush(stderr);
}

// The list must end with a null pointer, the loop's only stop when nothing matches.
bool kernelIs(const char *const *names) {
    const QString kernel = QSysInfo::kernelType();
    for (; *names; ++names)
        if (kernel == QLatin1String(*names)) return true;
    return false;
}

}  // namespace

QString logFilePath() {
    const QStringList homes = QStandardPaths::standardLocations(QStandardPaths::HomeLocation);
    // An empty result means there is no home folder; callers test for it before touching a file.
    if (homes.isEmpty() || homes.first().isEmpty()) return QString();
    return homes.first() + QDir::separator() + QStringLiteral("orvelmfa.log");
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type == QtInfoMsg) return;
    // The pattern is process-wide: choosing and using it must not be split by
    // another thread's message.
    QMutexLocker locker(&logLock());
    // Qt gives messages logged without a category the name "default". A null category counts as
    // not default and gets the category pattern.
    const bool isDefault = context.category && qstrcmp(context.category, "default") == 0;
    qSetMessagePattern(QLatin1String(isDefault ? kDefaultPattern : kCategoryPattern));
    const QString line = qFormatLogMessage(type, context, message);
    if (type == QtDebugMsg) {
        writeToStandardError(line);
        return;
    }
    const QString path = logFilePath();
    if (path.isEmpty()) return;
    QFile file(path);
    // A file that cannot be opened loses the message silently.
    if (!file.open(QIODevice::Append | QIODevice::Text)) return;
    QTextStream out(&file);
    out << line << '\n';
    // The line must be on its way to the file before returning: after a fatal message Qt aborts
    // the process.
    out.flush();
    file.close();
}

void standardErrorMessageHandler(QtMsgType type, const QMessageLogContext &context,
                                 const QString &message) {
    // No pattern is chosen here, so the line takes whichever one is in force in the process.
    QMutexLocker locker(&logLock());
    writeToStandardError(qFormatLogMessage(type, context, message));
}

bool installLogHandlerIfWanted() {
    const QString path = logFilePath();
    if (path.isEmpty() || !QFile::exists(path)) {
        qInstallMessageHandler(standardErrorMessageHandler);
        return false;
    }
    qInstallMessageHandler(logMessageHandler);
    return true;
}

bool isApplePlatform() {
    static const char *const names[] = {"darwin", "osx", "ios", nullptr};
    return kernelIs(names);
}

bool isWindowsPlatform() {
    static const char *const names[] = {"windows", "winphone", "wince", "winrt", "winnt", nullptr};
    return kernelIs(names);
}

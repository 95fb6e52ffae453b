#include "gui/guitext.h"

#include <QCoreApplication>
#include <QDebug>

#include "flow/flowlog.h"
#include "flow/flowtext.h"

namespace {

std::string translateWithToolkit(const char *context, const char *text) {
    return QCoreApplication::translate(context, text).toStdString();
}

// Streamed lines go through a log stream item by item, so the log file reads
// exactly as when the runner wrote to the toolkit's log itself.
void logThroughToolkit(const LogLine &line) {
    if (!line.streamed) {
        const std::string text = line.items.empty() ? std::string() : line.items.front().text;
        qWarning("%s", text.c_str());
        return;
    }
    QDebug out = qWarning();
    for (const LogItem &item : line.items) {
        if (item.quoted)
            out << QString::fromStdString(item.text);
        else
            out << item.text.c_str();
    }
}

}  // namespace

void installToolkitHooks() {
    setTranslateHook(translateWithToolkit);
    setLogHook(logThroughToolkit);
}

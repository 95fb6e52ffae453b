/*
 * announce reports to the observer stored by observeAnnouncements, if there is one, before it
 * raises the alert; both functions reach that slot through observer().
 */
#include "gui/announce.h"

#include <QAccessible>
#include <QLabel>

namespace {

std::function<void(QObject *, const QString &)> &observer() {
    static std::function<void(QObject *, const QString &)> fn;
    return fn;
}

}  // namespace

void announce(QLabel *label) {
    if (observer()) {
        const QString name = label->accessibleName();
        observer()(label, name.isEmpty() ? label->text() : name);
    }
    // The event can live on the stack because updateAccessibility does not take ownership of it.
    QAccessibleEvent alert(label, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void observeAnnouncements(std::function<void(QObject *, const QString &)> fn) {
    observer() = std::move(fn);
}

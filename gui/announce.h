// Announcements for screen readers: a label whose text changes while the
// focus is elsewhere (the wait's status, the outcome, an error) is raised as
// an accessibility alert, which assistive technology reads out.
//
// The toolkit delivers accessibility events only while an assistive client
// is attached; an observer sees each announcement either way (tests).
//
// Threads: GUI thread only.
#ifndef ORVEL_GUI_ANNOUNCE_H
#define ORVEL_GUI_ANNOUNCE_H

#include <QString>
#include <functional>

class QLabel;
class QObject;

// Raises an alert on label, after its accessible name (its text unless a
// name was set) has changed.
void announce(QLabel *label);

// Called with the label and the name announced; an empty function ends it.
void observeAnnouncements(std::function<void(QObject *, const QString &)> observer);

#endif  // ORVEL_GUI_ANNOUNCE_H

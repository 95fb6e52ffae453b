// A bounded wait that keeps the toolkit's event loop running.
#ifndef ORVEL_TESTS_GUI_GUIWAIT_H
#define ORVEL_TESTS_GUI_GUIWAIT_H

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

#include "tests/flow/testpeers.h"

namespace guiwait {

// Polls done (processing events) until it holds or ms have passed.
inline bool waitFor(const std::function<bool()> &done, int ms = testpeers::kWaitMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace guiwait

#endif  // ORVEL_TESTS_GUI_GUIWAIT_H

// A bounded wait that keeps the toolkit's event loop running, and the main
// of the window test programs.
#ifndef ORVEL_TESTS_GUI_GUIWAIT_H
#define ORVEL_TESTS_GUI_GUIWAIT_H

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

#include "gui/screenfit.h"
#include "tests/flow/testpeers.h"

// Outside any namespace: the macro declares the bundle's own function.
inline void registerTestImages() {
    Q_INIT_RESOURCE(resources);
}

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

// main of a window test program: the offscreen platform, the high-DPI
// settings the program has, the images, and the runner's log kept quiet.
inline int runWindowTests(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no windows (and leaves no plugin allocations).
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    enableHighDpi();
    QApplication app(argc, argv);
    registerTestImages();
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return RUN_ALL_TESTS();
}

}  // namespace guiwait

#endif  // ORVEL_TESTS_GUI_GUIWAIT_H

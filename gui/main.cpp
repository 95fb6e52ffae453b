// Entry point of the authenticator: help and the version (without a
// display), the optional log file, the check for a display, then the
// application object and its event loop.
#include <QApplication>
#include <QDir>
#include <QTextStream>
#include <QThreadPool>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "flow/fronttunables.h"
#include "gui/applog.h"
#include "gui/entryoptions.h"
#include "gui/mfaapplication.h"
#include "gui/screenfit.h"

// Outside any namespace: the macro declares the bundle's own function.
static void registerImages() {
    Q_INIT_RESOURCE(resources);
}

namespace {

// Registered before main runs as well, so images are there for anything
// built early.
struct ImagesAtLoad {
    ImagesAtLoad() { registerImages(); }
} imagesAtLoad;

}  // namespace

int main(int argc, char **argv) {
    registerImages();
    installLogHandlerIfWanted();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    switch (entryAction(args)) {
        case EntryAction::VersionLine: {
            QTextStream out(stdout);
            out << "Version: " << entryVersion() << '\n';
            out.flush();
            return 0;
        }
        case EntryAction::Version:
            std::printf("orvelmfa %s\n", entryVersion());
            return 0;
        case EntryAction::Help:
            std::fputs(entryHelpText().c_str(), stdout);
            return 0;
        case EntryAction::Window:
            break;
    }
    // The toolkit would abort without a display; say what to use instead.
    if (!displayAvailable(args, std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                          std::getenv("WAYLAND_DISPLAY"))) {
        std::fputs(entryNoDisplayText().c_str(), stderr);
        return 1;
    }
    fronttune::applyEnvironment();
    enableHighDpi();
    int status;
    {
        MFAApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(true);
        status = app.exec();
        // A command may still wait for the server: tell it to give up, and
        // do not let a server that never answers keep the process alive.
        app.startup()->abandonRunner();
        if (!QThreadPool::globalInstance()->waitForDone(fronttune::value(fronttune::ExitGrace))) {
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(status);
        }
    }
    return status;
}

// Entry point of the authenticator: the version query (without a display),
// the optional log file, then the application object and its event loop.
#include <QApplication>
#include <QDir>
#include <QTextStream>
#include <QThreadPool>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flow/fronttunables.h"
#include "gui/applog.h"
#include "gui/mfaapplication.h"

// Outside any namespace: the macro declares the bundle's own function.
static void registerImages() {
    Q_INIT_RESOURCE(resources);
}

namespace {

const char kVersionText[] = "2018.2.1652405";

// Registered before main runs as well, so images are there for anything
// built early.
struct ImagesAtLoad {
    ImagesAtLoad() { registerImages(); }
} imagesAtLoad;

}  // namespace

int main(int argc, char **argv) {
    registerImages();
    installLogHandlerIfWanted();
    if (argc == 2 && std::strcmp(argv[1], "-V") == 0) {
        QTextStream out(stdout);
        out << "Version: " << kVersionText << '\n';
        out.flush();
        return 0;
    }
    fronttune::applyEnvironment();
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

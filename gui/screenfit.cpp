#include "gui/screenfit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QWindow>

namespace {

const char kIconProperty[] = "orvelScaledIcon";
const char kSizeProperty[] = "orvelScaledSize";

QIcon imageSet(std::initializer_list<const char *> files) {
    QIcon icon;
    // Without a size, each file counts at its natural one.
    for (const char *file : files) icon.addFile(QLatin1String(file));
    return icon;
}

void drawScaled(QLabel *label) {
    const QIcon icon = label->property(kIconProperty).value<QIcon>();
    const QSize logical = label->property(kSizeProperty).toSize();
    if (icon.isNull() || !logical.isValid()) return;
    // With high-DPI pixmaps on, the icon picks the file for the window's
    // pixel ratio and marks the pixmap with it; before the window exists the
    // application's ratio stands in.
    QWidget *top = label->window();
    label->setPixmap(icon.pixmap(top ? top->windowHandle() : nullptr, logical));
}

void redrawScaledImages(QWidget *window) {
    for (QLabel *label : window->findChildren<QLabel *>())
        if (label->property(kIconProperty).isValid()) drawScaled(label);
}

class ScreenFit : public QObject {
public:
    ScreenFit(QWidget *window, QSize wanted) : QObject(window), window(window), wanted(wanted) {
        window->installEventFilter(this);
    }

    // Before the first show the size is not yet the window's own: only the
    // minimum is bounded then (a resize would keep the window from taking
    // its natural size).
    void apply(bool shown) {
        const QSize available = availableSize(window);
        QSize minimum = wanted;
        if (!minimum.isValid()) {
            // The layout keeps its own minimum while the screen holds it.
            const QSize own =
                window->layout() ? window->layout()->totalMinimumSize() : window->minimumSizeHint();
            if (own.width() > available.width() || own.height() > available.height()) minimum = own;
        }
        const WindowFit fit = fitWithin(minimum.isValid() ? minimum : window->minimumSize(),
                                        window->size(), available);
        if (minimum.isValid()) window->setMinimumSize(fit.minimum);
        if (shown && fit.size != window->size()) window->resize(fit.size);
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == window && event->type() == QEvent::Show) {
            apply(true);
            redrawScaledImages(window);
            QWindow *handle = window->windowHandle();
            if (handle && handle != followed) {
                followed = handle;
                connect(handle, &QWindow::screenChanged, this, [this] {
                    apply(true);
                    redrawScaledImages(window);
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *window;
    QSize wanted;
    QPointer<QWindow> followed;
};

}  // namespace

void enableHighDpi() {
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
}

QIcon productIcon() {
    return imageSet({"://images/mfa_icon_48x48.png", "://images/mfa_icon_96x96.png",
                     "://images/mfa_icon_128x128.png"});
}

QIcon successImage() {
    return imageSet({"://images/mfa-success-icon.png", "://images/mfa-success-icon-2x.png"});
}

QIcon failImage() {
    return imageSet({"://images/mfa-fail-icon.png", "://images/mfa-fail-icon-2x.png"});
}

void setScaledImage(QLabel *label, const QIcon &icon, QSize logical) {
    label->setProperty(kIconProperty, QVariant::fromValue(icon));
    label->setProperty(kSizeProperty, logical);
    drawScaled(label);
}

WindowFit fitWithin(QSize minimumWanted, QSize size, QSize available) {
    WindowFit fit;
    fit.minimum = minimumWanted.boundedTo(available).expandedTo(QSize(0, 0));
    fit.size = size.boundedTo(available).expandedTo(fit.minimum);
    return fit;
}

void keepWithinScreen(QWidget *window, QSize minimumWanted) {
    auto *fit = new ScreenFit(window, minimumWanted);
    fit->apply(false);
}

QSize availableSize(const QWidget *window) {
    QScreen *screen = window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    QSize free = screen->availableGeometry().size();
    // The frame is known once a window manager has framed the window.
    if (const QWindow *handle = window->windowHandle()) {
        const QMargins frame = handle->frameMargins();
        free -= QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    }
    return free.expandedTo(QSize(1, 1));
}

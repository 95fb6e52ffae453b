// Screens of any density and size: the toolkit's scaling switched on before
// the application object exists, bundle images drawn from the file that
// matches the screen's pixel ratio (each image has a 1x and a 2x file, the
// product icon 48, 96 and 128 pixels), and windows kept within the screen's
// available area, minimum size included, so a large scale factor on a small
// screen shrinks the layout instead of pushing buttons off the screen.
//
// Threads: GUI thread only (enableHighDpi: before any thread starts).
#ifndef ORVEL_GUI_SCREENFIT_H
#define ORVEL_GUI_SCREENFIT_H

#include <QIcon>
#include <QSize>

class QLabel;
class QWidget;

// High-DPI scaling and high-DPI pixmaps; must run before the QApplication
// is made (the program's main and every test that makes one).
void enableHighDpi();

// The bundle's images with every size they come in.
QIcon productIcon();
QIcon successImage();
QIcon failImage();

// Shows icon on label at the logical size, in the pixels of the label's
// current device pixel ratio; keepWithinScreen redraws it when the window
// is shown or moves to another screen.
void setScaledImage(QLabel *label, const QIcon &icon, QSize logical);

// The window's minimum (or minimumWanted, when valid) and size, bounded by
// available (the screen's free area less the window frame).
struct WindowFit {
    QSize minimum;
    QSize size;
};
WindowFit fitWithin(QSize minimumWanted, QSize size, QSize available);

// Bounds the minimum now (on the screen the window will open on), and the
// minimum and size each time window is shown or changes screen. minimumWanted: the minimum the
// window asks for on a large screen; an invalid size keeps the layout's own minimum unless the
// screen is smaller.
void keepWithinScreen(QWidget *window, QSize minimumWanted = QSize());

// The largest size a window may take on its screen now.
QSize availableSize(const QWidget *window);

#endif  // ORVEL_GUI_SCREENFIT_H

// The window at twice the pixel density on a small screen: the offscreen
// screen (800x600 pixels) at QT_SCALE_FACTOR=2 leaves 400x300 to lay out in.
// Windows and their minimum sizes stay within it, and images come from
// their double-size files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <memory>

#include "gui/mfadialog.h"
#include "gui/promptdialogs.h"
#include "gui/screenfit.h"
#include "tests/gui/guiwait.h"

namespace {

// Width and height are fitted separately. The minimum is cut to the available area; the size is
// raised to the minimum and cut to the area as well. So 900x700 with a minimum of 700x400 in
// 1000x350 becomes 900x350 with a minimum of 700x350, and 300x100 with a minimum of 500x150 grows
// to 500x150.
TEST(ScreenFit, SizesWithinTheAvailableArea) {
    struct Case {
        const char *name;
        QSize minimum, size, available, fitMinimum, fitSize;
    } cases[] = {
        {"large screen: as asked", {700, 400}, {720, 450}, {1920, 1050}, {700, 400}, {720, 450}},
        // 1280x1024 at scale 2, less a panel.
        {"narrow screen", {700, 400}, {700, 400}, {640, 500}, {640, 400}, {640, 400}},
        {"short screen", {700, 400}, {900, 700}, {1000, 350}, {700, 350}, {900, 350}},
        {"smaller than the minimum", {700, 400}, {700, 400}, {400, 300}, {400, 300}, {400, 300}},
        {"size below the minimum grows",
         {500, 150},
         {300, 100},
         {1280, 1024},
         {500, 150},
         {500, 150}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const WindowFit fit = fitWithin(c.minimum, c.size, c.available);
        EXPECT_EQ(fit.minimum, c.fitMinimum);
        EXPECT_EQ(fit.size, c.fitSize);
    }
}

// In device-independent pixels, the unit of widget sizes, so the two compare directly. Needs the
// application object.
QSize available() {
    return QGuiApplication::primaryScreen()->availableGeometry().size();
}

// What of window lies outside the screen's area, or of a button outside the window.
std::string outside(QWidget *window) {
    // Stays empty when everything fits; otherwise it names each offender, so a failed comparison
    // with "" shows what stuck out and how large it was.
    std::string out;
    const QSize screen = available();
    // The frame's size counts, not its position.
    if (window->frameGeometry().width() > screen.width() ||
        window->frameGeometry().height() > screen.height())
        out += "[window " + std::to_string(window->width()) + "x" +
               std::to_string(window->height()) + "]";
    // Checked apart from the current size, since a minimum larger than the screen would keep the
    // user from shrinking the window to fit.
    if (window->minimumWidth() > screen.width() || window->minimumHeight() > screen.height())
        out += "[minimum " + std::to_string(window->minimumWidth()) + "x" +
               std::to_string(window->minimumHeight()) + "]";
    for (QPushButton *b : window->findChildren<QPushButton *>()) {
        // A button hidden within the window is not on show, so its place does not matter.
        if (!b->isVisibleTo(window)) continue;
        // A button's own position is relative to its direct parent; mapTo carries it through the
        // nested widgets to the window's coordinates.
        const QRect inWindow(b->mapTo(window, QPoint(0, 0)), b->size());
        if (!window->rect().contains(inWindow)) out += "[" + b->text().toStdString() + "]";
    }
    return out;
}

TEST(HighDpi, WindowsFitASmallScreen) {
    // Without the doubled ratio the screen would be 800x600 and the size checks below would prove
    // little, so the test stops here.
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    ASSERT_EQ(available(), QSize(400, 300));
    // The long server name pushes the window's width.
    MFADialog window(nullptr, "ssl:a-rather-long-server-name.example.com:1666", "alice");
    window.show();
    ASSERT_TRUE(guiwait::waitFor([&] { return window.isVisible(); }));
    EXPECT_EQ(outside(&window), "");

    PortUserDialog connection(nullptr, QString(), QString());
    connection.show();
    EXPECT_EQ(outside(&connection), "");
    PasswordDialog password(
        nullptr,
        "A password is required for user \"alice\" on server \"ssl:a-rather-long-server-name:1\"",
        nullptr, PasswordDialog::Change);
    password.show();
    EXPECT_EQ(outside(&password), "");
    // The 59 letters in a row have no space to wrap at, which makes the text hard to fit.
    TrustDialog trust(nullptr, "Approve trust for \"alice\" on server \"ssl:h:1\"",
                      "The fingerprint of the key is " + QString(59, 'A'), nullptr);
    trust.show();
    EXPECT_EQ(outside(&trust), "");
}

// The pixels of a label's image, and its ratio.
struct Shown {
    // Real pixels, not divided by the ratio.
    QSize pixels;
    qreal ratio;
    QImage image;
};

// The name must be that of a label in the window, as the result of findChild is used directly. The
// image is converted to the format the expected file is converted to, since images of different
// formats never compare equal.
Shown shown(QWidget *window, const char *name) {
    const QPixmap p = window->findChild<QLabel *>(name)->pixmap(Qt::ReturnByValue);
    QImage image = p.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);  // the pixels alone are compared
    return {p.size(), p.devicePixelRatio(), image};
}

TEST(HighDpi, ImagesComeFromTheirDoubleSizeFiles) {
    MFADialog window(nullptr, "h:1", "alice");
    window.show();
    ASSERT_TRUE(guiwait::waitFor([&] { return window.isVisible(); }));
    const struct {
        const char *label;
        const char *file;
    } cases[] = {
        {"successIcon", "://images/mfa-success-icon-2x.png"},
        {"failIcon", "://images/mfa-fail-icon-2x.png"},
        {"headerIcon", "://images/mfa_icon_96x96.png"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const QImage file = QImage(c.file).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const Shown s = shown(&window, c.label);
        // Ratio 2 together with the file's own pixel count means that the image is shown pixel for
        // pixel, with no scaling.
        EXPECT_EQ(s.ratio, 2.0);
        EXPECT_EQ(s.pixels, file.size());
        // EXPECT_TRUE keeps a failure down to the file's name instead of a dump of two image
        // objects.
        EXPECT_TRUE(s.image == file) << "drawn from " << c.file;
    }
    // A dialog button's icon (the style's) is drawn at the screen's pixels,
    // not a 16-pixel image stretched.
    const QIcon ok = window.style()->standardIcon(QStyle::SP_DialogOkButton, nullptr, &window);
    // The window's handle supplies the ratio and exists because the window was shown above. The
    // size asked for is in device-independent pixels: 16 at ratio 2 gives 32.
    const QPixmap drawn = ok.pixmap(window.windowHandle(), QSize(16, 16));
    EXPECT_EQ(drawn.devicePixelRatio(), 2.0);
    EXPECT_EQ(drawn.size(), QSize(32, 32));
}

}  // namespace

int main(int argc, char **argv) {
    // Must come before the QApplication that runWindowTests creates, because Qt reads the scale
    // factor when the application starts.
    qputenv("QT_SCALE_FACTOR", "2");
    return guiwait::runWindowTests(argc, argv);
}

#include "MacTestShot.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace MacTestShot {

bool framed()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("QUILLMAR_TEST_FRAMED", &ok);
    return ok && value != 0;
}

bool save(QWidget* widget, const QString& path)
{
    if (!widget)
        return false;
    QPixmap shot;
    if (framed()) {
        QWidget* window = widget->window();
        QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return false;
        // Window id 0 is the whole display: the frame is drawn by the window manager, so only
        // the display holds it.
        const QRect frame = window->frameGeometry().translated(-screen->geometry().topLeft());
        shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    } else {
        shot = widget->grab();
    }
    // Zlib's fastest level (Qt's quality 80): the picture is the same, written in a fraction of
    // the time.
    return !shot.isNull() && shot.save(path, "PNG", 80);
}

} // namespace MacTestShot

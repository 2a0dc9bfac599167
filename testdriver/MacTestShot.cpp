/*
 * Gets a widget's picture either by rendering it in-process or by a handshake: announce the window
 * on the marker output, then poll for a file that answers.
 */
#include "MacTestShot.h"

#include "Markers.h"

#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QThread>
#include <QWidget>

namespace MacTestShot {

bool framed()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("QUILLMAR_TEST_FRAMED", &ok);
    // An unset or non-integer variable leaves ok false, so it counts as off, like "0".
    return ok && value != 0;
}

bool save(QWidget* widget, const QString& path, int rounds)
{
    if (!widget)
        return false;
    if (!framed()) {
        const QPixmap shot = widget->grab();
        return !shot.isNull() && shot.save(path);
    }

    QWidget* window = widget->window();
    window->raise();
    window->activateWindow();
    // The window manager adds its frame asynchronously, so these rounds must come before
    // frameGeometry() is read below.
    for (int i = 0; i < 40; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(25);
    }
    // Only under X11 is the native id a window a harness can name; the offscreen and other
    // platforms hand out ids of their own.
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    const quint64 id = x11 ? quint64(window->internalWinId()) : 0;
    const QRect frame = window->frameGeometry();
    Markers::write("READY", {QString::number(id), path,
                             QStringLiteral("%1,%2,%3,%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())});

    const QString done = path + QStringLiteral(".done");
    for (int i = 0; i < rounds && !QFile::exists(done); ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(50);
    }
    // Looks once more, so a file created during the last sleep still counts.
    const bool came = QFile::exists(done);
    // Left in place, it would end the next wait on this path at once.
    if (came)
        QFile::remove(done);
    return came;
}

} // namespace MacTestShot

/*
 * Turns FileOpen events into calls on the window and leaves other events to QObject.
 */
#include "FileOpenFilter.h"

#include "MainWindow.h"
#include "Platform.h"

#include <QFileInfo>
#include <QFileOpenEvent>

bool FileOpenFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::FileOpen)
        return QObject::eventFilter(watched, event);
    const QString path = static_cast<QFileOpenEvent*>(event)->file();
    if (!path.isEmpty()) {
        // A printed job also passes its name less the last suffix: "a.b.pdf" gives "a.b".
        if (Platform::isPrintedJob(path))
            window->openPrinted(path, QFileInfo(path).completeBaseName());
        else
            window->openFile(path);
    }
    return true;
}

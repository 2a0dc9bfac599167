#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>

namespace TestDriver {

// The time limit of a waiting verb of the job families ("officewait", "ocrwait", …): ten minutes
// unless a limit in milliseconds follows the first ":" (a non-number, or one too large, is 0).
inline int waitLimit(const QString& step)
{
    const qsizetype colon = step.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return 600000;
    bool ok = false;
    const int limit = step.mid(colon + 1).toInt(&ok);
    return ok ? limit : 0;
}

// Processes events in turns of at most 50 ms while `running()` holds, for at most `limit` ms;
// whether it still holds at the end.
template<typename Running>
bool waitWhile(int limit, Running running)
{
    QElapsedTimer clock;
    clock.start();
    while (running() && clock.elapsed() < limit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return running();
}

} // namespace TestDriver

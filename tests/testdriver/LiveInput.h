#pragma once

#include "XDisplay.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <functional>

// The real executable on an X server of its own under a window manager (Xvfb and openbox), driven
// the way a person drives it: key presses and mouse clicks sent as X input (xdotool, through the
// XTEST extension, to whatever has the focus), not through the window's own calls.
//
// A run is `quillmar --screenshot IN OUT steps…` with a framed window. The step
// LiveInput::handover(probes…) hands the window over: the run stops there, the test's round for
// that hand-over sends its input, and the run goes on with the next step. The final shot is taken
// from the screen with ImageMagick's import, as a person would see the window.
namespace LiveInput {

// The first tool the family needs that is not installed; empty when all are.
inline QString missingTool()
{
    for (const char* tool : {"Xvfb", "xdpyinfo", "xdotool", "openbox", "import"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return QLatin1String(tool);
    }
    return {};
}

// Skips the test with the reason when a tool is missing.
#define LIVE_INPUT_REQUIRE_TOOLS()                                                                                 \
    do {                                                                                                           \
        if (const QString missing = LiveInput::missingTool(); !missing.isEmpty())                                  \
            GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";              \
    } while (false)

// The step that hands the window over; each probe ("field:NAME", "command:ID", "page:P,x,y",
// "widget:NAME") comes back as a screen point in Hand::points, in order.
inline QString handover(const QStringList& probes = {})
{
    return QStringLiteral("handover:@") + (probes.isEmpty() ? QString() : QLatin1Char('|') + probes.join(QLatin1Char('|')));
}

// What a round gets: the window, where the probes are, and the hands to use on them.
class Hand {
public:
    Hand(const XDisplay& display, quint64 window, QPoint origin, QList<QPoint> points)
        : m_display(display)
        , m_window(window)
        , m_origin(origin)
        , m_points(std::move(points))
    {
    }
    quint64 window() const { return m_window; }
    // The window's top-left corner on the screen: where the final shot's 0,0 lies.
    QPoint origin() const { return m_origin; }
    QPoint point(int probe) const { return m_points.value(probe, QPoint(-1, -1)); }

    // xdotool with these arguments on the run's display; whether it ran and exited with 0.
    bool xdotool(const QStringList& arguments) const
    {
        QProcess run;
        run.setProcessEnvironment(m_display.environment());
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.setStandardOutputFile(QProcess::nullDevice());
        run.start(QStringLiteral("xdotool"), arguments);
        if (!run.waitForFinished(10000)) {
            run.kill();
            run.waitForFinished(2000);
            return false;
        }
        return run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
    }
    // Keys by xdotool's names ("ctrl+plus", "alt+Down", "space"), one after another.
    bool keys(const QStringList& names) const
    {
        return xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("120")} + names);
    }
    // Text typed key by key.
    bool type(const QString& text) const
    {
        return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), text});
    }
    // A left click at a screen point; false for a probe that was not found.
    bool click(QPoint at) const
    {
        if (at.x() < 0)
            return false;
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                        QString::number(at.y()), QStringLiteral("sleep"), QStringLiteral("0.15"), QStringLiteral("click"),
                        QStringLiteral("1"), QStringLiteral("sleep"), QStringLiteral("0.3")});
    }

    // A left click at a screen point, then a wait of up to `ms` for the window around that point
    // (`around` wide and high) to change on screen: an editor that opens late still gets the keys
    // typed after it. False for a probe that was not found, or when nothing changed in time.
    bool clickAndWaitForChange(QPoint at, QSize around = QSize(260, 40), int ms = 10000) const
    {
        if (at.x() < 0)
            return false;
        const QRect area(at - m_origin - QPoint(around.width() / 2, around.height() / 2), around);
        // Named by this process as well: tests that run at once each have an X server of their
        // own, whose windows may bear the same ids.
        const QString path =
            QStringLiteral("%1/qm-live-%2-%3.png").arg(QDir::tempPath()).arg(QCoreApplication::applicationPid()).arg(m_window);
        const QImage before = shot(path).copy(area);
        if (!click(at))
            return false;
        const QDeadlineTimer deadline(ms);
        bool changed = false;
        while (!changed && !deadline.hasExpired()) {
            const QImage now = shot(path).copy(area);
            changed = !before.isNull() && !now.isNull() && now != before;
            if (!changed)
                QThread::msleep(100);
        }
        QFile::remove(path);
        return changed;
    }

    // The screen rectangle of a shown window of the program other than its main window whose
    // left and right edges take in `near` and which lies within 200 pixels above or below it: a
    // drop-down's open list. Waits up to `ms` for one to show; an empty rectangle when none did.
    QRect popupNear(QPoint near, int ms = 8000) const
    {
        const QDeadlineTimer deadline(ms);
        do {
            for (const QString& id : output({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--class"), QStringLiteral("quillmar")})
                                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                if (id.toULongLong() == m_window)
                    continue;
                QHash<QString, int> shell;
                for (const QString& line : output({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id})
                                               .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                    shell.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
                const QRect r(shell.value(QStringLiteral("X")), shell.value(QStringLiteral("Y")),
                              shell.value(QStringLiteral("WIDTH")), shell.value(QStringLiteral("HEIGHT")));
                if (r.width() > 1 && r.height() > 1 && r.left() <= near.x() && near.x() <= r.right()
                    && std::abs(r.center().y() - near.y()) < 200)
                    return r;
            }
            QThread::msleep(100);
        } while (!deadline.hasExpired());
        return {};
    }

    // What xdotool with these arguments prints on the run's display, trimmed; empty when it did
    // not finish in time.
    QString output(const QStringList& arguments) const
    {
        QProcess run;
        run.setProcessEnvironment(m_display.environment());
        run.start(QStringLiteral("xdotool"), arguments);
        if (!run.waitForFinished(10000)) {
            run.kill();
            run.waitForFinished(2000);
            return {};
        }
        return QString::fromUtf8(run.readAllStandardOutput()).trimmed();
    }

    // The X11 id of the window that has the focus now (a dialog the input opened); 0 when none has.
    quint64 activeWindow() const { return output({QStringLiteral("getactivewindow")}).toULongLong(); }

    // The title of the window that has the focus now; empty when none has.
    QString activeWindowName() const
    {
        return output({QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")});
    }
    // Waits up to `ms` for the focused window's title to hold `part`; the last title seen.
    QString waitForActiveWindow(const QString& part, int ms = 8000) const
    {
        const QDeadlineTimer deadline(ms);
        QString name = activeWindowName();
        while (!name.contains(part) && !deadline.hasExpired()) {
            QThread::msleep(100);
            name = activeWindowName();
        }
        return name;
    }

    // The window (or the window of X11 id `other`, a dialog) as the screen shows it now
    // (ImageMagick's import); null when it could not be taken. The window's 0,0 is origin().
    QImage shot(const QString& path, quint64 other = 0) const
    {
        QProcess import;
        import.setProcessEnvironment(m_display.environment());
        import.start(QStringLiteral("import"), {QStringLiteral("-window"), QString::number(other ? other : m_window), path});
        if (!import.waitForFinished(20000)) {
            import.kill();
            import.waitForFinished(2000);
            return {};
        }
        return import.exitCode() == 0 ? QImage(path) : QImage();
    }

private:
    const XDisplay& m_display;
    quint64 m_window;
    QPoint m_origin;
    QList<QPoint> m_points;
};

using Round = std::function<void(const Hand&)>;

struct Output {
    int exitCode = -1;   // -1: the run did not end in time, or no X server could start
    QString out;         // the run's marker lines
    QString err;
    QImage shot;         // the window as the screen showed it at the end
};

// Runs the executable on `input` with `steps`, answering the n-th hand-over with rounds[n] (a
// hand-over without a round is answered at once). The whole run is bounded: 90 s, and 240 s for
// a program built with the sanitizers, which runs two to four times slower.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kRunBoundSeconds = 240;
#else
inline constexpr int kRunBoundSeconds = 90;
#endif

inline Output run(const QString& input, const QString& shotPath, const QStringList& steps,
                  const QList<Round>& rounds, const QString& tmp)
{
    Output output;
    XDisplay display(QSize(1920, 1200), true);
    if (!display.error().isEmpty()) {
        output.err = display.error();
        return output;
    }
    QStringList arguments{QStringLiteral("--screenshot"), input, shotPath};
    QStringList doneFiles;
    for (const QString& step : steps) {
        if (step.startsWith(QLatin1String("handover:@"))) {
            doneFiles << QStringLiteral("%1/handback-%2").arg(tmp).arg(doneFiles.size());
            arguments << QStringLiteral("handover:") + doneFiles.last() + step.mid(10);
        } else {
            arguments << step;
        }
    }
    QProcessEnvironment env = display.environment();
    env.insert(QStringLiteral("QUILLMAR_TEST_FRAMED"), QStringLiteral("1"));
    env.insert(QStringLiteral("TMPDIR"), tmp);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUILLMAR_EXECUTABLE), arguments);
    const QDeadlineTimer deadline(kRunBoundSeconds * 1000);
    int handed = 0;
    bool shot = false;
    QByteArray pending;
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        process.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 500)));
        pending += process.readAllStandardOutput();
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            output.out += line + QLatin1Char('\n');
            if (line.startsWith(QLatin1String("HANDOVER<<")) && handed < doneFiles.size()) {
                const QStringList parts = line.mid(10).chopped(2).split(QLatin1Char('|'));
                QList<QPoint> points;
                for (const QString& part : parts.mid(1))
                    points << QPoint(part.section(QLatin1Char(','), 0, 0).toInt(), part.section(QLatin1Char(','), 1, 1).toInt());
                const Hand hand(display, parts.value(0).toULongLong(), points.value(0), points.mid(1));
                // The first hand-over gives the window the focus; later ones find it where the
                // input before left it.
                if (handed == 0)
                    hand.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(hand.window())});
                if (handed < rounds.size() && rounds.at(handed))
                    rounds.at(handed)(hand);
                QFile(doneFiles.at(handed++)).open(QIODevice::WriteOnly);
            } else if (line.startsWith(QLatin1String("READY<<")) && !shot) {
                shot = true;
                const QString id = line.mid(7).section(QLatin1Char('|'), 0, 0);
                output.shot = Hand(display, id.toULongLong(), {}, {}).shot(shotPath);
                QFile(shotPath + QStringLiteral(".done")).open(QIODevice::WriteOnly);
            }
        }
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(3000);
        output.err = QString::fromUtf8(process.readAllStandardError()) + QStringLiteral("\n(the run did not end in %1 s)").arg(kRunBoundSeconds);
        return output;
    }
    output.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    output.out += QString::fromUtf8(pending + process.readAllStandardOutput());
    output.err = QString::fromUtf8(process.readAllStandardError());
    return output;
}

// The fields of every line that starts with `marker` ("VIEW"), in order: the text between "<<"
// and ">>" split at "|".
inline QList<QStringList> markerFields(const QString& out, const QString& marker)
{
    const QString start = marker + QStringLiteral("<<");
    QList<QStringList> all;
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        if (line.startsWith(start) && line.endsWith(QLatin1String(">>")))
            all << line.mid(start.size()).chopped(2).split(QLatin1Char('|'));
    }
    return all;
}

} // namespace LiveInput

#pragma once

#include "Witness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

#include <signal.h>
#include <unistd.h>

// What the scripted runs of the real executable on a real X server share.
namespace XvfbRun {

struct Output {
    int exitCode = -1;   // -1 when the run did not end within three minutes
    QString out;
    QString err;
};

// The first of the programs that is not installed; empty when all are.
inline QString missingTool(const QStringList& programs)
{
    for (const QString& program : programs) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            return program;
    }
    return {};
}

// This process's environment for a run of the program off screen: the offscreen platform,
// TMPDIR set to `tmp`, a UTF-8 locale, and no framed test window.
inline QProcessEnvironment offscreenEnvironment(const QString& tmp)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), tmp);
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("QUILLMAR_TEST_FRAMED"));
    return env;
}

// `quillmar --screenshot input shot steps…` off screen (offscreenEnvironment), the picture beside
// `input`. At a "handover:`go`" step the program waits for the file `go`: `change` is made then,
// while the program runs, and `go` written. `childSetup` runs in the child before the program
// starts (a file size limit).
inline Output runHandingOver(const QString& input, const QStringList& steps, const QString& go, const QString& tmp,
                             const std::function<void()>& change, const std::function<void()>& childSetup = {})
{
    QProcess process;
    process.setProcessEnvironment(offscreenEnvironment(tmp));
    if (childSetup)
        process.setChildProcessModifier(childSetup);
    process.start(QStringLiteral(QUILLMAR_EXECUTABLE),
                  QStringList{QStringLiteral("--screenshot"), input, QFileInfo(input).absolutePath() + QStringLiteral("/shot.png")}
                      + steps);
    Output r;
    const QDeadlineTimer deadline(120000);
    bool changed = false;
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        process.waitForReadyRead(200);
        r.out += QString::fromUtf8(process.readAllStandardOutput());
        if (!changed && r.out.contains(QLatin1String("HANDOVER<<"))) {
            changed = true;
            change();
            QFile(go).open(QIODevice::WriteOnly);
        }
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return r;
    }
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out += QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

// `quillmar --screenshot input shot steps…` under xvfb-run on a 1920 x 1200 screen, with the
// xcb platform, TMPDIR set to `tmp` and the variables of `env` on top of this process's
// environment.
inline Output run(const QString& input, const QString& shot, const QStringList& steps, const QString& tmp,
                  const QHash<QString, QString>& env)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    for (auto it = env.begin(); it != env.end(); ++it)
        environment.insert(it.key(), it.value());
    environment.remove(QStringLiteral("QUILLMAR_TEST_FRAMED"));
    Output output;
    // Two xvfb-run -a started at the same moment can pick the same free display; the one that
    // loses says so and runs nothing, so it is started again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess process;
        process.setProcessEnvironment(environment);
        // A group of its own, so that a run that does not end is ended whole: xvfb-run, its X
        // server and the program, none left behind to slow the tests after it.
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
        process.start(QStringLiteral("xvfb-run"),
                      QStringList{QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1920x1200x24"),
                                  QStringLiteral(QUILLMAR_EXECUTABLE), QStringLiteral("--screenshot"), input, shot}
                          + steps);
        if (!process.waitForFinished(180000)) {
            if (process.processId() > 0)
                ::kill(-pid_t(process.processId()), SIGKILL);
            process.waitForFinished(10000);
            output.exitCode = -1;
            output.out = QString::fromUtf8(process.readAllStandardOutput());
            output.err = QString::fromUtf8(process.readAllStandardError())
                         + QStringLiteral("\n(the run did not end in 180 s)");
            return output;
        }
        output.exitCode = process.exitCode();
        output.out = QString::fromUtf8(process.readAllStandardOutput());
        output.err = QString::fromUtf8(process.readAllStandardError());
        if (!output.err.contains(QLatin1String("Xvfb failed to start")))
            break;
    }
    return output;
}

// Page 1 of the file as pdftoppm draws it at `dpi`, also left in the test output folder as
// `name`.png for a person to look at; a null image when it could not be drawn.
inline QImage renderPage(const QString& path, const QString& name, int dpi)
{
    QDir().mkpath(QStringLiteral(QM_TEST_OUTPUT));
    const QString page = QStringLiteral(QM_TEST_OUTPUT "/") + name;
    const Witness::Run rendered =
        Witness::run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"),
                                                  QStringLiteral("-singlefile"), path, page});
    return rendered.exitCode == 0 ? QImage(page + QStringLiteral(".png")) : QImage();
}

// The saved file's annotation dictionaries, as qpdf --json shows them.
inline QList<QJsonObject> annotDicts(const QString& path)
{
    QList<QJsonObject> list;
    const QJsonObject objects = Witness::qpdfObjectValues(path);
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject dict = it.value().toObject();
        if (dict.value(QStringLiteral("/Type")).toString() == QLatin1String("/Annot")
            || (dict.contains(QStringLiteral("/Subtype")) && dict.contains(QStringLiteral("/Rect"))))
            list << dict;
    }
    return list;
}

// The annotation dictionaries the pages list in their /Annots, page by page, each with its own
// reference under "ref" (an object no page lists any more is left out).
inline QList<QJsonObject> listedAnnotDicts(const QString& path)
{
    QList<QJsonObject> list;
    const QJsonObject objects = Witness::qpdfObjectValues(path);
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject page = it.value().toObject();
        if (page.value(QStringLiteral("/Type")).toString() != QLatin1String("/Page"))
            continue;
        for (const QJsonValue ref : page.value(QStringLiteral("/Annots")).toArray()) {
            QJsonObject annot = objects.value(QStringLiteral("obj:") + ref.toString()).toObject();
            annot.insert(QStringLiteral("ref"), ref.toString());
            list << annot;
        }
    }
    return list;
}

inline QString subject(const QJsonObject& dict)
{
    return dict.value(QStringLiteral("/Subj")).toString().mid(2);   // "u:" then the text
}

// What two other readers say on their error stream while reading the whole file: MuPDF drawing
// every page and pdftotext taking its text. A repaired file, a dangling reference or a broken
// stream shows here, where qpdf --check may stay silent; empty when both read it cleanly.
inline QString readerComplaints(const QString& path)
{
    QString said;
    for (const auto& [program, args] :
         {std::pair{QStringLiteral("mutool"), QStringList{QStringLiteral("draw"), QStringLiteral("-F"), QStringLiteral("pnm"),
                                                          QStringLiteral("-o"), QStringLiteral("/dev/null"), path}},
          std::pair{QStringLiteral("pdftotext"), QStringList{path, QStringLiteral("/dev/null")}}}) {
        QProcess process;
        process.start(program, args);
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            said += program + QStringLiteral(": no end\n");
            continue;
        }
        // MuPDF names each page it draws, and says that this build has no colour management.
        QStringList lines = QString::fromUtf8(process.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.removeIf([](const QString& line) {
            return line.startsWith(QLatin1String("page ")) || line == QLatin1String("warning: ICC support is not available");
        });
        if (process.exitCode() != 0 || !lines.isEmpty())
            said += program + QStringLiteral(": ") + lines.join(QLatin1String("; ")) + QLatin1Char('\n');
    }
    return said;
}

// The lines of a run's output that start with `prefix` ("CMT ", "LAYER "), in order.
inline QStringList linesWith(const QString& out, const QString& prefix)
{
    QStringList lines;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(prefix))
            lines << line;
    }
    return lines;
}

} // namespace XvfbRun

// The default application for PDF files: a desktop entry for the running program and xdg-mime,
// which records the choice in the user's mimeapps.list the way every desktop reads it.

#include "FileWrite.h"
#include "Platform.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>

#include <signal.h>
#include <unistd.h>

namespace Platform {
namespace {

const QLatin1String kDesktopFile("quillmar.desktop");
const QLatin1String kPdfType("application/pdf");
// xdg-mime is a shell script over awk and grep: it answers at once unless something hangs.
constexpr int kXdgMimeTimeoutMs = 15000;
// How long a check whose context goes is waited for.
constexpr int kCheckGraceMs = 5000;

struct XdgMimeRun {
    enum Outcome { NotStarted, TimedOut, Crashed, Exited } outcome = NotStarted;
    int exitCode = -1;
    QByteArray output;
};

// Runs xdg-mime with an argument list, never through a shell. The script runs in a process group
// of its own, so that a time-out ends the commands it started as well.
XdgMimeRun runXdgMime(const QStringList& arguments)
{
    XdgMimeRun run;
    QProcess process;
    process.setProgram(QStringLiteral("xdg-mime"));
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start();
    if (!process.waitForStarted(kXdgMimeTimeoutMs))
        return run;
    if (!process.waitForFinished(kXdgMimeTimeoutMs)) {
        ::kill(-pid_t(process.processId()), SIGKILL);
        process.waitForFinished(kXdgMimeTimeoutMs);
        run.outcome = XdgMimeRun::TimedOut;
        return run;
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        run.outcome = XdgMimeRun::Crashed;
        return run;
    }
    run.outcome = XdgMimeRun::Exited;
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput();
    return run;
}

// The program's path as one argument of an Exec line: a literal "%" is doubled (it would start a
// field code), and a path with a reserved character is put in double quotes, inside which '"',
// '`', '$' and '\' take a backslash.
QString execArgument(const QString& path)
{
    QString argument = path;
    argument.replace(QLatin1Char('%'), QStringLiteral("%%"));
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    if (std::none_of(argument.cbegin(), argument.cend(), [](QChar c) { return reserved.contains(c); }))
        return argument;
    QString quoted(QLatin1Char('"'));
    for (const QChar c : std::as_const(argument)) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

// A value as a desktop entry stores it: a backslash and the control characters a line cannot hold
// are escaped.
QString entryValue(const QString& text)
{
    QString value;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': value += QStringLiteral("\\\\"); break;
        case '\n': value += QStringLiteral("\\n"); break;
        case '\t': value += QStringLiteral("\\t"); break;
        case '\r': value += QStringLiteral("\\r"); break;
        default: value += c;
        }
    }
    return value;
}

QString refused(const QString& reason)
{
    return QCoreApplication::translate("Platform",
                                       "Linux did not accept the change (%1). In your file manager, open the "
                                       "properties of a PDF file and choose Quillmar as the application that "
                                       "opens it.")
        .arg(reason);
}

// The user's data folder as xdg-mime finds it: $XDG_DATA_HOME, or ~/.local/share when that is
// unset or not absolute.
QString dataHome()
{
    const QString set = qEnvironmentVariable("XDG_DATA_HOME");
    return QDir::isAbsolutePath(set) ? set : QDir::homePath() + QStringLiteral("/.local/share");
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    return QDir().mkpath(QFileInfo(path).absolutePath()) && FileWrite::writeFile(path, bytes).isEmpty();
}

bool writeDesktopEntry(const QByteArray& iconPng, QString* error)
{
    QByteArray entry = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Quillmar\n";
    entry += "Exec=" + entryValue(execArgument(QCoreApplication::applicationFilePath())).toUtf8() + " %F\n";
    // The icon only decorates the entry: without it the entry still does its work.
    const QString icon = dataHome() + QStringLiteral("/icons/hicolor/256x256/apps/quillmar.png");
    if (!iconPng.isEmpty() && writeFile(icon, iconPng))
        entry += "Icon=" + entryValue(icon).toUtf8() + '\n';
    entry += "Terminal=false\n"
             "MimeType=application/pdf;\n"
             "Categories=Office;Viewer;\n";
    const QString path = dataHome() + QStringLiteral("/applications/") + kDesktopFile;
    if (writeFile(path, entry))
        return true;
    if (error)
        *error = refused(QCoreApplication::translate("Platform", "%1 could not be written").arg(path));
    return false;
}

// The program an Exec value starts: its first argument, unquoted the way desktop entries
// quote it (the reverse of execArgument), with the "%%" of a literal "%" undone.
QString execProgram(const QString& exec)
{
    QString program;
    int i = 0;
    while (i < exec.size() && exec.at(i).isSpace())
        ++i;
    if (i < exec.size() && exec.at(i) == QLatin1Char('"')) {
        for (++i; i < exec.size() && exec.at(i) != QLatin1Char('"'); ++i) {
            if (exec.at(i) == QLatin1Char('\\') && i + 1 < exec.size())
                ++i;
            program += exec.at(i);
        }
    } else {
        for (; i < exec.size() && !exec.at(i).isSpace(); ++i)
            program += exec.at(i);
    }
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// The Exec value of the first desktop entry of that name on the data path, with the entry
// escapes undone; empty when there is none.
QString entryExec(const QString& fileName)
{
    QStringList folders{dataHome()};
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    folders += dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& folder : std::as_const(folders)) {
        QFile file(folder + QStringLiteral("/applications/") + fileName);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        bool inEntry = false;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.startsWith(QLatin1Char('[')))
                inEntry = line == QLatin1String("[Desktop Entry]");
            else if (inEntry && line.startsWith(QLatin1String("Exec=")))
                return line.mid(5).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        }
        return QString();
    }
    return QString();
}

// Two paths name the same program file.
bool sameProgram(const QString& a, const QString& b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    const QString cb = QFileInfo(b).canonicalFilePath();
    return !ca.isEmpty() && ca == cb;
}

} // namespace

bool registerPdfHandler(QString* error, const QByteArray& iconPng)
{
    if (testMode())
        return true;
    if (!writeDesktopEntry(iconPng, error))
        return false;
    const XdgMimeRun run = runXdgMime({QStringLiteral("default"), kDesktopFile, kPdfType});
    if (run.outcome == XdgMimeRun::Exited && run.exitCode == 0) {
        // xdg-mime reports success even when it could not write mimeapps.list, and a desktop's
        // own list can outrank the one it writes: only the answer to the query tells.
        if (isDefaultPdfApp())
            return true;
        if (error)
            *error = refused(QCoreApplication::translate("Platform", "another application is still the default"));
        return false;
    }
    if (error) {
        switch (run.outcome) {
        case XdgMimeRun::NotStarted:
            *error = refused(QCoreApplication::translate("Platform", "xdg-mime could not be run"));
            break;
        case XdgMimeRun::TimedOut:
            *error = refused(QCoreApplication::translate("Platform", "xdg-mime did not finish"));
            break;
        case XdgMimeRun::Crashed:
            *error = refused(QCoreApplication::translate("Platform", "xdg-mime stopped unexpectedly"));
            break;
        case XdgMimeRun::Exited:
            *error = refused(QCoreApplication::translate("Platform", "error %1").arg(run.exitCode));
            break;
        }
    }
    return false;
}

bool isDefaultPdfApp()
{
    const XdgMimeRun run = runXdgMime({QStringLiteral("query"), QStringLiteral("default"), kPdfType});
    if (run.outcome != XdgMimeRun::Exited || run.exitCode != 0)
        return false;
    // One line: the desktop entry's file name, or nothing when no application is set.
    const QString answer = QString::fromUtf8(run.output).section(QLatin1Char('\n'), 0, 0).trimmed();
    if (answer.compare(kDesktopFile, Qt::CaseInsensitive) != 0)
        return false;
    // An entry left by another build or an older install opens PDFs with that program.
    return sameProgram(execProgram(entryExec(answer)), QCoreApplication::applicationFilePath());
}

void checkDefaultPdfApp(QObject* context, std::function<void(bool)> done)
{
    // xdg-mime may take its time: never on the caller's (the GUI) thread. The answer comes back
    // on the caller's thread, and only while the context lives.
    auto isDefault = std::make_shared<std::atomic<bool>>(false);
    QThread* thread = QThread::create([isDefault] { *isDefault = isDefaultPdfApp(); });
    QObject::connect(thread, &QThread::finished, context, [isDefault, done = std::move(done)] { done(*isDefault); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // A context that goes first gives the check a few seconds to end: a check still running as
    // the program exits would outlive everything it uses. One that xdg-mime keeps longer is left
    // to end on its own.
    QObject::connect(context, &QObject::destroyed, thread, [thread] {
        if (thread->wait(QDeadlineTimer(kCheckGraceMs)))
            delete thread;
    });
    thread->start();
}

void openDefaultAppsSettings()
{
}

} // namespace Platform

/*
 * Answers for Office conversion and crash handling on a platform that has neither: the calls do
 * nothing, or return false, an empty value or a failing exit code. Only the mapping between Office
 * apps, their names and their helper arguments does real work. The sentence for the user comes
 * from notAvailable, which puts the feature's name into one translated text.
 */
#include "CrashHandler.h"
#include "OfficeConvert.h"
#include "Platform.h"

#include <QCoreApplication>

namespace Platform {

QString notAvailable(const char* feature)
{
    return QCoreApplication::translate("PlatformStubs", "%1 is not available in the Linux version yet.")
        .arg(QLatin1String(feature));
}

} // namespace Platform

namespace OfficeConvert {

namespace {

struct Names {
    const char* name;
    const char* arg;
};
// The App value is the index, so the rows must keep the enum's order, starting at 0.
constexpr Names kNames[] = {{"Microsoft Word", "word"}, {"Microsoft Excel", "excel"}, {"Microsoft PowerPoint", "powerpoint"}};

bool known(App app)
{
    return app >= Word && app <= PowerPoint;
}

} // namespace

QString appName(App app)
{
    return known(app) ? QLatin1String(kNames[app].name) : QString();
}

QString helperArg(App app)
{
    return known(app) ? QLatin1String(kNames[app].arg) : QString();
}

bool appFromArg(const QString& arg, App* app)
{
    for (int i = Word; i <= PowerPoint; ++i) {
        if (arg == QLatin1String(kNames[i].arg)) {
            // A null `app` only asks whether the argument is known.
            if (app)
                *app = App(i);
            return true;
        }
    }
    return false;
}

bool available(App)
{
    return false;
}

QString exeName(App)
{
    return {};
}

bool convert(App, const QString&, const QString&, QString* error, int)
{
    if (error)
        *error = Platform::notAvailable("Converting Office files with Microsoft Office");
    return false;
}

int runHelper(int, char**)
{
    return 1;
}

bool endStartedProgram(const QString&)
{
    return false;
}

QSet<unsigned> runningOfficeProcesses()
{
    return {};
}

void endAutomationProcessesSince(const QSet<unsigned>&, int)
{
}

} // namespace OfficeConvert

namespace CrashHandler {

void install()
{
}

} // namespace CrashHandler

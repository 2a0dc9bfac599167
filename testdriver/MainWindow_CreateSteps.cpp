// "Create" steps of scripted runs: a printed document handed to the program, the options that the
// next creation takes instead of its dialog, the path where that dialog leaves a picture of
// itself, and stopping and waiting for the creation job. The creation itself runs by its command
// id ("file.create"), with the files of "nextpaths:".

#include "MainWindow.h"

#include "CreateJob.h"
#include "Markers.h"
#include "StepWait.h"

bool MainWindow::runCreateTestStep(const QString& step, bool* handled)
{
    *handled = true;
    if (step.startsWith(QLatin1String("openprinted:"))) {
        const QStringList fields = step.mid(12).split(QLatin1Char('|'));
        return openPrinted(fields.value(0), fields.value(1));
    }
    if (step.startsWith(QLatin1String("nextcreate:"))) {
        testNextCreateOptions = step.mid(11);
        return true;
    }
    if (step.startsWith(QLatin1String("createshot:"))) {
        testCreateShotPath = step.mid(11);
        return true;
    }
    if (step == QLatin1String("createstop")) {
        // The flag only: the job ends as a stopped job does, and the strip stays until then.
        if (createJob)
            createJob->stopRequested = true;
        return true;
    }
    if (step == QLatin1String("createwait") || step.startsWith(QLatin1String("createwait:"))) {
        const int limit = TestDriver::waitLimit(step);
        if (TestDriver::waitWhile(limit, [this] { return createJob != nullptr; }))
            Markers::write("NOTE", {QStringLiteral("still creating after %1 ms").arg(limit)});
        return true;
    }
    *handled = false;
    return false;
}

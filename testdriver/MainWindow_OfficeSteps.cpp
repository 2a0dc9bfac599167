// "Office" steps of scripted runs: the settings that the next export to Word, Excel or PowerPoint
// takes instead of its dialog, the path where that dialog leaves a picture of itself, and
// stopping and waiting for the export job. The export itself runs by its command id
// ("file.exportOffice").

#include "MainWindow.h"

#include "OfficeJob.h"
#include "StepWait.h"

bool MainWindow::runOfficeTestStep(const QString& step, bool* handled)
{
    *handled = true;
    if (step.startsWith(QLatin1String("nextoffice:"))) {
        testNextOffice = step.mid(11);
        return true;
    }
    if (step.startsWith(QLatin1String("officeshot:"))) {
        testOfficeShotPath = step.mid(11);
        return true;
    }
    if (step == QLatin1String("officestop")) {
        // The flag only: the job ends as a stopped job does, and the strip stays until then.
        if (officeJob)
            officeJob->stopRequested = true;
        return true;
    }
    if (step == QLatin1String("officewait") || step.startsWith(QLatin1String("officewait:"))) {
        TestDriver::waitWhile(TestDriver::waitLimit(step), [this] { return officeJob != nullptr; });
        return true;
    }
    *handled = false;
    return false;
}

// "Ocr" steps of scripted runs: the settings that the next text recognition takes instead of its
// dialog, the path where that dialog leaves a picture of itself, waiting for the recognition jobs
// of every tab, a page's text statistics and the installed languages. The recognition itself runs
// by its command id ("ocr.recognize").

#include "MainWindow.h"

#include "DocumentTab.h"
#include "Markers.h"
#include "PdfEngine.h"
#include "StepWait.h"
#include "TestDriver.h"
#include "WinOcr.h"

bool MainWindow::runOcrTestStep(const QString& step, bool* handled)
{
    *handled = true;
    if (step.startsWith(QLatin1String("nextocr:"))) {
        testNextOcrOptions = step.mid(8);
        return true;
    }
    if (step.startsWith(QLatin1String("ocrshot:"))) {
        testOcrShotPath = step.mid(8);
        return true;
    }
    if (step == QLatin1String("ocrwait") || step.startsWith(QLatin1String("ocrwait:"))) {
        // The recognitions of every tab, not only the current one's.
        const int limit = TestDriver::waitLimit(step);
        if (TestDriver::waitWhile(limit, [this] { return !ocrJobs.isEmpty(); }))
            Markers::write("NOTE", {QStringLiteral("OCR still running after %1 ms").arg(limit)});
        return true;
    }
    if (step.startsWith(QLatin1String("pageinfo:"))) {
        DocumentTab* tab = currentTab();
        if (!tab)
            return false;
        const PdfEngine::PageTextInfo info = engine->pageTextInfo(tab->doc.id, TestDriver::parseInt(step.mid(9)) - 1);
        Markers::write("PAGEINFO", {QStringLiteral("visible=%1").arg(info.textChars),
                                    QStringLiteral("invisible=%1").arg(info.invisibleChars),
                                    QStringLiteral("pictures=%1").arg(info.pictures),
                                    QStringLiteral("scandpi=%1").arg(info.pictureDpi, 0, 'f', 1),
                                    QStringLiteral("bits=%1").arg(info.pictureBits)});
        return true;
    }
    if (step == QLatin1String("ocrlangs")) {
        Markers::write("OCRLANGS", {WinOcr::languages().join(QLatin1Char(',')),
                                    QStringLiteral("default=") + WinOcr::defaultLanguage()});
        return true;
    }
    *handled = false;
    return false;
}

#include "CrashHandler.h"
#include "CreatePdf.h"
#include "Entry.h"
#include "FileOpenFilter.h"
#include "Icons.h"
#include "MacTestShot.h"
#include "MainWindow.h"
#include "OfficeConvert.h"
#include "PdfEngine.h"
#include "PdfPrinter.h"
#include "WebKitToPdf.h"
#include "Platform.h"
#include "RenderTest.h"
#include "Update.h"
#include "Version.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The scripted runs keep their settings in an INI store of their own, in the run's private
// folder: each run starts empty, and no run can see or remove another's (or another user's).
void useTestSettings()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Marrowbeck-Test"));
    const QString folder = Platform::testRunFolder() + QStringLiteral("/settings");
    QDir().mkpath(folder);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    Platform::setTestMode(true);
    Update::useTestEnvironment();
}

int screenshot(const Entry::Plan& plan, QCoreApplication& app)
{
    // A script's file questions are Qt's own dialogs, which the driver sees and turns down.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    auto window = std::make_unique<MainWindow>();
    const bool framed = MacTestShot::framed();
    Platform::setLiveInput(framed);
    if (!framed)
        window->setAttribute(Qt::WA_DontShowOnScreen);
    window->resize(1600, 1000);
    window->show();
    if (framed) {
        QCoreApplication::processEvents();
        if (QScreen* screen = window->screen())
            window->move(screen->availableGeometry().topLeft());
        window->resize(1600, 1000);
        QCoreApplication::processEvents();
        bool ok = false;
        const int fill = qEnvironmentVariableIntValue("QUILLMAR_TEST_FILL", &ok);
        if (ok && fill >= 1 && window->screen()) {
            const QSize frameExtra = window->frameGeometry().size() - window->geometry().size();
            window->resize(fill - frameExtra.width(),
                           window->screen()->availableGeometry().height() - frameExtra.height());
        }
        QCoreApplication::processEvents();
    }
    if (qEnvironmentVariableIsSet("QUILLMAR_TEST_HANDOFF"))
        window->startPrintedChannel();
    if (!window->openFile(plan.input))
        return Entry::kExitCannotOpen;
    for (const QString& step : plan.steps) {
        QCoreApplication::processEvents();
        if (!window->runTestStep(step)) {
            std::fprintf(stderr, "unknown step: %s\n", step.toLocal8Bit().constData());
            return Entry::kExitUnknownStep;
        }
    }
    QTimer::singleShot(2500, Qt::CoarseTimer, &app, [&] {
        QCoreApplication::exit(MacTestShot::save(window.get(), plan.output) ? Entry::kExitOk
                                                                            : Entry::kExitNoPicture);
    });
    const int code = app.exec();
    window.reset();
    return code;
}

int interactive(const Entry::Plan& plan, QCoreApplication& app)
{
    // The first PDF named is read on the engine's worker while the window is built; the window's
    // open of it takes that answer if the file has not changed since.
    auto engine = std::make_unique<PdfEngine>();
    PdfEngine* const opener = engine.get();
    if (plan.mode != Entry::Mode::Printed && !plan.files.isEmpty()) {
        const QString& first = plan.files.first();
        const CreatePdf::Kind kind = CreatePdf::kindOf(first);
        if ((kind == CreatePdf::Pdf || kind == CreatePdf::Unknown) && QFileInfo(first).isFile())
            opener->openAhead(MainWindow::storedPath(first));
    }
    auto window = std::make_unique<MainWindow>(std::move(engine));
    window->show();
    FileOpenFilter filter(window.get());
    app.installEventFilter(&filter);
    // The channel loads the network module, which the first page does not wait for.
    window->afterFirstPaint([shown = window.get()] { shown->startPrintedChannel(); });
    // Declining the terms ends the run here: nothing is opened.
    if (!window->showFirstStartNotice()) {
        opener->dropOpenAhead();
        return Entry::kExitOk;
    }
    // A move to an applications folder is never offered: an installed program is already in
    // place on Linux.
    if (plan.mode == Entry::Mode::Printed) {
        window->openPrinted(plan.input, plan.title);
    } else {
        for (const QString& file : plan.files)
            window->openFile(file);
    }
    // A first file opened as something else leaves nothing open behind.
    opener->dropOpenAhead();
    // After the files, so that a slow or failing check never holds up what the user opened.
    window->startupUpdateCheck();
    const int code = app.exec();
    window.reset();
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    // Helper modes run before any application object exists.
    if (argc > 1) {
        if (std::strcmp(argv[1], "--office-to-pdf") == 0)
            return OfficeConvert::runHelper(argc, argv);
        if (std::strcmp(argv[1], "--webkit-to-pdf") == 0)
            return WebKitToPdf::runHelper(argc, argv);
        if (std::strncmp(argv[1], "--printer-", 10) == 0) {
            int code = 0;
            if (PdfPrinter::runCommand(argc, argv, &code))
                return code;
        }
    }

    if (const int code = Entry::prepareDisplay(argc, argv); code >= 0)
        return code;
    // A start that builds the window reads the font configuration beside the making of the
    // application and the window's first parts (the window waits for it before its first text).
    // The icon exports end before it would be read: a read still running as the process ends
    // leaves fontconfig's half-made configuration behind.
    const Entry::Plan early = Entry::plan(Entry::arguments(argc, argv));
    const bool windowless = Entry::windowless(early);
    if (early.mode == Entry::Mode::Interactive || early.mode == Entry::Mode::Printed
        || early.mode == Entry::Mode::Screenshot)
        Platform::startReadingFontConfiguration();
    // A run without a window starts no display platform, widget style or fonts.
    const std::unique_ptr<QCoreApplication> app = windowless ? std::make_unique<QCoreApplication>(argc, argv)
                                                             : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillmar"));
    QCoreApplication::setOrganizationName(QStringLiteral("Marrowbeck"));
    QCoreApplication::setApplicationVersion(QLatin1String(kVersionNumber));

    const Entry::Plan plan = Entry::plan(QCoreApplication::arguments());
    if (plan.testMode)
        useTestSettings();
    CrashHandler::install();

    switch (plan.mode) {
    case Entry::Mode::RenderTest:
        return RenderTest::run(plan.input, plan.output);
    case Entry::Mode::ExportIcon:
        return Icons::exportAppIconIco(plan.output) ? Entry::kExitOk : Entry::kExitFailed;
    case Entry::Mode::ExportPng:
        return Icons::exportAppIconPng(plan.output, plan.size) ? Entry::kExitOk : Entry::kExitFailed;
    case Entry::Mode::Screenshot:
        return screenshot(plan, *app);
    case Entry::Mode::Interactive:
    case Entry::Mode::Printed:
        break;
    }
    return interactive(plan, *app);
}

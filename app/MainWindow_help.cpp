// The terms notice at the first start.

#include "MainWindow.h"

#include "Legal.h"
#include "Platform.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QTimer>

void MainWindow::showFirstStartNotice()
{
    if (Platform::testMode())
        return;
    if (readSetting(Settings::kAcceptedTerms).toInt() >= Legal::kTermsVersion)
        return;
    if (LegalDialog(LegalDialog::FirstStart, 0, this).exec() == QDialog::Accepted) {
        writeSetting(Settings::kAcceptedTerms, Legal::kTermsVersion);
        return;
    }
    // Called before the event loop runs: quitting now would be lost, so the quit waits for it.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

// The terms notice at the first start.

#include "MainWindow.h"

#include "Legal.h"
#include "Platform.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QTimer>

bool MainWindow::showFirstStartNotice()
{
    if (Platform::testMode())
        return true;
    if (readSetting(Settings::kAcceptedTerms).toInt() >= Legal::kTermsVersion)
        return true;
    if (LegalDialog(LegalDialog::FirstStart, 0, this).exec() == QDialog::Accepted) {
        writeSetting(Settings::kAcceptedTerms, Legal::kTermsVersion);
        return true;
    }
    return false;
}

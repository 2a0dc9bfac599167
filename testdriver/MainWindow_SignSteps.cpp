// The "Sign" family of script steps. So far the verbs of signature status: validating the current
// tab again, trusting a signer's certificate, opening a signed version, and writing the current
// tab's validation report to a file. The signing and digital-ID verbs join here with signing
// from the window.

#include "MainWindow.h"

#include "SignUi.h"
#include "TestDriver.h"

#include <QFile>
#include <QStringConverter>
#include <QTextStream>

namespace {

// Per status: "== field | level text | signer", then the verdict and each report line indented
// by three blanks. Empty without a tab or before any validation.
bool reportStep(MainWindow& w, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    const QString indent = QStringLiteral("   ");
    for (const SignUi::Status& status : w.signatureStatuses(w.currentTab())) {
        out << "== " << status.info.field << " | " << SignUi::levelText(SignUi::Level(status.level)) << " | "
            << status.signer << '\n';
        out << indent << status.summary << '\n';
        for (const QString& line : status.details)
            out << indent << line << '\n';
    }
    out.flush();
    return file.error() == QFile::NoError;
}

} // namespace

bool MainWindow::runSignTestStep(const QString& step, bool* handled)
{
    *handled = true;
    if (step.startsWith(QLatin1String("sigreport:")))
        return reportStep(*this, step.mid(int(qstrlen("sigreport:"))));
    if (step == QLatin1String("validate")) {
        refreshSignatures(currentTab(), true);
        return true;
    }
    if (step.startsWith(QLatin1String("trustcert:"))) {
        trustSignatureCertificate(TestDriver::parseInt(step.mid(int(qstrlen("trustcert:")))));
        return true;
    }
    if (step.startsWith(QLatin1String("signedversion:"))) {
        openSignedVersion(TestDriver::parseInt(step.mid(int(qstrlen("signedversion:")))));
        return true;
    }
    *handled = false;
    return false;
}

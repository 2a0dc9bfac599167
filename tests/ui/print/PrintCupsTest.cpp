#include "DocumentWindowTest.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "PrintDialog.h"
#include "Witness.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

// The printer road: a job printed from the dialog goes to the printer chosen in its box, here
// the CUPS-PDF queue that .ci/run sets up, and lands as a PDF in the queue's output folder.
namespace {

const char kQueue[] = "QuillmarPDF";

// CUPS-PDF's output folder for this user: the "Out" line of its configuration, ${HOME} being the
// user's home folder from the password database (the backend does not see our environment).
QString cupsPdfFolder()
{
    QString out = QStringLiteral("${HOME}/PDF");
    QFile conf(QStringLiteral("/etc/cups/cups-pdf.conf"));
    if (conf.open(QIODevice::ReadOnly)) {
        static const QRegularExpression line(QStringLiteral("^\\s*Out\\s+(\\S.*)$"), QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = line.match(QString::fromLocal8Bit(conf.readAll()));
        if (m.hasMatch())
            out = m.captured(1).trimmed();
    }
    const passwd* user = getpwuid(getuid());
    return out.replace(QStringLiteral("${HOME}"), QString::fromLocal8Bit(user ? user->pw_dir : "/nonexistent"));
}

// The file of the folder whose name holds `token`, once CUPS-PDF has finished it.
QString landed(const QString& folder, const QString& token)
{
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.pdf")}, QDir::Files);
    for (const QFileInfo& file : files) {
        if (file.fileName().contains(token) && file.size() > 0)
            return file.filePath();
    }
    return {};
}

using PrintCups = DocumentWindowTest;

TEST_F(PrintCups, JobGoesToThePrinterChosenInTheDialog)
{
    if (!QPrinterInfo::availablePrinterNames().contains(QLatin1String(kQueue)))
        GTEST_SKIP() << "No CUPS scheduler with the " << kQueue << " queue (.ci/run starts one and adds the queue)";
    const QString folder = cupsPdfFolder();

    // The job is named after the tab's title, which holds a word no other job has.
    const QString token = QStringLiteral("quillmarprint%1").arg(QDateTime::currentMSecsSinceEpoch());
    Fixture::Doc doc = Fixture::numberedPages(3);
    const QString path = writePdf(token + QStringLiteral(".pdf"), doc);
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(path));

    bool chosen = false;
    answerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<PrintDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->setPrinterName(QString::fromLatin1(kQueue));
        chosen = dialog->printerName() == QLatin1String(kQueue);
        dialog->printButton->click();
    });
    w.showPrintDialog();
    ASSERT_TRUE(chosen);

    QString file;
    QTRY_VERIFY_WITH_TIMEOUT(!(file = landed(folder, token)).isEmpty(), 120000);
    // CUPS-PDF writes the file in place; its page count settles once the file is complete.
    QString pages;
    QTRY_VERIFY_WITH_TIMEOUT((pages = Witness::pdfInfo(file, QStringLiteral("Pages"))) == QLatin1String("3"), 60000);
    const QString size = Witness::pdfInfo(file, QStringLiteral("Page size"));
    EXPECT_TRUE(size.contains(QLatin1String("595")) || size.contains(QLatin1String("612"))) << size.toStdString();
    QFile::remove(file);
}

} // namespace

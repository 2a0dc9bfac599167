// Saving and closing documents, and the file questions the page commands share.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "Platform.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QSettings>
#include <QTabWidget>

#include <utility>

namespace {

const QLatin1String kLastDirKey("lastDir");

} // namespace

bool MainWindow::confirmClose(DocumentTab* tab)
{
    if (!tab || !tab->isModified())
        return true;
    if (Platform::testMode()) {
        say(tr("Unsaved changes in %1: asked Save / Don't Save / Cancel").arg(tab->title()), 2500);
        return false;
    }
    tabs->setCurrentWidget(tab);
    // Saving joins this question (as its default answer) once documents can be saved; until
    // then the changes can only be discarded or the closing cancelled.
    const auto answer = QMessageBox::question(
        this, tr("Quillmar"), tr("Do you want to save the changes to %1 before closing?").arg(tab->title()),
        QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel);
    return answer == QMessageBox::Discard;
}

QString MainWindow::askSavePath(const QString& caption, const QString& suggested)
{
    if (Platform::testMode())
        return std::exchange(testNextPath, QString());
    QString start = suggested;
    for (;;) {
        QString path = QFileDialog::getSaveFileName(this, caption, start, tr("PDF files (*.pdf)"));
        if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
            return path;
        path += QStringLiteral(".pdf");
        if (!QFileInfo::exists(path))
            return path;
        // The dialog asked about replacing the name as typed; the name completed here is another
        // file, which may exist.
        const auto answer = QMessageBox::question(
            this, caption, tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer == QMessageBox::Yes)
            return path;
        start = path;
    }
}

QStringList MainWindow::askOpenPaths(const QString& caption, bool multiple)
{
    if (Platform::testMode())
        return std::exchange(testPendingPaths, QList<QString>());
    const QString folder = QSettings().value(kLastDirKey).toString();
    const QString filter = tr("PDF files (*.pdf);;All files (*)");
    if (multiple)
        return QFileDialog::getOpenFileNames(this, caption, folder, filter);
    const QString path = QFileDialog::getOpenFileName(this, caption, folder, filter);
    return path.isEmpty() ? QStringList() : QStringList{path};
}

QByteArray MainWindow::askPassword(const QString& path)
{
    if (Platform::testMode())
        return {};
    bool ok = false;
    const QString password = QInputDialog::getText(
        this, tr("Password required"), tr("%1 is protected. Enter its password:").arg(QFileInfo(path).fileName()),
        QLineEdit::Password, QString(), &ok);
    return ok ? password.toUtf8() : QByteArray();
}

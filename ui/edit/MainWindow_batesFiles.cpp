// Bates numbering of several files: every page of the chosen files gets a running number that
// continues from one file to the next. Each numbered file is written as a new file beside its
// original; no document is opened and nothing goes on an undo stack.

#include "MainWindow.h"

#include "BatesFilesDialog.h"
#include "DocumentTab.h"
#include "FileWrite.h"
#include "FrameFit.h"
#include "PageMarkDialog.h"
#include "PageMarks.h"
#include "Platform.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSet>
#include <QTabWidget>

#include <memory>
#include <utility>

namespace {

// A file numbered is read whole, up to this size.
constexpr qint64 kMostBatesInputBytes = qint64(2) << 30;

// Where a path really leads, links and "." or ".." resolved, so that two spellings of one file
// compare equal. A file that does not exist yet is placed in its folder's real place.
QString realPlace(const QString& path)
{
    const QFileInfo info(path);
    if (const QString real = info.canonicalFilePath(); !real.isEmpty())
        return real;
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return QDir(folder.isEmpty() ? info.absolutePath() : folder).filePath(info.fileName());
}

} // namespace

bool MainWindow::batesFiles()
{
    // The open document may be among the files numbered: what is being typed in it counts.
    if (!commitOpenEdits(currentTab()))
        return false;
    const bool asking = !Platform::testMode();
    BatesFilesDialog filesDialog(this);
    PageMarks::Options options;
    options.kind = PageMarks::Bates;
    options.size = 9;
    QList<QString> files;
    if (asking) {
        if (DocumentTab* tab = currentTab(); tab && !tab->filePath.isEmpty())
            filesDialog.addFiles({tab->filePath});
        if (filesDialog.exec() != QDialog::Accepted)
            return true;
        PageMarkDialog markDialog(PageMarks::Bates, options, false, 1000000, this);
        if (markDialog.exec() != QDialog::Accepted)
            return true;
        options = markDialog.options();
        // Every page of every file is numbered, whatever range was typed.
        options.pages.clear();
        options.subset = 0;
        files = filesDialog.files();
    } else {
        files = std::exchange(testPendingPaths, QList<QString>());
        const QByteArray json = std::exchange(testNextBates, QString()).toUtf8();
        options = PageMarks::Options::fromJson(QJsonDocument::fromJson(json).object());
        options.kind = PageMarks::Bates;
    }
    const QString suffix = filesDialog.suffix();

    // No output may replace a file this run reads or has written: a second listing of one file,
    // or an input that is another's numbered copy, would otherwise be overwritten or numbered
    // twice.
    QSet<QString> inputs;
    for (const QString& path : std::as_const(files))
        inputs.insert(realPlace(path));
    QSet<QString> written;

    std::unique_ptr<QProgressDialog> progress;
    if (asking && files.size() > 1) {
        progress = FrameFit::progressWindow(tr("Bates numbering"), QString(), tr("Cancel"), int(files.size()), 0, this);
        progress->setAutoClose(false);
        progress->setAutoReset(false);
        // Shown at once: the first file may take long enough to look like a hang.
        progress->show();
    }

    qint64 next = options.batesStart;
    QStringList numbered;
    QStringList notes;
    // A file left unnumbered by a fault, not by the user's choice; in a scripted run, no file given.
    bool failed = !asking && files.isEmpty();
    for (int i = 0; i < files.size(); ++i) {
        const QString& path = files.at(i);
        const QFileInfo input(path);
        const QString name = input.fileName();
        if (progress) {
            if (progress->wasCanceled()) {
                notes << tr("Stopped before %1: it and the files after it were not numbered.").arg(name);
                break;
            }
            progress->setLabelText(tr("Numbering %1 (%2 of %3)…").arg(name, QString::number(i + 1), QString::number(files.size())));
            progress->setValue(i);
        }

        const QString place = realPlace(path);
        for (int t = 0; t < tabs->count(); ++t) {
            const auto* tab = qobject_cast<DocumentTab*>(tabs->widget(t));
            if (tab && !tab->filePath.isEmpty() && tab->isModified() && realPlace(tab->filePath) == place)
                notes << tr("%1 has unsaved changes: its saved version was numbered.").arg(name);
        }

        // Only a regular file is read: a named pipe or a device would hang the window.
        const QByteArray bytes = Platform::readRegularFile(path, kMostBatesInputBytes);
        if (bytes.isEmpty()) {
            const QString refused = Platform::notAFile(path);
            notes << (refused.isEmpty() ? tr("%1 couldn't be read.").arg(name) : refused);
            failed = true;
            continue;
        }

        PageMarks::Options fileOptions = options;
        fileOptions.batesStart = next;
        const PageMarks::Result result = PageMarks::apply(bytes, QByteArray(), fileOptions, name);
        if (result.pdf.isEmpty()) {
            notes << tr("%1: %2").arg(name, result.error.isEmpty() ? tr("couldn't be numbered (password-protected?)")
                                                                    : result.error);
            failed = true;
            continue;
        }

        const QString output = QDir(input.path()).filePath(input.completeBaseName() + suffix + QStringLiteral(".pdf"));
        const QString outputName = QFileInfo(output).fileName();
        const QString outputPlace = realPlace(output);
        if (inputs.contains(outputPlace) || written.contains(outputPlace)) {
            notes << tr("%1 was skipped: its numbered copy would replace a file of this run.").arg(name);
            failed = true;
            continue;
        }
        const QFileInfo existing(output);
        if (asking && existing.exists() && !existing.isDir()
            && QMessageBox::question(this, tr("Bates numbering"), tr("%1 already exists. Replace it?").arg(outputName),
                                     QMessageBox::Yes | QMessageBox::No)
                   != QMessageBox::Yes) {
            notes << tr("%1 was skipped.").arg(name);
            continue;
        }

        // The target is replaced only once every byte is written; a folder there stays as it is.
        if (const QString failure = FileWrite::writeFile(output, result.pdf); !failure.isEmpty()) {
            notes << tr("%1 couldn't be written: %2").arg(outputName, failure);
            failed = true;
            continue;
        }
        written.insert(outputPlace);
        numbered << tr("%1: %2 to %3")
                        .arg(outputName, PageMarks::batesText(fileOptions, next),
                             PageMarks::batesText(fileOptions, result.nextNumber - 1));
        next = result.nextNumber;
        if (!result.outlined.isEmpty()) {
            notes << tr("%1: the Bates text has letters %2 doesn't have; it was drawn as shapes (not searchable).")
                         .arg(name, options.font);
        }
    }
    if (progress)
        progress->setValue(int(files.size()));
    progress.reset();

    QString summary = numbered.isEmpty() ? tr("No file was numbered.")
                                         : tr("Numbered:") + QLatin1Char('\n') + numbered.join(QLatin1Char('\n'));
    if (!notes.isEmpty())
        summary += QStringLiteral("\n\n") + notes.join(QLatin1Char('\n'));
    if (asking)
        QMessageBox::information(this, tr("Bates numbering"), summary, QMessageBox::Ok);
    else
        say(summary.replace(QLatin1Char('\n'), QStringLiteral(" / ")), 2500);
    return !failed;
}

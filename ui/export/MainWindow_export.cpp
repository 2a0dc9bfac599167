// Saving pages as pictures and saving a compressed copy: the two file commands that run at once
// under a wait cursor, their dialogs' test-mode stand-ins and their reports.

#include "MainWindow.h"

#include "CompressDialog.h"
#include "DocumentTab.h"
#include "ExportImagesDialog.h"
#include "FileWrite.h"
#include "MacTestShot.h"
#include "Markers.h"
#include "PageMarks.h"
#include "PdfEngine.h"
#include "Platform.h"
#include "TestDriver.h"
#include "TiffWriter.h"
#include "WicImage.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QBuffer>
#include <QImageWriter>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSet>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace {

// Export and compress file names start from the document's name.
QString baseNameOf(const DocumentTab* tab)
{
    const QString base = QFileInfo(tab->filePath).completeBaseName();
    return base.isEmpty() ? QStringLiteral("Document") : base;
}

// The test-mode stand-in of the export dialog: "mode|format|dpi|quality|pages|subset|oneTiff|
// minSize|folder", missing parts taking the defaults.
ExportImageOptions exportOptionsFromText(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('|'));
    auto part = [&parts](int i, const QString& fallback) { return i < parts.size() ? parts.at(i) : fallback; };
    ExportImageOptions o;
    o.pictures = part(0, QString()) == QLatin1String("pictures");
    // Stored pictures stay as they are stored unless a format is named.
    o.format = part(1, o.pictures ? QString() : QStringLiteral("png"));
    o.dpi = part(2, QStringLiteral("150")).toDouble();
    o.quality = part(3, QStringLiteral("90")).toInt();
    o.pages = part(4, QString());
    o.subset = part(5, QStringLiteral("0")).toInt();
    o.oneTiff = part(6, QString()) != QLatin1String("0");
    o.minSize = part(7, QStringLiteral("32")).toInt();
    o.folder = part(8, QString());
    return o;
}

// The test-mode stand-in of the compress dialog: a level, or "custom:ppi,above,quality,lossless,
// again"; any part "web" asks for Fast Web View.
CompressOptions compressOptionsFromText(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('|'));
    CompressOptions o = CompressDialog::forLevel(CompressDialog::Balanced);
    const QString first = parts.value(0);
    if (first.startsWith(QLatin1String("custom:"))) {
        const QStringList numbers = first.mid(7).split(QLatin1Char(','));
        o.targetPpi = numbers.value(0).toDouble();
        o.abovePpi = numbers.value(1).toDouble();
        o.jpegQuality = numbers.value(2).toInt();
        o.losslessAsJpeg = numbers.value(3) == QLatin1String("1");
        o.jpegAgain = numbers.value(4) == QLatin1String("1");
    } else {
        o = CompressDialog::forLevel(first.toInt());
    }
    if (parts.contains(QStringLiteral("web")))
        o.fastWebView = true;
    return o;
}

// Writes a page picture as PNG or JPEG, whole at `path` or nothing there; empty on success,
// otherwise the reason.
QString savePicture(const QString& path, const QImage& picture, const QString& format, int quality)
{
    // Made in memory first: the image libraries are left no failing write to recover from (the PNG
    // writer loses memory on one), and the checked write sees every byte.
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    const bool jpeg = format == QLatin1String("jpg");
    QImageWriter writer(&buffer, jpeg ? "jpeg" : "png");
    if (jpeg)
        writer.setQuality(quality);
    if (!writer.write(picture.convertToFormat(QImage::Format_RGB888))) {
        const QString why = writer.errorString();
        return why.isEmpty() ? QStringLiteral("%1 couldn't be written.").arg(QDir::toNativeSeparators(path)) : why;
    }
    return FileWrite::writeFile(path, encoded);
}

// The resolution a page picture has, in dots per inch along its width and height: the one asked
// for, unless the page was too large for it and the engine drew it with fewer pixels (it bounds
// the pixels of one page), in which case the one its pixels give over the page's size.
QSizeF pictureResolution(const QSize& pixels, QSizeF points, double dpi)
{
    if (!(points.width() > 0 && points.height() > 0))
        return {dpi, dpi};
    if ((pixels.width() > pixels.height()) != (points.width() > points.height()))
        points.transpose();
    const double scale = dpi / 72.0;
    if (pixels.width() + 1 >= std::lround(points.width() * scale) && pixels.height() + 1 >= std::lround(points.height() * scale))
        return {dpi, dpi};
    return {pixels.width() * 72.0 / points.width(), pixels.height() * 72.0 / points.height()};
}

} // namespace

void MainWindow::registerExportActions()
{
    QAction* compress = addCommand(QStringLiteral("file.compress"), tr("Compress a PDF…"), {});
    documentCommands.append(compress);
    connect(compress, &QAction::triggered, this, [this] { countRefusal(compressDocument()); });
    QAction* exporting = addCommand(QStringLiteral("file.export"), tr("Export a PDF as pictures…"), {});
    documentCommands.append(exporting);
    connect(exporting, &QAction::triggered, this, [this] { countRefusal(exportDocument()); });
    QAction* office = addCommand(QStringLiteral("file.exportOffice"), tr("Export to Word, Excel or PowerPoint…"), {});
    documentCommands.append(office);
    connect(office, &QAction::triggered, this, [this] { countRefusal(exportOffice()); });
}

bool MainWindow::exportDocument()
{
    DocumentTab* tab = currentTab();
    if (!tab || !toolPermitted(QStringLiteral("export")) || !commitOpenEdits(tab))
        return false;
    const int docId = tab->doc.id;
    const int pageCount = int(tab->doc.pageSizes.size());

    ExportImageOptions o;
    const QFileInfo file(tab->filePath);
    o.folder = !tab->filePath.isEmpty() && file.exists() ? file.absolutePath() : QDir::homePath();
    if (Platform::testMode()) {
        o = exportOptionsFromText(std::exchange(testNextExport, QString()));
        const QString shot = std::exchange(testExportShotPath, QString());
        if (!shot.isEmpty()) {
            auto* dialog = new ExportImagesDialog(o, pageCount, this);
            dialog->show();
            for (int i = 0; i < 20; ++i)
                QCoreApplication::processEvents();
            MacTestShot::save(dialog, shot);
            delete dialog;
        }
    } else {
        ExportImagesDialog dialog(o, pageCount, this);
        if (dialog.exec() != QDialog::Accepted)
            return true;
        o = dialog.options();
    }

    if (o.pictures && !o.format.isEmpty() && o.format != QLatin1String("png") && o.format != QLatin1String("jpg")) {
        say(tr("Pictures are exported as stored, as PNG or as JPEG files."), 5000);
        return false;
    }
    bool ok = false;
    const QList<int> pages = PageMarks::parsePages(o.pages, o.subset, pageCount, &ok);
    if (!ok || pages.isEmpty()) {
        say(tr("Those pages aren't in this document (it has %1).").arg(pageCount), 5000);
        return false;
    }
    const QDir folder(o.folder);
    if (o.folder.isEmpty() || !folder.mkpath(QStringLiteral("."))) {
        say(tr("The folder %1 can't be made.").arg(o.folder), 5000);
        return false;
    }
    const QString base = baseNameOf(tab);
    const int width = int(QString::number(pageCount).size());
    auto number = [width](int page) { return QStringLiteral("%1").arg(page + 1, width, 10, QLatin1Char('0')); };

    std::unique_ptr<QProgressDialog> progress;
    if (!Platform::testMode() && pages.size() >= 3)
        progress = ExportImagesDialog::progress(int(pages.size()), this);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The pages begun when the user stopped the export; -1 while it was not stopped.
    int stoppedAt = -1;
    // Whether to stop before the next page, `begun` pages having been started.
    auto cancelled = [&](int begun) {
        if (progress) {
            progress->setValue(begun);
            if (progress->wasCanceled())
                stoppedAt = begun;
        }
        if (testExportCancelAfter >= 0 && begun >= testExportCancelAfter)
            stoppedAt = begun;
        return stoppedAt >= 0;
    };

    QStringList written;
    QString error;
    QString sizeNote;   // pages the engine drew with fewer pixels than asked
    if (o.pictures) {
        // The same picture on several pages is written once, where it is first met; in the
        // format chosen, made from the stored one where that is another.
        QSet<QByteArray> seen;
        for (int i = 0; i < pages.size(); ++i) {
            if (cancelled(i))
                break;
            const int page = pages.at(i);
            int count = 0;
            for (const PdfEngine::Picture& picture : engine->pagePictures(docId, page, o.minSize)) {
                const QByteArray digest = QCryptographicHash::hash(picture.data, QCryptographicHash::Sha1);
                if (seen.contains(digest))
                    continue;
                seen.insert(digest);
                ++count;
                const QString ext = o.format.isEmpty() ? picture.ext : o.format;
                const QString path = folder.filePath(QStringLiteral("%1 - page %2 - picture %3.%4")
                                                         .arg(base, number(page), QString::number(count), ext));
                QString why;
                const QByteArray bytes = ext == picture.ext ? picture.data : WicImage::recode(picture.data, ext, &why);
                if (!bytes.isEmpty())
                    why = FileWrite::writeFile(path, bytes);
                else if (why.isEmpty())
                    why = tr("the picture couldn't be read");
                if (why.isEmpty())
                    written << path;
                else
                    error = tr("Couldn't write %1: %2").arg(path, why);
            }
        }
    } else {
        const double scale = o.dpi / 72.0;
        int limited = 0;           // pages drawn at less than the resolution asked
        double lowest = o.dpi;     // the least resolution among them
        const bool oneFile = o.oneTiff && o.format == QLatin1String("tif");
        TiffWriter tiff;
        const QString tiffPath = folder.filePath(base + QStringLiteral(".tif"));
        if (oneFile)
            tiff.open(tiffPath, &error);
        for (int i = 0; i < pages.size(); ++i) {
            if (!error.isEmpty() || cancelled(i))
                break;
            const int page = pages.at(i);
            QImage picture = engine->renderForPrint(docId, page, scale, true, false, true, false);
            // The busy box's Stop ends the export as its own cancel does, before this page.
            if (picture.isNull() && PdfEngine::callStopped()) {
                stoppedAt = i;
                break;
            }
            if (picture.isNull()) {
                error = tr("Page %1 couldn't be drawn.").arg(page + 1);
                continue;
            }
            const QSizeF dpi = pictureResolution(picture.size(), tab->doc.pageSizes.value(page), o.dpi);
            if (dpi.width() < o.dpi || dpi.height() < o.dpi) {
                ++limited;
                lowest = std::min({lowest, dpi.width(), dpi.height()});
            }
            picture.setDotsPerMeterX(int(std::lround(dpi.width() / 0.0254)));
            picture.setDotsPerMeterY(int(std::lround(dpi.height() / 0.0254)));
            if (oneFile) {
                tiff.addPage(picture, dpi.width(), pages.size() > 1, &error);
                continue;
            }
            const QString path = folder.filePath(QStringLiteral("%1 - page %2.%3").arg(base, number(page), o.format));
            if (o.format == QLatin1String("tif")) {
                TiffWriter single;
                if (single.open(path, &error) && single.addPage(picture, dpi.width(), false, &error) && single.close(&error))
                    written << path;
            } else {
                const QString why = savePicture(path, picture, o.format, o.quality);
                if (why.isEmpty())
                    written << path;
                else
                    error = tr("Couldn't write %1: %2").arg(path, why);
            }
        }
        if (oneFile) {
            // Also after a cancel: the TIFF of the pages done is kept.
            QString closing;
            if (tiff.close(&closing))
                written << tiffPath;
            else if (error.isEmpty())
                error = closing;
        }
        if (limited > 0 && !written.isEmpty()) {
            const QString least = QString::number(std::floor(lowest));
            sizeNote = limited == 1
                ? tr("One page was too large for %1 dpi and was exported at %2 dpi.").arg(o.dpi).arg(least)
                : tr("%1 pages were too large for %2 dpi and were exported at less (down to %3 dpi).")
                      .arg(limited)
                      .arg(o.dpi)
                      .arg(least);
        }
    }
    QApplication::restoreOverrideCursor();
    progress.reset();

    QString message = written.isEmpty()
                          ? tr("Nothing was exported.")
                          : tr("Exported %1 file%2 to %3.")
                                .arg(QString::number(written.size()), written.size() == 1 ? QString() : QStringLiteral("s"),
                                     QDir::toNativeSeparators(o.folder));
    if (o.pictures && written.isEmpty() && error.isEmpty() && stoppedAt < 0)
        message = tr("This document has no pictures of that size on those pages.");
    if (stoppedAt >= 0) {
        const qsizetype left = pages.size() - stoppedAt;
        message = tr("Stopped after %1 of %2 pages. ").arg(stoppedAt).arg(pages.size()) + message + QLatin1Char(' ')
                  + (left == 1 ? tr("1 page was not exported.") : tr("%1 pages were not exported.").arg(left));
    }
    if (!sizeNote.isEmpty())
        message += QLatin1Char(' ') + sizeNote;
    if (!error.isEmpty())
        message += QLatin1Char(' ') + error;
    if (Platform::testMode()) {
        say(message, 2500);
        for (const QString& path : std::as_const(written))
            Markers::write("EXPORTED", {QFileInfo(path).fileName()});
        return error.isEmpty();
    }
    say(message, 6000);
    if (!error.isEmpty())
        QMessageBox::warning(this, tr("Export a PDF"), message, QMessageBox::Ok);
    return error.isEmpty();
}

bool MainWindow::compressDocument()
{
    DocumentTab* tab = currentTab();
    if (!tab || !toolPermitted(QStringLiteral("compress")) || !commitOpenEdits(tab))
        return false;
    const int docId = tab->doc.id;
    const bool isSigned = engine->signatureCount(docId) > 0;

    CompressOptions options;
    if (Platform::testMode()) {
        options = compressOptionsFromText(std::exchange(testNextCompress, QString()));
        const QString shot = std::exchange(testCompressShotPath, QString());
        if (!shot.isEmpty())
            TestDriver::saveWidgetShot(new CompressDialog(isSigned, this), shot);
    } else {
        CompressDialog dialog(isSigned, this);
        if (dialog.exec() != QDialog::Accepted)
            return true;
        options = dialog.options();
    }

    const QFileInfo open(tab->filePath);
    const QString suggestion =
        QDir(open.path()).filePath(baseNameOf(tab) + QStringLiteral(" (compressed).pdf"));
    QString target;
    if (Platform::testMode())
        target = std::exchange(testNextPath, QString());
    else
        target = QFileDialog::getSaveFileName(this, tr("Save the compressed copy"), suggestion,
                                              tr("PDF files (*.pdf)"));
    // In a scripted run, no name was given: nothing can be written.
    if (target.isEmpty())
        return !Platform::testMode();
    if (QFileInfo(target).suffix().isEmpty())
        target += QStringLiteral(".pdf");
    if (!tab->filePath.isEmpty() && QFileInfo(target) == open) {
        say(tr("Choose another name: the compressed copy can't replace the file that is open."), 5000);
        return false;
    }

    CompressReport report;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const PdfEngine::EditResult result = engine->compressCopy(docId, options, target, &report);
    QApplication::restoreOverrideCursor();

    if (!result.ok) {
        const QString text =
            tr("Compress didn't work: %1").arg(result.error.isEmpty() ? tr("unknown error") : result.error);
        if (Platform::testMode())
            say(text, 2500);
        else
            QMessageBox::warning(this, tr("Compress a PDF"), text, QMessageBox::Ok);
        return false;
    }

    // Compared with the file on disk when the document is as saved, else with what was compressed.
    const bool onDisk = tab->undoStack->isClean() && !tab->filePath.isEmpty() && QFileInfo::exists(tab->filePath);
    const qint64 compared = onDisk ? QFileInfo(tab->filePath).size() : report.bytesBefore;
    const QString message = CompressDialog::reportText(report, compared, onDisk);

    if (Platform::testMode()) {
        say(message, 2500);
        Markers::write("COMPRESSED", {QString::number(compared), QString::number(report.bytesAfter),
                                      QStringLiteral("images=%1").arg(report.picturesReduced),
                                      QStringLiteral("kept=%1").arg(report.picturesKept),
                                      QStringLiteral("fonts=%1").arg(report.fontsSubset),
                                      QStringLiteral("extras=%1").arg(report.extrasRemoved)});
        return true;
    }
    QMessageBox box(QMessageBox::Information, tr("Compress a PDF"), message, QMessageBox::Close, this);
    QPushButton* openCopy = box.addButton(tr("Open the copy"), QMessageBox::AcceptRole);
    box.exec();
    if (box.clickedButton() == openCopy)
        openFile(target);
    return true;
}

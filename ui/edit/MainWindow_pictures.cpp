// Pictures of the objects tool: a picture file placed on the page, the selected picture shown from
// another file, and the selected picture saved as it is stored in the document.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "FileWrite.h"
#include "DocumentView.h"
#include "Platform.h"
#include "WicImage.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <QMessageBox>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// A picture file is placed at 96 pixels to the inch.
constexpr double kPointsPerPixel = 72.0 / 96.0;
// and never takes more than this share of the page's width or height.
constexpr double kLargestShare = 0.6;

// The current tab when the current view's selection is exactly one picture, with its page and
// page-object index; otherwise null, after a note (`refusal` when the selection is something else).
DocumentTab* selectedPicture(MainWindow& w, const QString& refusal, int* page, int* index)
{
    DocumentView* view = nullptr;
    QList<DocumentView::ObjectRef> refs;
    if (!w.objectSelection(&view, &refs, page))
        return nullptr;
    if (refs.size() != 1 || refs.first().kind != PageObject::Picture || refs.first().path.isEmpty()) {
        w.say(refusal, 4000);
        return nullptr;
    }
    *index = refs.first().path.first();
    return w.currentTab();
}

} // namespace

QString MainWindow::pictureSaveName(const QString& documentPath, int page, const QString& ext)
{
    const QFileInfo file(documentPath);
    QString base = documentPath.isEmpty() ? QString() : file.completeBaseName();
    if (base.isEmpty())
        base = tr("Picture");
    const QString name = tr("%1 - page %2 picture.%3").arg(base, QString::number(page + 1), ext);
    return documentPath.isEmpty() ? name : file.dir().filePath(name);
}

void MainWindow::addImageFromFile()
{
    DocumentTab* tab = currentTab();
    DocumentView* view = currentView();
    if (!tab || !view)
        return;
    const QString path = askPicturePath(tr("Add image"));
    if (path.isEmpty())
        return;
    QString refused;
    if (Platform::refusedAsNotAFile(path, &refused)) {
        if (Platform::testMode())
            say(refused, 2500);
        else
            QMessageBox::warning(this, tr("Add image"), refused, QMessageBox::Ok);
        return;
    }
    // The size without decoding the picture. A JPEG whose orientation mark turns it a quarter is
    // placed upright by the engine, so its box is the turned one.
    QImageReader reader(path);
    QSize pixels = reader.size();
    if (pixels.width() <= 0 || pixels.height() <= 0) {
        const QString text = tr("%1 isn't a picture Quillmar can read.").arg(QFileInfo(path).fileName());
        if (Platform::testMode())
            say(text, 2500);
        else
            QMessageBox::warning(this, tr("Add image"), text, QMessageBox::Ok);
        return;
    }
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        pixels.transpose();
    const int page = view->currentPage();
    if (page < 0 || page >= tab->doc.pageSizes.size())
        return;
    const QSizeF pageSize = tab->doc.pageSizes.at(page);
    setToolForAll(DocumentView::EditObjects);

    const double w = pixels.width() * kPointsPerPixel;
    const double h = pixels.height() * kPointsPerPixel;
    const double s = std::min({1.0, kLargestShare * pageSize.width() / w, kLargestShare * pageSize.height() / h});
    const QRectF rect((pageSize.width() - w * s) / 2, (pageSize.height() - h * s) / 2, w * s, h * s);

    // The new picture's index, learnt anew by every run (a redo adds it again).
    auto added = std::make_shared<int>(-1);
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    const bool done = formBuild(tab, tr("Add image"), [e, docId, page, path, rect, added] {
        PdfEngine::EditResult result = e->addImage(docId, page, path, rect);
        if (result.ok)
            *added = result.number;
        return result;
    });
    DocumentView* now = currentView();
    if (done && *added >= 0 && now)
        now->selectObjects(page, {{int(PageObject::Picture), *added}});
}

void MainWindow::replaceSelectedImage()
{
    int page = -1;
    int index = -1;
    DocumentTab* tab = selectedPicture(*this, tr("Select one picture to replace."), &page, &index);
    if (!tab)
        return;
    const QString path = askPicturePath(tr("Replace image"));
    if (path.isEmpty())
        return;
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    formBuild(tab, tr("Replace image"), [e, docId, page, index, path] { return e->replaceImage(docId, page, index, path); });
}

bool MainWindow::saveSelectedImage()
{
    int page = -1;
    int index = -1;
    DocumentTab* tab = selectedPicture(*this, tr("Select one picture to save."), &page, &index);
    if (!tab)
        return false;
    QString ext;
    const QByteArray bytes = engine->imageFile(tab->doc.id, page, index, &ext);
    if (bytes.isEmpty()) {
        say(tr("This picture couldn't be read."), 4000);
        return false;
    }

    QString path;
    if (Platform::testMode()) {
        path = std::exchange(testNextPath, QString());
    } else {
        // The dialog itself completes a name typed without an extension, so that its question
        // about replacing a file names the file that is written.
        QFileDialog dialog(this, tr("Save image as"), pictureSaveName(tab->filePath, page, ext),
                           ext == QLatin1String("jpg") ? tr("JPEG pictures (*.jpg)") : tr("PNG pictures (*.png)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(ext);
        if (dialog.exec() == QDialog::Accepted)
            path = dialog.selectedFiles().value(0);
    }
    // In a scripted run, no place was given: nothing can be written.
    if (path.isEmpty())
        return !Platform::testMode();
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + ext;

    // The file holds the format its name says: a stored JPEG named .png is written as a PNG, a
    // stored PNG named .jpg as a JPEG. Any other name gets the stored bytes.
    const QString suffix = QFileInfo(path).suffix().toLower();
    const QString format = suffix == QLatin1String("png")                                    ? QStringLiteral("png")
                           : suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") ? QStringLiteral("jpg")
                                                                                              : ext;
    QByteArray written = bytes;
    if (format != ext) {
        written = WicImage::recode(bytes, format, nullptr);
        if (written.isEmpty()) {
            say(tr("Couldn't save %1: the picture couldn't be turned into a %2 file.")
                    .arg(QDir::toNativeSeparators(path), format.toUpper()),
                5000);
            return false;
        }
    }
    if (const QString failure = FileWrite::writeFile(path, written); !failure.isEmpty()) {
        say(tr("Couldn't save %1: %2").arg(QDir::toNativeSeparators(path), failure), 5000);
        return false;
    }
    if (format != ext) {
        say(tr("Saved the picture as %1 (%2, made from the %3 stored in the PDF).")
                .arg(QDir::toNativeSeparators(path), format.toUpper(), ext.toUpper()),
            5000);
        return true;
    }
    say(tr("Saved the picture as %1 (%2, as stored in the PDF%3).")
            .arg(QDir::toNativeSeparators(path), ext.toUpper(),
                 ext == QLatin1String("jpg") ? QString() : tr(": lossless")),
        5000);
    return true;
}

// Cropping pages: the crop dialog (or, in scripted runs, its answer) and the crop itself as one
// undoable page edit.

#include "MainWindow.h"

#include "CropDialog.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "PageMarks.h"
#include "Platform.h"
#include "TestDriver.h"

#include <QMessageBox>
#include <QPointer>

#include <memory>

namespace {

// Less than this many points of width or height left is nothing left.
constexpr double kLeastSide = 10;
// Trimming to the drawn content leaves this much around it.
constexpr double kWhiteBorder = 2;

QString joinNumbers(const QList<int>& numbers)
{
    QStringList parts;
    for (int n : numbers)
        parts << QString::number(n);
    return parts.join(QStringLiteral(", "));
}

// Text that isn't a number counts as 0, so an empty or misspelt margin cuts nothing off that side.
double numberOr0(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok ? value : 0;
}

} // namespace

// A negative page means the one in view. A rect without width and height means no area was marked,
// and the margins then start at the defaults of the options. In test mode the answer queued in
// testNextCrop takes the dialog's place; both ways lead to applyCrop.
void MainWindow::cropDialog(int page, QRectF rect)
{
    DocumentTab* tab = currentTab();
    DocumentView* view = currentView();
    if (!tab || !view)
        return;
    if (page < 0)
        page = view->currentPage();
    if (page < 0 || page >= tab->doc.pageSizes.size())
        return;
    const QSizeF size = tab->doc.pageSizes.at(page);
    CropDialog::Options initial;
    initial.pages = QString::number(page + 1);
    if (rect.width() != 0 || rect.height() != 0) {
        initial.left = rect.x();
        initial.top = rect.y();
        // The marked area becomes distances from the page edges: on a page of 600 by 800, a rect
        // at 50, 100 sized 400 by 500 gives left 50, top 100, right 150 and bottom 200.
        initial.right = size.width() - (rect.x() + rect.width());
        initial.bottom = size.height() - (rect.y() + rect.height());
    }
    const int count = int(tab->doc.pageSizes.size());
    if (!Platform::testMode()) {
        CropDialog dialog(initial, page, size, count, this);
        if (dialog.exec() == QDialog::Accepted)
            applyCrop(tab, dialog.options());
        return;
    }
    if (!testCropShotPath.isEmpty()) {
        const QString path = std::exchange(testCropShotPath, QString());
        TestDriver::saveWidgetShot(new CropDialog(initial, page, size, count, this), path);
    }
    // The answer reads pages|subset|left,top,right,bottom, then the words white or reset if
    // wanted. It is taken out of the queue so that a later crop doesn't reuse it. An empty answer
    // splits into a single part and changes nothing.
    const QStringList parts = std::exchange(testNextCrop, QString()).split(QLatin1Char('|'));
    if (parts.size() < 3)
        return;
    CropDialog::Options options = initial;
    options.pages = parts.at(0);
    bool ok = false;
    options.subset = parts.at(1).trimmed().toInt(&ok);
    if (!ok)
        options.subset = 0;
    const QStringList margins = parts.at(2).split(QLatin1Char(','));
    if (margins.size() == 4) {
        options.left = numberOr0(margins.at(0));
        options.top = numberOr0(margins.at(1));
        options.right = numberOr0(margins.at(2));
        options.bottom = numberOr0(margins.at(3));
    }
    options.white = parts.contains(QStringLiteral("white"));
    options.reset = parts.contains(QStringLiteral("reset"));
    applyCrop(tab, options);
}

// Works out the box of each page first and edits the document at the very end, so the early
// returns leave it untouched. The result is false for those and when pageEdit fails.
bool MainWindow::applyCrop(DocumentTab* tab, const CropOptions& options)
{
    if (!tab)
        return false;
    const int count = int(tab->doc.pageSizes.size());
    bool ok = false;
    const QList<int> pages = PageMarks::parsePages(options.pages, options.subset, count, &ok);
    if (!ok || pages.isEmpty()) {
        say(tr("Those pages aren't in this document (it has %1).").arg(count), 5000);
        return false;
    }
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    QMap<int, QRectF> boxes;
    QList<int> blank;
    QList<int> tooSmall;
    for (int p : pages) {
        const QSizeF size = tab->doc.pageSizes.value(p);
        const double w = size.width();
        const double h = size.height();
        // Reset wins over white, and white over the typed margins. A null box stands for no
        // cropping.
        if (options.reset) {
            boxes.insert(p, QRectF());
        } else if (options.white) {
            const QRectF b = e->contentBounds(docId, p);
            if (b.width() <= 0 || b.height() <= 0) {
                blank.append(p + 1);
                continue;
            }
            // Content at 1, 50 sized 100 by 200 grows to start at -1, 48; clipping to the page
            // makes that 0, 48 with a size of 103 by 204.
            boxes.insert(p, b.adjusted(-kWhiteBorder, -kWhiteBorder, kWhiteBorder, kWhiteBorder)
                                .intersected(QRectF(0, 0, w, h)));
        } else {
            const QRectF box(options.left, options.top, w - options.left - options.right,
                             h - options.top - options.bottom);
            // Tested page by page because sizes can differ: margins of 300 left and 295 right
            // leave 5 points of a page 600 wide, which is refused, but 105 of one 700 wide.
            if (box.width() < kLeastSide || box.height() < kLeastSide) {
                tooSmall.append(p + 1);
                continue;
            }
            boxes.insert(p, box);
        }
    }
    if (!tooSmall.isEmpty()) {
        // All or nothing: not even the pages that would have fitted are cropped.
        const QString text = tr("The margins leave nothing of page %1. Nothing was cropped.").arg(joinNumbers(tooSmall));
        if (Platform::testMode())
            say(text, 2500);
        else
            QMessageBox::warning(this, tr("Crop pages"), text, QMessageBox::Ok);
        return false;
    }
    if (boxes.isEmpty()) {
        say(tr("Nothing to crop: the pages are blank."), 4000);
        return false;
    }
    const QString label = options.reset ? tr("Remove cropping") : tr("Crop pages");
    // The snapshot number shared by crop, restore and release; 0 means none is held. It is on the
    // heap because undo and redo run after this function has returned.
    auto held = std::make_shared<int>(0);
    auto crop = [e, docId, boxes, held] {
        PdfEngine::EditResult result = e->cropPages(docId, boxes);
        if (result.ok)
            *held = result.snapshot;
        return result;
    };
    auto restore = [e, docId, held] {
        PdfEngine::EditResult result = e->restoreSnapshot(docId, *held);
        // Restoring used the snapshot up; the redo takes a new one.
        *held = 0;
        return result;
    };
    // Release may run when the engine is already gone; the guard is null then and nothing is
    // called.
    const QPointer<PdfEngine> guard(e);
    auto release = [guard, docId, held] {
        if (guard && *held != 0)
            guard->dropSnapshot(docId, *held);
    };
    const bool done = pageEdit(tab, label, crop, restore, crop, release);
    // Without an undo step nobody else would give back a snapshot the crop had taken.
    if (!done)
        release();
    if (done && !blank.isEmpty())
        say(tr("Cropped. Blank pages were left as they are: %1.").arg(joinNumbers(blank)), 5000);
    return done;
}

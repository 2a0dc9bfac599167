// Placing comment marks: the marking gestures of every page view become marks built in the style
// of their tool and added as one undoable edit each.

#include "MainWindow.h"

#include "AnnotBuilder.h"
#include "CommentsPanel.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "Platform.h"
#include "QuickBar.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

namespace {

// The largest file that can be attached: 200 MiB.
constexpr qint64 kMostAttachedBytes = 209715200;

// The page's size in points; a page outside the document counts as a letter page.
QSizeF pageSizeOf(const DocumentTab* tab, int page)
{
    // Pages count from 0, so in a document of three pages, page 2 gives its own size while page 3
    // and page -1 give 612 by 792.
    return page >= 0 && page < tab->doc.pageSizes.size() ? tab->doc.pageSizes.at(page) : QSizeF(612, 792);
}

} // namespace

// Call this once for each view: a second call would connect every signal again, and one gesture
// would then add two marks. The handlers work on the current tab, not on a tab looked up from the
// view that sent the signal. `view` must not be null.
void MainWindow::connectMarkup(DocumentView* view)
{
    connect(view, &DocumentView::pointMarked, this,
            [this](DocumentView::Tool tool, int page, QPointF at, double lineHeight) {
                markPoint(tool, page, at, lineHeight);
            });
    // The empty note makes a highlight drawn by gesture take the plain "Highlight text" label in
    // markText.
    connect(view, &DocumentView::textMarked, this,
            [this](DocumentView::Tool tool, QMap<int, QList<QRectF>> lines) { markText(tool, lines, QString()); });
    connect(view, &DocumentView::rectMarked, this,
            [this](DocumentView::Tool tool, int page, QRectF rect) { markRect(tool, page, rect); });
    connect(view, &DocumentView::lineMarked, this,
            [this](DocumentView::Tool tool, int page, QPointF from, QPointF to) { markLine(tool, page, from, to); });
    connect(view, &DocumentView::pointsMarked, this,
            [this](DocumentView::Tool tool, int page, QPolygonF points) { markPoints(tool, page, points); });
    connect(view, &DocumentView::annotActivated, this,
            [this](int page, QString name) { editMark(page, name); });
    // The handlers that need the view itself hold it through a guarded pointer, which turns null
    // once the view is destroyed; transformMark and the quick bar code both test for that.
    const QPointer<DocumentView> asking(view);
    connect(view, &DocumentView::annotTransformRequested, this,
            [this, asking](int page, QString name, QRectF from, QRectF to) {
                transformMark(asking, page, name, from, to);
            });
    connect(view, &DocumentView::textSelectedAt, this, [this, asking](QPoint viewportPos) {
        // The position arrives in the viewport's coordinates and is mapped to those of `tabs`,
        // which has to be an ancestor of the viewport for mapTo to work.
        if (quickBar && asking)
            quickBar->showNear(asking->viewport()->mapTo(tabs, viewportPos));
    });
    // A lost selection hides the bar; a new one does not show it here, since that needs the
    // position sent with textSelectedAt.
    connect(view, &DocumentView::selectionChanged, this, [this](bool hasSelection) {
        if (quickBar && !hasSelection)
            quickBar->hide();
    });
    // Deleting from the page goes through deleteThread, as it does from the Comments panel, so the
    // replies found on that page go with the mark.
    connect(view, &DocumentView::annotDeleteRequested, this, [this](int page, QString name) {
        if (DocumentTab* tab = currentTab())
            deleteThread(tab, page, name);
    });
    connect(view, &DocumentView::annotClicked, this, [this](int page, QString name) {
        // A panel that is not built or not in view is left alone, so clicking a mark does not
        // bring it up.
        if (commentsShown())
            commentsPanel->selectComment(page, name);
    });
    // The view starts with the current tool's colour, or with a red when that tool has none
    // stored; the viewport is then repainted.
    view->setMarkColor(toolColors.value(currentTool, QColor(217, 48, 37)));
    view->viewport()->update();
}

// Marks are made from a single point here. Tools that ask for text or a file add nothing when the
// question is cancelled, and a tool not listed in the switch is ignored.
void MainWindow::markPoint(int tool, int page, QPointF at, double lineHeight)
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    const MarkStyle style = markStyle(tool);
    bool ok = false;
    switch (tool) {
    case DocumentView::Note: {
        const QString text = askText(tr("Sticky note"), tr("Comment:"), QString(), &ok);
        // A note may be empty: accepting the dialog is enough, unlike for inserted text below.
        if (ok)
            addMarks(tab, {AnnotBuilder::note(page, at, text, style)}, tr("Add sticky note"));
        break;
    }
    case DocumentView::InsertText: {
        const QString text = askText(tr("Insert text"), tr("Text to insert here:"), QString(), &ok);
        if (ok && !text.isEmpty())
            addMarks(tab, {AnnotBuilder::insertMark(page, at, lineHeight, text, style)}, tr("Insert text"));
        break;
    }
    case DocumentView::Stamp: {
        // A picture stamp whose picture cannot be read would be an invisible mark.
        const QString picture = currentStamp.imagePath;
        if (!picture.isEmpty() && AnnotBuilder::readPicture(picture).isNull()) {
            // The reason given by notAFile is shown when there is one; otherwise the general
            // message names the file without its folder.
            const QString refused = Platform::notAFile(picture);
            say(refused.isEmpty() ? tr("Couldn't read %1.").arg(QFileInfo(picture).fileName()) : refused, 2500);
            break;
        }
        addMarks(tab, {AnnotBuilder::stamp(page, at, currentStamp, style, QDateTime::currentDateTime())},
                 tr("Add stamp %1").arg(currentStamp.text));
        break;
    }
    case DocumentView::AttachFile: {
        const QStringList paths = askOpenPaths(tr("Attach a file"), false);
        if (paths.isEmpty())
            break;
        const QString name = QFileInfo(paths.first()).fileName();
        QFile file;
        QString refused;
        QByteArray bytes;
        // The order matters: the size is known once the file is open, and testing it before
        // readAll keeps a huge file out of memory. A file of exactly 209715200 bytes still passes.
        bool read = Platform::openRegularFile(file, paths.first(), &refused) && file.size() <= kMostAttachedBytes;
        if (read) {
            bytes = file.readAll();
            // readAll reports no error of its own, so a short read shows only in the length: 600
            // bytes from a file of 1000 count as a failure. An empty file passes, 0 being equal to
            // 0.
            read = bytes.size() == file.size();
        }
        // A stated refusal comes first because it is more exact; a file that is too large or was
        // read short leaves it empty and gets the general message.
        if (!refused.isEmpty()) {
            say(refused, 2500);
            break;
        }
        if (!read) {
            say(tr("Couldn't read %1 (files up to 200 MB can be attached).").arg(name), 2500);
            break;
        }
        addMarks(tab, {AnnotBuilder::fileAttachment(page, at, name, bytes, style)}, tr("Attach %1").arg(name));
        break;
    }
    default:
        break;
    }
}

void MainWindow::markRect(int tool, int page, QRectF rect)
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    const MarkStyle style = markStyle(tool);
    switch (tool) {
    case DocumentView::Rectangle:
        addMarks(tab, {AnnotBuilder::rectangle(page, rect, style)}, tr("Add rectangle"));
        break;
    case DocumentView::Oval:
        addMarks(tab, {AnnotBuilder::oval(page, rect, style)}, tr("Add oval"));
        break;
    case DocumentView::TextBox: {
        bool ok = false;
        const QString text = askText(tr("Text box"), tr("Text:"), QString(), &ok);
        // Text of nothing but spaces adds no box, but the trimming is just for this test: accepted
        // text keeps its leading and trailing spaces.
        if (ok && !text.trimmed().isEmpty())
            addMarks(tab, {AnnotBuilder::textBox(page, rect, text, style)}, tr("Add text box"));
        break;
    }
    default:
        break;
    }
}

void MainWindow::markLine(int tool, int page, QPointF from, QPointF to)
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    const MarkStyle style = markStyle(tool);
    switch (tool) {
    case DocumentView::Callout: {
        bool ok = false;
        const QString text = askText(tr("Callout"), tr("Text:"), QString(), &ok);
        // The callout is also given the page's size, which the plain line and arrow do without.
        if (ok && !text.trimmed().isEmpty())
            addMarks(tab, {AnnotBuilder::callout(page, from, to, text, style, pageSizeOf(tab, page))},
                     tr("Add callout"));
        break;
    }
    case DocumentView::Line:
    case DocumentView::Arrow: {
        const bool arrow = tool == DocumentView::Arrow;
        addMarks(tab, {AnnotBuilder::line(page, from, to, arrow, style)}, arrow ? tr("Add arrow") : tr("Add line"));
        break;
    }
    default:
        break;
    }
}

// The same list of points serves as corners for a polygon or cloud, as a stroke for the pencil,
// and as the path of the eraser, which goes to erasePencil instead of becoming a mark.
void MainWindow::markPoints(int tool, int page, const QPolygonF& points)
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    const MarkStyle style = markStyle(tool);
    switch (tool) {
    case DocumentView::Polygon:
        addMarks(tab, {AnnotBuilder::polygon(page, points, false, style)}, tr("Add polygon"));
        break;
    case DocumentView::Cloud:
        addMarks(tab, {AnnotBuilder::polygon(page, points, true, style)}, tr("Add cloud"));
        break;
    case DocumentView::Pencil:
        addMarks(tab, {AnnotBuilder::pencil(page, points, style)}, tr("Draw with pencil"));
        break;
    case DocumentView::Eraser:
        // The eraser's radius: 6 points around the stroke.
        erasePencil(tab, page, points, 6);
        break;
    default:
        break;
    }
}

// `lines` holds the marked rectangles by page. Each page gets its own mark, and all go to addMarks
// in one call: a highlight running over pages 2 and 3 makes two marks but one undoable edit. No
// page's list may be empty, since replacing text reads the last rectangle.
void MainWindow::markText(int tool, const QMap<int, QList<QRectF>>& lines, const QString& note)
{
    DocumentTab* tab = currentTab();
    if (!tab || lines.isEmpty())
        return;
    const MarkStyle style = markStyle(tool);
    int subtype = 0;
    QString subject;
    QString label;
    switch (tool) {
    case DocumentView::Highlight:
        subtype = 9;
        subject = QStringLiteral("Highlight");
        label = note.isEmpty() ? tr("Highlight text") : tr("Highlight text with a note");
        break;
    case DocumentView::Underline:
        subtype = 10;
        subject = QStringLiteral("Underline");
        label = tr("Underline text");
        break;
    case DocumentView::StrikeOut:
        subtype = 12;
        subject = QStringLiteral("Strikethrough");
        label = tr("Strike through text");
        break;
    case DocumentView::ReplaceText: {
        bool ok = false;
        const QString replacement = askText(tr("Replace text"), tr("Replace with:"), QString(), &ok);
        // Only cancelling stops here; an empty replacement is accepted and still strikes the text
        // through.
        if (!ok)
            return;
        // The map is sorted by page, so lastKey and last speak of the same page. The caret goes to
        // the end of the marked text: a last rectangle at (100, 200), 50 wide and 12 high, puts it
        // at (150, 212) with a line height of 12.
        const int lastPage = lines.lastKey();
        const QRectF last = lines.last().constLast();
        AnnotSpec caret = AnnotBuilder::insertMark(lastPage, last.bottomRight(), last.height(), replacement, style);
        // The caret is named here, before it is added, because the strikes below have to refer to
        // it by that name. The prefix is the one movesAsRecord looks for.
        caret.NM = QStringLiteral("quillmar-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        caret.Subj = QStringLiteral("Replace Text");
        QList<AnnotSpec> marks{caret};
        for (auto it = lines.begin(); it != lines.end(); ++it) {
            AnnotSpec strike =
                AnnotBuilder::textMarkup(12, it.key(), it.value(), style, QStringLiteral("Replace Text"), replacement);
            // In PDF terms the strikes are grouped with the caret, so a reader treats them as one
            // comment led by the caret, not as replies to it. Strikes on earlier pages point to
            // the same caret.
            strike.IRT = caret.NM;
            strike.RT = QStringLiteral("Group");
            marks << strike;
        }
        addMarks(tab, marks, tr("Replace text"));
        return;
    }
    default:
        // Leaving here keeps a tool without a subtype from reaching the loop below with subtype 0.
        return;
    }
    QList<AnnotSpec> marks;
    for (auto it = lines.begin(); it != lines.end(); ++it)
        marks << AnnotBuilder::textMarkup(subtype, it.key(), it.value(), style, subject, note);
    addMarks(tab, marks, label);
}

// Marking for redaction: the look of new marks, marks from the redaction tool's gestures, from a
// page list and from find-and-redact, each gesture or command one undoable snapshot edit, and
// the terms each tab's searches found, kept for applying.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "DocumentView.h"
#include "FindRedactDialog.h"
#include "Platform.h"
#include "RedactPageList.h"
#include "RedactPropertiesDialog.h"

#include <QInputDialog>
#include <QPointer>

#include <utility>

Redactor::Look MainWindow::redactLook()
{
    if (!redactLookLoaded) {
        currentRedactLook = RedactPropertiesDialog::saved();
        redactLookLoaded = true;
    }
    return currentRedactLook;
}

void MainWindow::redactProperties()
{
    RedactPropertiesDialog dialog(redactLook(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Marks already made keep the look they were made with.
    currentRedactLook = dialog.look();
    RedactPropertiesDialog::save(currentRedactLook);
}

bool MainWindow::addRedaction(DocumentTab* tab, QList<Redactor::Mark> marks, const QString& label)
{
    if (!tab || marks.isEmpty())
        return false;
    if (!toolPermitted(QStringLiteral("redact")))
        return false;
    const Redactor::Look look = redactLook();
    for (Redactor::Mark& mark : marks)
        mark.look = look;
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    // The step's label is shown when it is recorded.
    return snapshotEdit(
        tab, label, [e, docId, marks = std::move(marks)] { return e->addRedactMarks(docId, marks); }, {});
}

void MainWindow::connectRedact(DocumentView* view)
{
    const QPointer<DocumentView> guard(view);
    connect(view, &DocumentView::rectMarked, this, [this, guard](DocumentView::Tool tool, int page, QRectF rect) {
        if (tool != DocumentView::RedactMark || !guard)
            return;
        Redactor::Mark mark;
        mark.page = page;
        mark.rects = {rect};
        addRedaction(currentTab(), {mark}, tr("Marked for redaction"));
    });
    connect(view, &DocumentView::textMarked, this,
            [this, guard](DocumentView::Tool tool, const QMap<int, QList<QRectF>>& lines) {
                if (tool != DocumentView::RedactMark || !guard)
                    return;
                // QMap keeps its pages in ascending order.
                QList<Redactor::Mark> marks;
                for (auto it = lines.cbegin(); it != lines.cend(); ++it) {
                    Redactor::Mark mark;
                    mark.page = it.key();
                    mark.rects = it.value();
                    marks << mark;
                }
                addRedaction(currentTab(), marks, tr("Text marked for redaction"));
            });
}

void MainWindow::redactPages()
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    const DocumentView* view = currentView();
    const QString start = QString::number(view ? view->currentPage() + 1 : 1);
    const QString title = tr("Redact pages");
    const QString label = tr("Pages to redact whole (for example 1-3, 5):");
    bool ok = false;
    QString text;
    if (Platform::testMode()) {
        // Scripted runs and tests answer with the queued text, else accept what is offered.
        ok = true;
        text = std::exchange(testNextText, QString());
        if (text.isEmpty())
            text = start;
    } else {
        text = QInputDialog::getText(this, title, label, QLineEdit::Normal, start, &ok);
    }
    if (!ok)
        return;
    redactPageList(tab, parsePageList(text, int(tab->doc.pageSizes.size())));
}

void MainWindow::redactPageList(DocumentTab* tab, const QList<int>& pages)
{
    if (!tab)
        return;
    QList<Redactor::Mark> marks;
    for (const int page : pages) {
        Redactor::Mark mark;
        mark.page = page;
        // A page the document does not have gets no size, and the engine leaves its mark out.
        const QSizeF size = page >= 0 && page < tab->doc.pageSizes.size() ? tab->doc.pageSizes[page] : QSizeF(-1, -1);
        mark.rects = {QRectF(QPointF(0, 0), size)};
        mark.wholePage = true;
        marks << mark;
    }
    if (marks.isEmpty()) {
        say(tr("No pages chosen."), 2500);
        return;
    }
    addRedaction(tab, marks, tr("%1 page(s) marked for redaction").arg(marks.size()));
}

void MainWindow::findAndRedact()
{
    DocumentTab* tab = currentTab();
    if (!tab || !toolPermitted(QStringLiteral("redact")))
        return;
    FindRedactDialog dialog(engine, tab->doc.id, int(tab->doc.pageSizes.size()), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    markHits(tab, dialog.checkedHits(), dialog.searchedTerms());
}

void MainWindow::markHits(DocumentTab* tab, const QList<RedactSearch::Hit>& hits, const QList<QString>& terms)
{
    if (!tab)
        return;
    QList<Redactor::Mark> marks;
    for (const RedactSearch::Hit& hit : hits) {
        Redactor::Mark mark;
        mark.page = hit.page;
        mark.rects = hit.boxes;
        mark.quads = hit.quads;
        mark.contents = hit.label;
        marks << mark;
    }
    if (marks.isEmpty()) {
        say(tr("Nothing was marked."), 2500);
        return;
    }
    // Remembered before marking, so they stay even when the edit then fails.
    QStringList& remembered = redactTerms[tab];
    for (const QString& term : terms) {
        if (!remembered.contains(term))
            remembered << term;
    }
    addRedaction(tab, marks, tr("%1 found and marked for redaction").arg(marks.size()));
}

// Fill & Sign text and marks: a click with a Fill & Sign tool writes text, today's date or a mark
// on any page, and the view's Fill & Sign text editor adds, changes or deletes a text. Each is one
// undoable edit of annotations with the subject "Fill & Sign".

#include "MainWindow.h"

#include "AnnotBuilder.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "FillTextChange.h"
#include "Settings.h"

#include <QDate>
#include <QLocale>

#include <memory>

void MainWindow::connectFillSign(DocumentView* view)
{
    const QPointer<DocumentView> guard(view);
    connect(view, &DocumentView::pointMarked, this,
            [this, guard](DocumentView::Tool tool, int page, QPointF at, double) { fillPoint(guard, tool, page, at); });
    connect(view, &DocumentView::fillTextEdited, this,
            [this, guard](int page, QPointF topLeft, double fontSize, QString text, QString annotName) {
                fillTextEdited(guard, page, topLeft, fontSize, text, annotName);
            });
}

void MainWindow::fillPoint(DocumentView* view, int tool, int page, QPointF at)
{
    const bool mark = tool >= DocumentView::FillCheck && tool <= DocumentView::FillLine;
    if (tool != DocumentView::FillText && tool != DocumentView::FillDate && !mark)
        return;
    DocumentTab* tab = tabShowing(view);
    if (!tab || editsRefused(tab))
        return;
    const double size = readSetting(Settings::kFillTextSize).toDouble();
    const QString author = markStyle(tool).author;
    // A text placed by the click sits on it the way typed text sits on its line.
    const QPointF topLeft(at.x(), at.y() - 0.65 * size);
    if (tool == DocumentView::FillText) {
        // A click on a Fill & Sign text opens that text for editing; elsewhere a new one begins.
        const QList<AnnotInfo> marks = engine->annotations(tab->doc.id, page);
        for (auto it = marks.crbegin(); it != marks.crend(); ++it) {
            if (it->subtype == 3 && it->subject == AnnotBuilder::kFillSignSubject && it->rect.contains(at)) {
                editMark(page, it->nm);
                return;
            }
        }
        view->editFillText(page, topLeft, size, QString(), QString());
    } else if (tool == DocumentView::FillDate) {
        const QString date = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
        addMarks(tab, {AnnotBuilder::fillText(page, topLeft, date, size, author)}, tr("Add date"));
    } else {
        const auto kind = AnnotBuilder::FillMark(tool - DocumentView::FillCheck);
        addMarks(tab, {AnnotBuilder::fillMark(page, at, kind, 1.1 * size, author)}, tr("Add mark"));
    }
}

void MainWindow::fillTextEdited(DocumentView* view, int page, QPointF topLeft, double fontSize, const QString& text,
                                const QString& edited)
{
    DocumentTab* tab = tabShowing(view);
    if (!tab)
        return;
    const QString author = markStyle(DocumentView::FillText).author;
    const bool empty = text.trimmed().isEmpty();
    if (edited.isEmpty()) {
        if (!empty)
            addMarks(tab, {AnnotBuilder::fillText(page, topLeft, text, fontSize, author)}, tr("Add text"));
        return;
    }
    if (empty) {
        removeMarks(tab, {{page, edited}}, tr("Delete text"));
        return;
    }
    // The changed text takes the old one's name: a text listed by its position gets a lasting
    // name first, which its removal, its replacement and the undo all find.
    QList<QString> lasting{edited};
    if (!lastingMarkNames(tab, page, &lasting, tr("Change text")))
        return;
    const QString annotName = lasting.constFirst();
    AnnotSpec changed = AnnotBuilder::fillText(page, topLeft, text, fontSize, author);
    changed.NM = annotName;
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    // The text as it was, kept by the change for its undo.
    auto old = std::make_shared<AnnotSpec>();
    auto change = [e, docId, page, annotName, changed, old] {
        return FillTextChange::replace(e, docId, page, annotName, changed, old.get());
    };
    auto undo = [e, docId, page, annotName, old] {
        const PdfEngine::EditResult removal = e->removeAnnot(docId, page, annotName);
        return FillTextChange::removedThenAdded(removal, e->addAnnot(docId, *old));
    };
    annotEdit(tab, tr("Change text"), change, undo, change);
}

namespace FillTextChange {

PdfEngine::EditResult removedThenAdded(const PdfEngine::EditResult& removal, PdfEngine::EditResult add)
{
    add.ok = removal.ok && add.ok;
    if (!removal.ok)
        add.error = removal.error;
    add.pages = removal.pages + add.pages;
    return add;
}

PdfEngine::EditResult replace(PdfEngine* engine, int docId, int page, const QString& name, const AnnotSpec& with,
                              AnnotSpec* old)
{
    const PdfEngine::EditResult removal = engine->removeAnnot(docId, page, name);
    if (!removal.ok || removal.removed.isEmpty())
        return removal;
    *old = removal.removed.first();
    const PdfEngine::EditResult add = engine->addAnnot(docId, with);
    PdfEngine::EditResult result = removedThenAdded(removal, add);
    if (!add.ok) {
        // The old text goes back: a change that did not happen leaves no gap and needs no step
        // to undo it.
        result.pages += engine->addAnnot(docId, *old).pages;
    }
    return result;
}

} // namespace FillTextChange

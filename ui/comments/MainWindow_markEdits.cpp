// Changing marks that are on the page: a double-click edits a mark's text (or opens a Fill & Sign
// text's editor, or an attached file), and dragging a mark or one of its handles moves or resizes
// it. Each change is one undoable step.

#include "MainWindow.h"

#include "AnnotBuilder.h"
#include "DocumentTab.h"
#include "DocumentView.h"

#include <QFontMetricsF>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

const QString kTextBoxSubject = QStringLiteral("Text Box");

// The listing of the mark named `name` on the page; of several with that name the last.
std::optional<AnnotInfo> findMark(PdfEngine* engine, int docId, int page, const QString& name)
{
    std::optional<AnnotInfo> found;
    for (const AnnotInfo& annot : engine->annotations(docId, page)) {
        if (annot.nm == name)
            found = annot;
    }
    return found;
}

// A text box this program drew since the document was opened: its text is part of its drawn
// paths, so a new text or a new size lays it out again. One read from the file has no paths.
bool drawnTextBox(const AnnotSpec& spec, const AnnotSpec& before)
{
    return spec.Subj == kTextBoxSubject && !before.paths.isEmpty();
}

// The box's text area: its rectangle less the border on each side.
QRectF insideBorder(const QRectF& rect, double border)
{
    return rect.adjusted(border, border, -border, -border);
}

// Marks this program can take out and put back as records: notes, rectangles, ovals, ink, marks
// it named itself, and a mark that is gone (whose removal then reports it). Everything else is
// moved inside the document, where its own appearance stays.
bool movesAsRecord(int subtype, const QString& name)
{
    return subtype == 0 || subtype == 1 || subtype == 5 || subtype == 6 || subtype == 15
        || name.startsWith(QLatin1String("quillmar-"));
}

} // namespace

void MainWindow::editMark(int page, const QString& name)
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    const int docId = tab->doc.id;
    const std::optional<AnnotInfo> mark = findMark(engine, docId, page, name);
    if (!mark)
        return;

    if (mark->subject == AnnotBuilder::kFillSignSubject) {
        if (!toolPermitted(QStringLiteral("fillsign")))
            return;
        DocumentView* view = currentView();
        if (mark->subtype == 3 && view) {
            // The text size to the nearest half point, never below 6: the size the text was
            // written in, else the box's (a line of text in the outline font, its ascent and
            // descent at that size, plus a point above and below).
            double size = AnnotBuilder::appearanceTextSize(mark->defaultAppearance);
            if (!(size > 0 && size <= 1000)) {
                const QFontMetricsF metrics(AnnotBuilder::outlineFont(false));
                size = (mark->rect.height() - 2) / ((metrics.ascent() + metrics.descent()) / 100);
            }
            const double halves = std::round(size * 2);
            view->editFillText(page, mark->rect.topLeft() + QPointF(1, 1), std::max(halves * 0.5, 6.0),
                               mark->contents, name);
        }
        return;
    }

    if (mark->subtype == 17) {
        // The stored name goes to the gate as it is: the gate keeps only its last component.
        QString fileName;
        const QByteArray bytes = engine->annotFile(docId, page, name, &fileName);
        openAttachmentData(fileName, [bytes] { return bytes; });
        return;
    }

    if (!toolPermitted(QStringLiteral("comment")))
        return;
    bool ok = false;
    const QString text = askText(tr("Edit comment"), tr("Comment:"), mark->contents, &ok);
    if (!ok || text == mark->contents)
        return;
    const MarkStyle boxStyle = markStyle(DocumentView::TextBox);
    replaceMark(tab, tr("Edit comment"), page, name, [text, boxStyle](const AnnotSpec& before) {
        AnnotSpec spec = before;
        spec.Contents = text;
        if (spec.subtype == 3 && before.paths.isEmpty() && spec.Subj != QLatin1String("Callout")) {
            // A text box read from the file (another program's, or one of ours after reopening)
            // shows the new text in its own size, colour and border; a callout's leader line is
            // not known here, so a callout keeps its look.
            spec.paths = AnnotBuilder::textBoxLook(before.rect, text, before.DA, before.borderWidth, before.color,
                                                   before.interiorColor);
        } else if (drawnTextBox(spec, before)) {
            MarkStyle style = boxStyle;
            style.color = before.color;
            style.width = before.borderWidth;
            spec = AnnotBuilder::textBox(before.page, insideBorder(before.rect, before.borderWidth), text, style);
            spec.NM = before.NM;
            spec.T = before.T;
        }
        return spec;
    });
}

void MainWindow::transformMark(DocumentView* view, int page, const QString& name, QRectF from, QRectF to)
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    const QPointer<DocumentView> asking(view);
    // Refused on a restricted document: the mark stays where it was, selected.
    if (!toolPermitted(QStringLiteral("comment"))) {
        if (asking)
            asking->selectAnnot(page, name);
        return;
    }
    const bool resize = std::max(std::abs(from.width() - to.width()), std::abs(from.height() - to.height())) > 0.05;
    const QString label = resize ? tr("Resize comment") : tr("Move comment");
    const int docId = tab->doc.id;
    const std::optional<AnnotInfo> mark = findMark(engine, docId, page, name);

    if (movesAsRecord(mark ? mark->subtype : 0, name)) {
        QString newName;
        const bool done = replaceMark(
            tab, label, page, name,
            [from, to, resize](const AnnotSpec& before) {
                AnnotSpec spec = AnnotBuilder::transformed(before, from, to);
                if (resize && drawnTextBox(spec, before)) {
                    // A resized box is laid out again in its new size, at the standard text size
                    // and without a fill.
                    MarkStyle style;
                    style.color = before.color;
                    style.fill = QColor();
                    style.width = before.borderWidth;
                    style.fontSize = 12;
                    spec = AnnotBuilder::textBox(before.page, insideBorder(to, before.borderWidth), before.Contents,
                                                 style);
                    spec.NM = before.NM;
                    spec.T = before.T;
                    spec.M = before.M;
                    spec.CreationDate = before.CreationDate;
                }
                return spec;
            },
            &newName);
        if (done && asking && !newName.isEmpty())
            asking->selectAnnot(page, newName);
        return;
    }

    // The move is made in the document's bytes, which know no positions; the mark is found by a
    // name, one of its own when it was listed by its position.
    QList<QString> lasting{name};
    if (!lastingMarkNames(tab, page, &lasting, label)) {
        if (asking)
            asking->selectAnnot(page, name);
        return;
    }
    const QString named = lasting.constFirst();
    PdfEngine* e = engine;
    const bool done = snapshotEdit(
        tab, [e, docId, page, named, from, to] { return e->moveAnnotInPlace(docId, page, named, from, to); },
        [this, tab, label](EditStep run, EditStep undo, EditStep redo, std::function<void()> release) {
            return annotEdit(tab, label, run, std::move(undo), std::move(redo), std::move(release));
        });
    if (done && asking)
        asking->selectAnnot(page, named);
}

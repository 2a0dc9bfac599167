// The pencil eraser: an eraser stroke cuts the pencil marks it passes over, keeping the parts of
// their strokes outside it under each mark's own name, as one undoable "Erase".

#include "MainWindow.h"

#include "DocumentTab.h"
#include "PencilEraser.h"

#include <QLineF>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

namespace PencilEraser {

QPolygonF densified(const QPolygonF& stroke, double perPoint)
{
    QPolygonF dense;
    for (qsizetype i = 0; i < stroke.size(); ++i) {
        if (i > 0) {
            const QPointF a = stroke.at(i - 1);
            const QPointF b = stroke.at(i);
            const double steps = QLineF(a, b).length() * perPoint;
            // A segment too long to fill in is left as it is.
            const int n = steps < 1e6 ? int(steps) : 0;
            for (int k = 1; n >= 2 && k < n; ++k)
                dense << a + (b - a) * double(k) / double(n);
        }
        dense << stroke.at(i);
    }
    return dense;
}

double distanceTo(QPointF p, const QPolygonF& eraser)
{
    if (eraser.isEmpty())
        return std::numeric_limits<double>::infinity();
    if (eraser.size() == 1)
        return QLineF(p, eraser.first()).length();
    double best = std::numeric_limits<double>::infinity();
    for (qsizetype i = 1; i < eraser.size(); ++i) {
        const QPointF a = eraser.at(i - 1);
        const QPointF d = eraser.at(i) - a;
        const double lengthSquared = QPointF::dotProduct(d, d);
        double t = 0;
        if (lengthSquared > 0)
            t = std::clamp(QPointF::dotProduct(p - a, d) / lengthSquared, 0.0, 1.0);
        best = std::min(best, QLineF(p, a + d * t).length());
    }
    return best;
}

QList<QPolygonF> pieces(const QList<QPolygonF>& strokes, const QPolygonF& eraser, double radius)
{
    QList<QPolygonF> kept;
    for (const QPolygonF& stroke : strokes) {
        QPolygonF current;
        for (const QPointF& p : densified(stroke, 2)) {
            if (distanceTo(p, eraser) > radius) {
                current << p;
                continue;
            }
            if (current.size() >= 2)
                kept << current;
            current.clear();
        }
        if (current.size() >= 2)
            kept << current;
    }
    return kept;
}

} // namespace PencilEraser

namespace {

// A name that finds the mark again whatever else comes and goes on the page: an index name
// ("#n") or none would not.
QString lastingName(const QString& name)
{
    if (!name.isEmpty() && !name.startsWith(QLatin1Char('#')))
        return name;
    return QStringLiteral("quillmar-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

void MainWindow::erasePencil(DocumentTab* tab, int page, const QPolygonF& stroke, double radius)
{
    if (!tab)
        return;
    const QPolygonF eraser = PencilEraser::densified(stroke, 1);
    PdfEngine* e = engine;
    const int doc = tab->doc.id;
    QList<QString> names = e->inkTouching(doc, page, eraser, radius);
    if (names.isEmpty()) {
        say(tr("The eraser only erases pencil marks; none were touched."), 2500);
        return;
    }
    // Each removal moves the entries after it: strokes listed by their position get names first.
    if (!lastingMarkNames(tab, page, &names, tr("Erase")))
        return;
    // The marks as they were, and as they are written back: filled by the first run, then only
    // read by undo and redo.
    auto erasedMarks = std::make_shared<QList<AnnotSpec>>();
    auto remainingMarks = std::make_shared<QList<AnnotSpec>>();
    const int failAt = std::exchange(testEraseFailAt, 0);

    auto removeAll = [e, doc, page](const QList<AnnotSpec>& marks) {
        QList<PdfEngine::EditResult> results;
        for (const AnnotSpec& mark : marks)
            results << e->removeAnnot(doc, page, mark.NM);
        return results;
    };
    auto addAll = [e, doc](const QList<AnnotSpec>& marks) {
        QList<PdfEngine::EditResult> results;
        for (const AnnotSpec& mark : marks)
            results << e->addAnnot(doc, mark);
        return results;
    };
    // One set of marks out, then the other in, in that order: a mark and its pieces share a name,
    // and a name finds the newest mark that has it.
    auto swap = [removeAll, addAll](const QList<AnnotSpec>& out, const QList<AnnotSpec>& in) {
        QList<PdfEngine::EditResult> results = removeAll(out);
        results += addAll(in);
        return results;
    };

    auto run = [e, doc, page, names, eraser, radius, erasedMarks, remainingMarks, failAt, swap] {
        erasedMarks->clear();
        remainingMarks->clear();
        QList<PdfEngine::EditResult> results;
        int calls = 0;
        // One engine call of the run; the one a test names fails instead of being made.
        const auto engineCall = [&calls, failAt](const std::function<PdfEngine::EditResult()>& call) {
            if (++calls == failAt) {
                PdfEngine::EditResult failed;
                failed.error = QStringLiteral("The test made this call fail.");
                return failed;
            }
            return call();
        };
        // A failed call takes back what the run did before it: the pieces written go, the
        // erased marks come back, so the page is as it was and nothing is left to undo.
        const auto fail = [&](const PdfEngine::EditResult& failure) {
            const QList<PdfEngine::EditResult> handled = results + swap(*remainingMarks, *erasedMarks);
            erasedMarks->clear();
            remainingMarks->clear();
            PdfEngine::EditResult merged = mergeResults(handled);
            merged.ok = false;
            merged.error = failure.error;
            merged.pages += failure.pages;
            merged.pages << page;
            return merged;
        };
        for (const QString& name : names) {
            const PdfEngine::EditResult removed = engineCall([&] { return e->removeAnnot(doc, page, name); });
            if (!removed.ok)
                return fail(removed);
            results << removed;
            if (removed.removed.isEmpty())
                continue;
            AnnotSpec before = removed.removed.constFirst();
            before.NM = lastingName(before.NM);
            erasedMarks->append(before);
            const QList<QPolygonF> kept = PencilEraser::pieces(before.ink, eraser, radius);
            if (kept.isEmpty())
                continue;
            // The pieces are one mark under the old name; the engine draws it and sizes it anew.
            AnnotSpec after = before;
            after.ink = kept;
            after.paths.clear();
            after.AP.clear();
            after.rect = QRectF();
            after.kept = 0;
            const PdfEngine::EditResult added = engineCall([&] { return e->addAnnot(doc, after); });
            if (!added.ok)
                return fail(added);
            results << added;
            remainingMarks->append(after);
        }
        return mergeResults(results);
    };
    auto undo = [erasedMarks, remainingMarks, swap] { return mergeResults(swap(*remainingMarks, *erasedMarks)); };
    auto redo = [erasedMarks, remainingMarks, swap] { return mergeResults(swap(*erasedMarks, *remainingMarks)); };
    annotEdit(tab, tr("Erase"), run, undo, redo);
}

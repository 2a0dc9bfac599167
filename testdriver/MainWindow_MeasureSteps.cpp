// The "Measure" family of script steps: measuring, calibrating and setting scales, comparing two
// documents, the pencil eraser, and the plain comment marks the measure and eraser runs need.
// Pages are 0-based indexes; coordinates are page points with a top-left origin; a point list is
// "x,y;x,y…" (empty parts dropped), a rectangle "x,y,w,h" and a line "x1,y1,x2,y2", missing
// numbers 0.
//
//   measure.distance:PAGE|POINTS, measure.perimeter:PAGE|POINTS, measure.area:PAGE|POINTS
//       the points, snapped like the view snaps them, measured as the finished gesture would be.
//   measure.calibrate:PAGE|POINTS|LENGTH UNIT
//       calibrates on the line; the answer "10 ft" ("ft" when the unit is left out).
//   measure.setscale:PAGEVALUE|PAGEUNIT|REALVALUE|REALUNIT|DECIMALS
//       the current tab's scale (2 decimals when the field is missing).
//   measure.snapoff
//       snapping off, as unchecking "Snap to drawing" does; needs no document.
//   compare:OLD|NEW|IMAGES
//       compares two documents: "@tab" is the current one, anything else a file path; IMAGES is
//       "1" for pictures and graphics too (the default when left out), anything else for words only.
//   erase:PAGE|POINTS
//       the pencil eraser along the points, radius 6 points.
//   annotmove:PAGE|NAME|OLDRECT|NEWRECT
//       moves or resizes a mark in the current view.
//   opacity:NUMBER
//       the opacity of new marks, stored as given.
//   markrect:PAGE|RECT, markline:PAGE|LINE
//       a rectangle or a line (no arrow head) in the style of their comment tools.
//   annotlist:PAGE
//       ANNOT<<name|subtype|x,y,w,h|first 60 characters of the contents>> per comment of the page.

#include "MainWindow.h"

#include "AnnotBuilder.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "Markers.h"
#include "TestDriver.h"

#include <QAction>

#include <cstdio>

namespace {

using TestDriver::field;

QList<double> numbers(const QString& text)
{
    QList<double> list;
    for (const QString& part : text.split(QLatin1Char(',')))
        list << part.toDouble();
    return list;
}

QPolygonF parsePoints(const QString& text)
{
    QPolygonF points;
    for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QList<double> xy = numbers(part);
        points << QPointF(xy.value(0), xy.value(1));
    }
    return points;
}

QRectF parseRect(const QString& text)
{
    const QList<double> n = numbers(text);
    return QRectF(n.value(0), n.value(1), n.value(2), n.value(3));
}

// The points as the current view would snap them on the page.
QPolygonF snappedPoints(MainWindow& w, int page, QPolygonF points)
{
    if (DocumentView* view = w.currentView()) {
        for (QPointF& point : points)
            point = view->snapped(page, point);
    }
    return points;
}

// The document a "compare:" field names.
int compareId(MainWindow& w, const QString& text)
{
    if (text != QLatin1String("@tab"))
        return 0;
    const DocumentTab* tab = w.currentTab();
    return tab ? tab->doc.id : 0;
}

void listAnnots(MainWindow& w, DocumentTab* tab, int page)
{
    const QList<AnnotInfo> annots = w.engine->annotations(tab->doc.id, page);
    for (const AnnotInfo& annot : annots) {
        const QRectF& r = annot.rect;
        Markers::write("ANNOT", {annot.nm, QString::number(annot.subtype),
                                 QStringLiteral("%1,%2,%3,%4")
                                     .arg(r.x(), 0, 'f', 1)
                                     .arg(r.y(), 0, 'f', 1)
                                     .arg(r.width(), 0, 'f', 1)
                                     .arg(r.height(), 0, 'f', 1),
                                 MainWindow::leftUnits(annot.contents, 60)});
    }
    std::fflush(stdout);
}

} // namespace

bool MainWindow::runMeasureTestStep(const QString& step, bool* handled)
{
    *handled = true;
    const auto prefixed = [&step](const char* verb, QString* argument) {
        const QLatin1String prefix(verb);
        if (!step.startsWith(prefix))
            return false;
        *argument = step.mid(prefix.size());
        return true;
    };
    QString argument;
    DocumentTab* tab = currentTab();
    // Verbs that need a document are left to the other handlers without one.
    const auto tabVerb = [&](const char* verb) { return prefixed(verb, &argument) && tab; };

    static const char* const kMeasureVerbs[] = {"measure.distance:", "measure.perimeter:", "measure.area:"};
    for (int kind = 0; kind < 3; ++kind) {
        if (tabVerb(kMeasureVerbs[kind])) {
            const QStringList f = TestDriver::fields(argument);
            const int page = field(f, 0).toInt();
            finishMeasurement(kind, page, snappedPoints(*this, page, parsePoints(field(f, 1))));
            return true;
        }
    }
    if (tabVerb("measure.calibrate:")) {
        const QStringList f = TestDriver::fields(argument);
        const int page = field(f, 0).toInt();
        calibrating = true;
        testNextCalibration = field(f, 2);
        finishMeasurement(0, page, snappedPoints(*this, page, parsePoints(field(f, 1))));
        return true;
    }
    if (tabVerb("measure.setscale:")) {
        const QStringList f = TestDriver::fields(argument);
        Measure::Scale scale;
        scale.pageValue = field(f, 0).toDouble();
        scale.pageUnit = field(f, 1);
        scale.realValue = field(f, 2).toDouble();
        scale.realUnit = field(f, 3);
        scale.precision = f.size() > 4 ? field(f, 4).toInt() : 2;
        scale.fromDocument = false;
        tabScales.insert(tab, scale);
        refreshMeasureInfo();
        return true;
    }
    if (step == QLatin1String("measure.snapoff")) {
        // The command unchecked and its own handler run, so that its check mark says what the
        // window does; without a document the command is disabled and trigger() would do nothing.
        if (QAction* snap = commandById(QStringLiteral("measure.snap"))) {
            snap->setChecked(false);
            emit snap->triggered(false);
        }
        return true;
    }
    if (prefixed("compare:", &argument)) {
        const QStringList f = TestDriver::fields(argument);
        const QString oldText = field(f, 0);
        const QString newText = field(f, 1);
        const bool images = field(f, 2).isEmpty() || field(f, 2) == QLatin1String("1");
        const int oldId = compareId(*this, oldText);
        const int newId = compareId(*this, newText);
        runCompare(oldId, oldText == QLatin1String("@tab") ? QString() : oldText, newId,
                   newText == QLatin1String("@tab") ? QString() : newText, images);
        return true;
    }
    if (tabVerb("erase:")) {
        const QStringList f = TestDriver::fields(argument);
        erasePencil(tab, field(f, 0).toInt(), parsePoints(field(f, 1)), 6);
        return true;
    }
    if (tabVerb("annotmove:")) {
        const QStringList f = TestDriver::fields(argument);
        transformMark(currentView(), field(f, 0).toInt(), field(f, 1), parseRect(field(f, 2)), parseRect(field(f, 3)));
        return true;
    }
    if (prefixed("opacity:", &argument)) {
        markOpacity = argument.toDouble();
        return true;
    }
    if (tabVerb("markrect:")) {
        const QStringList f = TestDriver::fields(argument);
        const AnnotSpec mark =
            AnnotBuilder::rectangle(field(f, 0).toInt(), parseRect(field(f, 1)), markStyle(DocumentView::Rectangle));
        addMarks(tab, {mark}, tr("Add rectangle"));
        return true;
    }
    if (tabVerb("markline:")) {
        const QStringList f = TestDriver::fields(argument);
        const QList<double> n = numbers(field(f, 1));
        const AnnotSpec mark = AnnotBuilder::line(field(f, 0).toInt(), QPointF(n.value(0), n.value(1)),
                                                  QPointF(n.value(2), n.value(3)), false, markStyle(DocumentView::Line));
        addMarks(tab, {mark}, tr("Add line"));
        return true;
    }
    if (tabVerb("annotlist:")) {
        listAnnots(*this, tab, argument.toInt());
        return true;
    }
    *handled = false;
    return false;
}

#include "DocumentWindowTest.h"

#include "AnnotBuilder.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "MainWindow.h"
#include "PdfEngine.h"
#include "PdfJson.h"
#include "PencilEraser.h"

#include <QAction>
#include <QToolBar>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <cmath>

// The pencil eraser: its geometry as tables, and erasing on real documents through the window
// with undo, redo and failures part way.
namespace {

QPolygonF poly(std::initializer_list<QPointF> points)
{
    return QPolygonF(QList<QPointF>(points));
}

// A freehand-like straight stroke: a point every 2 points of its length.
QPolygonF drawn(QPointF from, QPointF to)
{
    QPolygonF stroke;
    const int steps = std::max(1, int(QLineF(from, to).length() / 2));
    for (int k = 0; k <= steps; ++k)
        stroke << from + (to - from) * double(k) / double(steps);
    return stroke;
}

TEST(PencilEraserGeometry, Densified)
{
    struct Case {
        const char* what;
        QPolygonF stroke;
        double perPoint;
        QPolygonF want;
    };
    const Case cases[] = {
        {"empty", {}, 1, {}},
        {"one point", poly({{5, 5}}), 1, poly({{5, 5}})},
        {"a segment shorter than 2 stays", poly({{0, 0}, {1.9, 0}}), 1, poly({{0, 0}, {1.9, 0}})},
        {"3 points long: two in between", poly({{0, 0}, {3, 0}}), 1, poly({{0, 0}, {1, 0}, {2, 0}, {3, 0}})},
        {"truncated, not rounded", poly({{0, 0}, {0, 2.9}}), 1, poly({{0, 0}, {0, 1.45}, {0, 2.9}})},
        {"twice as dense", poly({{0, 0}, {2, 0}}), 2, poly({{0, 0}, {0.5, 0}, {1, 0}, {1.5, 0}, {2, 0}})},
        {"every given point stays, in order", poly({{0, 0}, {2, 0}, {2, 0}, {0, 0}}), 1,
         poly({{0, 0}, {1, 0}, {2, 0}, {2, 0}, {1, 0}, {0, 0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QPolygonF got = PencilEraser::densified(c.stroke, c.perPoint);
        ASSERT_EQ(got.size(), c.want.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].x(), c.want[i].x(), 1e-9);
            EXPECT_NEAR(got[i].y(), c.want[i].y(), 1e-9);
        }
    }
    // Consecutive points of a dense stroke are less than two points apart.
    const QPolygonF dense = PencilEraser::densified(poly({{0, 0}, {97.3, 41.2}, {-20, 300}}), 1);
    for (qsizetype i = 1; i < dense.size(); ++i)
        EXPECT_LT(QLineF(dense[i - 1], dense[i]).length(), 2.0);
}

TEST(PencilEraserGeometry, DistanceAndPieces)
{
    const QPolygonF bar = poly({{0, 0}, {10, 0}});
    EXPECT_DOUBLE_EQ(PencilEraser::distanceTo({5, 3}, bar), 3);               // foot on the segment
    EXPECT_DOUBLE_EQ(PencilEraser::distanceTo({13, 4}, bar), 5);              // clamped to its end
    EXPECT_DOUBLE_EQ(PencilEraser::distanceTo({3, 4}, poly({{0, 0}})), 5);    // a single point
    EXPECT_DOUBLE_EQ(PencilEraser::distanceTo({3, 4}, poly({{0, 0}, {0, 0}})), 5); // a zero-length segment
    EXPECT_TRUE(std::isinf(PencilEraser::distanceTo({3, 4}, {})));

    // A vertical eraser at x = 50 across a line from 0 to 100 leaves two pieces, in order and
    // direction, ending and starting just outside the radius.
    const QList<QPolygonF> two = PencilEraser::pieces({poly({{0, 0}, {100, 0}})}, poly({{50, -20}, {50, 20}}), 6);
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0].first(), QPointF(0, 0));
    EXPECT_GT(two[0].last().x(), 43.4);
    EXPECT_LT(two[0].last().x(), 44.01);
    EXPECT_GT(two[1].first().x(), 55.99);
    EXPECT_EQ(two[1].last(), QPointF(100, 0));
    // A lone point left between the eraser and the end goes; so does a whole covered stroke; the
    // strokes of a mark are cut one by one.
    EXPECT_TRUE(PencilEraser::pieces({poly({{0, 0}, {0.4, 0}})}, poly({{6.2, 0}}), 6).isEmpty());
    EXPECT_TRUE(PencilEraser::pieces({poly({{0, 0}, {10, 0}})}, poly({{-5, 0}, {15, 0}}), 6).isEmpty());
    EXPECT_EQ(PencilEraser::pieces({poly({{0, 0}, {100, 0}}), poly({{0, 50}, {100, 50}})}, poly({{50, -5}, {50, 55}}), 6)
                  .size(),
              4);
}

TEST(PencilEraserGeometry, MergedResults)
{
    // The edit's result of several engine calls: lists appended, the last document state, and the
    // first failure ends it with its error.
    auto result = [](bool ok, int page, const char* created, const char* error = "") {
        PdfEngine::EditResult r;
        r.ok = ok;
        r.pages = {page};
        if (*created)
            r.created = {QLatin1String(created)};
        r.error = QLatin1String(error);
        r.info.id = page + 1;
        r.snapshot = 7;
        return r;
    };
    struct Case {
        const char* what;
        QList<PdfEngine::EditResult> results;
        bool ok;
        QList<int> pages;
        QStringList created;
        QString error;
        int infoId;
    };
    const Case cases[] = {
        {"nothing", {}, true, {}, {}, {}, 0},
        {"all well", {result(true, 0, "a"), result(true, 1, "b")}, true, {0, 1}, {"a", "b"}, {}, 2},
        {"stops at the first failure",
         {result(true, 0, "a"), result(false, 1, "", "full"), result(false, 2, "c", "other")},
         false, {0, 1}, {"a"}, "full", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PdfEngine::EditResult merged = MainWindow::mergeResults(c.results);
        EXPECT_EQ(merged.ok, c.ok);
        EXPECT_EQ(merged.pages, c.pages);
        EXPECT_EQ(QStringList(merged.created), c.created);
        EXPECT_EQ(merged.error, c.error);
        EXPECT_EQ(merged.info.id, c.infoId);
        EXPECT_EQ(merged.snapshot, 0);
    }
}

class Erasing : public DocumentWindowTest {
protected:
    DocumentTab* tab = nullptr;

    void SetUp() override
    {
        DocumentWindowTest::SetUp();
        Fixture::Doc doc = Fixture::numberedPages(1);
        // A pencil mark without a name, and shapes that are not pencil marks.
        doc.pages[0].annots << "<< /Subtype /Ink /Rect [95 687 305 697] /C [1 0 0] /InkList [[" + inkList(100) + "]] >>"
                            << "<< /Subtype /Ink /Subj (Highlighter) /Rect [95 187 305 197] /InkList [[" + inkList(600) + "]] >>";
        tab = openTab(doc);
    }
    // A straight stroke along y (top-left points) in PDF space, a point every 2 points.
    static QByteArray inkList(double y)
    {
        QByteArray list;
        for (int x = 100; x <= 300; x += 2)
            list += QByteArray::number(x) + ' ' + QByteArray::number(792 - y) + ' ';
        return list.trimmed();
    }
    QString pencil(const QPolygonF& stroke)
    {
        MarkStyle style;
        style.color = QColor(30, 142, 74);
        style.width = 3;
        style.author = QStringLiteral("Ann");
        const PdfEngine::EditResult r = window().engine->addAnnot(tab->doc.id, AnnotBuilder::pencil(0, stroke, style));
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        return r.created.value(0);
    }
    QList<AnnotInfo> inks()
    {
        QList<AnnotInfo> list;
        for (const AnnotInfo& a : window().engine->annotations(tab->doc.id, 0))
            if (a.subtype == 15)
                list << a;
        return list;
    }
    const AnnotInfo* ink(const QList<AnnotInfo>& list, const QString& name)
    {
        for (const AnnotInfo& a : list)
            if (a.nm == name)
                return &a;
        return nullptr;
    }
    // The strokes of each named Ink as a reader of the saved file finds them.
    QHash<QString, QList<QPolygonF>> strokes()
    {
        const QString path = dir.filePath(QStringLiteral("erased-%1.pdf").arg(++saves));
        const PdfEngine::EditResult r = window().engine->save(tab->doc.id, path, false);
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const PdfJson json(file.readAll());
        EXPECT_TRUE(json.checked) << json.report.toStdString();
        QHash<QString, QList<QPolygonF>> found;
        for (int i = 0; i < json.annots(0).size(); ++i) {
            const QJsonObject annot = json.annot(0, i);
            if (json.key(annot, "/Subtype") != QLatin1String("/Ink"))
                continue;
            QList<QPolygonF> list;
            for (const QJsonValue s : json.resolve(annot.value(QStringLiteral("/InkList"))).toArray()) {
                const QJsonArray numbers = json.resolve(s).toArray();
                QPolygonF stroke;
                for (qsizetype k = 0; k + 1 < numbers.size(); k += 2)
                    stroke << QPointF(numbers[k].toDouble(), 792 - numbers[k + 1].toDouble());
                list << stroke;
            }
            found.insert(json.key(annot, "/NM").mid(2), list);
        }
        return found;
    }
    void erase(const QPolygonF& stroke) { window().erasePencil(tab, 0, stroke, 6); }
    int saves = 0;
};

TEST_F(Erasing, CutsPencilMarks)
{
    MainWindow& w = window();
    QUndoStack* stack = tab->undoStack;
    const QString middle = pencil(drawn({100, 200}, {300, 200}));
    const QString whole = pencil(drawn({100, 300}, {110, 300}));
    const QString end = pencil(drawn({100, 400}, {200, 400}));
    const QString lone = pencil(poly({{100, 500}, {100.4, 500}}));
    const QString clicked = pencil(drawn({100, 650}, {300, 650}));
    const QHash<QString, QList<QPolygonF>> before = strokes();

    struct Case {
        const char* what;
        QString name;
        QPolygonF eraser;
        int strokesLeft;   // 0: the mark is gone
    };
    const Case cases[] = {
        {"a stroke across the middle", middle, poly({{200, 180}, {200, 220}}), 2},
        {"covering a whole mark", whole, poly({{95, 300}, {115, 300}}), 0},
        {"touching an end", end, poly({{200, 390}, {200, 410}}), 1},
        {"a lone remaining point", lone, poly({{106.2, 500}}), 0},
        {"a one-point eraser", clicked, poly({{200, 650}}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int entries = stack->count();
        EXPECT_EQ(notes([&] { erase(c.eraser); }), "NOTE<<Erase>>\n");
        ASSERT_EQ(stack->count(), entries + 1);
        EXPECT_EQ(stack->text(entries), QStringLiteral("Erase"));
        const QList<AnnotInfo> now = inks();
        const AnnotInfo* mark = ink(now, c.name);
        const QHash<QString, QList<QPolygonF>> after = strokes();
        if (c.strokesLeft == 0) {
            EXPECT_EQ(mark, nullptr);
            continue;
        }
        // Under the same name, with only the pieces outside the eraser's 6 points.
        ASSERT_NE(mark, nullptr);
        ASSERT_EQ(after.value(c.name).size(), c.strokesLeft);
        for (const QPolygonF& piece : after.value(c.name)) {
            EXPECT_GE(piece.size(), 2);
            for (const QPointF& p : piece)
                EXPECT_GT(PencilEraser::distanceTo(p, c.eraser), 5.99) << p.x() << "," << p.y();
        }
        // Its look and author stay.
        EXPECT_EQ(mark->color.rgb(), QColor(30, 142, 74).rgb());
        EXPECT_EQ(mark->author, QStringLiteral("Ann"));
        EXPECT_EQ(mark->subject, QStringLiteral("Pencil"));
    }
    // The end was shortened: it now stops at 194.
    const QPolygonF shortened = strokes().value(end).value(0);
    ASSERT_FALSE(shortened.isEmpty());
    EXPECT_EQ(shortened.first(), QPointF(100, 400));
    EXPECT_NEAR(shortened.last().x(), 194, 0.6);

    // Undo brings each mark back as it was; the one covered whole too.
    while (stack->canUndo())
        stack->undo();
    const QHash<QString, QList<QPolygonF>> restored = strokes();
    for (const QString& name : {middle, whole, end, lone, clicked}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_EQ(restored.value(name).size(), 1);
        const QPolygonF was = before.value(name).value(0);
        const QPolygonF is = restored.value(name).value(0);
        ASSERT_EQ(is.size(), was.size());
        for (qsizetype i = 0; i < is.size(); ++i)
            EXPECT_LT(QLineF(is[i], was[i]).length(), 0.01);
    }
    EXPECT_NE(w.engine->annotations(tab->doc.id, 0).size(), 0);
}

TEST_F(Erasing, TwoMarksUndoAndRedo)
{
    QUndoStack* stack = tab->undoStack;
    const QString a = pencil(drawn({100, 200}, {300, 200}));
    const QString b = pencil(drawn({100, 210}, {300, 210}));
    erase(poly({{150, 190}, {150, 220}}));
    ASSERT_EQ(stack->count(), 1);
    const QHash<QString, QList<QPolygonF>> erased = strokes();
    ASSERT_EQ(erased.value(a).size(), 2);
    ASSERT_EQ(erased.value(b).size(), 2);

    stack->undo();
    const QHash<QString, QList<QPolygonF>> undone = strokes();
    EXPECT_EQ(undone.value(a).size(), 1);
    EXPECT_EQ(undone.value(b).size(), 1);

    // Redo writes the pieces of the first run again, without asking which marks are touched.
    // A pencil mark drawn since would be found by a new run; redo leaves it alone.
    const QString later = pencil(drawn({100, 205}, {300, 205}));
    stack->redo();
    const QHash<QString, QList<QPolygonF>> redone = strokes();
    for (const QString& name : {a, b}) {
        ASSERT_EQ(redone.value(name).size(), 2);
        for (int s = 0; s < 2; ++s)
            EXPECT_EQ(redone.value(name)[s].size(), erased.value(name)[s].size());
    }
    EXPECT_EQ(redone.value(later).size(), 1);
}

TEST_F(Erasing, NothingButPencilMarks)
{
    MainWindow& w = window();
    // A rectangle and an Ink with another subject are not pencil marks.
    w.addMarks(tab, {AnnotBuilder::rectangle(0, QRectF(100, 700, 100, 50), w.markStyle(DocumentView::Rectangle))},
               QStringLiteral("Add rectangle"));
    const int entries = tab->undoStack->count();
    for (const QPolygonF& eraser : {poly({{150, 700}, {150, 750}}), poly({{200, 590}, {200, 610}})}) {
        EXPECT_EQ(notes([&] { erase(eraser); }), "NOTE<<The eraser only erases pencil marks; none were touched.>>\n");
        EXPECT_EQ(tab->undoStack->count(), entries);
    }
}

TEST_F(Erasing, AFailurePartWayLeavesThePageAsItWas)
{
    MainWindow& w = window();
    const QString a = pencil(drawn({100, 200}, {300, 200}));
    const QString b = pencil(drawn({100, 210}, {300, 210}));
    const QHash<QString, QList<QPolygonF>> before = strokes();
    // Call 2 writes the first mark's pieces; call 3 removes the second mark.
    for (int failAt : {1, 2, 3, 4}) {
        SCOPED_TRACE(failAt);
        w.testEraseFailAt = failAt;
        EXPECT_EQ(notes([&] { erase(poly({{150, 190}, {150, 220}})); }),
                  "NOTE<<Erase didn't work: The test made this call fail.>>\n");
        EXPECT_EQ(tab->undoStack->count(), 0);
        const QHash<QString, QList<QPolygonF>> now = strokes();
        for (const QString& name : {a, b}) {
            ASSERT_EQ(now.value(name).size(), 1) << name.toStdString();
            EXPECT_EQ(now.value(name)[0].size(), before.value(name)[0].size());
        }
        EXPECT_EQ(inks().size(), 4);
    }
    // The next run is not made to fail.
    erase(poly({{150, 190}, {150, 220}}));
    EXPECT_EQ(tab->undoStack->count(), 1);
}

TEST_F(Erasing, AMarkWithoutANameComesBackEachTime)
{
    QUndoStack* stack = tab->undoStack;
    ASSERT_TRUE(inks().value(0).nm.startsWith(QLatin1Char('#')));
    erase(poly({{200, 90}, {200, 110}}));
    ASSERT_EQ(stack->count(), 1);
    // Written back under a lasting name, which undo and redo find.
    const QList<AnnotInfo> erased = inks();
    ASSERT_EQ(erased.size(), 2);
    const QString name = erased.constLast().nm;
    EXPECT_FALSE(name.isEmpty());
    EXPECT_FALSE(name.startsWith(QLatin1Char('#'))) << name.toStdString();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        stack->undo();
        QHash<QString, QList<QPolygonF>> now = strokes();
        ASSERT_EQ(now.value(name).size(), 1);
        EXPECT_EQ(now.value(name)[0].size(), 101);
        EXPECT_EQ(inks().size(), 2);
        stack->redo();
        now = strokes();
        ASSERT_EQ(now.value(name).size(), 2);
        EXPECT_EQ(inks().size(), 2);
    }
}

TEST_F(Erasing, TheCommentBarsEraserTool)
{
    MainWindow& w = window();
    QAction* tool = w.commandById(QStringLiteral("mark.eraser"));
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->text(), QStringLiteral("Pencil eraser"));
    EXPECT_EQ(tool->shortcut(), QKeySequence(QStringLiteral("Shift+N")));
    tool->trigger();
    EXPECT_EQ(w.currentTool, int(DocumentView::Eraser));
    // Picking it turns the comment mode on, like any comment tool.
    ASSERT_TRUE(w.commentBar);
    EXPECT_FALSE(w.commentBar->isHidden());
    // On the bar right after the pencil.
    const QList<QAction*> bar = w.commentBar->actions();
    const qsizetype pencilAt = bar.indexOf(w.commandById(QStringLiteral("mark.pencil")));
    ASSERT_GE(pencilAt, 0);
    EXPECT_EQ(bar.value(pencilAt + 1), tool);

    // A finished eraser gesture of a view erases with a radius of 6 points.
    const QString name = pencil(drawn({100, 200}, {300, 200}));
    emit w.currentView()->pointsMarked(DocumentView::Eraser, 0, poly({{200, 195}}));
    EXPECT_EQ(strokes().value(name).size(), 2);
    ASSERT_EQ(tab->undoStack->count(), 1);
    emit w.currentView()->pointsMarked(DocumentView::Eraser, 0, poly({{250, 193}}));
    EXPECT_EQ(tab->undoStack->count(), 1);
}

} // namespace

#include "ViewHarness.h"

#include "FixtureBuilder.h"
#include "Theme.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// Prepare-form mode in the page view over a real form the engine reads: picking widgets with
// clicks, Ctrl+clicks and bands, moving and resizing them with the mouse, handles and arrow keys,
// and the overlay. The view only asks; these tests read its signals.

namespace {

using V = DocumentView;
using Sel = QList<std::pair<int, int>>;

// Widget indexes of page 0. Rectangles are given in top-left page points.
enum Widget { kA, kB, kList, kHidden, kReadOnly, kPush, kSmall };

QByteArray pdfRect(double x, double top, double w, double h)
{
    const double y = 792 - top - h;
    return "/Rect [" + QByteArray::number(x) + ' ' + QByteArray::number(y) + ' ' + QByteArray::number(x + w) + ' '
           + QByteArray::number(y + h) + ']';
}

QByteArray widget(const QByteArray& kind, double x, double top, double w, double h)
{
    return "<< /Subtype /Widget " + kind + " /DA (/Helv 9 Tf 0 g) " + pdfRect(x, top, w, h) + " >>";
}

// Two letter pages: page 0 with a widget of each case below, page 1 with text field "c".
Fixture::Doc prepDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.pages[0].annots = {
        widget("/FT /Tx /T (a) /F 4", 100, 100, 100, 20),
        widget("/FT /Tx /T (b) /F 4", 100, 200, 100, 20),
        widget("/FT /Ch /F 4", 100, 300, 120, 60),
        widget("/FT /Tx /T (hid) /F 6", 300, 100, 100, 20),
        widget("/FT /Tx /T (ro) /Ff 1 /F 4", 300, 200, 100, 20),
        widget("/FT /Btn /Ff 65536 /T (push) /F 4", 300, 300, 100, 20),
        widget("/FT /Tx /T (a.rather.long.name) /F 4", 300, 400, 20, 8),
    };
    doc.pages[1].annots = {widget("/FT /Tx /T (c) /F 4", 100, 100, 100, 20)};
    return doc;
}

struct PrepView {
    PrepView()
    {
        QString error;
        const QString path = dir.filePath(QStringLiteral("prep.pdf"));
        EXPECT_TRUE(Fixture::write(prepDoc(), path, &error)) << error.toStdString();
        info = engine.open(path, QByteArray());
        EXPECT_NE(info.id, 0) << info.error.toStdString();
        window.resize(1300, 900);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new DocumentView(&engine, info, &window);
        layout->addWidget(view);
        window.setAttribute(Qt::WA_DontShowOnScreen, true);
        window.show();
        // Both pages side by side at one logical pixel a point.
        view->setLayout(V::TwoScrolling);
        view->setZoom(0.75);
        view->setPrepareMode(true);
        ViewHarness::settle();
    }
    ~PrepView()
    {
        delete view;
        engine.close(info.id);
    }
    QPoint center(int index, int page = 0) { return view->fieldCenterAt(page, index); }
    QRect box(int index, int page = 0) { return view->fieldViewportRect(page, view->findField(page, index)->rect); }
    void press(QPoint at, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        ViewHarness::mouse(*view, QEvent::MouseButtonPress, at, Qt::LeftButton, m);
    }
    void move(QPoint at) { ViewHarness::mouse(*view, QEvent::MouseMove, at, Qt::LeftButton); }
    void release(QPoint at, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        ViewHarness::mouse(*view, QEvent::MouseButtonRelease, at, Qt::NoButton, m);
    }
    void click(QPoint at, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        press(at, m);
        release(at, m);
    }
    void drag(QPoint from, QPoint to)
    {
        press(from);
        for (int k = 1; k <= 8; ++k)
            move(from + (to - from) * k / 8);
        release(to);
    }
    QImage shot() { return view->viewport()->grab().toImage(); }

    QTemporaryDir dir;
    PdfEngine engine;
    DocInfo info;
    QWidget window;
    DocumentView* view = nullptr;
};

QList<V::FieldPlace> placesOf(const QSignalSpy& spy, int i = 0)
{
    return spy.at(i).at(0).value<QList<V::FieldPlace>>();
}

bool nearColor(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels along a viewport row between two x that carry the colour.
int pixelsOn(const QImage& image, int y, int x0, int x1, QColor color, int tolerance = 30)
{
    int n = 0;
    const double ratio = image.devicePixelRatio();
    for (int x = x0; x <= x1; ++x)
        n += nearColor(image.pixelColor(QPoint(int(x * ratio), int(y * ratio))), color, tolerance);
    return n;
}

// Columns along a box's bottom side where the frame shows (in any of the three rows around it,
// as the line may fall between two).
int framedColumns(const QImage& image, const QRect& box)
{
    const auto dark = [](QColor c) { return 765 - c.red() - c.green() - c.blue(); };
    const int threshold = dark(Theme::kAccent) * 3 / 10;
    const double ratio = image.devicePixelRatio();
    int n = 0;
    for (int x = box.left() + 3; x <= box.right() - 3; ++x) {
        bool framed = false;
        for (int y = box.bottom() - 1; y <= box.bottom() + 1; ++y)
            framed = framed || dark(image.pixelColor(QPoint(int(x * ratio), int(y * ratio)))) > threshold;
        n += framed;
    }
    return n;
}

} // namespace

TEST(ViewPrepare, ClicksAndCtrlClicksPickWidgetsAcrossPages)
{
    PrepView v;
    QSignalSpy changed(v.view, &V::fieldSelectionChanged);
    v.click(v.center(kA));
    EXPECT_EQ(v.view->selectedFields(), (Sel{{0, kA}}));
    v.click(v.center(kB), Qt::ControlModifier);
    EXPECT_EQ(v.view->selectedFields(), (Sel{{0, kA}, {0, kB}}));
    v.click(v.center(kA), Qt::ControlModifier);
    EXPECT_EQ(v.view->selectedFields(), (Sel{{0, kB}}));
    v.click(v.center(0, 1), Qt::ControlModifier);
    EXPECT_EQ(v.view->selectedFields(), (Sel{{0, kB}, {1, 0}}));
    // A plain press on a selected widget keeps that page's part of the selection.
    changed.clear();
    v.click(v.center(0, 1));
    EXPECT_EQ(v.view->selectedFields(), (Sel{{1, 0}}));
    EXPECT_EQ(changed.size(), 1);
    // Hidden and read-only widgets are picked too; a press on empty space clears.
    v.click(v.center(kHidden));
    EXPECT_EQ(v.view->selectedFields(), (Sel{{0, kHidden}}));
    v.click(v.center(kReadOnly));
    EXPECT_EQ(v.view->selectedFields(), (Sel{{0, kReadOnly}}));
    v.click(v.center(kA) + QPoint(0, 50));
    EXPECT_TRUE(v.view->selectedFields().isEmpty());
}

TEST(ViewPrepare, DragsMoveResizeAndStayOnThePage)
{
    PrepView v;
    QSignalSpy placed(v.view, &V::fieldsPlaced);
    const QRectF a = v.view->findField(0, kA)->rect;

    // Under 4 pixels only selects.
    v.drag(v.center(kA), v.center(kA) + QPoint(2, 1));
    EXPECT_EQ(v.view->selectedFields(), (Sel{{0, kA}}));
    EXPECT_EQ(placed.size(), 0);

    // Both selected widgets move together by the pointer's travel.
    v.click(v.center(kB), Qt::ControlModifier);
    v.drag(v.center(kA), v.center(kA) + QPoint(30, 40));
    ASSERT_EQ(placed.size(), 1);
    QList<V::FieldPlace> places = placesOf(placed);
    ASSERT_EQ(places.size(), 2);
    EXPECT_EQ(places.at(0).index, kA);
    EXPECT_EQ(places.at(1).index, kB);
    EXPECT_NEAR(places.at(0).rect.x(), a.x() + 30, 1);
    EXPECT_NEAR(places.at(0).rect.y(), a.y() + 40, 1);
    EXPECT_NEAR(places.at(1).rect.y(), v.view->findField(0, kB)->rect.y() + 40, 1);

    // Dragged far past the page's left and top edges, a widget stops at them.
    placed.clear();
    v.view->selectFields({{0, kA}});
    v.drag(v.center(kA), v.center(kA) - QPoint(400, 400));
    ASSERT_EQ(placed.size(), 1);
    places = placesOf(placed);
    ASSERT_EQ(places.size(), 1);
    EXPECT_NEAR(places.at(0).rect.x(), 0, 0.01);
    EXPECT_NEAR(places.at(0).rect.y(), 0, 0.01);
    EXPECT_NEAR(places.at(0).rect.width(), a.width(), 0.01);

    // The left handle of the 100 x 20 widget dragged 200 points right: 4 points wide, the right
    // edge where it was.
    placed.clear();
    const QPoint left = v.view->fieldHandlePos(7);
    ASSERT_NE(left, QPoint(-1, -1));
    EXPECT_EQ(v.view->prepHandleAt(left), 7);
    v.drag(left, left + QPoint(200, 0));
    ASSERT_EQ(placed.size(), 1);
    places = placesOf(placed);
    EXPECT_NEAR(places.at(0).rect.width(), 4, 0.01);
    EXPECT_NEAR(places.at(0).rect.right(), a.right(), 0.01);
    EXPECT_NEAR(places.at(0).rect.height(), a.height(), 0.01);

    // A press and release on a handle asks for nothing.
    placed.clear();
    const QPoint corner = v.view->fieldHandlePos(4);
    v.click(corner);
    EXPECT_EQ(placed.size(), 0);
    EXPECT_EQ(v.view->selectedFields(), (Sel{{0, kA}}));
}

TEST(ViewPrepare, BandsSelectWhatTheyTouch)
{
    PrepView v;
    v.click(v.center(kA));
    // A 3 x 3 band selects nothing and leaves the selection the press cleared.
    const QPoint empty = v.box(kA).bottomRight() + QPoint(20, 30);
    v.drag(empty, empty + QPoint(3, 3));
    EXPECT_TRUE(v.view->selectedFields().isEmpty());
    // A band from empty space on page 0 to widget c of page 1 touches the hidden widget of page
    // 0 and c, and nothing else.
    const auto at = [&](int page, double x, double y) {
        return v.view->fieldViewportRect(page, QRectF(x, y, 1, 1)).topLeft();
    };
    QSignalSpy changed(v.view, &V::fieldSelectionChanged);
    v.drag(at(0, 350, 150), at(1, 150, 110));
    EXPECT_EQ(v.view->selectedFields(), (Sel{{0, kHidden}, {1, 0}}));
    EXPECT_EQ(changed.size(), 1);
}

TEST(ViewPrepare, KeysNudgeDeleteOpenAndSelectAll)
{
    PrepView v;
    QApplication::setActiveWindow(&v.window);
    v.view->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.view->hasFocus(); }));
    QSignalSpy placed(v.view, &V::fieldsPlaced);
    QSignalSpy deleted(v.view, &V::fieldsDeleteRequested);
    QSignalSpy properties(v.view, &V::fieldPropertiesRequested);
    const QRectF a = v.view->findField(0, kA)->rect;
    const QRectF b = v.view->findField(0, kB)->rect;
    v.view->selectFields({{0, kA}, {0, kB}});

    QTest::keyClick(v.view, Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_EQ(placed.size(), 1);
    QList<V::FieldPlace> places = placesOf(placed);
    ASSERT_EQ(places.size(), 2);
    EXPECT_NEAR(places.at(0).rect.x(), a.x() + 10, 0.01);
    EXPECT_NEAR(places.at(1).rect.x(), b.x() + 10, 0.01);
    EXPECT_NEAR(places.at(1).rect.y(), b.y(), 0.01);

    // On a view turned a quarter clockwise, Right still moves right on screen: up the page.
    placed.clear();
    v.view->rotateView(1);
    ViewHarness::settle();
    QTest::keyClick(v.view, Qt::Key_Right);
    ASSERT_EQ(placed.size(), 1);
    places = placesOf(placed);
    EXPECT_NEAR(places.at(0).rect.x(), a.x(), 0.01);
    EXPECT_NEAR(places.at(0).rect.y(), a.y() - 1, 0.01);
    v.view->rotateView(-1);
    ViewHarness::settle();

    QTest::keyClick(v.view, Qt::Key_Return);
    ASSERT_EQ(properties.size(), 1);
    EXPECT_EQ(properties.at(0).at(1).toInt(), kA);
    QTest::keyClick(v.view, Qt::Key_Delete);
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted.at(0).at(0).value<Sel>(), (Sel{{0, kA}, {0, kB}}));

    // Ctrl+A reaches the view even where the window binds it, and selects the current page's
    // widgets in list order.
    QAction selectAll(QStringLiteral("Select all"), &v.window);
    selectAll.setShortcut(QKeySequence::SelectAll);
    selectAll.setShortcutContext(Qt::WindowShortcut);
    v.window.addAction(&selectAll);
    QSignalSpy triggered(&selectAll, &QAction::triggered);
    v.view->goToPage(0);
    QTest::keySequence(v.view, QKeySequence::SelectAll);
    EXPECT_EQ(triggered.size(), 0);
    EXPECT_EQ(v.view->selectedFields(),
              (Sel{{0, kA}, {0, kB}, {0, kList}, {0, kHidden}, {0, kReadOnly}, {0, kPush}, {0, kSmall}}));
    QTest::keyClick(v.view, Qt::Key_Escape);
    EXPECT_TRUE(v.view->selectedFields().isEmpty());
    // Without a selection an arrow key is the view's own again and asks for nothing.
    placed.clear();
    QTest::keyClick(v.view, Qt::Key_Right);
    EXPECT_EQ(placed.size(), 0);
    // Outside the mode Ctrl+A is the window's.
    v.view->setPrepareMode(false);
    QTest::keySequence(v.view, QKeySequence::SelectAll);
    EXPECT_EQ(triggered.size(), 1);
}

TEST(ViewPrepare, DoubleClicksOpenWidgetsAndNothingElse)
{
    PrepView v;
    QSignalSpy properties(v.view, &V::fieldPropertiesRequested);
    QSignalSpy changed(v.view, &V::fieldSelectionChanged);
    QSignalSpy text(v.view, &V::selectionChanged);
    const QPoint empty = v.box(kA).bottomRight() + QPoint(20, 30);
    ViewHarness::mouse(*v.view, QEvent::MouseButtonDblClick, empty, Qt::LeftButton);
    EXPECT_EQ(properties.size() + changed.size() + text.size(), 0);
    ViewHarness::mouse(*v.view, QEvent::MouseButtonDblClick, v.center(kB), Qt::LeftButton);
    ASSERT_EQ(properties.size(), 1);
    EXPECT_EQ(properties.at(0).at(0).toInt(), 0);
    EXPECT_EQ(properties.at(0).at(1).toInt(), kB);
    EXPECT_EQ(v.view->selectedFields(), (Sel{{0, kB}}));
}

TEST(ViewPrepare, OverlayLabelsAndFramesEveryWidget)
{
    PrepView v;
    const FormField* list = v.view->findField(0, kList);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->name.isEmpty());
    EXPECT_EQ(V::prepLabel(*list), QStringLiteral("List"));
    EXPECT_EQ(V::prepLabel(*v.view->findField(0, kA)), QStringLiteral("a"));

    ASSERT_TRUE(waitUntilRendered(*v.view));
    const QImage image = v.shot();
    const QColor accent = Theme::kAccent;
    // The label of a widget it fits sits inside; the long label of the small widget above it.
    const QRect a = v.box(kA);
    EXPECT_EQ(pixelsOn(image, a.top() + 4, a.left() + 1, a.left() + 2, accent), 2);
    EXPECT_EQ(pixelsOn(image, a.top() - 4, a.left() + 1, a.left() + 2, accent), 0);
    const QRect small = v.box(kSmall);
    EXPECT_EQ(pixelsOn(image, small.top() - 4, small.left() + 1, small.left() + 2, accent), 2);
    // Hidden widgets are framed dashed (gaps along the bottom side), read-only and push buttons
    // solidly.
    const auto bottomRun = [&](int index) { return framedColumns(image, v.box(index)); };
    const int length = v.box(kHidden).width() - 6;
    EXPECT_LT(bottomRun(kHidden), length * 9 / 10);
    EXPECT_GT(bottomRun(kHidden), length / 4);
    EXPECT_GT(bottomRun(kReadOnly), length * 9 / 10);
    EXPECT_GT(bottomRun(kPush), length * 9 / 10);

    // A selected widget carries eight white handles.
    v.view->selectFields({{0, kB}});
    const QImage selected = v.shot();
    for (int handle = 0; handle < 8; ++handle) {
        const QPoint at = v.view->fieldHandlePos(handle) * selected.devicePixelRatio();
        EXPECT_TRUE(nearColor(selected.pixelColor(at), Qt::white, 10)) << handle;
    }
}

TEST(ViewPrepare, LeavingTheModeDropsTheSelectionAndFillingReturns)
{
    PrepView v;
    v.click(v.center(kA));
    ASSERT_FALSE(v.view->selectedFields().isEmpty());
    QSignalSpy changed(v.view, &V::fieldSelectionChanged);
    v.view->setPrepareMode(false);
    EXPECT_TRUE(v.view->selectedFields().isEmpty());
    EXPECT_EQ(changed.size(), 0);
    // Outside the mode a press is the field's own again: no selection, no places.
    QSignalSpy placed(v.view, &V::fieldsPlaced);
    v.drag(v.center(kA), v.center(kA) + QPoint(30, 30));
    EXPECT_TRUE(v.view->selectedFields().isEmpty());
    EXPECT_EQ(placed.size(), 0);
}

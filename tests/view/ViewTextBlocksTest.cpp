#include "MarkView.h"

#include "Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <cmath>

// The edit-text tool: paragraphs outlined, the in-place editor opened over one in a font like the
// page's, its life from opening to the edited signal, and its place while the view moves.

using V = DocumentView;

namespace {

TextBlock block(QList<int> runs, QRectF rect, const QString& text, int page = 0)
{
    TextBlock b;
    b.page = page;
    b.runs = runs;
    b.rect = rect;
    b.text = text;
    b.fontName = QStringLiteral("Helvetica");
    b.fontSize = 12;
    b.color = QColor(20, 40, 160);
    return b;
}

// Letter pages at one pixel a point with the edit-text tool, whose paragraphs are what the test
// puts in `blocks`; every read of a page's paragraphs is counted.
struct BlockView : MarkView {
    explicit BlockView(int pages = 1) : MarkView(pages)
    {
        // Page 0: a heading, a two-line paragraph, and a box overlapping the heading's right end.
        blocks[0] = {block({0}, {100, 100, 300, 20}, QStringLiteral("Heading")),
                     block({1, 2}, {100, 200, 300, 40}, QStringLiteral("Body text\nsecond line")),
                     block({3}, {350, 95, 100, 30}, QStringLiteral("Overlapping"))};
        v().setTextBlockSource([this](int, int page) {
            ++reads[page];
            return blocks.value(page);
        });
        v().setTool(V::EditText);
    }
    QTextEdit* editor() { return v().textEditor(); }

    QHash<int, QList<TextBlock>> blocks;
    QHash<int, int> reads;
};

// The view in a window of its own that becomes active, as the main window is, so that the
// keyboard focus moves; the harness keeps owning the view.
struct FocusedView : BlockView {
    explicit FocusedView(int pages = 1) : BlockView(pages)
    {
        const QSize size = v().size();
        v().setParent(&host);
        host.resize(size);
        host.show();
        v().show();
        QApplication::setActiveWindow(&host);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&host));
        v().setFocus();
    }
    ~FocusedView() { v().setParent(nullptr); }

    QWidget host;
};

QString spied(const QSignalSpy& spy, int i)
{
    const TextBlock b = spy.at(i).at(0).value<TextBlock>();
    return QString::number(b.runs.value(0)) + QLatin1Char(':') + b.text + QStringLiteral(" -> ")
           + spy.at(i).at(1).toString();
}

} // namespace

// --- The editor's look ----------------------------------------------------------------------------

TEST(ViewTextBlocks, EditorFontsFollowThePdfFontNames)
{
    BlockView t;
    struct Case {
        const char* name;
        const char* family;
        bool bold;
        bool italic;
    };
    const Case cases[] = {
        {"ABCDEF+Arial-BoldMT", "Arial", true, false},
        {"TimesNewRomanPSMT", "Times New Roman", false, false},
        {"Helvetica-Oblique", "Arial", false, true},
        {"CourierNewPS-BoldMT", "Courier New", true, false},
        {"Times-BoldItalic", "Times New Roman", true, true},
        // Seven characters whose seventh is "+": no subset tag, the "+" stays.
        {"ABCDEF+", "ABCDEF+", false, false},
        {"Georgia,Italic", "Georgia", false, true},
        {"MinionPro-Regular", "Minion Pro", false, false},
    };
    for (const Case& c : cases) {
        TextBlock b = t.blocks[0][0];
        b.fontName = QString::fromLatin1(c.name);
        t.v().openTextEditor(b);
        ASSERT_TRUE(t.editor()) << c.name;
        const QFont f = t.editor()->font();
        EXPECT_EQ(f.family(), QString::fromLatin1(c.family)) << c.name;
        EXPECT_EQ(f.weight(), c.bold ? QFont::Bold : QFont::Normal) << c.name;
        EXPECT_EQ(f.italic(), c.italic) << c.name;
        t.v().cancelTextEdit();
    }
}

TEST(ViewTextBlocks, SizeColourAlignmentDirectionAndLineHeight)
{
    BlockView t;
    V& v = t.v();
    TextBlock b = t.blocks[0][0];
    b.fontSize = 9;
    for (const double zoom : {0.5, 0.4}) {
        v.setZoom(zoom);
        v.openTextEditor(b);
        ASSERT_TRUE(t.editor());
        EXPECT_EQ(t.editor()->font().pixelSize(), 6) << zoom;
        v.cancelTextEdit();
    }
    v.setZoom(0.75);
    v.openTextEditor(b);
    EXPECT_EQ(t.editor()->font().pixelSize(), 9);
    EXPECT_EQ(t.editor()->palette().color(QPalette::Text), QColor(20, 40, 160));
    EXPECT_EQ(t.editor()->palette().color(QPalette::Base), QColor(Qt::white));
    v.cancelTextEdit();

    // Invisible text and an unreadable colour are typed in black; a translucent colour opaque.
    struct Ink {
        QColor color;
        int mode;
        QColor shown;
    };
    for (const Ink& ink : {Ink{QColor(200, 0, 0), 3, Qt::black}, Ink{QColor(), 0, Qt::black},
                           Ink{QColor(0, 200, 0, 60), 0, QColor(0, 200, 0)}}) {
        b.color = ink.color;
        b.renderMode = ink.mode;
        v.openTextEditor(b);
        EXPECT_EQ(t.editor()->palette().color(QPalette::Active, QPalette::Text), ink.shown) << ink.mode;
        EXPECT_EQ(t.editor()->palette().color(QPalette::Inactive, QPalette::Text), ink.shown) << ink.mode;
        v.cancelTextEdit();
    }

    b.align = 2;
    v.openTextEditor(b);
    EXPECT_TRUE(t.editor()->document()->defaultTextOption().alignment() & Qt::AlignRight);
    EXPECT_EQ(t.editor()->layoutDirection(), Qt::LeftToRight);
    v.cancelTextEdit();
    b.align = 0;
    b.rtl = true;
    v.openTextEditor(b);
    EXPECT_EQ(t.editor()->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(t.editor()->document()->defaultTextOption().textDirection(), Qt::RightToLeft);
    v.cancelTextEdit();

    // Two lines 30 points high in a 10-point font, no spacing known: 20 points apart.
    TextBlock two = t.blocks[0][1];
    two.rect.setHeight(30);
    two.fontSize = 10;
    two.lineCount = 2;
    two.lineSpacing = 0;
    EXPECT_DOUBLE_EQ(V::textLineHeight(two), 20);
    v.openTextEditor(two);
    for (QTextBlock p = t.editor()->document()->begin(); p.isValid(); p = p.next()) {
        EXPECT_EQ(p.blockFormat().lineHeightType(), int(QTextBlockFormat::FixedHeight));
        EXPECT_DOUBLE_EQ(p.blockFormat().lineHeight(), 20.0);   // one pixel a point
    }
    v.cancelTextEdit();
    two.lineCount = 1;
    EXPECT_DOUBLE_EQ(V::textLineHeight(two), 12);
    two.lineSpacing = 14.5;
    EXPECT_DOUBLE_EQ(V::textLineHeight(two), 14.5);
}

// --- The editor's life ------------------------------------------------------------------------------

TEST(ViewTextBlocks, CtrlReturnCommitsAChangedTextOnly)
{
    FocusedView t;
    V& v = t.v();
    QSignalSpy spy(&v, &V::textBlockEdited);
    t.click(t.at(150, 210));
    ASSERT_TRUE(v.editingText());
    EXPECT_EQ(t.editor()->objectName(), QStringLiteral("TextEditor"));
    EXPECT_EQ(t.editor()->toPlainText(), QStringLiteral("Body text\nsecond line"));
    QTest::keyClick(t.editor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(v.editingText());
    EXPECT_EQ(spy.count(), 0);

    t.click(t.at(150, 210));
    ASSERT_TRUE(t.editor());
    // The block as it was at opening, whatever the page's list says afterwards.
    t.blocks[0][1].text = QStringLiteral("changed meanwhile");
    v.pagesChanged({0});
    // A plain Return breaks the line; the editor stays.
    QTest::keyClick(t.editor(), Qt::Key_Return);
    QTest::keyClick(t.editor(), Qt::Key_X);
    EXPECT_TRUE(v.editingText());
    QTest::keyClick(t.editor(), Qt::Key_Enter, Qt::ControlModifier);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spied(spy, 0), QStringLiteral("1:Body text\nsecond line -> Body text\nsecond line\nx"));
    EXPECT_EQ(spy.at(0).at(0).value<TextBlock>().rect, QRectF(100, 200, 300, 40));
    EXPECT_FALSE(v.editingText());
    EXPECT_TRUE(v.hasFocus());
}

TEST(ViewTextBlocks, EscapeCancelsAndGivesTheFocusBack)
{
    FocusedView t;
    V& v = t.v();
    QSignalSpy spy(&v, &V::textBlockEdited);
    t.click(t.at(150, 110));
    ASSERT_TRUE(t.editor());
    EXPECT_TRUE(t.editor()->hasFocus());
    QPointer<QTextEdit> editor = t.editor();
    QTest::keyClicks(editor, QStringLiteral("abc"));
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(v.editingText());
    EXPECT_TRUE(v.hasFocus());
    EXPECT_EQ(spy.count(), 0);
    // Removed later, not under its own key handling.
    QTRY_VERIFY_WITH_TIMEOUT(editor.isNull(), 10000);
}

TEST(ViewTextBlocks, FocusLossToolChangeAndNewDocumentEndTheEdit)
{
    FocusedView t;
    V& v = t.v();
    QSignalSpy spy(&v, &V::textBlockEdited);
    QLineEdit elsewhere(v.window());
    elsewhere.show();

    // Losing the focus commits on the next turn of the event loop.
    t.click(t.at(150, 110));
    QTest::keyClick(t.editor(), Qt::Key_Y);
    elsewhere.setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(v.editingText());
    EXPECT_EQ(spy.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    EXPECT_FALSE(v.editingText());
    EXPECT_EQ(spied(spy, 0), QStringLiteral("0:Heading -> Headingy"));

    // A pop-up taking the focus does not.
    v.setFocus();
    t.click(t.at(150, 110));
    QTest::keyClick(t.editor(), Qt::Key_Z);
    QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
    QCoreApplication::sendEvent(t.editor(), &popup);
    QCoreApplication::processEvents();
    EXPECT_TRUE(v.editingText());

    // A tool change commits.
    v.setTool(V::Select);
    EXPECT_FALSE(v.editingText());
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spied(spy, 1), QStringLiteral("0:Heading -> Headingz"));

    // A new document summary cancels.
    v.setTool(V::EditText);
    t.click(t.at(150, 110));
    QTest::keyClick(t.editor(), Qt::Key_W);
    v.setDocInfo(v.docInfo());
    EXPECT_FALSE(v.editingText());
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 2);
}

TEST(ViewTextBlocks, PressesBesideAndBetweenBlocks)
{
    FocusedView t;
    V& v = t.v();
    QSignalSpy spy(&v, &V::textBlockEdited);
    t.click(t.at(150, 210));
    QTest::keyClick(t.editor(), Qt::Key_Q);
    // Beside every block: the edit is committed and nothing opens.
    t.click(t.at(50, 500));
    EXPECT_FALSE(v.editingText());
    ASSERT_EQ(spy.count(), 1);
    // 2 points outside the box still counts; 3 does not.
    t.click(t.at(98, 210));
    EXPECT_TRUE(v.editingText());
    t.click(t.at(97, 210));
    EXPECT_FALSE(v.editingText());
    // Where the heading and the box overlap, the heading (listed first) opens.
    t.click(t.at(380, 110));
    ASSERT_TRUE(v.editingText());
    EXPECT_EQ(v.editingBlock().text, QStringLiteral("Heading"));
    t.click(t.at(420, 120));
    EXPECT_EQ(v.editingBlock().text, QStringLiteral("Overlapping"));
    v.cancelTextEdit();
    // Other tools and other buttons leave the blocks alone.
    v.setTool(V::Select);
    t.click(t.at(150, 210));
    EXPECT_FALSE(v.editingText());
    EXPECT_EQ(spy.count(), 1);
}

// --- Place, painting, cursor ------------------------------------------------------------------------

TEST(ViewTextBlocks, TheEditorCoversTheBlockAndFollowsIt)
{
    FocusedView t(2);
    V& v = t.v();
    // A block that starts on whole pixels and whose lines (one pixel a point, 14.4-pixel lines
    // under a taller font) need no room above.
    TextBlock b = t.blocks[0][0];
    b.lineCount = 1;
    b.fontSize = 10;
    b.lineSpacing = 10;
    t.blocks[0][0] = b;
    v.pagesChanged({0});
    t.click(t.at(150, 110));
    ASSERT_TRUE(t.editor());
    const QPoint corner = t.at(100, 100);
    QRect g = t.editor()->geometry();
    EXPECT_EQ(g.topLeft(), corner - QPoint(4, 4));
    EXPECT_EQ(g.width(), 308);
    // One line: the block's own height and the margins (the line is shorter than the box).
    EXPECT_EQ(g.height(), 20 + 2 + 6);

    // It grows one line at a time (a letter between the Returns: two key clicks alike within a
    // millisecond count once).
    QTextEdit* e = t.editor();
    QTest::keyClick(e, Qt::Key_Return);
    QTest::keyClick(e, Qt::Key_A);
    EXPECT_EQ(e->geometry().height(), 20 + 2 + 6);
    QTest::keyClick(e, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(e->geometry().height(), 3 * 10 + 2 + 6);
    QTest::keyClick(e, Qt::Key_B);
    QTest::keyClick(e, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(e->geometry().height(), 4 * 10 + 2 + 6);
    // A line too long for the width wraps, and counts as one more.
    QTest::keyClicks(e, QString(120, QLatin1Char('w')));
    QCoreApplication::processEvents();
    EXPECT_GE(e->geometry().height(), 5 * 10 + 2 + 6);

    // Scrolling and zooming keep it over the block.
    v.verticalScrollBar()->setValue(v.verticalScrollBar()->value() + 40);
    QCoreApplication::processEvents();
    v.viewport()->repaint();
    EXPECT_EQ(e->geometry().topLeft(), t.at(100, 100) - QPoint(4, 4));
    v.setZoom(1.5);
    v.viewport()->repaint();
    const QPointF top = v.pageTransform(0).map(QPointF(100, 100)) + v.originOffset();
    EXPECT_NEAR(e->geometry().left(), top.x() - 4, 1);
    EXPECT_NEAR(e->geometry().width(), 300 * 2 + 8, 1);
    EXPECT_TRUE(v.editingText());
}

namespace {

// How a block's top edge (2 pixels above it) is drawn along `length` pixels from `from`: the
// number of columns with the strong outline's colour and of those with the faint one's.
std::pair<int, int> edgeInk(const QImage& image, QPoint from, int length)
{
    int strong = 0;
    int faint = 0;
    for (int x = 0; x < length; ++x) {
        int red = 255;
        bool green = false;
        for (int dy = -1; dy <= 1; ++dy) {
            const QRgb px = image.pixel(from + QPoint(x, dy));
            if (qRed(px) < red) {
                red = qRed(px);
                green = qGreen(px) > qRed(px) + 20;
            }
        }
        if (green && red < 140)
            ++strong;
        else if (green && red <= 220)
            ++faint;
    }
    return {strong, faint};
}

} // namespace

TEST(ViewTextBlocks, OutlinesCursorAndNoEngineCallsOnceCached)
{
    BlockView t(2);
    V& v = t.v();
    t.blocks[1] = {block({0}, {100, 100, 200, 20}, QStringLiteral("Next page"), 1)};
    const QPoint body = t.at(150, 210);
    const QPoint heading = t.at(150, 110);
    const QPoint bodyEdge = t.at(110, 198);
    const QPoint headingEdge = t.at(110, 98);
    QCursor::setPos(v.viewport()->mapToGlobal(body));
    ViewHarness::hover(v, body);
    EXPECT_EQ(v.viewport()->cursor().shape(), Qt::IBeamCursor);
    ViewHarness::hover(v, t.at(50, 500));
    EXPECT_EQ(v.viewport()->cursor().shape(), Qt::ArrowCursor);
    ViewHarness::hover(v, body);

    // The hovered block solid, the others dotted.
    const QImage hovered = v.viewport()->grab().toImage();
    EXPECT_EQ(edgeInk(hovered, bodyEdge, 200), std::make_pair(200, 0));
    const auto [strongHeading, faintHeading] = edgeInk(hovered, headingEdge, 200);
    EXPECT_EQ(strongHeading, 0);
    EXPECT_GT(faintHeading, 40);
    EXPECT_LT(faintHeading, 160);

    // While the body is edited, the pointer over the heading outlines it no stronger, and the
    // body itself has no outline under its editor.
    QCursor::setPos(v.viewport()->mapToGlobal(heading));
    ViewHarness::hover(v, heading);
    EXPECT_EQ(edgeInk(v.viewport()->grab().toImage(), headingEdge, 200).first, 200);
    v.editTextBlockForTest(0, QStringLiteral("Body"), QStringLiteral("Body text"));
    ASSERT_TRUE(v.editingText());
    const QImage editing = v.viewport()->grab().toImage();
    EXPECT_EQ(edgeInk(editing, headingEdge, 200).first, 0);
    v.textEditor()->hide();
    const QImage under = v.viewport()->grab().toImage();
    EXPECT_EQ(edgeInk(under, bodyEdge, 200), std::make_pair(0, 0));
    v.textEditor()->show();
    v.cancelTextEdit();

    const QString dir = QStringLiteral(QM_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(hovered.save(dir + QStringLiteral("/textblocks-hover.png")));
    EXPECT_TRUE(editing.save(dir + QStringLiteral("/textblocks-editing.png")));

    // Once read, painting and hit tests ask no more.
    EXPECT_EQ(t.reads.value(0), 1);
    for (int i = 0; i < 5; ++i) {
        ViewHarness::hover(v, t.at(150 + i, 210));
        v.viewport()->repaint();
    }
    EXPECT_EQ(t.reads.value(0), 1);
    EXPECT_TRUE(v.textBlocksOn(7).isEmpty());
    EXPECT_TRUE(v.textBlocksOn(-1).isEmpty());
    EXPECT_FALSE(t.reads.contains(7));
    // Another tool paints no outlines and reads nothing new.
    v.setTool(V::Select);
    EXPECT_EQ(edgeInk(v.viewport()->grab().toImage(), bodyEdge, 200), std::make_pair(0, 0));
    v.setTool(V::EditText);
    // A changed page is read again, the others are kept; a new document drops them all.
    const int secondPage = t.reads.value(1);
    v.pagesChanged({0});
    v.viewport()->repaint();
    // The paint does not wait for the page's paragraphs: they are read once it is over.
    EXPECT_EQ(t.reads.value(0), 1);
    ViewHarness::settle();
    EXPECT_EQ(t.reads.value(0), 2);
    EXPECT_EQ(t.reads.value(1), secondPage);
    v.setDocInfo(v.docInfo());
    v.textBlocksOn(0);
    EXPECT_EQ(t.reads.value(0), 3);
}

TEST(ViewTextBlocks, ScriptedEditOpensTheFirstMatch)
{
    FocusedView t;
    V& v = t.v();
    QSignalSpy spy(&v, &V::textBlockEdited);
    v.editTextBlockForTest(0, QStringLiteral("nothing like it"), QStringLiteral("x"));
    EXPECT_FALSE(v.editingText());
    v.editTextBlockForTest(0, QStringLiteral("ing"), QStringLiteral("New heading"));
    ASSERT_TRUE(v.editingText());
    EXPECT_EQ(v.editingBlock().runs, QList<int>{0});
    EXPECT_EQ(t.editor()->toPlainText(), QStringLiteral("New heading"));
    EXPECT_EQ(t.editor()->document()->begin().blockFormat().lineHeightType(), int(QTextBlockFormat::FixedHeight));
    v.commitTextEdit();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spied(spy, 0), QStringLiteral("0:Heading -> New heading"));
}

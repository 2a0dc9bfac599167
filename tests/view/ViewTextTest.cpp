#include "ViewHarness.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A view at one pixel a point, scrolled to the top, with the page's corner at `corner` in the
// viewport: viewport point = corner + page point.
struct TextView {
    explicit TextView(int pages, QSize viewport = QSize(800, 900))
        : h(letterPages(pages), viewport)
    {
        h.atPointSize();
    }
    QPoint at(int page, double x, double y)
    {
        const QPointF p = h.view().pageRects().at(page).topLeft() + h.view().originOffset() + QPointF(x, y);
        return QPoint(int(std::lround(p.x())), int(std::lround(p.y())));
    }
    ViewHarness h;
};

// Lines "abc" and "defgh" from (100, 100), characters 10 x 12, lines 14 apart.
PageText twoLines()
{
    return textLines({QStringLiteral("abc"), QStringLiteral("defgh")}, 100, 100, 10, 12, 14);
}

QList<FindMatch> hits(int count, int firstIndex = 0)
{
    QList<FindMatch> out;
    for (int i = 0; i < count; ++i)
        out.append({firstIndex + 2 * i, 1, {QRectF(100 + 20 * i, 100, 10, 12)}});
    return out;
}

} // namespace

TEST(ViewText, HitTextFindsTheNearestCharacter)
{
    TextView t(1);
    t.h.giveText(0, twoLines());
    DocumentView& v = t.h.view();
    const struct {
        const char* name;
        double x, y;
        int position;
        bool onChar;
    } cases[] = {
        {"left of the line's first character", 95, 105, 0, true},
        {"left half of b", 112, 105, 1, true},
        {"right half of b", 117, 105, 2, true},
        {"7 points above a", 104, 93, 0, false},
        {"6 points above c's right half", 127, 94, 3, true},
        {"right of the first line, 12 points off", 142, 105, 3, true},
        {"right of the first line, 13 points off", 143, 105, 3, false},
        {"between the lines, nearer the second", 101, 113.6, 4, true},
        {"below the second line's end", 149, 140, 9, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool onChar = !c.onChar;
        EXPECT_EQ(v.hitText(t.at(0, c.x, c.y), &onChar, true), std::make_pair(0, c.position));
        EXPECT_EQ(onChar, c.onChar);
    }
    // A page without characters.
    t.h.giveText(0, PageText{});
    bool onChar = true;
    EXPECT_EQ(v.hitText(t.at(0, 100, 100), &onChar, true), std::make_pair(0, 0));
    EXPECT_FALSE(onChar);
}

TEST(ViewText, LinesBreakWhereTheTextMovesDownOrBack)
{
    TextView t(1);
    DocumentView& v = t.h.view();
    PageText text;
    for (const QRectF& box : {QRectF(100, 100, 10, 12), QRectF(99, 100, 10, 12),    // 1 point back
                              QRectF(100, 130, 10, 12), QRectF(97, 130, 10, 12),    // 3 points back
                              QRectF(100, 160, 10, 12), QRectF(110, 166, 10, 12),   // half overlapping
                              QRectF(), QRectF(120, 165, 10, 12)}) {                // generated, then more
        text.text.append(U'x');
        text.boxes.append(box);
    }
    t.h.giveText(0, text);
    EXPECT_EQ(v.lineRects(0, 0, 2), QList<QRectF>{QRectF(99, 100, 11, 12)});
    EXPECT_EQ(v.lineRects(0, 2, 4), (QList<QRectF>{{100, 130, 10, 12}, {97, 130, 10, 12}}));
    EXPECT_EQ(v.lineRects(0, 4, 6), (QList<QRectF>{{100, 160, 10, 12}, {110, 166, 10, 12}}));
    EXPECT_EQ(v.lineRects(0, 5, 8), QList<QRectF>{QRectF(110, 165, 20, 13)});
    EXPECT_EQ(v.lineRects(0, -5, 1), QList<QRectF>{QRectF(100, 100, 10, 12)});
    EXPECT_TRUE(v.lineRects(0, 6, 7).isEmpty());
}

// A drag in either direction selects the same text; pages join with one line break.
TEST(ViewText, SelectionIsTheSameDraggedEitherWay)
{
    TextView t(5, QSize(800, 600));
    DocumentView& v = t.h.view();
    for (int page = 0; page < 5; ++page)
        t.h.giveText(page, textLines({QStringLiteral("p%1 one").arg(page), QStringLiteral("two")}, 100, 100, 10, 12, 14));

    v.selectAll();
    // Line feeds only: two lines on each of five pages.
    EXPECT_EQ(v.selectedText().count(QLatin1Char('\n')), 9);
    EXPECT_FALSE(v.selectedText().contains(QLatin1Char('\r')));
    // From page 2 position 1 to page 4 position 5, each way round.
    struct Drag {
        std::pair<int, int> from, to;
    };
    QList<QString> texts;
    QList<QMap<int, QList<QRectF>>> lines;
    for (const Drag& d : {Drag{{2, 1}, {4, 5}}, Drag{{4, 5}, {2, 1}}}) {
        v.clearSelection();
        v.goToPage(d.from.first);
        const QPoint press = t.at(d.from.first, 100 + 10 * d.from.second + 2, 105);
        QTest::mousePress(v.viewport(), Qt::LeftButton, Qt::NoModifier, press);
        v.goToPage(d.to.first);
        const QPoint release = t.at(d.to.first, 100 + 10 * d.to.second + 2, 105);
        QTest::mouseMove(v.viewport(), release);
        QTest::mouseRelease(v.viewport(), Qt::LeftButton, Qt::NoModifier, release);
        EXPECT_EQ(v.selectionRange(), std::make_pair(std::make_pair(2, 1), std::make_pair(4, 5)));
        texts.append(v.selectedText());
        lines.append(v.selectionLines());
    }
    EXPECT_EQ(texts[0], QStringLiteral("2 one\ntwo\np3 one\ntwo\np4 on"));
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_EQ(lines[0].keys(), (QList<int>{2, 3, 4}));
    EXPECT_EQ(lines[0][2], (QList<QRectF>{{110, 100, 50, 12}, {100, 114, 30, 12}}));
}

TEST(ViewText, CopiedTextLeavesControlsOut)
{
    TextView t(2);
    DocumentView& v = t.h.view();
    PageText page0 = textLines({QStringLiteral("a\tb")});
    page0.text.append(0);
    page0.text.append(0xFEFF);
    page0.text.append(7);
    page0.text.append(U'\n');   // ends in a line feed: no second break
    page0.text.append(U'\U0001F600');
    page0.text.append(U'\n');
    for (int i = 0; i < 6; ++i)
        page0.boxes.append(QRectF());
    t.h.giveText(0, page0);
    t.h.giveText(1, textLines({QStringLiteral("z")}));
    v.selectAll();
    EXPECT_EQ(v.selectedText(), QStringLiteral("a\tb\n") + QString::fromUcs4(U"\U0001F600", 1) + QStringLiteral("\nz"));

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    EXPECT_TRUE(v.copySelection());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), v.selectedText());

    // Nothing but filtered characters: nothing copied.
    PageText controls;
    controls.text = {1, 2};
    controls.boxes = {QRectF(100, 100, 5, 5), QRectF(105, 100, 5, 5)};
    t.h.giveText(1, controls);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    v.clearSelection();
    EXPECT_FALSE(v.copySelection());
    v.goToPage(1);
    QTest::mousePress(v.viewport(), Qt::LeftButton, Qt::NoModifier, t.at(1, 101, 102));
    QTest::mouseMove(v.viewport(), t.at(1, 109, 102));
    QTest::mouseRelease(v.viewport(), Qt::LeftButton, Qt::NoModifier, t.at(1, 109, 102));
    ASSERT_TRUE(v.hasSelection());
    EXPECT_FALSE(v.copySelection());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

// Over 33 or more unread pages the texts come in the background, ahead of ordinary text
// requests, with the progress in the note.
TEST(ViewText, LargeCopiesGatherTextsInTheBackground)
{
    TextView t(40);
    DocumentView& v = t.h.view();
    v.selectAll();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    ASSERT_TRUE(v.copySelection());
    ASSERT_TRUE(v.copying());
    const QList<PdfEngine::Job> jobs = t.h.requests(v.copyOwner());
    ASSERT_EQ(jobs.size(), 40);
    for (int j = 0; j < 40; ++j) {
        EXPECT_EQ(jobs[j].page, j);
        EXPECT_EQ(jobs[j].priority, 300000 + j);
    }
    EXPECT_EQ(v.noteLabel()->text(), QStringLiteral("Copying text… 0%   (Esc to cancel)"));

    const PageText text = textLines({QStringLiteral("twenty-nine characters a page")});
    const auto answer = [&](int page) {
        emit t.h.engine().textReady(ViewHarness::kDocId, page, v.copyOwner(), jobs[page].ticket,
                                    std::make_shared<const PageText>(text));
    };
    answer(0);
    EXPECT_EQ(v.noteLabel()->text(), QStringLiteral("Copying text… 2%   (Esc to cancel)"));
    answer(0);   // a repeated page counts once
    EXPECT_EQ(v.noteLabel()->text(), QStringLiteral("Copying text… 2%   (Esc to cancel)"));
    for (int page = 1; page < 40; ++page)
        answer(page);
    EXPECT_FALSE(v.copying());
    const int expected = 40 * 29 + 39;   // one line feed between pages
    EXPECT_EQ(QGuiApplication::clipboard()->text().size(), expected);
    EXPECT_EQ(v.noteLabel()->text(), QStringLiteral("Copied %1 characters").arg(QLocale().toString(expected)));
}

TEST(ViewText, EscapeCancelsABackgroundCopy)
{
    TextView t(40);
    DocumentView& v = t.h.view();
    v.selectAll();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    ASSERT_TRUE(v.copySelection());
    QTest::keyClick(&v, Qt::Key_Escape);
    EXPECT_FALSE(v.copying());
    EXPECT_TRUE(v.hasSelection());   // the first Escape ends the copy only
    EXPECT_TRUE(t.h.requests(v.copyOwner()).isEmpty());
    EXPECT_EQ(v.noteLabel()->text(), QStringLiteral("Copy canceled"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    QTest::keyClick(&v, Qt::Key_Escape);
    EXPECT_FALSE(v.hasSelection());
}

// A page whose text never comes does not keep the copy waiting: after a spell without answers it
// ends with what came and names what did not. Esc ends a copy from any widget of the window.
TEST(ViewText, ABackgroundCopyEndsWithoutTheTextsThatNeverCome)
{
    TextView t(40);
    DocumentView& v = t.h.view();
    const int saved = DocumentView::s_copyTimeoutMs;
    DocumentView::s_copyTimeoutMs = 300;
    v.selectAll();
    ASSERT_TRUE(v.copySelection());
    const QList<PdfEngine::Job> jobs = t.h.requests(v.copyOwner());
    ASSERT_EQ(jobs.size(), 40);
    // The engine does not know the document: it answers no text request, and a blocking look-up
    // (a paint of the selection) finds nothing.
    t.h.release();
    const PageText text = textLines({QStringLiteral("ten chars.")});
    for (int page = 0; page < 40; ++page) {
        if (page == 7 || page == 30)
            continue;
        emit t.h.engine().textReady(ViewHarness::kDocId, page, v.copyOwner(), jobs[page].ticket,
                                    std::make_shared<const PageText>(text));
        QTest::qWait(page % 10 == 0 ? 150 : 0);   // answers keep the copy alive past one spell
    }
    EXPECT_TRUE(v.copying());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !v.copying(); }, 3000));
    const int expected = 38 * 10 + 37;   // no line feed for the pages that did not come
    EXPECT_EQ(QGuiApplication::clipboard()->text().size(), expected);
    EXPECT_EQ(v.noteLabel()->text(), QStringLiteral("Copied %1 characters; no text came from page 8, 31")
                                         .arg(QLocale().toString(expected)));
    EXPECT_TRUE(t.h.requests(v.copyOwner()).isEmpty());

    // Esc in another widget of the window cancels; once the copy is over, Esc there is that
    // widget's again.
    auto* field = new QLineEdit(&v);
    field->show();
    field->setFocus();
    ASSERT_TRUE(v.copySelection());
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(v.copying());
    EXPECT_TRUE(v.hasSelection());   // this Esc ended the copy only
    EXPECT_EQ(v.noteLabel()->text(), QStringLiteral("Copy canceled"));
    DocumentView::s_copyTimeoutMs = saved;
}

TEST(ViewFind, SearchesFromTheCurrentPageAndWraps)
{
    TextView t(10, QSize(800, 600));
    DocumentView& v = t.h.view();
    t.h.giveTexts(PageText{});
    v.goToPage(7);
    QSignalSpy progress(&v, &DocumentView::findProgress);
    v.startFind(QStringLiteral("x"), true, false);
    ASSERT_EQ(progress.count(), 1);
    EXPECT_EQ(progress.at(0), (QList<QVariant>{0, 0, false, false, -1}));

    QList<PdfEngine::Job> jobs = t.h.requests(v.findOwner());
    std::sort(jobs.begin(), jobs.end(), [](auto& a, auto& b) { return a.priority < b.priority; });
    ASSERT_EQ(jobs.size(), 10);
    const QList<int> order{7, 8, 9, 0, 1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(jobs[i].page, order[i]);
        EXPECT_EQ(jobs[i].priority, 900000 + i);
    }
    const quint64 ticket = jobs[0].ticket;
    const auto answer = [&](int page, QList<FindMatch> m) {
        emit t.h.engine().findDone(ViewHarness::kDocId, page, v.findOwner(), ticket, m);
    };
    // Hits on pages 2 and 8; page 8 answers before 7: the step waits for 7.
    answer(2, hits(1));
    answer(8, hits(2));
    EXPECT_EQ(v.currentMatch(), std::make_pair(-1, -1));
    answer(7, {});
    EXPECT_EQ(v.currentMatch(), std::make_pair(8, 0));
    EXPECT_EQ(v.selectionRange(), std::make_pair(std::make_pair(8, 0), std::make_pair(8, 1)));
    EXPECT_EQ(progress.last(), (QList<QVariant>{2, 3, false, false, -1}));   // the 2nd hit in document order

    for (int page : {9, 0, 1, 3, 4, 5, 6})
        answer(page, {});
    EXPECT_EQ(progress.last(), (QList<QVariant>{2, 3, true, false, -1}));
    v.findNext();
    EXPECT_EQ(v.currentMatch(), std::make_pair(8, 1));
    v.findNext();
    EXPECT_EQ(v.currentMatch(), std::make_pair(2, 0));
    EXPECT_EQ(progress.last(), (QList<QVariant>{1, 3, true, false, -1}));
    v.findPrevious();
    EXPECT_EQ(v.currentMatch(), std::make_pair(8, 1));
}

TEST(ViewFind, OneHitIsFoundAgainAndAgain)
{
    TextView t(5, QSize(800, 600));
    DocumentView& v = t.h.view();
    t.h.giveTexts(PageText{});
    v.startFind(QStringLiteral("x"), false, true);
    const quint64 ticket = t.h.requests(v.findOwner()).first().ticket;
    QSignalSpy progress(&v, &DocumentView::findProgress);
    for (int page = 4; page >= 0; --page)
        emit t.h.engine().findDone(ViewHarness::kDocId, page, v.findOwner(), ticket,
                                   page == 2 ? hits(1) : QList<FindMatch>{});
    EXPECT_EQ(v.currentMatch(), std::make_pair(2, 0));
    for (int i = 0; i < 3; ++i) {
        v.findNext();
        EXPECT_EQ(v.currentMatch(), std::make_pair(2, 0));
        EXPECT_EQ(progress.last(), (QList<QVariant>{1, 1, true, false, -1}));
    }
    // Answers that do not fit are dropped: another ticket, document or owner, a page outside,
    // a page answered twice.
    const int total = 1;
    emit t.h.engine().findDone(ViewHarness::kDocId, 3, v.findOwner(), ticket - 1, hits(4));
    emit t.h.engine().findDone(ViewHarness::kDocId + 1, 3, v.findOwner(), ticket, hits(4));
    emit t.h.engine().findDone(ViewHarness::kDocId, 3, v.copyOwner(), ticket, hits(4));
    emit t.h.engine().findDone(ViewHarness::kDocId, 5, v.findOwner(), ticket, hits(4));
    emit t.h.engine().findDone(ViewHarness::kDocId, 2, v.findOwner(), ticket, hits(4));
    v.emitFindProgress();
    EXPECT_EQ(progress.last(), (QList<QVariant>{1, total, true, false, -1}));
}

// Pages whose text was read only in part carry how far they were searched: the progress keeps the
// fewest, and a new search starts whole again.
TEST(ViewFind, ThePagesSearchedOnlyInPartAreCarried)
{
    TextView t(3, QSize(800, 600));
    DocumentView& v = t.h.view();
    t.h.giveTexts(PageText{});
    v.startFind(QStringLiteral("x"), false, false);
    quint64 ticket = t.h.requests(v.findOwner()).first().ticket;
    QSignalSpy progress(&v, &DocumentView::findProgress);
    const int searched[] = {-1, 2000000, 1500000};
    for (int page = 0; page < 3; ++page)
        emit t.h.engine().findDone(ViewHarness::kDocId, page, v.findOwner(), ticket, QList<FindMatch>{},
                                   searched[page]);
    EXPECT_EQ(progress.last(), (QList<QVariant>{0, 0, true, false, 1500000}));
    v.startFind(QStringLiteral("y"), false, false);
    ticket = t.h.requests(v.findOwner()).first().ticket;
    emit t.h.engine().findDone(ViewHarness::kDocId, 0, v.findOwner(), ticket, QList<FindMatch>{});
    EXPECT_EQ(progress.last().at(4).toInt(), -1);
}

// A step asked for before the hits are known waits for them; backward from no hit starts after
// the current page's last hit.
TEST(ViewFind, PreviousWithoutAHitStartsAtTheCurrentPagesLast)
{
    TextView t(4, QSize(800, 600));
    DocumentView& v = t.h.view();
    t.h.giveTexts(PageText{});
    v.goToPage(1);
    v.startFind(QStringLiteral("x"), false, false);
    const quint64 ticket = t.h.requests(v.findOwner()).first().ticket;
    QSignalSpy progress(&v, &DocumentView::findProgress);
    v.findPrevious();
    EXPECT_EQ(v.currentMatch(), std::make_pair(-1, -1));
    emit t.h.engine().findDone(ViewHarness::kDocId, 1, v.findOwner(), ticket, hits(3));
    EXPECT_EQ(v.currentMatch(), std::make_pair(1, 2));
    EXPECT_EQ(progress.last(), (QList<QVariant>{3, 3, false, false, -1}));
}

TEST(ViewFind, EmptyQueryAndClearing)
{
    TextView t(3, QSize(800, 600));
    DocumentView& v = t.h.view();
    t.h.giveTexts(textLines({QStringLiteral("abc")}, 100, 100, 10, 12));
    QSignalSpy progress(&v, &DocumentView::findProgress);
    v.startFind(QString(), false, false);
    EXPECT_TRUE(t.h.requests(v.findOwner()).isEmpty());
    EXPECT_EQ(progress.last(), (QList<QVariant>{0, 0, true, false, -1}));

    v.startFind(QStringLiteral("b"), false, false);
    const quint64 ticket = t.h.requests(v.findOwner()).first().ticket;
    emit t.h.engine().findDone(ViewHarness::kDocId, 0, v.findOwner(), ticket, QList<FindMatch>{{1, 1, {QRectF(110, 100, 10, 12)}}});
    ASSERT_TRUE(v.hasSelection());
    v.clearFind();
    EXPECT_TRUE(t.h.requests(v.findOwner()).isEmpty());
    // The hit the search selected goes with the search (closing the bar clears it)…
    EXPECT_FALSE(v.hasSelection());
    EXPECT_EQ(progress.last(), (QList<QVariant>{0, 0, true, false, -1}));
    EXPECT_EQ(v.currentMatch(), std::make_pair(-1, -1));

    // …and with a later search that finds nothing; a selection the user made since stays.
    for (const bool userSelects : {false, true}) {
        SCOPED_TRACE(userSelects ? "the user selected since" : "the hit is still selected");
        v.startFind(QStringLiteral("b"), false, false);
        const quint64 again = t.h.requests(v.findOwner()).first().ticket;
        emit t.h.engine().findDone(ViewHarness::kDocId, 0, v.findOwner(), again, QList<FindMatch>{{1, 1, {QRectF(110, 100, 10, 12)}}});
        ASSERT_EQ(v.selectedText(), QStringLiteral("b"));
        if (userSelects)
            v.selectAll();
        v.startFind(QStringLiteral("zzz"), false, false);
        EXPECT_EQ(v.hasSelection(), userSelects);
        v.clearFind();
        v.clearSelection();
    }
}

// A hit off screen is scrolled to the middle; one on screen with room to spare stays put.
TEST(ViewFind, HitsAreBroughtIntoView)
{
    TextView t(6, QSize(800, 600));
    DocumentView& v = t.h.view();
    v.setZoom(1.5);   // wider than the viewport too
    v.horizontalScrollBar()->setValue(0);
    t.h.giveTexts(PageText{});
    const QRectF far(400, 700, 10, 12);   // right of the viewport, within the scroll range
    v.ensureVisible(4, far);
    const QRectF r = v.pageTransform(4).mapRect(far);
    EXPECT_EQ(v.verticalScrollBar()->value(), int(r.center().y() - 300));
    EXPECT_EQ(v.horizontalScrollBar()->value(), int(r.center().x() - 400));
    EXPECT_EQ(v.currentPage(), 4);
    const int vv = v.verticalScrollBar()->value();
    v.ensureVisible(4, far.translated(0, 30));   // still 20 pixels clear of the edges
    EXPECT_EQ(v.verticalScrollBar()->value(), vv);

    v.setLayout(DocumentView::SinglePage);
    v.ensureVisible(2, QRectF(10, 10, 10, 10));
    EXPECT_EQ(v.currentRow(), 2);
    EXPECT_EQ(v.currentPage(), 2);
}

/*
 * Compares pairs of generated PDFs with engine.compareDocuments and checks both the records it
 * hands back and the report document it builds. Page descriptions are turned into files and
 * opened; the rectangles found are then measured against the words pdftotext reads from the same
 * files, which the map from id to path makes reachable. Page pairs, transforms and report pages
 * run in step: pair j has transform j and is sheet j + 1 of the report, as a summary page comes
 * first. The last tests go below that and use comparePages and Compare::compare directly.
 */
#include "EditTestUtil.h"

#include "Compare.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace EngineTest;

namespace {

using Transforms = QList<std::pair<QTransform, QTransform>>;

// One word as pdftotext -bbox reads it, top-left page points.
struct BoxWord {
    QString text;
    QRectF box;
};

struct BoxPage {
    QSizeF size;
    QList<BoxWord> words;
};

// Every page of a file as pdftotext -bbox reads it.
QList<BoxPage> bboxPages(const QString& path)
{
    const QString out = path + QStringLiteral(".bbox.html");
    const Witness::Run run = Witness::run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, out});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString html = QString::fromUtf8(file.readAll());
    static const QRegularExpression pageRe(QStringLiteral("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\">"));
    static const QRegularExpression wordRe(QStringLiteral(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>"));
    QList<BoxPage> pages;
    // Splitting takes the marker away, so it is put back before the page pattern is tried. The
    // first piece is what comes before the first page; it does not match and is passed over. The
    // word pattern then sees only the words of one page.
    for (const QString& chunk : html.split(QStringLiteral("<page "))) {
        const auto page = pageRe.match(QStringLiteral("<page ") + chunk);
        if (!page.hasMatch())
            continue;
        BoxPage bp;
        bp.size = QSizeF(page.captured(1).toDouble(), page.captured(2).toDouble());
        auto it = wordRe.globalMatch(chunk);
        while (it.hasNext()) {
            const auto w = it.next();
            const double x0 = w.captured(1).toDouble(), y0 = w.captured(2).toDouble();
            // The ampersand is restored last: done first, an escaped ampersand followed by gt;
            // would turn into an entity and then into a greater-than sign that the page does not
            // show.
            bp.words.append({w.captured(5).replace(QStringLiteral("&quot;"), QStringLiteral("\""))
                                 .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
                                 .replace(QStringLiteral("&amp;"), QStringLiteral("&")),
                             QRectF(x0, y0, w.captured(3).toDouble() - x0, w.captured(4).toDouble() - y0)});
        }
        pages.append(bp);
    }
    return pages;
}

// A change rectangle against the words pdftotext finds there: the same left and right edges
// within 1 point, and the words' height inside it (the program's boxes are the font's full
// height, pdftotext's a little less).
bool coversWords(const QRectF& rect, const QRectF& words)
{
    // Sideways the edges must agree within 1 point in both directions, but the height is only
    // asked to contain the words: a rectangle from 70 to 86 covers words from 71 to 84, one that
    // starts at 72 does not.
    return std::abs(rect.left() - words.left()) <= 1 && std::abs(rect.right() - words.right()) <= 1
        && rect.top() <= words.top() && rect.bottom() >= words.bottom();
}

bool near(const QRectF& a, const QRectF& b, double tolerance = 1.0)
{
    return std::abs(a.left() - b.left()) <= tolerance && std::abs(a.top() - b.top()) <= tolerance
        && std::abs(a.right() - b.right()) <= tolerance && std::abs(a.bottom() - b.bottom()) <= tolerance;
}

std::string str(const QRectF& r)
{
    return QStringLiteral("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// Pages of text lines (12 pt Helvetica, from 72 points below the top down by 20) and raw content drawn
// under them.
struct PageSpec {
    QStringList lines;
    QByteArray under;
    QSizeF size = QSizeF(612, 792);
};

Fixture::Doc makeDoc(const QList<PageSpec>& specs)
{
    Fixture::Doc doc;
    for (const PageSpec& spec : specs) {
        Fixture::Page page;
        page.width = spec.size.width();
        page.height = spec.size.height();
        // Fixture text is placed by its baseline, measured from the bottom of the page: on a
        // Letter page the lines sit at 720, 700 and 680.
        double y = spec.size.height() - 72;
        for (const QString& line : spec.lines) {
            page.texts.append({72, y, line, 12});
            y -= 20;
        }
        // Drawn first, so the text stays on top.
        page.content = spec.under;
        doc.pages.append(page);
    }
    return doc;
}

PageSpec textPage(const QStringList& lines, QSizeF size = QSizeF(612, 792))
{
    PageSpec spec;
    spec.lines = lines;
    spec.size = size;
    return spec;
}

// The number in each line makes a page differ from its neighbours while most words stay the same.
// The first line holds quick, which two tests swap for slow to make one replaced word on a page.
QStringList baseLines(int page)
{
    return {QStringLiteral("Page%1 opens with quick words").arg(page),
            QStringLiteral("then sentences about page%1 follow").arg(page),
            QStringLiteral("and close the story of page%1 here").arg(page)};
}

QList<PageSpec> basePages(int count)
{
    QList<PageSpec> pages;
    for (int i = 1; i <= count; ++i)
        pages.append(textPage(baseLines(i)));
    return pages;
}

// A filled rectangle in top-left page points on a Letter page, in an RGB colour.
QByteArray box(const QRectF& r, const char* rgb)
{
    // The PDF rectangle starts at its lower left corner, so y is the page height less the lower
    // edge: a box from 345.6 down to 460.8 is written at 331.2.
    return QByteArray(rgb) + " rg " + QByteArray::number(r.x()) + ' ' + QByteArray::number(792 - r.bottom()) + ' '
        + QByteArray::number(r.width()) + ' ' + QByteArray::number(r.height()) + " re f\n";
}

class CompareDocs : public ::testing::Test {
protected:
    int openDoc(const QList<PageSpec>& pages, const QString& name)
    {
        const QString path = dir.filePath(name);
        QString error;
        EXPECT_TRUE(Fixture::write(makeDoc(pages), path, &error)) << error.toStdString();
        const DocInfo info = engine.open(path, {});
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        paths[info.id] = path;
        return info.id;
    }
    // The report saved with Save As and checked by qpdf.
    QString saveReport(int id, const QString& name)
    {
        // The report exists only in the engine until this point, so saving is what lets outside
        // tools read it. The path is returned even when a check has failed.
        const QString path = dir.filePath(name);
        const PdfEngine::EditResult saved = engine.save(id, path, false);
        EXPECT_TRUE(saved.ok) << saved.error.toStdString();
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
        return path;
    }

    // Outlives the engine, as members are destroyed in reverse order, so the files are not removed
    // while documents are open in it.
    QTemporaryDir dir;
    PdfEngine engine;
    QHash<int, QString> paths;
};

QStringList summaryLines(const QString& path)
{
    // Reads page 1 only and sends it to standard output. pdftotext ends a page with a form feed
    // (0x0C), which would otherwise leave a line of its own; blank lines are dropped too, so the
    // result compares directly with a list of expected lines.
    const Witness::Run run = Witness::run(
        QStringLiteral("pdftotext"), {"-f", "1", "-l", "1", path, QStringLiteral("-")});
    QStringList lines;
    for (const QString& line : run.output.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed().remove(QChar(0x0C));
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    return lines;
}

} // namespace

// Fixture pairs with known differences, each with its expected result; the report of each is saved
// and read back by outside tools.
TEST_F(CompareDocs, FixturePairs)
{
    // A picture (a coloured box) on cell boundaries of the renderings: 50 x 60 cells at 5.76 points.
    const QRectF away(288, 345.6, 144, 115.2);
    // A highlight under the first line of page 1.
    const QRectF highlight(70, 66, 200, 12);
    // The box lies on cells 50 to 74 across and 60 to 79 down (288 / 5.76 = 50, 345.6 / 5.76 =
    // 60). Both colours change, yet the case expects a single change with the box's rectangle: the
    // new tint behind the first line of words is not to be reported as a picture.
    QList<PageSpec> pictures = basePages(2);
    pictures[0].under = box(away, "1 0 0") + box(highlight, "1 1 0.8");
    QList<PageSpec> picturesChanged = pictures;
    picturesChanged[0].under = box(away, "0 0 1") + box(highlight, "0.8 0.9 1");

    QList<PageSpec> replaced = basePages(3);
    replaced[1].lines[0].replace(QStringLiteral("quick"), QStringLiteral("slow"));
    QList<PageSpec> inserted = basePages(2);
    inserted[0].lines[1] = QStringLiteral("then sentences about page1 with three more follow");
    QList<PageSpec> pageInserted = basePages(3);
    pageInserted.insert(1, textPage({QStringLiteral("An entirely new page in the middle")}));
    QList<PageSpec> pageDeleted = basePages(3);
    pageDeleted.removeAt(1);
    // Both versions hold the same words in the same order and break the page at the same word;
    // just the line breaks differ, so no change is expected.
    const QList<PageSpec> reflowed = {textPage({QStringLiteral("One paragraph of words that will be set"),
                                                QStringLiteral("again with other line breaks but the")}),
                                       textPage({QStringLiteral("same words")})};
    const QList<PageSpec> reflowedNew = {textPage({QStringLiteral("One paragraph of words that"),
                                                   QStringLiteral("will be set again with other line"),
                                                   QStringLiteral("breaks but the")}),
                                          textPage({QStringLiteral("same words")})};

    // The kinds used by the cases are 0 for inserted words, 2 for replaced words, 3 for images and
    // graphics, 4 for an inserted page and 5 for a deleted page. A page of -1 means that side has
    // none, and the texts of a picture change are empty.
    struct Expected {
        int kind;
        int oldPage, newPage;
        QString oldText, newText;
    };
    struct Case {
        const char* name;
        QList<PageSpec> oldPages, newPages;
        // Old and new page of each pair, counted from 0. An inserted page in the middle gives {-1,
        // 1} and moves the pages behind it to {1, 2} and {2, 3}; a deleted one gives {1, -1}.
        QList<std::pair<int, int>> pairs;
        QList<Expected> changes;
        // replaced, inserted words, deleted words, images and graphics, pages inserted, deleted
        QList<int> counters;
    } cases[] = {
        {"identical", basePages(3), basePages(3), {{0, 0}, {1, 1}, {2, 2}}, {}, {0, 0, 0, 0, 0, 0}},
        {"one word replaced on page 2", basePages(3), replaced, {{0, 0}, {1, 1}, {2, 2}},
         {{2, 1, 1, "quick", "slow"}}, {1, 0, 0, 0, 0, 0}},
        {"three words inserted", basePages(2), inserted, {{0, 0}, {1, 1}},
         {{0, 0, 0, "", "with three more"}}, {0, 3, 0, 0, 0, 0}},
        {"a page inserted in the middle", basePages(3), pageInserted, {{0, 0}, {-1, 1}, {1, 2}, {2, 3}},
         {{4, -1, 1, "", "An entirely new page in the middle"}}, {0, 0, 0, 0, 1, 0}},
        {"a page deleted", basePages(3), pageDeleted, {{0, 0}, {1, -1}, {2, 1}},
         {{5, 1, -1, baseLines(2).join(' '), ""}}, {0, 0, 0, 0, 0, 1}},
        {"pictures changed", pictures, picturesChanged, {{0, 0}, {1, 1}}, {{3, 0, 0, "", ""}}, {0, 0, 0, 1, 0, 0}},
        {"a paragraph reflowed", reflowed, reflowedNew, {{0, 0}, {1, 1}}, {}, {0, 0, 0, 0, 0, 0}},
    };
    int caseNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++caseNumber;
        const int oldId = openDoc(c.oldPages, QStringLiteral("old%1.pdf").arg(caseNumber));
        const int newId = openDoc(c.newPages, QStringLiteral("new%1.pdf").arg(caseNumber));
        Compare::Result result;
        Transforms transforms;
        QString error;
        const int report = engine.compareDocuments(oldId, newId, true, &result, &transforms, &error);
        ASSERT_GT(report, 0) << error.toStdString();

        QList<std::pair<int, int>> pairs;
        for (const ComparePagePair& pair : result.pairs)
            pairs.append({pair.oldPage, pair.newPage});
        EXPECT_EQ(pairs, c.pairs);
        ASSERT_EQ(result.changes.size(), c.changes.size());
        for (qsizetype i = 0; i < c.changes.size(); ++i) {
            const CompareChange& got = result.changes[i];
            EXPECT_EQ(got.kind, c.changes[i].kind);
            EXPECT_EQ(got.oldPage, c.changes[i].oldPage);
            EXPECT_EQ(got.newPage, c.changes[i].newPage);
            EXPECT_EQ(got.oldText, c.changes[i].oldText);
            EXPECT_EQ(got.newText, c.changes[i].newText);
        }
        EXPECT_EQ((QList<int>{result.replaced, result.insertedWords, result.deletedWords, result.imagesAndGraphics,
                              result.pagesInserted, result.pagesDeleted}),
                  c.counters);
        ASSERT_EQ(transforms.size(), result.pairs.size());

        // The rectangles, against the words pdftotext finds in the two files (grown by 1).
        const QList<BoxPage> oldBoxes = bboxPages(paths[oldId]);
        const QList<BoxPage> newBoxes = bboxPages(paths[newId]);
        // The united boxes of the first run of the page's words that reads `text`, grown by 1.
        auto wordRect = [](const BoxPage& page, const QString& text) {
            // For "with three more" on the changed page 1, the search first meets "with" as the
            // third word, but "quick" follows, so k stops at 1 and the search moves on. At
            // position 9 all three words match, k reaches 3 and their united box is returned. A
            // text that is not found gives an empty rectangle at the origin, which then fails the
            // comparison.
            const QStringList wanted = text.split(' ');
            for (qsizetype i = 0; i + wanted.size() <= page.words.size(); ++i) {
                QRectF r;
                qsizetype k = 0;
                for (; k < wanted.size() && page.words[i + k].text == wanted[k]; ++k)
                    r = r.isNull() ? page.words[i + k].box : r.united(page.words[i + k].box);
                if (k == wanted.size())
                    return r.adjusted(-1, -1, 1, 1);
            }
            return QRectF();
        };
        for (const CompareChange& change : result.changes) {
            switch (change.kind) {
            case 2:
                ASSERT_EQ(change.oldRects.size(), 1);
                ASSERT_EQ(change.newRects.size(), 1);
                EXPECT_TRUE(coversWords(change.oldRects[0], wordRect(oldBoxes[change.oldPage], change.oldText)))
                    << str(change.oldRects[0]) << str(wordRect(oldBoxes[change.oldPage], change.oldText));
                EXPECT_TRUE(coversWords(change.newRects[0], wordRect(newBoxes[change.newPage], change.newText)))
                    << str(change.newRects[0]) << str(wordRect(newBoxes[change.newPage], change.newText));
                break;
            case 0:
                ASSERT_EQ(change.newRects.size(), 1);
                EXPECT_TRUE(coversWords(change.newRects[0], wordRect(newBoxes[change.newPage], change.newText)))
                    << str(change.newRects[0]) << str(wordRect(newBoxes[change.newPage], change.newText));
                break;
            case 3:
                // The count is only an EXPECT, so the test goes on even without a rectangle;
                // value(0) then gives an empty one where an index would be out of bounds.
                EXPECT_EQ(change.oldRects.size(), 1);
                EXPECT_TRUE(near(change.oldRects.value(0), away)) << str(change.oldRects.value(0));
                EXPECT_EQ(change.newRects, change.oldRects);
                break;
            case 4:
                EXPECT_EQ(change.newRects, (QList<QRectF>{{0, 0, 612, 792}}));
                break;
            case 5:
                EXPECT_EQ(change.oldRects, (QList<QRectF>{{0, 0, 612, 792}}));
                break;
            }
        }

        // The report as outside tools see it.
        const QString path = saveReport(report, QStringLiteral("report%1.pdf").arg(caseNumber));
        // One page for each pair and the summary in front. Each sheet is 1224 wide, two Letter
        // pages of 612 side by side.
        EXPECT_EQ(Witness::pdfInfo(path, QStringLiteral("Pages")).toInt(), result.pairs.size() + 1);
        EXPECT_TRUE(Witness::pdfInfo(path, QStringLiteral("Page size")).startsWith(QStringLiteral("1224 x 792 pts")))
            << Witness::pdfInfo(path, QStringLiteral("Page size")).toStdString();

        // The expected summary is put together from the result, whose values were compared with
        // the table above, so this part checks the wording, the order and the page numbers.
        QStringList expected = {QStringLiteral("Compare report"),
                                QStringLiteral("Old document: old%1.pdf (%2 pages)").arg(caseNumber).arg(c.oldPages.size()),
                                QStringLiteral("New document: new%1.pdf (%2 pages)").arg(caseNumber).arg(c.newPages.size())};
        if (result.changes.isEmpty()) {
            expected << QStringLiteral("No differences were found.");
        } else {
            expected << QStringLiteral("%1 changes").arg(result.changes.size())
                     << QStringLiteral("Replaced text: %1   Inserted words: %2   Deleted words: %3")
                            .arg(result.replaced).arg(result.insertedWords).arg(result.deletedWords)
                     << QStringLiteral("Images and graphics: %1   Pages inserted: %2   Pages deleted: %3")
                            .arg(result.imagesAndGraphics).arg(result.pagesInserted).arg(result.pagesDeleted)
                     << QStringLiteral("Each following page shows the old page (left) and the new page (right). "
                                       "Red: deleted, green: inserted, blue: replaced, orange: images and graphics.");
            // Pair j stands on report page j + 2: the summary is page 1 and printed numbers start
            // at 1. Pairs without a change have a page but no line in the summary.
            for (qsizetype j = 0; j < result.pairs.size(); ++j) {
                const ComparePagePair& pair = result.pairs[j];
                if (pair.changes.isEmpty())
                    continue;
                auto number = [](int page) { return page < 0 ? QStringLiteral("-") : QString::number(page + 1); };
                expected << QStringLiteral("Report page %1 (old page %2, new page %3): %4 change(s)")
                                .arg(j + 2).arg(number(pair.oldPage), number(pair.newPage)).arg(pair.changes.size());
                for (int index : pair.changes) {
                    const CompareChange& change = result.changes[index];
                    const QString name = Compare::kindName(change.kind);
                    // Only a replacement has text on both sides. For inserted and deleted text one
                    // of the two is empty, so joining them gives the one that is there.
                    if (change.kind == 2)
                        expected << QStringLiteral("%1: \"%2\" -> \"%3\"").arg(name, change.oldText, change.newText);
                    else if (change.kind == 3)
                        expected << name;
                    else
                        expected << QStringLiteral("%1: \"%2\"").arg(name, change.oldText + change.newText);
                }
            }
        }
        // pdftotext reads the three blanks between the counters as one.
        for (QString& line : expected)
            line.replace(QStringLiteral("   "), QStringLiteral(" "));
        EXPECT_EQ(summaryLines(path), expected);

        // Every report page: the old page's words in the left half at their mapped places, the new
        // page's in the right half.
        const QList<BoxPage> reportBoxes = bboxPages(path);
        ASSERT_EQ(reportBoxes.size(), result.pairs.size() + 1);
        for (qsizetype j = 0; j < result.pairs.size(); ++j) {
            SCOPED_TRACE(j);
            const BoxPage& sheet = reportBoxes[j + 1];
            const ComparePagePair& pair = result.pairs[j];
            // The sheet is cut at x = 612, and a word belongs to the half in which its centre
            // lies, so a box that reaches a little over the middle is still sorted to one side.
            QList<BoxWord> left, right;
            for (const BoxWord& w : sheet.words)
                (w.box.center().x() < 612 ? left : right).append(w);
            // True when the half shows just the words of its source page, in the same order and
            // with edges at most 1 point from where the transform puts them. A side without a page
            // has to be free of words.
            auto placed = [](const QList<BoxWord>& words, const BoxPage* source, const QTransform& t) {
                if (!source)
                    return words.isEmpty();
                if (words.size() != source->words.size())
                    return false;
                for (qsizetype i = 0; i < words.size(); ++i)
                    if (words[i].text != source->words[i].text || !near(t.mapRect(source->words[i].box), words[i].box))
                        return false;
                return true;
            };
            EXPECT_TRUE(placed(left, pair.oldPage >= 0 ? &oldBoxes[pair.oldPage] : nullptr, transforms[j].first));
            EXPECT_TRUE(placed(right, pair.newPage >= 0 ? &newBoxes[pair.newPage] : nullptr, transforms[j].second));
            if (pair.oldPage < 0) {
                // A blank page of the inserted page's size on the left.
                const QImage shown = engine.renderForPrint(report, int(j + 1), 0.25, false, false, false, false);
                // At a quarter of a pixel per point the sheet is 306 pixels wide, so 151 columns
                // are looked at: the half of 153 less two at the middle, where the edge of the
                // right page could blend in. The conversion gives opaque pixels that can be
                // compared with qRgb.
                const QImage leftHalf = shown.copy(0, 0, shown.width() / 2 - 2, shown.height()).convertToFormat(QImage::Format_RGB32);
                // Starts false when there is no picture, since the loops below would not run at
                // all and an empty rendering would pass as white.
                bool white = !leftHalf.isNull();
                for (int y = 0; y < leftHalf.height() && white; ++y)
                    for (int x = 0; x < leftHalf.width() && white; ++x)
                        white = leftHalf.pixel(x, y) == qRgb(255, 255, 255);
                EXPECT_TRUE(white);
            }
        }
        engine.close(report);
        engine.close(oldId);
        engine.close(newId);
    }
}

// The report is an open document like any other; a failed comparison leaves the caller's records.
TEST_F(CompareDocs, ReportIsAnOpenDocumentAndFailuresLeaveRecords)
{
    const int oldId = openDoc(basePages(2), QStringLiteral("a.pdf"));
    const int newId = openDoc(basePages(2), QStringLiteral("b.pdf"));

    Compare::Result sentinel;
    // Two equal documents would give 0 here, so 77 shows whether a failed call has touched the
    // caller's result.
    sentinel.replaced = 77;
    Transforms transforms = {{QTransform::fromScale(3, 3), QTransform()}};
    QString error;
    EXPECT_EQ(engine.compareDocuments(oldId, 9999, true, &sentinel, &transforms, &error), 0);
    EXPECT_EQ(error, QStringLiteral("Both documents must be open."));
    EXPECT_EQ(sentinel.replaced, 77);
    EXPECT_EQ(transforms.size(), 1);
    EXPECT_EQ(engine.compareDocuments(9998, newId, false, nullptr, nullptr, nullptr), 0);

    const int report = engine.compareDocuments(oldId, newId, false, nullptr, nullptr, &error);
    ASSERT_GT(report, 0);
    const DocInfo info = engine.info(report);
    EXPECT_EQ(info.id, report);
    EXPECT_TRUE(info.path.isEmpty());
    // Pairs without a difference still get their sheet: two pairs and the summary in front make 3
    // pages.
    EXPECT_EQ(info.pageSizes, (QList<QSizeF>{{1224, 792}, {1224, 792}, {1224, 792}}));
    const QImage page = engine.renderForPrint(report, 1, 0.5, false, false, false, false);
    EXPECT_EQ(page.size(), QSize(612, 396));
    EXPECT_FALSE(engine.pageText(report, 0)->text.isEmpty());
    // The report saved twice: the second Save As starts from the first.
    const QString first = saveReport(report, QStringLiteral("first.pdf"));
    const QString second = saveReport(report, QStringLiteral("second.pdf"));
    EXPECT_EQ(Witness::pageTexts(first), Witness::pageTexts(second));
    engine.close(report);
    EXPECT_EQ(engine.info(report).id, 0);
    // The compared documents are untouched.
    EXPECT_EQ(engine.info(oldId).pageSizes.size(), 2);
}

// Pages of every size: the report is as wide as twice the widest page and as high as the highest,
// and a page whose size is 0 counts as a Letter page.
TEST_F(CompareDocs, PageSizesAndTransforms)
{
    QList<PageSpec> oldPages = {textPage({QStringLiteral("A small landscape page")}, QSizeF(400, 300)),
                                textPage({QStringLiteral("A tall page")}, QSizeF(500, 1000))};
    QList<PageSpec> newPages = oldPages;
    // Only the first page differs in size between the documents, 400 x 300 against 800 x 600, with
    // the same words; the pages are still paired with each other.
    newPages[0].size = QSizeF(800, 600);
    const int oldId = openDoc(oldPages, QStringLiteral("sizes-old.pdf"));
    const int newId = openDoc(newPages, QStringLiteral("sizes-new.pdf"));
    Compare::Result result;
    Transforms transforms;
    const int report = engine.compareDocuments(oldId, newId, false, &result, &transforms, nullptr);
    ASSERT_GT(report, 0);
    ASSERT_EQ(transforms.size(), 2);
    // W = 800, H = 1000; the small page scales by 2 and sits in the middle of its half.
    EXPECT_EQ(transforms[0].first, QTransform(2, 0, 0, 2, 0, 200));
    // The new page already fills the width of its half, so it keeps its scale. It moves right by W
    // = 800 and down by (1000 - 600) / 2 = 200.
    EXPECT_EQ(transforms[0].second, QTransform(1, 0, 0, 1, 800, 200));
    // Here the height decides: 800 / 500 would allow 1.6, but 1000 / 1000 allows only 1. The spare
    // width of 300 is split in two, giving 150 on the left half and 800 + 150 = 950 on the right.
    EXPECT_EQ(transforms[1].first, QTransform(1, 0, 0, 1, 150, 0));
    EXPECT_EQ(transforms[1].second, QTransform(1, 0, 0, 1, 950, 0));
    EXPECT_EQ(engine.info(report).pageSizes.value(1), QSizeF(1600, 1000));

    // Every mapped word lands on its word in the report.
    const QString path = saveReport(report, QStringLiteral("sizes-report.pdf"));
    const QList<BoxPage> reportBoxes = bboxPages(path);
    const QList<BoxPage> oldBoxes = bboxPages(paths[oldId]);
    ASSERT_EQ(reportBoxes.size(), 3);
    ASSERT_FALSE(oldBoxes[0].words.isEmpty());
    const QRectF mapped = transforms[0].first.mapRect(oldBoxes[0].words[0].box);
    bool found = false;
    // The word A occurs in both halves of the sheet, near x 144 on the left (72 doubled) and near
    // 872 on the right (72 + 800), so the place has to match as well as the text.
    for (const BoxWord& w : reportBoxes[1].words)
        found = found || (w.text == oldBoxes[0].words[0].text && near(mapped, w.box));
    EXPECT_TRUE(found) << str(mapped);

    // A page with an empty media box (the layer reads it as Letter; sizes that cannot be read at
    // all are covered by the layout's own test): the report stays sound.
    Fixture::Doc zero = makeDoc({textPage({QStringLiteral("Words on a page of no size")})});
    zero.pages[0].width = 0;
    zero.pages[0].height = 0;
    const QString zeroPath = dir.filePath(QStringLiteral("zero.pdf"));
    ASSERT_TRUE(Fixture::write(zero, zeroPath));
    const DocInfo zeroInfo = engine.open(zeroPath, {});
    ASSERT_GT(zeroInfo.id, 0);
    const int other = openDoc({textPage({QStringLiteral("Words on a page of no size")})}, QStringLiteral("letter.pdf"));
    const int zeroReport = engine.compareDocuments(zeroInfo.id, other, true, &result, &transforms, nullptr);
    ASSERT_GT(zeroReport, 0);
    for (const auto& [first, second] : transforms) {
        for (const QTransform& t : {first, second}) {
            // A scale worked out by dividing by a width or height of 0 would be infinite or not a
            // number; with m11 also above 0, the page does not shrink to nothing.
            EXPECT_TRUE(std::isfinite(t.m11()) && std::isfinite(t.dx()) && std::isfinite(t.dy()));
            EXPECT_GT(t.m11(), 0);
        }
    }
    EXPECT_EQ(engine.info(zeroReport).pageSizes.value(0), QSizeF(1224, 792));
    saveReport(zeroReport, QStringLiteral("zero-report.pdf"));
}

// A long comparison: the summary stops above y = 40, every pair still has its page.
TEST_F(CompareDocs, LongSummaryStopsAboveTheMargin)
{
    // Each of the 60 pairs has one change and so would need two lines in the summary, a heading
    // and the change itself. Those 120 lines do not fit above the margin, which is why the heading
    // of the last pair is expected to be missing.
    QList<PageSpec> oldPages = basePages(60);
    QList<PageSpec> newPages = oldPages;
    for (PageSpec& page : newPages)
        page.lines[0].replace(QStringLiteral("quick"), QStringLiteral("slow"));
    const int oldId = openDoc(oldPages, QStringLiteral("long-old.pdf"));
    const int newId = openDoc(newPages, QStringLiteral("long-new.pdf"));
    Compare::Result result;
    const int report = engine.compareDocuments(oldId, newId, false, &result, nullptr, nullptr);
    ASSERT_GT(report, 0);
    EXPECT_EQ(result.replaced, 60);
    const QString path = saveReport(report, QStringLiteral("long-report.pdf"));
    const QList<BoxPage> pages = bboxPages(path);
    ASSERT_EQ(pages.size(), 61);
    ASSERT_FALSE(pages[0].words.isEmpty());
    double lowest = 0;
    for (const BoxWord& w : pages[0].words)
        lowest = std::max(lowest, w.box.bottom());
    // Baselines stay at y >= 40 from the bottom; descenders reach a few points lower.
    EXPECT_LT(lowest, 792 - 40 + 4);
    // The lower limit shows that the summary really runs down to the margin: its last word has to
    // end between 712 and 756 points from the top.
    EXPECT_GT(lowest, 792 - 80);
    EXPECT_FALSE(summaryLines(path).contains(QStringLiteral("Report page 61 (old page 60, new page 60): 1 change(s)")));
}

// Two pages of 20,000 different words each: the diff gives up within its memory budget and the
// whole page is reported replaced.
TEST_F(CompareDocs, ManyDifferentWordsFinish)
{
    auto wordsPage = [](const QString& prefix) {
        Fixture::Doc doc;
        Fixture::Page page;
        page.width = 2000;
        page.height = 2000;
        // 200 lines of 100 words give 20,000 words, a0 to a19999 or b0 to b19999, so the two pages
        // have none in common. The last baseline is 1990 - 199 x 9.5 = 99.5, still on the page.
        for (int line = 0; line < 200; ++line) {
            QStringList words;
            for (int i = 0; i < 100; ++i)
                words.append(prefix + QString::number(line * 100 + i));
            page.texts.append({10, 1990.0 - line * 9.5, words.join(' '), 3});
        }
        doc.pages.append(page);
        return doc;
    };
    const QString a = dir.filePath(QStringLiteral("many-a.pdf"));
    const QString b = dir.filePath(QStringLiteral("many-b.pdf"));
    ASSERT_TRUE(Fixture::write(wordsPage(QStringLiteral("a")), a));
    ASSERT_TRUE(Fixture::write(wordsPage(QStringLiteral("b")), b));
    const int oldId = engine.open(a, {}).id;
    const int newId = engine.open(b, {}).id;
    Compare::Result result;
    const int report = engine.compareDocuments(oldId, newId, false, &result, nullptr, nullptr);
    ASSERT_GT(report, 0);
    // Different words only: no pairing, one page deleted and one inserted.
    EXPECT_EQ(result.pagesDeleted + result.pagesInserted, 2);

    // The same two pages compared as one pair: one replaced run of all the words.
    const QList<Compare::PageData> oldPages = engine.call([&] { return engine.comparePages(oldId, false); });
    QList<Compare::PageData> newPages = engine.call([&] { return engine.comparePages(newId, false); });
    ASSERT_EQ(oldPages.size(), 1);
    ASSERT_EQ(oldPages[0].words.size(), 20000);
    // The first 10,000 old words are added behind the 20,000 new ones, so the pages share enough
    // words to be taken as a pair, unlike above. The shared words do not split the change: the
    // diff gives up and replaces the old page as a whole.
    newPages[0].words.append(oldPages[0].words.mid(0, 10000));
    const Compare::Result paired = Compare::compare(oldPages, newPages, false);
    ASSERT_EQ(paired.pairs.size(), 1);
    ASSERT_EQ(paired.changes.size(), 1);
    EXPECT_EQ(paired.changes[0].kind, 2);
    // 20,000 words joined by single blanks hold 19,999 of them, so the shared words are in the old
    // text too.
    EXPECT_EQ(paired.changes[0].oldText.count(' '), 19999);
}

// The page records: words split at separators with their boxes, sizes, renderings on request.
TEST_F(CompareDocs, PageRecords)
{
    // The two blanks after Hello check that an empty word between separators is not recorded.
    const int id = openDoc({textPage({QStringLiteral("Hello  wide world")}, QSizeF(300, 200))}, QStringLiteral("rec.pdf"));
    const QList<Compare::PageData> plain = engine.call([&] { return engine.comparePages(id, false); });
    ASSERT_EQ(plain.size(), 1);
    ASSERT_EQ(plain[0].words.size(), 3);
    QStringList texts;
    for (const CompareWord& w : plain[0].words)
        texts.append(w.text);
    EXPECT_EQ(texts, (QStringList{"Hello", "wide", "world"}));
    EXPECT_EQ(plain[0].size, QSizeF(300, 200));
    EXPECT_TRUE(plain[0].image.isNull());
    const QList<BoxPage> boxes = bboxPages(paths[id]);
    ASSERT_EQ(boxes.size(), 1);
    ASSERT_EQ(boxes[0].words.size(), 3);
    EXPECT_TRUE(coversWords(plain[0].words[0].box.adjusted(-1, -1, 1, 1), boxes[0].words[0].box))
        << str(plain[0].words[0].box);

    const QList<Compare::PageData> rendered = engine.call([&] { return engine.comparePages(id, true); });
    ASSERT_EQ(rendered.size(), 1);
    // The size agrees with 50 pixels to the inch and fractions dropped: 300 x 50 / 72 = 208.3
    // gives 208, and 200 x 50 / 72 = 138.9 gives 138.
    EXPECT_EQ(rendered[0].image.size(), QSize(208, 138));
    EXPECT_EQ(rendered[0].image.format(), QImage::Format_RGB32);
    EXPECT_EQ(rendered[0].image.pixel(5, 5), qRgb(255, 255, 255));
    // An id that is not open gives an empty list of pages.
    EXPECT_TRUE(engine.call([&] { return engine.comparePages(424242, true); }).isEmpty());
}

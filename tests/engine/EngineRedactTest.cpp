#include "EditTestUtil.h"
#include "EngineTestAccess.h"

#include "RedactSearch.h"
#include "Redactor.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace EngineTest;
using namespace EditTest;

namespace {

class Redact : public ::testing::Test {
protected:
    int openDoc(const Fixture::Doc& doc)
    {
        const QString path = writeFile(dir, QStringLiteral("doc%1.pdf").arg(++opened), Fixture::build(doc));
        const DocInfo info = engine.open(path, doc.userPassword.toUtf8());
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        return info.id;
    }
    // The marks of the open document as a reader of the file finds them.
    QList<Redactor::Mark> marksIn(int id)
    {
        QString error;
        const QList<Redactor::Mark> marks = Redactor::readMarks(currentFile(engine, id), engine.password(id), &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return marks;
    }

    QTemporaryDir dir;
    PdfEngine engine;
    int opened = 0;
};

Redactor::Mark markOn(int page, const QList<QRectF>& rects, const QString& name = QString())
{
    Redactor::Mark mark;
    mark.page = page;
    mark.rects = rects;
    mark.name = name;
    return mark;
}

// Where a user-space rectangle shows on the displayed page (top-left points), worked out from the
// crop box and the page's turn alone.
QRectF displayed(const QRectF& user, const QRectF& crop, int rotate)
{
    const double w = crop.width(), h = crop.height();
    auto map = [&](double u, double v) {
        const double x = u - crop.left(), y = crop.bottom() - v;   // crop.bottom(): the top edge in PDF y
        switch (rotate) {
        case 90:
            return QPointF(h - y, x);
        case 180:
            return QPointF(w - x, h - y);
        case 270:
            return QPointF(y, w - x);
        default:
            return QPointF(x, y);
        }
    };
    return QRectF(map(user.left(), user.top()), map(user.right(), user.bottom())).normalized();
}

TEST_F(Redact, ADisplayedRectangleLandsOverTheSameContent)
{
    // "Secret" is drawn inside this box of user space.
    const QRectF box(146, 394, 48, 20);
    const struct {
        int rotate;
        std::optional<QRectF> crop;
    } cases[] = {
        {0, {}}, {90, {}}, {180, {}}, {270, {}},
        {0, QRectF(50, 60, 400.5, 500)}, {90, QRectF(50, 60, 400, 500)}, {270, QRectF(100.25, 300, 200, 300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotate " << c.rotate << (c.crop ? " cropped" : ""));
        Fixture::Doc doc;
        doc.pages.resize(1);
        doc.pages[0].rotate = c.rotate;
        doc.pages[0].cropBox = c.crop;
        doc.pages[0].texts = {{150, 400, QStringLiteral("Secret"), 12}};
        const int id = openDoc(doc);
        const QRectF shown = displayed(box, c.crop.value_or(QRectF(0, 0, 612, 792)), c.rotate);

        // The word as the engine shows it lies inside the displayed box.
        const PageTextPtr text = engine.pageText(id, 0);
        ASSERT_TRUE(text);
        QRectF word;
        for (qsizetype i = 0; i < text->boxes.size(); ++i)
            word = word.united(text->boxes[i]);
        ASSERT_FALSE(word.isEmpty());
        EXPECT_TRUE(shown.contains(word));

        const PdfEngine::EditResult r = engine.addRedactMarks(id, {markOn(0, {shown})});
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        const QList<Redactor::Mark> marks = marksIn(id);
        ASSERT_EQ(marks.size(), 1);
        ASSERT_EQ(marks[0].rects.size(), 1);
        const QRectF written = marks[0].rects[0];
        const double tolerance = 1.0 / 16 + 1e-3;
        EXPECT_NEAR(written.left(), box.left(), tolerance);
        EXPECT_NEAR(written.top(), box.top(), tolerance);
        EXPECT_NEAR(written.right(), box.right(), tolerance);
        EXPECT_NEAR(written.bottom(), box.bottom(), tolerance);
        engine.close(id);
    }
}

TEST_F(Redact, MarksAreOneUndoableEdit)
{
    const int id = openDoc(Fixture::numberedPages(2));
    const QString before = savedCopy(engine, id, dir, QStringLiteral("before.pdf"));
    Redactor::Mark looked = markOn(1, {QRectF(72, 72, 100, 20)});
    looked.look.overlayText = QStringLiteral("REDACTED");
    looked.contents = QStringLiteral("why");
    PdfEngine::EditResult r = engine.addRedactMarks(
        id, {markOn(0, {QRectF(72, 60, 100, 20), QRectF(72, 90, 50, 10)}), markOn(5, {QRectF(0, 0, 10, 10)}),
             markOn(0, {}), markOn(0, {QRectF(200, 200, 10, 10)}, QStringLiteral("given")), looked});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_GT(r.snapshot, 0);
    EXPECT_EQ(r.pages, (QList<int>{0, 1}));
    EXPECT_EQ(r.info.id, id);
    ASSERT_EQ(r.created.size(), 3);
    EXPECT_EQ(r.created[1], QStringLiteral("given"));

    const QList<Redactor::Mark> marks = marksIn(id);
    ASSERT_EQ(marks.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(marks[i].name, r.created[i]);
    // (x, y, w, h) on the upright letter page is (x, 792 - y - h, w, h) in user space.
    EXPECT_EQ(marks[0].rects, (QList<QRectF>{QRectF(72, 712, 100, 20), QRectF(72, 692, 50, 10)}));
    EXPECT_EQ(marks[2].page, 1);
    EXPECT_EQ(marks[2].look.overlayText, looked.look.overlayText);
    EXPECT_EQ(marks[2].contents, looked.contents);

    const QString marked = savedCopy(engine, id, dir, QStringLiteral("marked.pdf"));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(marked, &report)) << report.toStdString();
    EXPECT_EQ(pageTexts(marked), pageTexts(before));

    r = engine.restoreSnapshot(id, r.snapshot);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(marksIn(id).isEmpty());

    // No marks still rewrites the document, with a snapshot.
    r = engine.addRedactMarks(id, {});
    EXPECT_TRUE(r.ok);
    EXPECT_GT(r.snapshot, 0);
    EXPECT_TRUE(r.created.isEmpty());

    EXPECT_FALSE(engine.addRedactMarks(id + 100, {markOn(0, {QRectF(0, 0, 5, 5)})}).ok);
}

TEST_F(Redact, AFailedWriteLeavesTheDocument)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.userPassword = QStringLiteral("open sesame");
    const int id = openDoc(doc);
    // The writer reads the bytes with the password it is given.
    PdfEngineTestAccess::setPassword(engine, id, "wrong");
    const PdfEngine::EditResult r = engine.addRedactMarks(id, {markOn(0, {QRectF(72, 60, 100, 20)})});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("Couldn't mark for redaction."));
    EXPECT_EQ(r.snapshot, 0);
    EXPECT_TRUE(r.created.isEmpty());
    EXPECT_TRUE(lastLogLine(QStringLiteral("forms.log")).startsWith(QLatin1String("mark for redaction: document")))
        << lastLogLine(QStringLiteral("forms.log")).toStdString();
    PdfEngineTestAccess::setPassword(engine, id, "open sesame");
    EXPECT_TRUE(marksIn(id).isEmpty());
}

TEST_F(Redact, SearchHitsBecomeMarksOverTheWords)
{
    Fixture::Doc doc;
    doc.pages.resize(1);
    doc.pages[0].texts = {{72, 700, QStringLiteral("Please call John"), 12},
                          {72, 686, QStringLiteral("Smith tomorrow at 555-123-4567 please"), 12}};
    const int id = openDoc(doc);
    const PageTextPtr text = engine.pageText(id, 0);
    ASSERT_TRUE(text);
    RedactSearch::Query query;
    query.terms = {QStringLiteral("john smith")};
    query.patterns = {0};
    const QList<RedactSearch::Hit> hits = RedactSearch::search(*text, 0, query);
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits[0].label, QStringLiteral("john smith"));
    EXPECT_EQ(hits[0].boxes.size(), 2);
    EXPECT_EQ(hits[1].text, QStringLiteral("555-123-4567"));
    EXPECT_EQ(hits[1].boxes.size(), 1);

    QList<Redactor::Mark> marks;
    for (const RedactSearch::Hit& hit : hits)
        marks.append(markOn(hit.page, hit.boxes));
    const PdfEngine::EditResult r = engine.addRedactMarks(id, marks);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    QList<QRectF> covered;
    for (const Redactor::Mark& mark : marksIn(id))
        covered += mark.rects;
    ASSERT_EQ(covered.size(), 3);

    // The words as poppler places them, in user space.
    const QString path = savedCopy(engine, id, dir, QStringLiteral("marked.pdf"));
    const Witness::Run bbox = Witness::run(QStringLiteral("pdftotext"), {"-bbox", path, "-"});
    ASSERT_EQ(bbox.exitCode, 0);
    const QRegularExpression word(
        QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    QStringList checked;
    for (auto it = word.globalMatch(bbox.output); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString w = m.captured(5);
        if (w != QLatin1String("John") && w != QLatin1String("Smith") && !w.startsWith(QLatin1String("555")))
            continue;
        const QRectF user(QPointF(m.captured(1).toDouble(), 792 - m.captured(4).toDouble()),
                          QPointF(m.captured(3).toDouble(), 792 - m.captured(2).toDouble()));
        const bool inside = std::any_of(covered.begin(), covered.end(), [&](const QRectF& c) {
            return c.adjusted(-0.1, -0.1, 0.1, 0.1).contains(user);
        });
        EXPECT_TRUE(inside) << w.toStdString() << " " << user.x() << "," << user.y() << " " << user.width() << "x"
                            << user.height();
        checked << w;
    }
    EXPECT_EQ(checked.size(), 3);
}

} // namespace

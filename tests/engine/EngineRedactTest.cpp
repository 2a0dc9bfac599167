/*
 * Drives redaction through the engine, from marks on a displayed page to the applied and saved
 * file, and has separate tools such as qpdf, pdftotext and mutool read the result. The fixtures
 * build on each other: the first reads marks back, the next adds a marked document and a hook that
 * alters the bytes between engine steps, and the last two add signed files and pixel comparison.
 * Marks are passed in displayed top-left points while the file stores bottom-up user space, so
 * displayed() converts between them without the engine's help. Snapshot ids returned by an edit
 * serve the undo checks.
 */
#include "EditTestUtil.h"
#include "EngineTestAccess.h"

#include "FixtureSigner.h"
#include "HiddenWordFixtures.h"
#include "RedactAcceptance.h"
#include "RedactSearch.h"
#include "TurnedWordFixtures.h"
#include "Redactor.h"
#include "Redactor_p.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QDirIterator>
#include <QJsonArray>
#include <QLineF>
#include <QPolygonF>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace EngineTest;
using namespace EditTest;

namespace {

// Marks are read from the bytes the engine holds at that moment, with the password it holds for
// the document. A test therefore sees what was really written, but it can read the marks only
// while that password fits the bytes.
class Redact : public OpenedDocs {
protected:
    // The marks of the open document as a reader of the file finds them.
    QList<Redactor::Mark> marksIn(int id)
    {
        QString error;
        const QList<Redactor::Mark> marks = Redactor::readMarks(currentFile(engine, id), engine.password(id), &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return marks;
    }
};

// Look, contents and quads keep their defaults, and callers set them afterwards where they matter.
// The rectangles are in displayed points, as the engine expects them, not in user space.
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
        // On an uncropped letter page the box (146, 394, 48, 20) has its top edge at 414, so
        // unturned it shows at (146, 378), 48 by 20. Turned by 90 it shows at (394, 146), 20 by
        // 48: width and height change places.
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
    // Two opposite corners are enough because the turns are quarter turns. The flip of y and the
    // turn can swap which corner comes first, so the rectangle is normalized to get a positive
    // width and height.
    return QRectF(map(user.left(), user.top()), map(user.right(), user.bottom())).normalized();
}

TEST_F(Redact, ADisplayedRectangleLandsOverTheSameContent)
{
    // "Secret" is drawn inside this box of user space.
    const QRectF box(146, 394, 48, 20);
    // Every crop box here still contains the whole word box, 146 to 194 across and 394 to 414 up,
    // so the word remains on the page. Odd sizes and offsets such as 400.5 and 100.25 bring in
    // fractions that whole points would not show.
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
        // Starts as a null rectangle, which united() ignores, so the result is the area around the
        // character boxes alone. The check that it is not empty keeps a page without text from
        // passing.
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
        // Each side may come back up to 0.0635 points off (0.0625 and a little for rounding), so
        // the written mark is compared by closeness and not for equality.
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
    // Five marks go in and three come out. The one on page 5 is left out because the document has
    // two pages, and the one without rectangles because it covers nothing. The names in r.created
    // follow the marks that were written, not the list passed in, so "given" is at index 1
    // although it was fourth.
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
    // Marking alone removes nothing: the text of both pages must read as it did before, until the
    // marks are applied.
    EXPECT_EQ(pageTexts(marked), pageTexts(before));

    // One snapshot covers the whole call, so a single restore takes away all three marks, the one
    // on the second page included.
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
    // A failed edit hands out no snapshot and no names, so a caller has nothing to undo and no
    // mark to look up.
    EXPECT_EQ(r.snapshot, 0);
    EXPECT_TRUE(r.created.isEmpty());
    EXPECT_TRUE(lastLogLine(QStringLiteral("forms.log")).startsWith(QLatin1String("mark for redaction: document")))
        << lastLogLine(QStringLiteral("forms.log")).toStdString();
    // The right password has to be back before the marks are read, because marksIn() asks the
    // engine for it.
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
    // The term is in lower case and the page has "John" at the end of one line and "Smith" at the
    // start of the next. The hit must therefore ignore case and cross the line break, and it gets
    // one box for each line. With the number's single box that makes the 3 rectangles counted
    // further down.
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
    // Groups 1 to 4 are the left, top, right and bottom edges in points from the top of the page,
    // and group 5 is the word itself.
    const QRegularExpression word(
        QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    QStringList checked;
    for (auto it = word.globalMatch(bbox.output); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString w = m.captured(5);
        if (w != QLatin1String("John") && w != QLatin1String("Smith") && !w.startsWith(QLatin1String("555")))
            continue;
        // The page is 792 points high, so the word's lower edge in user space comes from its yMax
        // and its upper edge from its yMin. Taking them in this order keeps the height positive.
        const QRectF user(QPointF(m.captured(1).toDouble(), 792 - m.captured(4).toDouble()),
                          QPointF(m.captured(3).toDouble(), 792 - m.captured(2).toDouble()));
        // A word counts as covered when one rectangle holds all of it, with a tenth of a point to
        // spare on each side for rounding between the two tools.
        const bool inside = std::any_of(covered.begin(), covered.end(), [&](const QRectF& c) {
            return c.adjusted(-0.1, -0.1, 0.1, 0.1).contains(user);
        });
        EXPECT_TRUE(inside) << w.toStdString() << " " << user.x() << "," << user.y() << " " << user.width() << "x"
                            << user.height();
        checked << w;
    }
    // John, Smith and the number make 3. Without this count, output in which the pattern matched
    // nothing would pass the loop unnoticed.
    EXPECT_EQ(checked.size(), 3);
}


// ---- Applying the marks of an open document ------------------------------------------------------

const QString kValid = QStringLiteral("Signature is Valid.");
// Expected when the check refuses and the document is back as it was. The tests compare the whole
// sentence, so a change of wording in the engine has to be made here as well.
const QString kCheckFailed = QStringLiteral("Quillmar couldn't confirm that all the text under the marks was removed, "
                                            "so nothing was changed. Please report this file.");
// Expected when even putting the document back failed. It goes with a snapshot in the result,
// whereas the refusal above comes with snapshot 0.
const QString kNotPutBack = QStringLiteral("Quillmar couldn't confirm that all the text under the marks was removed, "
                                           "and couldn't put the document back as it was. Close it without saving.");
// The count is part of the text, so a match also says that exactly one text object was taken out
// whole.
const QString kRemovedWhole =
    QStringLiteral("1 pieces of text in an unusual font were removed whole (with the words next to them).");

// `bytes` with `content` drawn last on page 1; a form "/Leak" drawing `formContent` in the page's
// /F1 font is added to the page's resources when that is given. With `cutShort` the content goes
// into a compressed stream cut off after it, which readers read up to the cut.
QByteArray withContent(const QByteArray& bytes, const std::string& content, const std::string& formContent = {},
                       bool cutShort = false)
{
    QPDF pdf;
    pdf.processMemoryFile("applied", bytes.constData(), size_t(bytes.size()));
    QPDFPageObjectHelper page = QPDFPageDocumentHelper(pdf).getAllPages().at(0);
    // A QPDFObjectHandle refers to an object and does not copy it, so the keys replaced through
    // this handle below change the page's own resources.
    QPDFObjectHandle resources = page.getObjectHandle().getKey("/Resources");
    if (!formContent.empty()) {
        QPDFObjectHandle form = pdf.newStream(formContent);
        form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 200 20]"));
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        // The form draws with the same font object as the page, so its text decodes exactly as
        // text on the page does, and what differs between the cases is where the text sits.
        fonts.replaceKey("/F1", resources.getKey("/Font").getKey("/F1"));
        QPDFObjectHandle own = QPDFObjectHandle::newDictionary();
        own.replaceKey("/Font", fonts);
        form.getDict().replaceKey("/Resources", own);
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Leak", form);
        resources.replaceKey("/XObject", xobjects);
    }
    QPDFWriter writer(pdf);
    if (cutShort) {
        // Filler that does not compress well, so that the cut falls after the content.
        QByteArray plain = QByteArray::fromStdString(content);
        // The fixed seed gives the same filler on every run, so the cut always falls at the same
        // place. Each filler line starts with "%", a comment in content streams, and draws
        // nothing.
        QRandomGenerator random(76);
        for (int i = 0; i < 300; ++i)
            plain += "% " + QByteArray::number(random.generate64(), 16) + '\n';
        QByteArray packed = qCompress(plain, 9).mid(4);   // without Qt's length prefix: a zlib stream
        packed.truncate(packed.size() * 2 / 3);
        QPDFObjectHandle stream = pdf.newStream();
        stream.replaceStreamData(packed.toStdString(), QPDFObjectHandle::newName("/FlateDecode"),
                                 QPDFObjectHandle::newNull());
        page.addPageContents(stream, false);
        // Keeps the writer from decoding streams, so the truncated one goes into the file as it
        // stands.
        writer.setDecodeLevel(qpdf_dl_none);
    } else {
        page.addPageContents(pdf.newStream(content), false);
    }
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    // This constructor copies the data, so the result stays valid after the writer and its buffer
    // are gone.
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

// One page: "Secret" under a mark from (140, 390) to (200, 420) in user space, "Public words" far
// from it; page 2 says "Second page".
class ApplyRedactions : public Redact {
protected:
    // On the 792 point page the lower edge is 792 - 372 - 30 = 390 and the upper edge 792 - 372 =
    // 420, which encloses the word drawn at (150, 400).
    static constexpr QRectF kMark{140, 372, 60, 30};   // top-left points

    int openMarked(bool withOverlay = false)
    {
        Fixture::Doc doc;
        doc.pages.resize(2);
        doc.pages[0].texts = {{150, 400, QStringLiteral("Secret"), 12}, {72, 700, QStringLiteral("Public words"), 12}};
        doc.pages[1].texts = {{72, 700, QStringLiteral("Second page"), 12}};
        const int id = openDoc(doc);
        Redactor::Mark mark = markOn(0, {kMark});
        if (withOverlay)
            mark.look.overlayText = QStringLiteral("Gone");
        EXPECT_TRUE(engine.addRedactMarks(id, {mark}).ok);
        return id;
    }
    // Changes the bytes of the apply step (and of the rollback, when `rollback` is given).
    void probe(std::function<void(QByteArray*)> applied, std::function<void(QByteArray*)> rollback = {})
    {
        // Both functions are copied into the hook, which stays installed after this call returns.
        // Calling probe({}) replaces it with one whose functions are empty, so the bytes of both
        // steps pass unchanged again.
        PdfEngineTestAccess::probeBytes(engine, [applied, rollback](const QString& stage, QByteArray* bytes) {
            if (stage == QLatin1String("redaction") && applied)
                applied(bytes);
            if (stage == QLatin1String("redaction rollback") && rollback)
                rollback(bytes);
        });
    }
    QString text(int id, const QString& name)
    {
        return Witness::pdfToText(savedCopy(engine, id, dir, name));
    }
    static bool logHolds(const QString& name, const QString& line)
    {
        QFile file(Log::folder(QStringLiteral("logs")) + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(line);
    }
};

// Text that the content filter left under a mark is taken out with its whole text object, the
// words beside it too; text that cannot be taken out alone puts everything back.
TEST_F(ApplyRedactions, TheCheckRemovesOrRefuses)
{
    // One object: "Leaked " lies under the mark, "Nearby" runs out of it.
    const std::string pageLevel = "BT /F1 12 Tf 150 400 Td (Leaked Nearby) Tj ET\n";
    // The input can carry the same marked-content tag as an overlay, so the tag must not exempt
    // text from the check: this text has to go while the real overlay "Gone" stays.
    const std::string tagged = "/QuillmarRedaction BMC BT /F1 12 Tf 150 400 Td (Leaked Nearby) Tj ET EMC\n";
    // `ok` tells whether applying succeeds, `note` whether the report must mention text removed
    // whole; blanks go without a note. In the form case the offsets add up, 398 + 2 = 400, so
    // "Leaked" lands where the page-level text does, but it belongs to the form and cannot be
    // taken out of the page's own content.
    const struct {
        const char* name;
        std::string content;
        std::string form;
        bool cutShort;
        bool ok;
        bool note;
    } cases[] = {
        {"page level", pageLevel, {}, false, true, true},
        {"tagged like an overlay by the input", tagged, {}, false, true, true},
        {"blanks only", "BT /F1 12 Tf 150 400 Td (   ) Tj ET\n", {}, false, true, false},
        {"inside a form", "q 1 0 0 1 150 398 cm /Leak Do Q\n", "BT /F1 12 Tf 0 2 Td (Leaked) Tj ET", false, false, false},
        // The text object can be taken out, but the page cannot be written again without it.
        {"in content that cannot be written again", pageLevel, {}, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = openMarked(true);
        const QString before = text(id, QStringLiteral("before-%1.pdf").arg(c.name));
        const int pages = engine.info(id).pageSizes.size();
        // Taken before applying, because a refused apply must leave the list of snapshots exactly
        // as it was.
        const QList<int> snapshots = PdfEngineTestAccess::snapshotIds(engine, id);
        // The hook runs on the bytes made by the apply step, before the check reads them. It
        // stands in for a content filter that left text behind.
        probe([&](QByteArray* bytes) { *bytes = withContent(*bytes, c.content, c.form, c.cutShort); });
        // Gives the log a known last line. After success it must still be the last one, and after
        // a refusal the failure line must follow it. Without it, the line left by an earlier case
        // could be taken for this one's.
        Log::write(QStringLiteral("protect.log"), QStringLiteral("marker"));

        Redactor::Report report;
        // A sentinel: a refused apply must leave the caller's report alone, so this entry has to
        // be the only note afterwards.
        report.notes = {QStringLiteral("untouched")};
        const PdfEngine::EditResult r = engine.applyRedactions(id, {}, &report);
        EXPECT_EQ(r.ok, c.ok) << r.error.toStdString();
        if (c.ok) {
            EXPECT_GT(r.snapshot, 0);
            EXPECT_EQ(report.notes.contains(kRemovedWhole), c.note) << report.notes.join(u'|').toStdString();
            const QString after = text(id, QStringLiteral("after-%1.pdf").arg(c.name));
            EXPECT_FALSE(after.contains(QStringLiteral("Leaked")));
            // "Nearby" runs out of the mark, but it shares a text object with "Leaked" and so goes
            // with it.
            EXPECT_FALSE(after.contains(QStringLiteral("Nearby")));
            EXPECT_FALSE(after.contains(QStringLiteral("Secret")));
            EXPECT_TRUE(after.contains(QStringLiteral("Public words")));
            EXPECT_TRUE(after.contains(QStringLiteral("Gone")));   // the overlay stays
            EXPECT_EQ(lastLogLine(QStringLiteral("protect.log")), QStringLiteral("marker"));
        } else {
            EXPECT_EQ(r.error, kCheckFailed);
            EXPECT_EQ(r.snapshot, 0);
            EXPECT_EQ(r.info.id, id);
            EXPECT_EQ(lastLogLine(QStringLiteral("protect.log")), QStringLiteral("redaction check failed"));
            EXPECT_EQ(PdfEngineTestAccess::snapshotIds(engine, id), snapshots);
            EXPECT_EQ(report.notes, QStringList{QStringLiteral("untouched")});
            EXPECT_EQ(text(id, QStringLiteral("after-%1.pdf").arg(c.name)), before);
            EXPECT_EQ(engine.info(id).pageSizes.size(), pages);
            EXPECT_EQ(marksIn(id).size(), 1);
        }
        // The hook's function refers to this iteration's case, so it is switched off before the
        // loop moves on.
        probe({});
        engine.close(id);
    }
}

// A result in which a comment's appearance still shows a word read under the marks is refused,
// however the appearance spells it; other words in appearances pass.
TEST_F(ApplyRedactions, TheCheckReadsCommentAppearances)
{
    // The three refused cases spell the word in ways that a plain search of the bytes would miss:
    // split by kerning, split over two strings, or drawn by a nested form. The stamp lies far from
    // the mark, at x 300 and y 100, so it is the word and not the place that decides, and "Public"
    // passes.
    const struct {
        const char* name;
        std::string shown;
        bool ok;
    } cases[] = {
        {"in kerned pieces", "[(Sec) -20 (ret)] TJ", false},
        {"in two strings", "(Se) Tj (cret) Tj", false},
        {"in a form the appearance draws", "/Inner Do", false},
        {"other words", "(Public) Tj", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = openMarked();
        probe([&](QByteArray* bytes) {
            QPDF pdf;
            pdf.processMemoryFile("applied", bytes->constData(), size_t(bytes->size()));
            QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
            QPDFObjectHandle inner = pdf.newStream("BT /H 12 Tf 0 0 Td [(Se) 10 (cret)] TJ ET");
            inner.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            inner.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 100 20]"));
            const char* font = "<< /Font << /H << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> ";
            // The nested form has to bring its own font resources. It is built in every case, but
            // only the third one draws it.
            inner.getDict().replaceKey("/Resources", QPDFObjectHandle::parse(std::string(font) + ">>"));
            QPDFObjectHandle appearance = pdf.newStream("BT /H 12 Tf 5 5 Td " + c.shown + " ET");
            appearance.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            appearance.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 100 20]"));
            QPDFObjectHandle resources = QPDFObjectHandle::parse(std::string(font) + "/XObject << >> >>");
            resources.getKey("/XObject").replaceKey("/Inner", inner);
            appearance.getDict().replaceKey("/Resources", resources);
            // The comment's text is "Approved", so the word can be found in the appearance alone.
            // The appearance is attached through the handle afterwards, which changes the same
            // indirect object that goes into the page's list.
            QPDFObjectHandle stamp = pdf.makeIndirectObject(QPDFObjectHandle::parse(
                "<< /Type /Annot /Subtype /Stamp /Rect [300 100 400 120] /Contents (Approved) >>"));
            stamp.replaceKey("/AP", QPDFObjectHandle::newDictionary());
            stamp.getKey("/AP").replaceKey("/N", appearance);
            // Applying may leave the page without an annotation array, so one is made when it is
            // missing.
            if (!page.getKey("/Annots").isArray())
                page.replaceKey("/Annots", QPDFObjectHandle::newArray());
            page.getKey("/Annots").appendItem(stamp);
            *bytes = Redactor::writeDocument(pdf);
        });
        const PdfEngine::EditResult r = engine.applyRedactions(id, {}, nullptr);
        probe({});
        EXPECT_EQ(r.ok, c.ok) << r.error.toStdString();
        if (!c.ok) {
            EXPECT_EQ(r.error, kCheckFailed);
            EXPECT_EQ(lastLogLine(QStringLiteral("protect.log")), QStringLiteral("redaction check failed"));
            EXPECT_EQ(marksIn(id).size(), 1);
        }
        engine.close(id);
    }
}

TEST_F(ApplyRedactions, AReinstallThatFailsKeepsTheEarlierBytes)
{
    const int id = openMarked();
    const QString before = text(id, QStringLiteral("before.pdf"));
    // Two failures in a row are needed. Text inside a form makes the check refuse, which starts
    // the rollback, and the second function then replaces the rollback's bytes with something that
    // cannot be opened.
    probe([](QByteArray* bytes) { *bytes = withContent(*bytes, "q 1 0 0 1 150 398 cm /Leak Do Q\n", "BT /F1 12 Tf 0 2 Td (Leaked) Tj ET"); },
          [](QByteArray* bytes) { *bytes = "not a PDF"; });
    Redactor::Report report;
    const PdfEngine::EditResult r = engine.applyRedactions(id, {}, &report);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kNotPutBack);
    // Unlike an ordinary refusal, this one must return a snapshot, because the document is still
    // changed and the snapshot is the caller's way back.
    ASSERT_GT(r.snapshot, 0);
    EXPECT_TRUE(lastLogLine(QStringLiteral("protect.log")).startsWith(QStringLiteral("redaction rollback failed")))
        << lastLogLine(QStringLiteral("protect.log")).toStdString();
    EXPECT_TRUE(report.notes.isEmpty());
    probe({});
    // The caller puts the document back from the snapshot it got.
    ASSERT_TRUE(engine.restoreSnapshot(id, r.snapshot).ok);
    EXPECT_EQ(text(id, QStringLiteral("back.pdf")), before);
    EXPECT_EQ(marksIn(id).size(), 1);
}

TEST_F(ApplyRedactions, PlainFailures)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    const int id = openDoc(doc);
    PdfEngine::EditResult r = engine.applyRedactions(id, {}, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("There are no redaction marks to apply."));
    EXPECT_EQ(r.info.id, id);
    r = engine.applyRedactions(id + 100, {}, nullptr);
    EXPECT_FALSE(r.ok);
    // An unknown document gives a failure without a message, while a known one without marks gets
    // the sentence above.
    EXPECT_TRUE(r.error.isEmpty());
}

// Text under a mark where the library's text page does not list it: inside the cells of a tiling
// pattern (listed once, not at each copy of the cell) and inside Type 3 glyph procedures (only the
// glyph's character is listed). Where the filter leaves such text (the marked file installed as it
// was), the check refuses; where the filter removed it, the check passes and the words are gone
// from the decoded streams (qpdf) unless they are drawn away from the mark too, while the page's
// other words stay (pdftotext).
TEST_F(ApplyRedactions, TheCheckReadsPatternCellsAndGlyphProcedures)
{
    using namespace RedactAcceptance;
    // Each fixture comes twice. With `missed` set the result is swapped for the file as it was
    // before applying, so the check meets text that nothing removed. Without it, the real filter
    // has to do the work.
    const struct {
        const char* name;
        HiddenText hidden;
        bool missed;
    } cases[] = {
        {"pattern cells left", patternCells(), true},
        {"pattern cells filtered", patternCells(), false},
        {"glyph procedures left", type3Procedures(), true},
        {"glyph procedures filtered", type3Procedures(), false},
        {"a glyph drawing beside its box left", type3Reach(), true},
        {"a glyph drawing beside its box filtered", type3Reach(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = openDoc(c.hidden.doc);
        ASSERT_TRUE(engine.addRedactMarks(id, {markOn(0, {displayed(c.hidden.mark, QRectF(0, 0, 612, 792), 0)})}).ok);
        // Read after marking and before applying, so these bytes hold the mark and all of the text
        // under it.
        const QByteArray marked = currentFile(engine, id);
        if (c.missed)
            probe([marked](QByteArray* bytes) { *bytes = marked; });
        const PdfEngine::EditResult r = engine.applyRedactions(id, {}, nullptr);
        probe({});
        const QString path = savedCopy(engine, id, dir, QStringLiteral("%1.pdf").arg(c.name));
        // The first needle is the hidden text. The second is a control that pdftotext must still
        // find, which shows that the page stayed readable and that an empty answer for the first
        // needle means something.
        const QList<QStringList> found =
            Witness::needleFinders(path, {{QString::fromLatin1(c.hidden.secret), c.hidden.secret},
                                          {QStringLiteral("Page words stay"), "Page words stay"}});
        ASSERT_EQ(found.size(), 2);
        EXPECT_TRUE(found[1].contains(QStringLiteral("pdftotext"))) << found[1].join(u',').toStdString();
        if (c.missed) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, kCheckFailed);
            EXPECT_EQ(lastLogLine(QStringLiteral("protect.log")), QStringLiteral("redaction check failed"));
            EXPECT_EQ(marksIn(id).size(), 1);
        } else {
            EXPECT_TRUE(r.ok) << r.error.toStdString();
            // A secret also drawn away from the mark stays in the file.
            EXPECT_EQ(found[0].isEmpty(), qstrcmp(c.hidden.kept, c.hidden.secret) != 0)
                << found[0].join(u',').toStdString();
        }
        engine.close(id);
    }
}

// The acceptance document through the engine: marks drawn as areas and from search hits, applied,
// saved under a new name and read by independent tools; on the page as it is and on a copy turned
// a quarter with a crop box away from the origin.
TEST_F(ApplyRedactions, TheAcceptanceDocumentEndToEnd)
{
    const QRectF lines[] = {{68, 734, 180, 22}, {68, 704, 180, 22}, {68, 674, 180, 22}, {68, 644, 180, 22},
                            {68, 614, 180, 22}};
    // The five lines above become one mark with five rectangles, while each of these areas gets a
    // mark of its own, so both shapes of mark go through the same run.
    const QList<QRectF> areas = {{68, 572, 180, 26}, {68, 543, 180, 24}, {68, 513, 210, 24},
                                 {68, 483, 210, 24}, {72, 436, 100, 38}};
    const QRectF reply(560, 740, 20, 20);   // the reply leaves with the free text it answers
    const struct {
        int rotate;
        std::optional<QRectF> crop;
    } cases[] = {{0, {}}, {90, QRectF(10, 20, 590, 760)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotate);
        Fixture::Doc doc = RedactAcceptance::document();
        // The prepared document brings its own redaction annotations. They are taken out so that
        // only marks added through the engine are applied, which the comparison of report.marks
        // with the created names relies on.
        doc.pages[0].annots.erase(std::remove_if(doc.pages[0].annots.begin(), doc.pages[0].annots.end(),
                                                 [](const QByteArray& a) { return a.contains("/Redact"); }),
                                  doc.pages[0].annots.end());
        doc.pages[0].rotate = c.rotate;
        doc.pages[0].cropBox = c.crop;
        const QRectF crop = c.crop.value_or(QRectF(0, 0, 612, 792));
        auto shown = [&](const QRectF& user) { return displayed(user, crop, c.rotate); };
        const int id = openDoc(doc);
        const QString original = savedCopy(engine, id, dir, QStringLiteral("original%1.pdf").arg(c.rotate));

        QList<Redactor::Mark> marks;
        Redactor::Mark overLines = markOn(0, {});
        for (const QRectF& line : lines)
            overLines.rects.append(shown(line));
        marks.append(overLines);
        for (const QRectF& area : areas)
            marks.append(markOn(0, {shown(area)}));
        Redactor::Mark overlay = markOn(0, {shown(RedactAcceptance::overlayMark())});
        overlay.look.overlayText = QStringLiteral("Exempt");
        marks.append(overlay);
        RedactSearch::Query query;
        query.terms = RedactAcceptance::words();
        const PageTextPtr pageText = engine.pageText(id, 0);
        ASSERT_TRUE(pageText);
        const QList<RedactSearch::Hit> hits = RedactSearch::search(*pageText, 0, query);
        EXPECT_GE(hits.size(), 4);
        // Hits may overlap the areas marked by hand. Each still becomes a separate mark, so the
        // same content can lie under more than one.
        for (const RedactSearch::Hit& hit : hits)
            marks.append(markOn(0, hit.boxes));
        const PdfEngine::EditResult marked = engine.addRedactMarks(id, marks);
        ASSERT_TRUE(marked.ok) << marked.error.toStdString();

        Redactor::Report report;
        const PdfEngine::EditResult r = engine.applyRedactions(id, RedactAcceptance::words(), &report);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_GT(r.snapshot, 0);
        // All marks are on page 0, and the report counts that one page. The edit result
        // nevertheless names page 1 as well, so whoever redraws changed pages has to go by r.pages
        // and not by the marked pages.
        EXPECT_EQ(r.pages, (QList<int>{0, 1}));
        EXPECT_EQ(report.marks, marked.created.size());
        EXPECT_EQ(report.pages, 1);
        EXPECT_EQ(report.fields, 1);
        EXPECT_EQ(report.annots, 2);
        EXPECT_EQ(report.images, 2);
        EXPECT_GE(report.groups, 1);
        EXPECT_GT(report.glyphs, 40);
        EXPECT_GE(report.scrubbed, 7);

        const QString saved = dir.filePath(QStringLiteral("redacted%1.pdf").arg(c.rotate));
        const PdfEngine::EditResult s = engine.save(id, saved, false);
        ASSERT_TRUE(s.ok) << s.error.toStdString();
        QString check;
        EXPECT_TRUE(Witness::qpdfCheck(saved, &check)) << check.toStdString();
        const QList<Witness::Needle> needles = RedactAcceptance::needles();
        const QList<QStringList> found = Witness::needleFinders(saved, needles);
        // A needle counts as gone only when no tool finds it. Since that would also hold for a
        // blank page, the words that should stay are looked for right after.
        for (qsizetype i = 0; i < needles.size(); ++i)
            EXPECT_TRUE(found[i].isEmpty()) << needles[i].bytes.toStdString() << " still found by "
                                            << found[i].join(QStringLiteral(", ")).toStdString();
        const QString words = Witness::pdfToText(saved);
        for (const QString& word : RedactAcceptance::keptWords())
            EXPECT_TRUE(words.contains(word)) << word.toStdString();
        EXPECT_TRUE(words.contains(QStringLiteral("Exempt")));

        // pdfimages: the picture is black under its mark and as it was beside it.
        const QString stem = dir.filePath(QStringLiteral("img%1").arg(c.rotate));
        ASSERT_EQ(Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-png"), saved, stem}).exitCode, 0);
        // pdfimages writes every picture of the file to a numbered image, so the one wanted is
        // recognized by its width and not by its number.
        QImage picture;
        for (const QString& name : QDir(dir.path()).entryList({QStringLiteral("img%1-*.png").arg(c.rotate)})) {
            const QImage image(dir.filePath(name));
            if (image.width() == RedactAcceptance::kPictureWidth)
                picture = image;
        }
        ASSERT_FALSE(picture.isNull());
        // The number of pixel columns under the mark. The sample at half that width must be black,
        // and the one 20 columns past the edge must not be.
        const int covered = int(RedactAcceptance::kPictureWidth * RedactAcceptance::kPictureCovered);
        EXPECT_EQ(qGray(picture.pixel(covered / 2, 10)), 0);
        EXPECT_GT(qGray(picture.pixel(covered + 20, 10)), 0);

        // What a reader sees: black under every area mark, the rest of the page as it was.
        const QImage was = renderPage(original, 1, dir.filePath(QStringLiteral("was%1").arg(c.rotate)));
        const QImage now = renderPage(saved, 1, dir.filePath(QStringLiteral("now%1").arg(c.rotate)));
        ASSERT_FALSE(was.isNull());
        ASSERT_EQ(was.size(), now.size());
        // pdftoppm draws the whole media box: the marks' page points move by the crop box's offset.
        const QRectF media(0, 0, 612, 792);
        // With the turn of 90 and the crop box (10, 20, 590, 760), the unit square at the origin
        // shows at (0, 0) on the media box and at (-20, -10) on the cropped page, so the shift is
        // (20, 10). Without a crop it is zero.
        const QPointF shift = displayed(QRectF(0, 0, 1, 1), media, c.rotate).topLeft() - shown(QRectF(0, 0, 1, 1)).topLeft();
        // A note's icon stays upright on a turned page, drawn from a corner of its rectangle.
        QList<QRectF> changed = {displayed(reply, media, c.rotate).adjusted(-20, -20, 20, 20)};
        for (const Redactor::Mark& mark : marks) {
            for (const QRectF& rect : mark.rects)
                changed.append(rect.translated(shift));
        }
        // The marks' rectangles were built for the cropped page, so the areas are mapped again
        // from user space onto the whole media box, and the middle of each has to be nearly black.
        for (const QRectF& area : areas) {
            const QPointF centre = displayed(area, media, c.rotate).center();
            EXPECT_LT(qGray(now.pixel(int(centre.x()), int(centre.y()))), 40);
        }
        // Counts pixels that changed outside every permitted area. Each area is widened by 4
        // points for smoothed edges, and grey levels may differ by up to 8, so what remains is
        // content that moved or vanished.
        int differing = 0;
        for (int y = 0; y < now.height(); ++y) {
            for (int x = 0; x < now.width(); ++x) {
                const QPointF at(x + 0.5, y + 0.5);
                if (std::any_of(changed.begin(), changed.end(),
                                [&](const QRectF& m) { return m.adjusted(-4, -4, 4, 4).contains(at); }))
                    continue;
                if (std::abs(qGray(was.pixel(x, y)) - qGray(now.pixel(x, y))) > 8)
                    ++differing;
            }
        }
        EXPECT_EQ(differing, 0);

        // Undo gives the original text back; redo applies again.
        const QString originalText = Witness::pdfToText(original);
        ASSERT_TRUE(engine.restoreSnapshot(id, r.snapshot).ok);
        EXPECT_EQ(text(id, QStringLiteral("undone%1.pdf").arg(c.rotate)), originalText);
        // The snapshot was taken after marking and before applying, so the restored document has
        // its marks again and can be redacted a second time without adding them.
        const PdfEngine::EditResult again = engine.applyRedactions(id, RedactAcceptance::words(), nullptr);
        ASSERT_TRUE(again.ok) << again.error.toStdString();
        EXPECT_FALSE(text(id, QStringLiteral("redone%1.pdf").arg(c.rotate)).contains(QStringLiteral("Hadley")));
        engine.close(id);
    }

    // No log holds a word that was redacted.
    QDirIterator logs(Log::folder(QStringLiteral("logs")), QDir::Files, QDirIterator::Subdirectories);
    // Runs after both cases, so the lines that either of them logged are searched.
    while (logs.hasNext()) {
        QFile file(logs.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        for (const QString& word : RedactAcceptance::words())
            EXPECT_FALSE(content.contains(word.toUtf8())) << file.fileName().toStdString() << " " << word.toStdString();
    }
}

// A redacted document is saved as a whole new file: its earlier bytes hold what was removed.
class SavingRedactions : public ApplyRedactions {
protected:
    // Returns a signed page without any mark in it: the tests add the marks after opening it. The
    // key is static, so it is made once and shared by all later calls.
    QByteArray signedMarked()
    {
        static const Fixture::SigningKey key = Fixture::makeSigningKey(QStringLiteral("Quillmar Tester"));
        Fixture::Doc doc;
        doc.pages.resize(1);
        doc.pages[0].texts = {{150, 400, QStringLiteral("Secret"), 12}, {72, 700, QStringLiteral("Public words"), 12}};
        QString error;
        const QByteArray bytes = Fixture::sign(Fixture::build(doc), key, &error);
        EXPECT_FALSE(bytes.isEmpty()) << error.toStdString();
        return bytes;
    }
    // A save that appends leaves the old "startxref" in place and adds another, so a count of 1
    // means that the file was written whole.
    static int sections(const QByteArray& file) { return int(file.count("startxref")); }
    const QList<Witness::Needle> secret = {{QStringLiteral("Secret"), "Secret"}};
};

TEST_F(SavingRedactions, AnUnsignedDocumentIsWrittenWhole)
{
    const int id = openMarked();
    const QString path = dir.filePath(QStringLiteral("doc1.pdf"));
    const QByteArray original = readFile(path);
    ASSERT_TRUE(engine.applyRedactions(id, {}, nullptr).ok);

    const PdfEngine::EditResult s = engine.save(id, path, true);
    ASSERT_TRUE(s.ok) << s.error.toStdString();
    const QByteArray saved = readFile(path);
    EXPECT_EQ(sections(saved), 1);
    // An appended save would begin with the original bytes up to their end marker, and the removed
    // word would still be in them.
    EXPECT_FALSE(saved.startsWith(original.left(original.indexOf("%%EOF"))));
    EXPECT_TRUE(Witness::needleFinders(path, secret).value(0).isEmpty());

    // Written whole once, the file holds nothing removed: later saves append again.
    AnnotSpec note;
    note.subtype = 1;
    note.page = 1;
    note.rect = QRectF(72, 72, 20, 20);
    note.Contents = QStringLiteral("later");
    ASSERT_TRUE(engine.addAnnot(id, note).ok);
    ASSERT_TRUE(engine.save(id, path, true).ok);
    // The whole of the previous file must be the beginning of the new one, which holds only if the
    // second save appended to it.
    EXPECT_EQ(readFile(path).left(saved.size()), saved);
}

TEST_F(SavingRedactions, ASignedDocumentIsRewrittenOnlyWhenTheUserAgrees)
{
    const QByteArray signedBytes = signedMarked();
    // The bytes before the first end marker. A file that still starts with them was extended and
    // not rewritten, so the agreed saves below must not.
    const QByteArray signedPart = signedBytes.left(signedBytes.indexOf("%%EOF"));
    // A signed document opened from `name`, with "Secret" redacted.
    auto redacted = [&](const QString& name, int* snapshot) {
        const int id = engine.open(writeFile(dir, name, signedBytes), {}).id;
        EXPECT_GT(id, 0);
        EXPECT_TRUE(engine.addRedactMarks(id, {markOn(0, {kMark})}).ok);
        const PdfEngine::EditResult applied = engine.applyRedactions(id, {}, nullptr);
        EXPECT_TRUE(applied.ok) << applied.error.toStdString();
        if (snapshot)
            *snapshot = applied.snapshot;
        return id;
    };
    int snapshot = 0;
    const QString path = dir.filePath(QStringLiteral("signed.pdf"));
    const QString other = dir.filePath(QStringLiteral("other.pdf"));
    int id = redacted(QStringLiteral("signed.pdf"), &snapshot);
    // Both ways of saving are refused without consent: over the opened file and under a new name.
    // The third argument of save() tells them apart.
    for (const QString& target : {path, other}) {
        const PdfEngine::EditResult refused = engine.save(id, target, target == path);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error, PdfEngine::kSignaturesWouldBreak);
    }
    EXPECT_EQ(readFile(path), signedBytes);
    // A refused save leaves nothing behind, neither the other file nor a temporary one.
    EXPECT_EQ(folderEntries(dir.path()), QStringList{QStringLiteral("signed.pdf")});
    // Undone, the document still refuses: its record stays until a whole file is written.
    ASSERT_TRUE(engine.restoreSnapshot(id, snapshot).ok);
    // Undo brings the removed word back on the page, yet the save is still refused, so the refusal
    // does not depend on what the document shows at the moment.
    EXPECT_EQ(engine.save(id, path, true).error, PdfEngine::kSignaturesWouldBreak);
    EXPECT_EQ(readFile(path), signedBytes);
    engine.close(id);

    const struct {
        const char* name;
        bool inPlace;
    } agreed[] = {{"in place", true}, {"under a new name", false}};
    for (const auto& c : agreed) {
        SCOPED_TRACE(c.name);
        // The flag becomes part of the name, so the two cases work on separate files and the
        // in-place save of the first cannot touch the second's.
        id = redacted(QStringLiteral("signed-%1.pdf").arg(c.inPlace), nullptr);
        const QString target = c.inPlace ? dir.filePath(QStringLiteral("signed-%1.pdf").arg(c.inPlace))
                                         : dir.filePath(QStringLiteral("new.pdf"));
        // The last argument is the user's consent. With it the same save that was refused above
        // goes through and breaks the signature.
        const PdfEngine::EditResult s = engine.save(id, target, c.inPlace, true);
        ASSERT_TRUE(s.ok) << s.error.toStdString();
        const QByteArray saved = readFile(target);
        EXPECT_FALSE(saved.startsWith(signedPart));
        EXPECT_EQ(sections(saved), 1);
        EXPECT_TRUE(Witness::needleFinders(target, secret).value(0).isEmpty());
        const QStringList verdicts = Witness::signatureValidations(target);
        // The signature may still be listed after the rewrite, so the test asks only that no
        // verdict calls it valid.
        EXPECT_FALSE(verdicts.contains(kValid)) << verdicts.join(u' ').toStdString();
        QString check;
        EXPECT_TRUE(Witness::qpdfCheck(target, &check)) << check.toStdString();
        engine.close(id);
    }
}

// Removing hidden information flattens a signed form, and the signature goes with it: the survey
// and the summary name it, and the save asks as it does after a redaction.
TEST_F(SavingRedactions, RemovingHiddenInformationNamesTheSignatureItRemoves)
{
    const QByteArray signedBytes = signedMarked();
    const QString path = writeFile(dir, QStringLiteral("signed.pdf"), signedBytes);
    const int id = engine.open(path, {}).id;
    ASSERT_GT(id, 0);
    QString error;
    const Redactor::SanitizeReport survey = engine.sanitizeSurvey(id, &error);
    // Looks for one line that both begins with "Form fields" and names the signature field. The
    // same test serves the survey made beforehand and the report made afterwards, so the two must
    // agree on it.
    const auto namesSignature = [](const QStringList& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const QString& line) {
            return line.startsWith(QLatin1String("Form fields")) && line.contains(QLatin1String("Signature1"));
        });
    };
    EXPECT_TRUE(namesSignature(survey.lines)) << survey.lines.join(u'|').toStdString();
    Redactor::SanitizeReport report;
    ASSERT_TRUE(engine.sanitize(id, Redactor::SanitizeOptions(), &report).ok);
    EXPECT_TRUE(namesSignature(report.lines)) << report.lines.join(u'|').toStdString();

    const QString other = dir.filePath(QStringLiteral("other.pdf"));
    for (const QString& target : {path, other}) {
        const PdfEngine::EditResult refused = engine.save(id, target, target == path);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error, PdfEngine::kSignaturesWouldBreak);
    }
    EXPECT_EQ(readFile(path), signedBytes);
    const PdfEngine::EditResult agreed = engine.save(id, other, false, true);
    ASSERT_TRUE(agreed.ok) << agreed.error.toStdString();
    // Stricter than after a redaction: the signature field was flattened away, so there must be no
    // verdict at all, not even a failed one.
    EXPECT_TRUE(Witness::signatureValidations(other).isEmpty());
    // Written whole, the document holds no signature that a later save could break.
    EXPECT_TRUE(engine.save(id, other, true).ok);
    engine.close(id);
}

// Find-and-redact of a word that also hides outside the line where it shows: once the hits are
// applied (and hidden information removed where the shape asks for it) and the document saved,
// no reader or tool finds the word anywhere in the file, and the page's other text reads as before.
// The shapes that need hidden information removed run in a test of their own.
class FoundWords : public ApplyRedactions {
protected:
    void redactEveryPlace(bool sanitizing);
    // The page as `mutool draw` shows it, one pixel a point.
    QImage drawn(const QString& path)
    {
        const QString png = path + QStringLiteral(".png");
        const QStringList args{QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("72"),
                               QStringLiteral("-o"), png, path, QStringLiteral("1")};
        const Witness::Run run = Witness::run(QStringLiteral("mutool"), args);
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        // Converting to one pixel format lets images from different files be compared channel by
        // channel.
        return QImage(png).convertToFormat(QImage::Format_RGB32);
    }
    // The pixels of `path` that differ from those of `original` outside `allowed` (top-left
    // points), each area grown by two pixels for the edges of what was drawn there.
    int changedPixels(const QImage& was, const QString& path, const QList<QRectF>& allowed)
    {
        const QImage now = drawn(path);
        EXPECT_EQ(was.size(), now.size());
        // Images of different sizes cannot be compared pixel by pixel, so this returns -1 once the
        // failure is recorded. Changed pixels are reported as a failure in here too, which is why
        // callers can ignore the result.
        if (was.size() != now.size() || was.isNull())
            return -1;
        int changed = 0;
        QRect first;
        for (int y = 0; y < now.height(); ++y) {
            for (int x = 0; x < now.width(); ++x) {
                const QPointF at(x + 0.5, y + 0.5);
                if (std::any_of(allowed.begin(), allowed.end(),
                                [&](const QRectF& area) { return area.adjusted(-2, -2, 2, 2).contains(at); }))
                    continue;
                const QRgb a = was.pixel(x, y), b = now.pixel(x, y);
                // Takes the largest difference of the three channels, so a change of colour that
                // leaves the brightness alike still counts. Differences of up to 8 pass.
                if (std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))}) > 8) {
                    // Despite its name this grows to the rectangle around all changed pixels,
                    // which tells the reader of a failure where to look.
                    first = first.united(QRect(x, y, 1, 1));
                    ++changed;
                }
            }
        }
        if (changed > 0)
            ADD_FAILURE() << path.toStdString() << ": " << changed << " pixels changed beside the marks, within "
                          << first.x() << "," << first.y() << " " << first.width() << "x" << first.height();
        return changed;
    }
};

TEST_F(FoundWords, LeaveEveryPlaceOnApplying)
{
    redactEveryPlace(false);
}

TEST_F(FoundWords, LeaveEveryPlaceOnApplyingAndRemovingHiddenInformation)
{
    redactEveryPlace(true);
}

// A word turned 35 degrees that crosses an upright line between two of its words, with a picture
// under its end. Find-and-redact marks the word's own turned box: applied, the word leaves the
// page and the picture's pixels under the box turn black, while the line's letters beside it (inside
// the upright rectangle around the word) and the picture's pixels off the box stay, on a plain
// page and on a turned, cropped one.
TEST_F(FoundWords, ATurnedWordIsMarkedAlongItself)
{
    const struct {
        int rotate;
        std::optional<QRectF> crop;
    } cases[] = {{0, {}}, {90, QRectF(20, 30, 560, 740)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotate " << c.rotate);
        const int id = openDoc(TurnedWord::doc(c.rotate, c.crop));
        RedactSearch::Query query;
        query.terms = {QStringLiteral("Vexmoor")};
        const PageTextPtr pageText = engine.pageText(id, 0);
        ASSERT_TRUE(pageText);
        const QList<RedactSearch::Hit> hits = RedactSearch::search(*pageText, 0, query);
        ASSERT_EQ(hits.size(), 1);
        // The mark carries both the upright boxes and the turned quadrilaterals. The quads are
        // what keeps the line's letters beside the word, which lie inside the upright box, from
        // being removed with it.
        Redactor::Mark mark = markOn(0, hits[0].boxes);
        mark.quads = hits[0].quads;
        ASSERT_TRUE(engine.addRedactMarks(id, {mark}).ok);

        // The mark as qpdf reads it: one quadrilateral whose long sides run along the word.
        const QString marked = savedCopy(engine, id, dir, QStringLiteral("turned marked %1.pdf").arg(c.rotate));
        QJsonArray quadPoints, rect;
        const QJsonObject objects = Witness::qpdfObjects(marked);
        // The document has a single mark, so the one redaction annotation met in this walk is the
        // one just written.
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            const QJsonObject value = it.value().toObject().value(QStringLiteral("value")).toObject();
            if (value.value(QStringLiteral("/Subtype")).toString() == QLatin1String("/Redact")) {
                quadPoints = value.value(QStringLiteral("/QuadPoints")).toArray();
                rect = value.value(QStringLiteral("/Rect")).toArray();
            }
        }
        ASSERT_EQ(quadPoints.size(), 8);
        ASSERT_EQ(rect.size(), 4);
        // Upper-left, upper-right, lower-left, lower-right of the word.
        QPolygonF quad;
        // The points are stored as upper-left, upper-right, lower-left, lower-right. Taking the
        // pairs at 4, 6, 2 and 0 walks around the outline, while the stored order would give a
        // polygon that crosses itself. Hence quad[0] to quad[1] is the lower edge at 35 degrees,
        // and quad[0] to quad[3] the left edge at 35 + 90 = 125.
        for (int i : {4, 6, 2, 0})
            quad << QPointF(quadPoints[i].toDouble(), quadPoints[i + 1].toDouble());
        auto degrees = [](const QPointF& from, const QPointF& to) {
            return std::atan2(to.y() - from.y(), to.x() - from.x()) * 180 / M_PI;
        };
        EXPECT_NEAR(degrees(quad[0], quad[1]), 35, 1);
        EXPECT_NEAR(degrees(quad[0], quad[3]), 125, 1);
        EXPECT_NEAR(QLineF(quad[0], quad[1]).length(), 49, 2.5);
        EXPECT_NEAR(rect[0].toDouble(), quad.boundingRect().left(), 0.01);
        // In user space y grows upwards, so Qt's top(), the smaller y, is the lower edge of the
        // annotation's rectangle.
        EXPECT_NEAR(rect[1].toDouble(), quad.boundingRect().top(), 0.01);
        EXPECT_NEAR(rect[2].toDouble(), quad.boundingRect().right(), 0.01);
        EXPECT_NEAR(rect[3].toDouble(), quad.boundingRect().bottom(), 0.01);

        const PdfEngine::EditResult applied = engine.applyRedactions(id, {}, nullptr);
        ASSERT_TRUE(applied.ok) << applied.error.toStdString();
        const QString saved = dir.filePath(QStringLiteral("turned%1.pdf").arg(c.rotate));
        ASSERT_TRUE(engine.save(id, saved, false).ok);
        engine.close(id);
        QString remarks;
        EXPECT_TRUE(Witness::readsCleanly(saved, &remarks)) << remarks.toStdString();
        const QStringList found = Witness::needleFinders(saved, {{QStringLiteral("Vexmoor"), "Vexmoor"}}).value(0);
        EXPECT_TRUE(found.isEmpty()) << "still found by " << found.join(QStringLiteral(", ")).toStdString();
        const QList<QStringList> readers{{QStringLiteral("pdftotext"), QStringLiteral("-layout"), saved, QStringLiteral("-")},
                                         {QStringLiteral("pdftotext"), QStringLiteral("-raw"), saved, QStringLiteral("-")},
                                         {QStringLiteral("mutool"), QStringLiteral("draw"), QStringLiteral("-q"),
                                          QStringLiteral("-F"), QStringLiteral("txt"), QStringLiteral("-o"),
                                          QStringLiteral("-"), saved}};
        // Each reader orders and spaces text in its own way. simplified() folds runs of white
        // space and line breaks into single blanks, so only the words and their order matter.
        for (const QStringList& reader : readers) {
            const Witness::Run read = Witness::run(reader[0], reader.mid(1));
            EXPECT_EQ(read.exitCode, 0);
            for (const QString& kept : {QStringLiteral("Left part"), QStringLiteral("right part")})
                EXPECT_TRUE(read.output.simplified().contains(kept))
                    << reader.join(u' ').toStdString() << ": " << read.output.toStdString();
        }

        // The picture: black under the quadrilateral, as it was a little way off it (the
        // rectangle around the word covers both).
        const QString stem = dir.filePath(QStringLiteral("turned-img%1").arg(c.rotate));
        ASSERT_EQ(Witness::run(QStringLiteral("pdfimages"), {QStringLiteral("-png"), saved, stem}).exitCode, 0);
        const QImage picture(stem + QStringLiteral("-000.png"));
        ASSERT_EQ(picture.size(), QSize(30, 30));
        // Gives 0 inside the quadrilateral and otherwise the distance to its nearest edge. t is
        // where the point falls along the edge from a to b, held between 0 and 1 so that a point
        // past the end is measured to the corner.
        auto distance = [&quad](const QPointF& p) {
            if (quad.containsPoint(p, Qt::OddEvenFill))
                return 0.0;
            double least = 1e9;
            for (int i = 0; i < 4; ++i) {
                const QPointF a = quad[i], b = quad[(i + 1) % 4];
                const QPointF ab = b - a;
                const double t = std::clamp(QPointF::dotProduct(p - a, ab) / QPointF::dotProduct(ab, ab), 0.0, 1.0);
                least = std::min(least, QLineF(p, a + t * ab).length());
            }
            return least;
        };
        int black = 0, kept = 0;
        for (int row = 0; row < 30; ++row) {
            for (int column = 0; column < 30; ++column) {
                // The picture covers 215 to 245 across and 570 to 600 up, one point for each
                // pixel. Row 0 is the top one, so pixel (0, 0) has its centre at (215.5, 599.5).
                const QPointF centre(215 + column + 0.5, 600 - row - 0.5);
                const int was = TurnedWord::sample(column, row);
                const int now = qGray(picture.pixel(column, row));
                // Pixels fall into three groups. Those with all four neighbours a point away
                // inside the quadrilateral must be black, and those at least 2.5 points off it
                // must be unchanged. The band between is not judged, because an edge pixel may go
                // either way.
                if (distance(centre) == 0) {
                    bool deep = true;
                    for (const QPointF& step : {QPointF(1, 0), QPointF(-1, 0), QPointF(0, 1), QPointF(0, -1)})
                        deep = deep && quad.containsPoint(centre + step, Qt::OddEvenFill);
                    if (deep) {
                        EXPECT_EQ(now, 0) << column << " " << row;
                        ++black;
                    }
                } else if (distance(centre) >= 2.5) {
                    EXPECT_EQ(now, was) << column << " " << row;
                    ++kept;
                }
            }
        }
        // These counts, out of 900 pixels, keep the comparison from passing because hardly any
        // pixel fell into one of the two groups.
        EXPECT_GT(black, 50);
        EXPECT_GT(kept, 300);
    }
}

// Takes each shape that matches `sanitizing` through the whole path: find the word, mark the hits,
// apply, remove hidden information where the shape needs it, save, and then check the file for the
// word, the pixels and the remaining text. The ASSERT checks end the loop for all later shapes,
// the EXPECT checks do not.
void FoundWords::redactEveryPlace(bool sanitizing)
{
    for (const HiddenWords::Shape& shape : HiddenWords::shapes()) {
        if (shape.sanitize != sanitizing)
            continue;
        SCOPED_TRACE(shape.name);
        const QString word = QString::fromUtf8(shape.word ? shape.word : HiddenWords::kWord);
        const QList<Witness::Needle> needles{{word, word.toLatin1()}};
        const int id = openDoc(shape.doc);
        const QString original = savedCopy(engine, id, dir, QStringLiteral("%1 before.pdf").arg(shape.name));
        // The tools must find the word in the untouched file, or finding nothing in the saved one
        // would prove nothing.
        EXPECT_FALSE(Witness::needleFinders(original, needles, true).value(0).isEmpty());

        RedactSearch::Query query;
        query.terms = {word};
        const PageTextPtr pageText = engine.pageText(id, 0);
        ASSERT_TRUE(pageText);
        const QList<RedactSearch::Hit> hits = RedactSearch::search(*pageText, 0, query);
        EXPECT_FALSE(hits.isEmpty()) << "not found";
        // The failure is already recorded, so only this shape is given up: its document is closed
        // and the next shape still gets its turn.
        if (hits.isEmpty()) {
            engine.close(id);
            continue;
        }
        QList<Redactor::Mark> marks;
        // Where the page may look different: under the marks, and where the word shows beside them.
        QList<QRectF> allowed = shape.changes;
        for (const RedactSearch::Hit& hit : hits) {
            marks.append(markOn(0, hit.boxes));
            allowed += hit.boxes;
        }
        // Drawn from the copy saved before any mark was added, so marks cannot show up in the
        // picture that the results are compared with.
        const QImage was = drawn(original);
        ASSERT_TRUE(engine.addRedactMarks(id, marks).ok);
        Redactor::Report report;
        const PdfEngine::EditResult applied = engine.applyRedactions(id, {word}, &report);
        ASSERT_TRUE(applied.ok) << applied.error.toStdString();
        if (shape.note) {
            EXPECT_TRUE(report.notes.join(u' ').contains(QLatin1String(shape.note)))
                << report.notes.join(u' ').toStdString();
        }
        // The check after applying names a place exactly when a tool still finds the word.
        const auto namesWhatIsFound = [&](const QString& applied) {
            // The comparison works in both directions. A word that a tool finds but the report
            // leaves out is a failure, and so is a remaining place that no tool confirms.
            const QStringList finders = Witness::needleFinders(applied, needles, true).value(0);
            EXPECT_EQ(report.remaining.isEmpty(), finders.isEmpty())
                << "found by " << finders.join(QStringLiteral(", ")).toStdString() << "; named "
                << report.remaining.join(u'|').toStdString();
        };
        // The report describes the document right after applying. For these shapes it is therefore
        // compared with a copy made before the hidden information goes, and for the others with
        // the saved file.
        if (shape.sanitize) {
            const QString appliedFile = savedCopy(engine, id, dir, QStringLiteral("%1 applied.pdf").arg(shape.name));
            namesWhatIsFound(appliedFile);
            changedPixels(was, appliedFile, allowed);
            ASSERT_TRUE(engine.sanitize(id, Redactor::SanitizeOptions(), nullptr).ok);
        }

        const QString saved = dir.filePath(QStringLiteral("%1.pdf").arg(shape.name));
        const PdfEngine::EditResult s = engine.save(id, saved, false);
        ASSERT_TRUE(s.ok) << s.error.toStdString();
        QString remarks;
        EXPECT_TRUE(Witness::readsCleanly(saved, &remarks)) << remarks.toStdString();
        const QStringList found = Witness::needleFinders(saved, needles, true).value(0);
        EXPECT_TRUE(found.isEmpty()) << "still found by " << found.join(QStringLiteral(", ")).toStdString();
        if (!shape.sanitize)
            namesWhatIsFound(saved);
        // Removing hidden information takes away what it lists (comments, among them visible
        // ones); what shows stays.
        changedPixels(was, saved, allowed + shape.sanitized);
        const QString text = Witness::pdfToText(saved, 1);
        for (const char* kept : HiddenWords::kKept)
            EXPECT_TRUE(text.contains(QLatin1String(kept))) << kept;
        if (shape.keep) {
            EXPECT_TRUE(text.contains(QLatin1String(shape.keep))) << shape.keep << " in " << text.toStdString();
            // Zero means that the shape states no position for its kept word; then its presence in
            // the text is enough.
            if (shape.keepLeft > 0) {
                EXPECT_NEAR(Witness::wordBoxes(saved).value(QLatin1String(shape.keep)).left(), shape.keepLeft, 0.5);
            }
        }
        // The words beside the mark stay where they were.
        const QHash<QString, QRectF> before = Witness::wordBoxes(original);
        const QHash<QString, QRectF> after = Witness::wordBoxes(saved);
        for (const char* kept : HiddenWords::kKept) {
            for (const QString& keptWord : QString::fromLatin1(kept).split(u' ')) {
                // value() returns an empty rectangle for an unknown word, so the word has to be
                // known in the original before the two positions can be compared.
                ASSERT_TRUE(before.contains(keptWord)) << keptWord.toStdString();
                const QRectF was = before.value(keptWord), now = after.value(keptWord);
                EXPECT_TRUE(std::abs(was.left() - now.left()) <= 0.5 && std::abs(was.top() - now.top()) <= 0.5)
                    << keptWord.toStdString() << " moved from " << was.left() << "," << was.top() << " to "
                    << now.left() << "," << now.top();
            }
        }
        engine.close(id);
    }
}

} // namespace

#include "CreatePdf.h"
#include "FileBytes.h"
#include "PdfEngine.h"
#include "WebEngineSkip.h"
#include "Witness.h"

#include <QRegularExpression>
#include <QTest>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace CreatePdf;

namespace {

// One right-to-left line of a page and the words a person types to find in it, in the order
// they are read.
struct Line {
    QString text;
    QStringList queries;
};

QString withoutMarksAndBlanks(QString text)
{
    static const QRegularExpression marksAndBlanks(QStringLiteral("[\\x{200E}\\x{200F}\\x{202A}-\\x{202E}\\s]"));
    return text.remove(marksAndBlanks);
}

QString reversed(QString text)
{
    std::reverse(text.begin(), text.end());
    return text;
}

QList<FindMatch> find(PdfEngine& engine, int docId, const QString& query)
{
    QList<FindMatch> hits;
    bool answered = false;
    QObject here;   // the answer comes through this thread's events
    QObject::connect(&engine, &PdfEngine::findDone, &here,
                     [&](int, int, quintptr, qulonglong, const QList<FindMatch>& matches) {
                         hits = matches;
                         answered = true;
                     });
    engine.requestFind(docId, 0, query, false, false, 0, 1, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 30000));
    return hits;
}

// The lines read as pdftotext reads them, and each query is found once by the engine's search, as the characters typed, over the boxes
// pdftotext gives its words.
void expectFoundInReadingOrder(const QString& pdf, const QList<Line>& lines)
{
    const QString plain = withoutMarksAndBlanks(Witness::pdfToText(pdf));
    const QHash<QString, QRectF> boxes = Witness::wordBoxes(pdf);
    PdfEngine engine;
    const DocInfo info = engine.open(pdf, {});
    ASSERT_GT(info.id, 0);
    const PageTextPtr text = engine.pageText(info.id, 0);
    ASSERT_TRUE(text);
    QString page;
    for (const char32_t c : text->text)
        page += QString::fromUcs4(&c, 1);
    // Arabic letters may come as the forms they take on the page, as a web page names them.
    page = page.normalized(QString::NormalizationForm_KC);
    const auto slice = [&](int index, int count) {
        QString s;
        for (int i = index; i < index + count && i < int(text->text.size()); ++i)
            s += QString::fromUcs4(&text->text[i], 1);
        return s.normalized(QString::NormalizationForm_KC).simplified();
    };
    for (const Line& line : lines) {
        SCOPED_TRACE(line.text.toStdString());
        // pdftotext reads each run of right-to-left words in reading order (the runs of a line
        // with numbers in its own order).
        QStringList runs{QString()};
        for (const QString& word : line.text.split(u' ')) {
            if (word.isRightToLeft())
                runs.last() += word;
            else if (!runs.last().isEmpty())
                runs.append(QString());
        }
        for (const QString& run : runs)
            EXPECT_TRUE(plain.contains(run)) << run.toStdString() << " in " << plain.toStdString();
        EXPECT_TRUE(page.simplified().contains(line.text)) << page.toStdString();
        for (const QString& query : line.queries) {
            SCOPED_TRACE(query.toStdString());
            const QList<FindMatch> hits = find(engine, info.id, query);
            ASSERT_EQ(hits.size(), 1) << page.toStdString();
            EXPECT_EQ(slice(hits[0].index, hits[0].count), query);
            if (query.contains(u' '))
                continue;
            // pdftotext names a right-to-left word by its letters as they are seen.
            const QString seen = query.isRightToLeft() ? reversed(query) : query;
            ASSERT_TRUE(boxes.contains(seen)) << QStringList(boxes.keys()).join(u'|').toStdString();
            const QRectF word = boxes.value(seen);
            ASSERT_EQ(hits[0].rects.size(), 1);
            const QRectF hit = hits[0].rects[0];
            EXPECT_NEAR(hit.left(), word.left(), 1.5);
            EXPECT_NEAR(hit.right(), word.right(), 1.5);
            EXPECT_TRUE(hit.top() < word.center().y() && word.center().y() < hit.bottom());
        }
    }
}

} // namespace

// Right-to-left lines as the program's text files (Qt draws each line glyph by glyph from the
// left) and LibreOffice (each run of one direction from the left, the runs in reading order) make
// them: words typed in reading order are found, over their own glyphs, with numbers and Latin
// words in the line where they stand, and a left-to-right line keeps its order around them.
TEST(RightToLeftFind, WordsTypedInReadingOrderAreFound)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QList<Line> textLines{
        {QStringLiteral("مرحبا بالعالم"), {QStringLiteral("بالعالم"), QStringLiteral("مرحبا بالعالم")}},
        {QStringLiteral("السعر 250 ريال PDF في 2024"),
         {QStringLiteral("ريال"), QStringLiteral("السعر 250 ريال"), QStringLiteral("PDF في 2024")}},
        {QStringLiteral("המחיר הוא 250 שקלים עד 2024"), {QStringLiteral("שקלים"), QStringLiteral("250 שקלים עד 2024")}},
        {QStringLiteral("The word שלום עולם greets the world"),
         {QStringLiteral("עולם"), QStringLiteral("The word שלום עולם greets")}},
    };
    QStringList file;
    for (const Line& line : textLines)
        file << line.text;
    const QString input = dir.filePath(QStringLiteral("lines.txt"));
    ASSERT_TRUE(writeFile(input, file.join(u'\n').toUtf8() + '\n'));
    const QString textPdf = dir.filePath(QStringLiteral("lines.pdf"));
    QString error;
    ASSERT_TRUE(toPdf(input, TextFile, Options(), textPdf, dir.path(), {}, &error, nullptr)) << error.toStdString();

    const struct {
        const char* name;
        QString pdf;
        QList<Line> lines;
    } cases[] = {
        {"text file", textPdf, textLines},
        {"LibreOffice", QStringLiteral(QM_FIXTURE_DIR "/rtl-lines.pdf"),
         {{QStringLiteral("שלום עולם"), {QStringLiteral("שלום"), QStringLiteral("שלום עולם")}},
          {QStringLiteral("مرحبا بالعالم"), {QStringLiteral("مرحبا")}},
          {QStringLiteral("המחיר הוא 250 שקלים עד 2024"), {QStringLiteral("המחיר הוא 250 שקלים")}},
          {QStringLiteral("السعر 250 ريال في 2024"), {QStringLiteral("ريال في 2024")}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectFoundInReadingOrder(c.pdf, c.lines);
    }
}

// A web page (Chromium draws a line glyph by glyph from the left, most glyphs in an object of
// their own, and names Arabic glyphs by the forms the letters take) is found the same way.
TEST(RightToLeftFind, WebPageWordsTypedInReadingOrderAreFound)
{
    QM_SKIP_WEB_ENGINE_UNDER_SANITIZER();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    setHelperProgramForTest(QStringLiteral(QUILLMAR_EXECUTABLE));
    const QList<Line> lines{
        {QStringLiteral("שלום עולם"), {QStringLiteral("עולם"), QStringLiteral("שלום עולם")}},
        {QStringLiteral("המחיר הוא 250 שקלים עד 2024"), {QStringLiteral("הוא 250 שקלים")}},
        {QStringLiteral("קובץ PDF חדש"), {QStringLiteral("חדש"), QStringLiteral("קובץ PDF חדש")}},
        {QStringLiteral("مرحبا بالعالم"), {QStringLiteral("بالعالم"), QStringLiteral("مرحبا بالعالم")}},
        {QStringLiteral("السعر 250 ريال في 2024"), {QStringLiteral("ريال في 2024")}},
    };
    QByteArray html = "<!doctype html><html dir=\"rtl\"><head><meta charset=\"utf-8\"><title>t</title></head><body>";
    for (const Line& line : lines)
        html += "<p>" + line.text.toUtf8() + "</p>";
    html += "</body></html>";
    const QString page = dir.filePath(QStringLiteral("lines.html"));
    ASSERT_TRUE(writeFile(page, html));
    const QString pdf = dir.filePath(QStringLiteral("lines.pdf"));
    QString error;
    ASSERT_TRUE(toPdf(page, HtmlFile, Options(), pdf, dir.path(), {}, &error, nullptr)) << error.toStdString();
    setHelperProgramForTest(QString());
    expectFoundInReadingOrder(pdf, lines);
}

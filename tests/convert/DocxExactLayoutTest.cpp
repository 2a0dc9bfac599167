/*
 * Checks a Word export by a round trip: a fixture PDF is read into Page records, written as a
 * .docx, turned back into a PDF by LibreOffice, and the lines of that PDF are read with pdftotext.
 * pagesOf supplies the input and linesOf reads the result, so the verdict rests on where another
 * program places the words and not on the XML alone. Each step needs the result of the one before,
 * and the ASSERT checks stop the test when the next step would have nothing to work on.
 */
#include "OfficeExport.h"
#include "PackageCheck.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace OfficeExport;

namespace {

// The pages of a PDF as the Word export reads them from the engine.
QList<Page> pagesOf(PdfEngine& engine, const QString& pdf)
{
    // EXPECT and not ASSERT: gtest's fatal checks return without a value, which doesn't compile in
    // a function that returns a list.
    const DocInfo info = engine.open(pdf, {});
    EXPECT_GT(info.id, 0) << info.error.toStdString();
    QList<Page> out;
    for (int i = 0; i < int(info.pageSizes.size()); ++i) {
        Page p;
        // Page numbers count from 1, the engine's page index from 0.
        p.page = i + 1;
        p.size = info.pageSizes.value(i);
        p.blocks = engine.textBlocks(info.id, i);
        p.runs = engine.textRuns(info.id, i);
        p.pictures = engine.placedPictures(info.id, i, 16);
        // The divisor is a double because 100 / 72 in integers would be 1 and not about 1.39.
        p.background = engine.renderWithoutText(info.id, i, 100 / 72.0);
        out.append(p);
    }
    return out;
}

// A line of a page as pdftotext -bbox-layout reads it: its box and its words in order.
struct Line {
    QRectF box;
    QString words;
};

QList<Line> linesOf(const QString& pdf)
{
    const Witness::Run run = Witness::run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox-layout"), pdf, QStringLiteral("-")});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    QList<Line> lines;
    // Parsing starts at the doctype, so anything printed before the XHTML is skipped.
    QXmlStreamReader xml(run.output.mid(run.output.indexOf(QLatin1String("<!DOCTYPE"))));
    const auto number = [&xml](const char* name) { return xml.attributes().value(QLatin1String(name)).toDouble(); };
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The box must be read before readElementText moves the reader on and the attributes are
        // gone.
        const QRectF box(QPointF(number("xMin"), number("yMin")), QPointF(number("xMax"), number("yMax")));
        if (xml.name() == QLatin1String("line")) {
            lines.append({box, QString()});
        } else if (xml.name() == QLatin1String("word") && !lines.isEmpty()) {
            Line& line = lines.last();
            line.words += (line.words.isEmpty() ? QString() : QStringLiteral(" ")) + xml.readElementText();
        }
    }
    return lines;
}

} // namespace

// A LibreOffice page of German prose whose first line holds a link and a change of font
// (tests/fixtures/link-line.fodt), too full for flowing paragraphs: laid out again by LibreOffice
// from the Word file, that line reads whole and in order, and no line is drawn over another.
TEST(DocxExactLayout, PiecesOfOneLineStayOneLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PdfEngine engine;
    const QList<Page> pages = pagesOf(engine, QStringLiteral(QM_FIXTURE_DIR "/link-line.pdf"));
    ASSERT_EQ(pages.size(), 1);
    const QString path = dir.filePath(QStringLiteral("link-line.docx"));
    Options options;
    options.kind = 0;
    const auto writer = Writer::create(options);
    ASSERT_TRUE(writer->open(path, QStringLiteral("Skript")));
    ASSERT_TRUE(writer->addPage(pages.first()));
    ASSERT_TRUE(writer->finish()) << writer->failureText().toStdString();
    // Makes sure that the page took the path with exact frames; a flowing page would leave the
    // subject of this test unchecked.
    EXPECT_EQ(writer->exactPages, 1);

    QString document;
    for (const PackageCheck::Entry& e : PackageCheck::readZip(path))
        if (e.name == QLatin1String("word/document.xml"))
            document = QString::fromUtf8(e.data);
    ASSERT_FALSE(document.isEmpty());
    EXPECT_FALSE(document.contains(QLatin1String("w:val=\"center\"")));

    // A profile of its own keeps the run apart from a LibreOffice that is already open under the
    // user's profile.
    const QString profile = QUrl::fromLocalFile(dir.filePath(QStringLiteral("lo-profile"))).toString();
    const Witness::Run run = Witness::run(
        QStringLiteral("soffice"), {QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless"),
                                    QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"),
                                    dir.filePath(QStringLiteral("lo")), path});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    const QString laidOut = dir.filePath(QStringLiteral("lo/link-line.pdf"));
    ASSERT_TRUE(QFileInfo::exists(laidOut)) << run.output.toStdString();

    const QList<Line> lines = linesOf(laidOut);
    // Without enough lines the pair loop below could pass with nothing to compare.
    ASSERT_GT(lines.size(), 40);
    QString all;
    bool whole = false;
    for (const Line& line : lines) {
        // The line feed keeps lines apart, so the phrase searched for below must stand within one
        // line.
        all += line.words + u'\n';
        whole = whole || line.words.startsWith(QStringLiteral(
                             "Das Skript ist kostenlos über die Projektseite verfügbar. Wer es nutzen möchte, ruft skript --"));
    }
    EXPECT_TRUE(whole) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("hilfe auf und liest die Hinweise"))) << all.toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        for (qsizetype j = i + 1; j < lines.size(); ++j) {
            const QRectF common = lines[i].box.intersected(lines[j].box);
            const double lower = std::min(lines[i].box.height(), lines[j].box.height());
            EXPECT_FALSE(common.width() > 1 && common.height() > 0.3 * lower)
                << "\"" << lines[i].words.toStdString() << "\" over \"" << lines[j].words.toStdString() << "\"";
        }
    }
}

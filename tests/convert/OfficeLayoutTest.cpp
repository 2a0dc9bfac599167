#include "OfficeExport.h"
#include "EnginePages.h"
#include "PackageCheck.h"
#include "PdfEngine.h"
#include "Witness.h"

#include <QFile>
#include <QMap>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace OfficeExport;

namespace {

// A line or a word of a page as pdftotext reads it: its box and its words in order.
struct Line {
    QRectF box;
    QString words;
};

// The page's lines (pdftotext -bbox-layout), or with `words` its single words (-bbox).
QList<Line> boxesOf(const QString& pdf, bool words = false)
{
    const Witness::Run run = Witness::run(QStringLiteral("pdftotext"),
                                          {words ? QStringLiteral("-bbox") : QStringLiteral("-bbox-layout"), pdf, QStringLiteral("-")});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    QList<Line> boxes;
    QXmlStreamReader xml(run.output.mid(run.output.indexOf(QLatin1String("<!DOCTYPE"))));
    const auto number = [&xml](const char* name) { return xml.attributes().value(QLatin1String(name)).toDouble(); };
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QRectF box(QPointF(number("xMin"), number("yMin")), QPointF(number("xMax"), number("yMax")));
        if (xml.name() == QLatin1String(words ? "word" : "line"))
            boxes.append({box, QString()});
        if (xml.name() == QLatin1String("word") && !boxes.isEmpty()) {
            Line& line = boxes.last();
            line.words += (line.words.isEmpty() ? QString() : QStringLiteral(" ")) + xml.readElementText();
        }
    }
    return boxes;
}

// The one page of `pdf` exported to Word in `dir` and, with `layOut`, laid out again by
// LibreOffice: the document part and the laid-out PDF's path (empty on failure or without).
std::pair<QString, QString> exportAndLayOut(const QTemporaryDir& dir, const QString& pdf, int* exactPages, bool layOut = true)
{
    PdfEngine engine;
    const QList<Page> pages = enginePages(engine, pdf);
    EXPECT_EQ(pages.size(), 1);
    if (pages.size() != 1)
        return {};
    const QString path = dir.filePath(QFileInfo(pdf).completeBaseName() + QStringLiteral(".docx"));
    Options options;
    options.kind = 0;
    const auto writer = Writer::create(options);
    EXPECT_TRUE(writer->open(path, QStringLiteral("Page")));
    EXPECT_TRUE(writer->addPage(pages.first()));
    EXPECT_TRUE(writer->finish()) << writer->failureText().toStdString();
    *exactPages = writer->exactPages;

    QString document;
    for (const PackageCheck::Entry& e : PackageCheck::readZip(path))
        if (e.name == QLatin1String("word/document.xml"))
            document = QString::fromUtf8(e.data);
    if (!layOut)
        return {document, QString()};
    const QString profile = QUrl::fromLocalFile(dir.filePath(QStringLiteral("lo-profile"))).toString();
    const Witness::Run run = Witness::run(
        QStringLiteral("soffice"), {QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless"),
                                    QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"),
                                    dir.filePath(QStringLiteral("lo")), path});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    const QString laidOut = dir.filePath(QStringLiteral("lo/") + QFileInfo(path).completeBaseName() + QStringLiteral(".pdf"));
    return {document, QFileInfo::exists(laidOut) ? laidOut : QString()};
}

// No two of the boxes cover each other by more than a sliver.
void expectApart(const QList<Line>& boxes)
{
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        for (qsizetype j = i + 1; j < boxes.size(); ++j) {
            const QRectF common = boxes[i].box.intersected(boxes[j].box);
            const double lower = std::min(boxes[i].box.height(), boxes[j].box.height());
            EXPECT_FALSE(common.width() > 1 && common.height() > 0.3 * lower)
                << "\"" << boxes[i].words.toStdString() << "\" over \"" << boxes[j].words.toStdString() << "\"";
        }
    }
}

} // namespace

// A LibreOffice page of German prose whose first line holds a link and a change of font
// (tests/fixtures/link-line.fodt), too full for flowing paragraphs: laid out again by LibreOffice
// from the Word file, that line reads whole and in order, and no line is drawn over another.
TEST(DocxExactLayout, PiecesOfOneLineStayOneLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int exactPages = 0;
    const auto [document, laidOut] = exportAndLayOut(dir, QStringLiteral(QM_FIXTURE_DIR "/link-line.pdf"), &exactPages);
    EXPECT_EQ(exactPages, 1);
    ASSERT_FALSE(document.isEmpty());
    EXPECT_FALSE(document.contains(QLatin1String("w:val=\"center\"")));
    // The page's lines stand at one distance under one another: a few frames hold them all.
    EXPECT_LE(document.count(QLatin1String("<w:framePr")), 4);
    ASSERT_FALSE(laidOut.isEmpty());

    const QList<Line> lines = boxesOf(laidOut);
    ASSERT_GT(lines.size(), 40);
    QString all;
    bool whole = false;
    for (const Line& line : lines) {
        all += line.words + u'\n';
        whole = whole || line.words.startsWith(QStringLiteral(
                             "Das Skript ist kostenlos über die Projektseite verfügbar. Wer es nutzen möchte, ruft skript --"));
    }
    EXPECT_TRUE(whole) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("hilfe auf und liest die Hinweise"))) << all.toStdString();
    expectApart(lines);
}

// A page pdflatex sets in two justified columns of indented paragraphs, too full for flowing
// paragraphs: the Word file marks its paragraphs justified, none centred, and laid out again by
// LibreOffice the lines of the left column end together and no word is drawn over another.
TEST(DocxExactLayout, JustifiedColumnsStayJustified)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const char* paragraphs[] = {
        "Die Verwaltung der Bibliothek prüft jedes Jahr die Bestände, ordnet neue Bücher ein und schreibt die "
        "Ergebnisse in einen Bericht, der allen Mitgliedern zugeht. Der Bericht nennt die Zahl der Ausleihen, die "
        "Zeiten der Ausgabe und die Veranstaltungen des Jahres.",
        "Im Lesesaal stehen die Nachschlagewerke, die Zeitschriften und die Zeitungen der Region. Wer ein Buch aus "
        "dem Magazin braucht, bestellt es am Vortag; es liegt dann am Morgen an der Ausgabe bereit.",
        "Die Kataloge sind seit dem Frühjahr auch an den Rechnern im Foyer zu lesen. Dort lassen sich Bücher "
        "vormerken und Leihzeiten verlängern, solange niemand anderes das Buch bestellt hat.",
        "Alte Drucke werden in einem eigenen Raum aufbewahrt, dessen Luft trocken und kühl gehalten wird. Sie werden "
        "nur im Lesesaal ausgegeben und dürfen nicht kopiert, wohl aber abgelichtet werden.",
    };
    // `count` of the paragraphs in turn, set by pdflatex; the PDF's path.
    const auto columns = [&dir, &paragraphs](const QString& name, int count) {
        QByteArray tex = "\\documentclass[10pt,twocolumn]{article}\n\\usepackage[a4paper,margin=1.8cm]{geometry}\n"
                         "\\usepackage[T1]{fontenc}\n\\usepackage[utf8]{inputenc}\n\\pagestyle{empty}\n\\begin{document}\n";
        for (int i = 0; i < count; ++i)
            tex += QByteArray(paragraphs[i % 4]) + "\n\n";
        tex += "\\end{document}\n";
        QFile file(dir.filePath(name + QStringLiteral(".tex")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(tex) == tex.size());
        file.close();
        const Witness::Run latex = Witness::run(QStringLiteral("pdflatex"), {QStringLiteral("-interaction=batchmode"),
                                                                             QStringLiteral("-output-directory"), dir.path(),
                                                                             file.fileName()});
        EXPECT_EQ(latex.exitCode, 0) << latex.output.toStdString();
        return dir.filePath(name + QStringLiteral(".pdf"));
    };

    // Four paragraphs fit as flowing paragraphs: each says justified too.
    {
        int exactPages = 0;
        const QString document = exportAndLayOut(dir, columns(QStringLiteral("short"), 4), &exactPages, false).first;
        EXPECT_EQ(exactPages, 0);
        EXPECT_FALSE(document.contains(QLatin1String("w:val=\"center\"")));
        EXPECT_TRUE(document.contains(QLatin1String("<w:jc w:val=\"both\"/>")));
    }

    int exactPages = 0;
    const auto [document, laidOut] = exportAndLayOut(dir, columns(QStringLiteral("columns"), 18), &exactPages);
    EXPECT_EQ(exactPages, 1);
    EXPECT_FALSE(document.contains(QLatin1String("w:val=\"center\"")));
    EXPECT_GE(document.count(QLatin1String("<w:jc w:val=\"both\"/>")), 18);
    ASSERT_FALSE(laidOut.isEmpty());

    const QList<Line> words = boxesOf(laidOut, true);
    ASSERT_GT(words.size(), 400);
    expectApart(words);
    // The left column's lines, by their words' tops: most end at the column's right edge.
    QMap<int, double> ends;
    for (const Line& word : words)
        if (word.box.left() < 290 && word.box.right() < 303)
            ends[qRound(word.box.top())] = std::max(ends.value(qRound(word.box.top())), word.box.right());
    double edge = 0;
    for (double end : ends)
        edge = std::max(edge, end);
    const auto flush = std::count_if(ends.cbegin(), ends.cend(), [edge](double end) { return end > edge - 1.5; });
    EXPECT_GE(double(flush), 0.6 * double(ends.size())) << flush << " of " << ends.size();
}

// A LibreOffice page (tests/fixtures/rtl-lines.fodt) of right-to-left lines in Hebrew and Arabic,
// two with numbers drawn as objects of their own, each followed by an English line in the same
// font and size. In the Word
// and PowerPoint files and the Excel cells every line reads in its own order, numbers in place
// and spaces kept, and stays apart from the English line under it; LibreOffice's text of the
// Word file says the same.
TEST(OfficeRightToLeft, LinesReadInOrderAndStayApart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = QStringLiteral(QM_FIXTURE_DIR "/rtl-lines.pdf");
    const QStringList expected {
        QStringLiteral("שלום עולם"), QStringLiteral("Hello world in English"),
        QStringLiteral("مرحبا بالعالم"), QStringLiteral("Second English line"),
        QStringLiteral("המחיר הוא 250 שקלים עד 2024"), QStringLiteral("Third English line"),
        QStringLiteral("السعر 250 ريال في 2024"), QStringLiteral("Fourth English line"),
    };
    // pdftotext reads the objects of the lines in the same order.
    const QString raw = Witness::run(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), pdf, QStringLiteral("-")}).output;
    EXPECT_TRUE(raw.indexOf(QStringLiteral("המחיר")) < raw.indexOf(QStringLiteral("250"))
                && raw.indexOf(QStringLiteral("250")) < raw.indexOf(QStringLiteral("שקלים"))
                && raw.indexOf(QStringLiteral("שקלים")) < raw.indexOf(QStringLiteral("2024")))
        << raw.toStdString();

    PdfEngine engine;
    const QList<Page> pages = enginePages(engine, pdf);
    ASSERT_EQ(pages.size(), 1);
    QString docx;
    QString pptx;
    QString xlsx;
    for (int kind : {0, 1, 2}) {
        const QString path = dir.filePath(QStringLiteral("rtl.") + QLatin1String(kind == 0 ? "docx" : kind == 1 ? "xlsx" : "pptx"));
        Options options;
        options.kind = kind;
        const auto writer = Writer::create(options);
        ASSERT_TRUE(writer->open(path, QStringLiteral("Lines")));
        ASSERT_TRUE(writer->addPage(pages.first()));
        ASSERT_TRUE(writer->finish()) << writer->failureText().toStdString();
        (kind == 0 ? docx : kind == 1 ? xlsx : pptx) = path;
    }

    // The worksheet's cells, row by row.
    QStringList cells;
    for (const PackageCheck::Entry& e : PackageCheck::readZip(xlsx)) {
        if (e.name != QLatin1String("xl/worksheets/sheet1.xml"))
            continue;
        QXmlStreamReader xml(e.data);
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("t"))
                cells.append(xml.readElementText());
        }
    }
    EXPECT_EQ(cells.join(u'\n').toStdString(), expected.join(u'\n').toStdString());

    // The slide's paragraphs, text box by text box.
    QStringList slide;
    for (const PackageCheck::Entry& e : PackageCheck::readZip(pptx)) {
        if (e.name != QLatin1String("ppt/slides/slide1.xml"))
            continue;
        QXmlStreamReader xml(e.data);
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("p"))
                slide.append(QString());
            else if (xml.isStartElement() && xml.name() == QLatin1String("t") && !slide.isEmpty())
                slide.last() += xml.readElementText();
        }
    }
    slide.removeAll(QString());
    EXPECT_EQ(slide.join(u'\n').toStdString(), expected.join(u'\n').toStdString());

    const QString profile = QUrl::fromLocalFile(dir.filePath(QStringLiteral("lo-profile"))).toString();
    const Witness::Run run = Witness::run(
        QStringLiteral("soffice"), {QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless"),
                                    QStringLiteral("--convert-to"), QStringLiteral("txt:Text (encoded):UTF8"),
                                    QStringLiteral("--outdir"), dir.filePath(QStringLiteral("lo")), docx});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    QFile txt(dir.filePath(QStringLiteral("lo/rtl.txt")));
    ASSERT_TRUE(txt.open(QIODevice::ReadOnly)) << run.output.toStdString();
    QStringList said = QString::fromUtf8(txt.readAll()).remove(QChar(0xFEFF)).split(u'\n');
    for (QString& line : said)
        line = line.trimmed();
    said.removeAll(QString());
    EXPECT_EQ(said.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
}

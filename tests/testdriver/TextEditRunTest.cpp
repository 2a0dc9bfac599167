#include "FixtureBuilder.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

// Paragraph editing end to end: the real executable on a real X server edits paragraphs through
// the window and through the page view's in-place editor, saves, undoes and saves again; poppler
// and qpdf read the files back.
namespace {

Fixture::Doc threeParagraphs()
{
    Fixture::Doc doc;
    Fixture::Page page;
    page.texts = {{72, 700, QStringLiteral("First paragraph here"), 12},
                  {72, 600, QStringLiteral("Second paragraph text"), 12},
                  {72, 500, QStringLiteral("Third paragraph below"), 12}};
    doc.pages = {page};
    return doc;
}

} // namespace

TEST(TextEditRun, ParagraphsEditedSavedAndUndone)
{
    const QString missing = XvfbRun::missingTool({"xvfb-run", "pdftotext", "pdffonts", "qpdf"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString input = dir.filePath(QStringLiteral("plain.pdf"));
    ASSERT_TRUE(Fixture::write(threeParagraphs(), input));
    const QString d = dir.path();
    const QHash<QString, QString> env{{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}};

    // Through the window: every paragraph takes a letter Helvetica lacks, so the saved file holds
    // the three in a subset of the font that replaced it. The new text comes from a file once.
    const QString subset = d + QStringLiteral("/subset.pdf");
    QFile third(d + QStringLiteral("/third.txt"));
    ASSERT_TRUE(third.open(QIODevice::WriteOnly));
    third.write("  Third \xcf\x89 paragraph\n");
    third.close();
    XvfbRun::Output run = XvfbRun::run(input, d + QStringLiteral("/shot1.png"),
                                       {"edittext:1|First|First ω paragraph", "edittext:1|Second|Second ω paragraph",
                                        "edittext:1|Third|@" + d + "/third.txt", "edittext:1|Nowhere|x",
                                        "textblocks:1", "saveas:" + subset},
                                       tmp.path(), env);
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("NOTE<<No paragraph starts with Nowhere>>")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("|Third ω paragraph>>")) << run.out.toStdString();
    EXPECT_EQ(run.out.count("NOTE<<Edit text>>"), 3) << run.out.toStdString();
    const QString subsetFonts = Witness::run(QStringLiteral("pdffonts"), {subset}).output;
    ASSERT_TRUE(subsetFonts.contains(QStringLiteral("+LiberationSans"))) << subsetFonts.toStdString();

    // Through the view's editor: a letter outside the subset takes the whole font again.
    const QString edited = d + QStringLiteral("/edited.pdf");
    const QString undone = d + QStringLiteral("/undone.pdf");
    run = XvfbRun::run(subset, d + QStringLiteral("/shot2.png"),
                       {"edit.text", "typetext:1|Nowhere|x", "textshow:1|Second", "typetext:1|Second|Second Ω paragraph",
                        "saveas:" + edited, "edit.undo", "saveas:" + undone},
                       tmp.path(), env);
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("NOTE<<No paragraph contains Nowhere>>")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("NOTE<<Edit text>>\nNOTE<<FONT FALLBACK: The edited text uses the whole Liberation Sans "
                                 "font from Linux instead of the copy in this document, which only has the letters the "
                                 "document already used (it lacks Ω)."))
        << run.out.toStdString();

    const QString text = Witness::pdfToText(edited, 1);
    EXPECT_TRUE(text.contains(QStringLiteral("Second Ω paragraph"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Second ω paragraph"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("First ω paragraph"))) << text.toStdString();
    EXPECT_TRUE(Witness::qpdfCheck(edited));
    const QString fonts = Witness::run(QStringLiteral("pdffonts"), {edited}).output;
    static const QRegularExpression subsetFont(QStringLiteral(R"(^[A-Z]{6}\+LiberationSans\s.*yes\s+yes\s+yes)"),
                                               QRegularExpression::MultilineOption);
    EXPECT_TRUE(subsetFont.match(fonts).hasMatch()) << fonts.toStdString();
    EXPECT_EQ(Witness::pdfToText(undone, 1), Witness::pdfToText(subset, 1));
    EXPECT_TRUE(Witness::qpdfCheck(undone));
}

namespace {

// A page as LaTeX sets it: Computer Modern (a Type 1 font without a space glyph, words apart by
// positioning alone), justified lines, the first line of each paragraph indented; a little space
// between the paragraphs tells them apart.
const char kLatexPage[] = R"(\documentclass{article}
\pagestyle{empty}
\setlength{\parskip}{12pt}
\begin{document}
This is the first paragraph of a page set by pdflatex in Computer Modern. Its lines are
justified, so that both edges line up, and its first line is indented as every paragraph
of a book is. It runs over several lines to show the edges clearly to any reader.

The second paragraph follows it and stays as it was written here, whatever happens to
the first one above it on this page.
\end{document}
)";

struct Word {
    QString text;
    double xMin = 0;
    double xMax = 0;
    double yMin = 0;
};

// The words pdftotext -bbox finds on the first page, in its reading order.
QList<Word> bboxWords(const QString& path)
{
    const Witness::Run r = Witness::run(QStringLiteral("pdftotext"),
                                        {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                                         QStringLiteral("-l"), QStringLiteral("1"), path, QStringLiteral("-")});
    static const QRegularExpression word(QStringLiteral(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)</word>)re"));
    QList<Word> words;
    for (auto it = word.globalMatch(r.output); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        words.append({m.captured(4), m.captured(1).toDouble(), m.captured(3).toDouble(), m.captured(2).toDouble()});
    }
    return words;
}

} // namespace

// Editing the first paragraph of a pdflatex page: every reader sees the word gaps, and the
// paragraph stays where it was, left-aligned with its first line indented, within the margins.
TEST(TextEditRun, ALatexParagraphKeepsItsWordGapsAndItsPlace)
{
    const QString missing = XvfbRun::missingTool({"xvfb-run", "pdftotext", "pdflatex", "mutool", "qpdf"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const QString d = dir.path();
    QFile tex(d + QStringLiteral("/page.tex"));
    ASSERT_TRUE(tex.open(QIODevice::WriteOnly));
    tex.write(kLatexPage);
    tex.close();
    const Witness::Run latex = Witness::run(QStringLiteral("pdflatex"),
                                            {QStringLiteral("-interaction=batchmode"), QStringLiteral("-output-directory"), d,
                                             tex.fileName()});
    ASSERT_EQ(latex.exitCode, 0) << latex.output.toStdString();
    const QString input = d + QStringLiteral("/page.pdf");

    // As set: the first line indented against the three lines under it, all four lines of the
    // paragraph reaching the same right edge but the last.
    const QList<Word> before = bboxWords(input);
    ASSERT_GT(before.size(), 20);
    const double indented = before.first().xMin;
    double left = indented;
    double right = 0;
    for (const Word& w : before) {
        left = std::min(left, w.xMin);
        right = std::max(right, w.xMax);
    }
    ASSERT_GT(indented - left, 10);

    const QString edited = d + QStringLiteral("/edited.pdf");
    const QString typed = QStringLiteral("This edited paragraph is the first of the page, and its words keep their "
                                         "gaps in every reader that shows it.");
    const XvfbRun::Output run = XvfbRun::run(input, d + QStringLiteral("/shot.png"),
                                             {"edit.text", "typetext:1|This is the first|" + typed, "saveas:" + edited},
                                             tmp.path(), {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("NOTE<<Edit text>>")) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("FONT FALLBACK")) << "the paragraph's own letters need no other font";

    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(edited, &report)) << report.toStdString();
    EXPECT_EQ(XvfbRun::readerComplaints(edited), QString());
    // Poppler and MuPDF both read the words apart.
    const QString poppler = Witness::pdfToText(edited, 1).simplified();
    EXPECT_TRUE(poppler.contains(typed)) << poppler.toStdString();
    EXPECT_TRUE(poppler.contains(QStringLiteral("The second paragraph follows it"))) << poppler.toStdString();
    const Witness::Run mupdf = Witness::run(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-F"),
                                                                       QStringLiteral("txt"), edited, QStringLiteral("1")});
    EXPECT_TRUE(mupdf.output.simplified().contains(typed)) << mupdf.output.toStdString();

    // Where the words stand: the first at the indent, the first of every other line of the
    // paragraph at the left edge, none past the right one.
    const QList<Word> after = bboxWords(edited);
    ASSERT_FALSE(after.isEmpty());
    EXPECT_NEAR(after.first().xMin, indented, 0.5) << after.first().text.toStdString();
    int lineStarts = 0;
    for (qsizetype i = 1; i < after.size(); ++i) {
        const Word& w = after.at(i);
        EXPECT_LE(w.xMax, right + 0.5) << w.text.toStdString();
        if (w.text == QLatin1String("The"))
            break;   // the second paragraph
        if (w.yMin > after.at(i - 1).yMin + 5) {
            ++lineStarts;
            EXPECT_NEAR(w.xMin, left, 0.5) << w.text.toStdString();
        }
    }
    EXPECT_GE(lineStarts, 1);
}

// A LibreOffice page whose resources its half-transparent shape and its form fields share
// (tests/fixtures/lo-shape.fodt, lo-form.fodt), a line typed over in the page's editor with
// letters its subset font lacks: the window says that only the letters the document uses are
// kept, and the saved file, with Save and with Save As, holds a subset of the installed font and
// stays under twice its size.
TEST(TextEditRun, AnOfficeLineTypedOverIsSavedWithTheFontCutDown)
{
    const QString missing = XvfbRun::missingTool({"xvfb-run", "pdftotext", "pdffonts", "qpdf"});
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    const struct {
        const char* file;
        const char* start;
        const char* typed;
        const char* font;
        bool saveAs;
    } cases[] = {
        {"lo-shape.pdf", "Bold words", "Quick zebra jumps", "LiberationSans-Bold", false},
        {"lo-shape.pdf", "A plain line", "A quick zebra jumps below.", "LiberationSans", true},
        {"lo-form.pdf", "Name", "Your quick zebra", "LiberationSerif", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ", " + c.start);
        const QString input = dir.filePath(QStringLiteral("in-") + QLatin1String(c.file));
        QFile::remove(input);
        ASSERT_TRUE(QFile::copy(QStringLiteral(QM_FIXTURE_DIR "/") + QLatin1String(c.file), input));
        const qint64 size = QFileInfo(input).size();
        const QString out = c.saveAs ? dir.filePath(QStringLiteral("saved.pdf")) : input;
        const XvfbRun::Output run =
            XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")),
                         {"edit.text", QStringLiteral("typetext:1|%1|%2").arg(QLatin1String(c.start), QLatin1String(c.typed)),
                          c.saveAs ? "saveas:" + out : QStringLiteral("save")},
                         tmp.path(), {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.out.contains("when you save, only the letters the document uses are kept")) << run.out.toStdString();
        // Under twice its size (the form, smaller than the widths and character map any font of
        // so many glyphs brings, by what it grew); the whole font would add some 200 KB.
        if (QLatin1String(c.file) != QLatin1String("lo-form.pdf")) {
            EXPECT_LT(QFileInfo(out).size(), 2 * size);
        }
        EXPECT_LT(QFileInfo(out).size() - size, 16 << 10);
        const QString fonts = Witness::run(QStringLiteral("pdffonts"), {out}).output;
        const QRegularExpression subset(QStringLiteral(R"(^[A-Z]{6}\+%1\s+CID TrueType\s.*yes\s+yes\s+yes)")
                                            .arg(QRegularExpression::escape(QLatin1String(c.font))),
                                        QRegularExpression::MultilineOption);
        EXPECT_TRUE(subset.match(fonts).hasMatch()) << fonts.toStdString();
        EXPECT_TRUE(Witness::pdfToText(out, 1).contains(QLatin1String(c.typed)));
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(out, &report)) << report.toStdString();
        EXPECT_EQ(XvfbRun::readerComplaints(out), QString());
    }
}

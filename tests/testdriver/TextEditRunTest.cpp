#include "FixtureBuilder.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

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

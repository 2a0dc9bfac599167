/*
 * Drives a window in the test's own process with text commands and checks both what each command
 * returns and what it prints. The fixture writes a small PDF, opens it, and runs a list of
 * commands while standard output is captured. One test walks a table whose rows hold the commands,
 * the expected results and the text that must or must not appear. Two input files are written once
 * before the loop, but the document is opened again for each row, so a row must make every edit it
 * depends on itself.
 */
#include "TestDriver.h"

#include "DocumentTab.h"
#include "FixtureBuilder.h"
#include "MainWindow.h"
#include "WindowTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

// The editing family of script steps inside a real window: text runs and paragraphs, paragraph
// edits, the All tools panel, links, bookmarks and page marks, one table of step lists.
namespace {

// Page 1: a paragraph whose short first line ends it early, so that it holds a line break, and
// two one-line paragraphs. Pages 2 and 3 for links to point at. Bookmarks, one without a target.
Fixture::Doc editingDoc()
{
    Fixture::Doc doc = Fixture::numberedPages(3);
    doc.pages[0].texts = {};
    // The baselines at 700 and 686 are 14 points apart and are expected back as one block of two
    // lines; the wide gaps down to 600 and 500 keep the others separate. The last text holds
    // "Second" without starting with it, so the edittext row can tell a match at the start from a
    // match anywhere.
    doc.pages[0].content = "BT /F1 12 Tf 72 700 Td (Short.) Tj ET\n"
                           "BT /F1 12 Tf 72 686 Td (Then a much longer second line follows here.) Tj ET\n"
                           "BT /F1 12 Tf 72 600 Td (Second paragraph text) Tj ET\n"
                           "BT /F1 12 Tf 72 500 Td (A Second look) Tj ET\n";
    // Targets count pages from 0 here but from 1 in the printed lines: 0 is expected as 1, 2 as 3,
    // and -1 as 0.
    doc.outline = {{QStringLiteral("Intro"), 0, {}, true},
                   {QStringLiteral("Nowhere"), -1, {}, true},
                   {QStringLiteral("Part two"), 1, {{QStringLiteral("Detail"), 2, {}, true}}, false}};
    return doc;
}

class EditSteps : public WindowTest {
protected:
    DocumentTab* open()
    {
        // EXPECT rather than ASSERT, because a fatal gtest assertion can't be used in a function
        // that returns a value. The caller checks the returned tab for null.
        EXPECT_TRUE(window().openFile(writePdf(QStringLiteral("doc.pdf"), editingDoc())));
        QCoreApplication::processEvents();
        return window().currentTab();
    }
    // What the steps printed; each step's result goes to *results.
    QString output(const QStringList& steps, QList<bool>* results)
    {
        // Capture is global to the process and can't be nested, so nothing may return between this
        // call and GetCapturedStdout(). A step that returns false doesn't stop the loop; the later
        // ones still run and add their results.
        testing::internal::CaptureStdout();
        for (const QString& s : steps) {
            *results << window().runTestStep(s);
            // Lets events queued by this step run before the next one starts, and while their
            // output is still being captured.
            QCoreApplication::processEvents();
        }
        return QString::fromStdString(testing::internal::GetCapturedStdout());
    }
};

} // namespace

TEST_F(EditSteps, OneTableOfVerbs)
{
    const QString edited = dir.filePath(QStringLiteral("new.txt"));
    {
        QFile file(edited);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The spaces and the newline around the text are deliberate: the expected block reads
        // "|Second paragraph, edited>>", which matches only if they are trimmed. Leaving the scope
        // closes the file, so its contents are written out before a step reads them.
        file.write("  Second paragraph, edited  \n");
    }
    const QString marks = dir.filePath(QStringLiteral("mark.json"));
    {
        QFile file(marks);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"kind":"Watermark","text":"COPY","size":40})");
    }
    const struct {
        const char* name;
        QStringList steps;
        QList<bool> results;
        QStringList printed;   // each must appear (a pattern when it starts with "^")
        QStringList absent;    // none may appear
        // The page marks row sets 1 though it lists the marks twice: one line before the removal
        // and none after it. A total of 2 would mean the mark was still there.
        int markLines = -1;    // how many MARK lines, when not negative
    } cases[] = {
        {"runs in their format",
         {"textruns:1"},
         {true},
         {"^RUN<<\\d+\\|Helvetica\\|emb=0 sub=0\\|size=12\\.00\\|m=1\\.00,0\\.00,0\\.00,1\\.00,72\\.0,700\\.0\\|"
          "rect=72,\\d+,\\d+,\\d+\\|mode=0\\|#000000\\|Short\\.>>"},
         {}},
        {"a two-line paragraph shows one pilcrow",
         {"textblocks:1"},
         {true},
         {"^BLOCK<<\\d+,\\d+\\|Helvetica\\|12\\.0pt\\|lines=2\\|align=0\\|rtl=0\\|mode=0\\|rect=72,\\d+,\\d+,\\d+\\|"
          "Short\\.\u00b6Then a much longer second line follows here\\.>>"},
         {}},
        {"textshow opens the paragraph holding the text",
         {"textshow:1|paragraph text", "textshow:1|Nothing like it"},
         {true, false},
         {},
         {}},
        {"edittext takes the paragraph that starts with the text, from a file",
         {"edittext:1|Second|@" + edited, "textblocks:1"},
         {true, true},
         {"NOTE<<Edit text>>", "^BLOCK<<.*\\|Second paragraph, edited>>", "^BLOCK<<.*\\|A Second look>>"},
         {}},
        {"edittext and typetext say when nothing matches",
         {"edittext:1|Nowhere|x", "typetext:1|Nowhere|x"},
         {true, true},
         {"NOTE<<No paragraph starts with Nowhere>>", "NOTE<<No paragraph contains Nowhere>>"},
         {}},
        {"alltools lists the tasks and refuses the greyed ones",
         {"alltoolslist", "alltools:edit", "alltools:nosuchtool"},
         {true, true, false},
         {"TOOL<<edit|Edit a PDF|on>>", "^TOOL<<\\w+\\|[^|]+\\|off>>"},
         {}},
        {"links drawn, listed and followed",
         {"nextlink:page|3|", "linkrect:1|300|100|120|20", "links:1", "linkclick:1|0", "links:2"},
         {true, true, true, true, true},
         {"LINK<<1|0|1|3|||300,100,120,20|vis=0|#0000ff|I>>", "PAGE<<3>>"},
         {"LINK<<2|"}},
        {"the outline, a bookmark without a target on page 0",
         {"outline"},
         {true},
         {"BM<<Intro|1|closed>>\nBM<<Nowhere|0|closed>>\nBM<<Part two|2|closed>>\nBM<<  Detail|3|closed>>"},
         {}},
        {"bookmarks moved into another, renamed and deleted",
         {"bmselect:Intro", "bmmove:child|Part two", "outline", "bmselect:Detail", "bmrename:Details",
          "bmselect:Nowhere", "bmdelete", "outline", "bmmove:after|No such bookmark"},
         {true, true, true, true, true, true, true, true, false},
         // A collapsed bookmark that takes a child opens.
         {"BM<<Nowhere|0|closed>>\nBM<<Part two|2|open>>\nBM<<  Detail|3|closed>>\nBM<<  Intro|1|closed>>",
          "NOTE<<Delete bookmark>>\nBM<<Part two|2|open>>\nBM<<  Details|3|closed>>\nBM<<  Intro|1|closed>>"},
         {}},
        {"page marks from a file, listed and removed",
         {"pagemark:@" + marks, "pagemarks", "pagemarkremove:Watermark", "pagemarks"},
         {true, true, true, true},
         {"^MARK<<Watermark\\|\\{.*\"text\":\"COPY\".*\\}>>"},
         {},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        made.reset();
        DocumentTab* tab = open();
        // A null tab ends the whole test, while the EXPECT checks below let the remaining rows
        // run.
        ASSERT_TRUE(tab);
        QList<bool> results;
        const QString out = output(c.steps, &results);
        EXPECT_EQ(results, c.results) << out.toStdString();
        for (const QString& line : c.printed) {
            // MultilineOption lets "^" match at the start of any printed line, not just the first.
            // Plain entries are searched as they stand, so one with "\n" in it also checks that
            // its lines follow each other directly.
            const bool found = line.startsWith(QLatin1Char('^'))
                                   ? QRegularExpression(line, QRegularExpression::MultilineOption).match(out).hasMatch()
                                   : out.contains(line);
            EXPECT_TRUE(found) << line.toStdString() << "\n" << out.toStdString();
        }
        for (const QString& line : c.absent)
            EXPECT_FALSE(out.contains(line)) << line.toStdString() << "\n" << out.toStdString();
        if (c.markLines >= 0) {
            EXPECT_EQ(out.count(QStringLiteral("MARK<<")), c.markLines) << out.toStdString();
        }
    }
}

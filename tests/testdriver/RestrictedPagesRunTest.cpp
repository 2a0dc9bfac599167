/*
 * Runs a table of cases against the real executable. For each row the test builds a two-page
 * input.pdf and a two-page restricted.pdf in a new folder, fills that folder's path into the row's
 * steps and expected lines, and runs the steps. It then compares the exit status, the whole
 * standard output and, where the row expects a saved file, the text of its pages.
 */
#include "FixtureBuilder.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Pages taken from a file whose owner password withholds page assembly and extraction: the real
// executable refuses them without the permissions password and takes them with it. Whatever it
// saves is read by qpdf and pdftotext.
namespace {

// Both encrypts restricted.pdf and answers the password question, so the two can't drift apart.
const QString kOwner = QStringLiteral("owner-secret");

// The prefix names the command that was refused; the reason after it is the same for insert,
// replace and combine.
QString restrictedRefusal(const QString& prefix)
{
    return QStringLiteral("NOTE<<%1Its security doesn't allow taking its pages into another document without its "
                          "permissions password.>>")
        .arg(prefix);
}

struct Row {
    const char* name;
    QStringList steps;              // {dir} stands for the run's folder
    bool withPassword;              // the run answers the password question with the permissions password
    // Complete and in order, with {dir} filled in as in the steps.
    QStringList lines;              // standard output
    QStringList savedTexts;         // out.pdf's page texts; empty: nothing saved
    int code = 0;                   // the run's exit status: 4 when a refused command ends it
};

} // namespace

TEST(RestrictedPagesRun, TakenOnlyWithThePermissionsPassword)
{
    if (const QString missing = XvfbRun::missingTool({"xvfb-run", "qpdf", "pdftotext"}); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/setup installs it)";
    const Row rows[] = {
        {"insert", {"nextpaths:{dir}/restricted.pdf", "pages.insertFile", "saveas:{dir}/out.pdf"}, false,
         {restrictedRefusal(QStringLiteral("Insert 0 pages from restricted.pdf didn't work: ")),
          "NOTE<<Saved {dir}/out.pdf>>"},
         {"Page 1", "Page 2"}},
        {"replace", {"orgselect:2", "nextpaths:{dir}/restricted.pdf", "pages.replace", "saveas:{dir}/out.pdf"}, false,
         {restrictedRefusal(QStringLiteral("Replace 1 page didn't work: ")), "NOTE<<Saved {dir}/out.pdf>>"},
         {"Page 1", "Page 2"}},
        {"combine", {"nextpaths:{dir}/input.pdf;{dir}/restricted.pdf", "file.combine", "modified"}, false,
         {restrictedRefusal(QStringLiteral("Couldn't add restricted.pdf: "))}, {}, 4},
        {"insert with the permissions password",
         {"nextpaths:{dir}/restricted.pdf", "pages.insertFile", "saveas:{dir}/out.pdf"}, true,
         {"NOTE<<Insert 2 pages from restricted.pdf>>", "NOTE<<Saved {dir}/out.pdf>>"},
         {"Page 1", "Secret 1", "Secret 2", "Page 2"}},
    };
    // A folder per row keeps the out.pdf of an earlier row from being taken for this one's, which
    // matters most where nothing may be saved.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        QTemporaryDir tmp;
        ASSERT_TRUE(dir.isValid() && tmp.isValid());
        const QString input = dir.filePath(QStringLiteral("input.pdf"));
        ASSERT_TRUE(Fixture::write(Fixture::numberedPages(2), input));
        Fixture::Doc secret = Fixture::numberedPages(2);
        // Texts unlike the input's "Page 1" and "Page 2" show which file each saved page came
        // from.
        for (int i = 0; i < 2; ++i)
            secret.pages[i].texts[0].text = QStringLiteral("Secret %1").arg(i + 1);
        const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
        ASSERT_TRUE(Fixture::write(secret, plain));
        // No open password; the owner password withholds page assembly and extraction.
        const Witness::Run made = Witness::run(QStringLiteral("qpdf"), {"--encrypt", "", kOwner, "256", "--extract=n",
                                                                         "--assemble=n", "--", plain,
                                                                         dir.filePath(QStringLiteral("restricted.pdf"))});
        // A failed ASSERT leaves the whole test, so the rows after it don't run; a failed EXPECT
        // lets them go on.
        ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();

        QStringList steps;
        // Taken by value because replace() edits the string in place and the row is const.
        for (QString step : row.steps)
            steps << step.replace(QLatin1String("{dir}"), dir.path());
        QHash<QString, QString> env{{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}};
        if (row.withPassword)
            env.insert(QStringLiteral("QUILLMAR_TEST_PASSWORD"), kOwner);
        const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(), env);
        ASSERT_EQ(run.exitCode, row.code) << run.out.toStdString() << run.err.toStdString();
        QStringList lines;
        for (QString line : row.lines)
            lines << line.replace(QLatin1String("{dir}"), dir.path());
        // Equality of the whole list: an extra, missing or reordered line fails the row. Only
        // blank lines are dropped.
        EXPECT_EQ(run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), lines);

        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        // The checks below need a file to read, so a row that saves nothing ends here.
        if (row.savedTexts.isEmpty()) {
            EXPECT_FALSE(QFile::exists(out));
            continue;
        }
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(out, &report)) << report.toStdString();
        // Pages taken from the encrypted file must not bring its encryption into the saved one.
        EXPECT_TRUE(Witness::run(QStringLiteral("qpdf"), {"--show-encryption", out})
                        .output.contains(QLatin1String("File is not encrypted")));
        // Order counts: the insert with the password gives Page 1, Secret 1, Secret 2, Page 2,
        // while a refused insert or replace leaves Page 1, Page 2.
        EXPECT_EQ(Witness::pageTexts(out), row.savedTexts);
    }
}

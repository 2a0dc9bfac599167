/*
 * Checks how PdfEngine lists and removes hidden information, and what it leaves when removal
 * fails. The tests build a PDF full of hidden items, open it, and compare the survey's lines
 * before and after sanitize, which works on the open document; the file on disk changes with a
 * later save. Saved copies are examined through Witness helpers or as raw bytes, so the result
 * does not rest on the engine's own survey alone. A successful removal leaves one survey line,
 * kEarlier, and a failed one must leave the document as it was.
 */
#include "EditTestUtil.h"
#include "EngineTestAccess.h"

#include "FixtureSigner.h"
#include "Redactor.h"
#include "QpdfTools.h"
#include "Redactor_p.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace EngineTest;
using namespace EditTest;

namespace {

// The one line that a survey still gives after a full removal, so tests compare with a list of
// just this and not with an empty list.
const QString kEarlier = QStringLiteral("Earlier versions of the document and unused objects (the file is written anew)");

// One page with a title, an attached file, a bookmark, a note, a script run on opening and a word
// below the crop box.
Fixture::Doc hiddenDoc()
{
    Fixture::Doc doc;
    doc.info.insert("Title", QStringLiteral("Secret title"));
    doc.attachments.append({QStringLiteral("notes.txt"), QString(), "attached secret"});
    doc.outline.append({QStringLiteral("Chapter"), 0, {}, true});
    doc.catalogExtra = "/OpenAction << /S /JavaScript /JS (app.alert('open');) >>";
    Fixture::Page page;
    // The crop box runs from y 300 to 792. The second text sits at y 100, outside it, and its 11
    // letters are the count the survey test expects.
    page.cropBox = QRectF(0, 300, 612, 492);
    page.texts = {{72, 720, QStringLiteral("Visible words"), 12}, {72, 100, QStringLiteral("Outsideword"), 12}};
    page.annots << "<< /Subtype /Text /Rect [300 700 320 720] /Contents (Comment secret) >>";
    doc.pages.append(page);
    return doc;
}

// Each test gets a fresh engine, directory and file counter, so the first file a test opens is
// doc1.pdf.
class Sanitize : public ::testing::Test {
protected:
    int openBytes(const QByteArray& bytes, const QByteArray& password = {})
    {
        const DocInfo info = engine.open(writeFile(dir, QStringLiteral("doc%1.pdf").arg(++opened), bytes), password);
        // Not an ASSERT, since gtest's fatal checks work only in functions that return void. After
        // a failure the test goes on with the bad id.
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        return info.id;
    }
    QStringList survey(int id)
    {
        // Expects success, so tests of a failing survey call engine.sanitizeSurvey themselves.
        QString error;
        const Redactor::SanitizeReport report = engine.sanitizeSurvey(id, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return report.lines;
    }

    QTemporaryDir dir;
    PdfEngine engine;
    int opened = 0;
};

TEST_F(Sanitize, RemovalIsOneUndoableEdit)
{
    const int id = openBytes(Fixture::build(hiddenDoc()));
    const QStringList before = survey(id);
    // Matches by the start of a line, because the wording after it is free; the counts given here
    // come from hiddenDoc.
    for (const char* start : {"Metadata", "Attached files: 1", "Bookmarks", "Comments and markup: 1",
                              "Links, actions and JavaScript: 1", "Hidden or cropped-away text: 11 characters"})
        EXPECT_TRUE(std::any_of(before.begin(), before.end(), [&](const QString& l) { return l.startsWith(QLatin1String(start)); }))
            << start << " in " << before.join(u'|').toStdString();
    // A second survey gives the same lines, so looking at the document does not alter it.
    EXPECT_EQ(survey(id), before);

    Redactor::SanitizeReport report;
    const PdfEngine::EditResult r = engine.sanitize(id, Redactor::SanitizeOptions(), &report);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_GT(r.snapshot, 0);
    EXPECT_EQ(r.pages, QList<int>{0});
    // The report lists what was found before the removal, in the survey's own words, and not what
    // remains.
    EXPECT_EQ(report.lines, before);
    EXPECT_EQ(survey(id), QStringList{kEarlier});
    // Works on a saved copy read from outside, where a word that was merely hidden from the survey
    // would still turn up.
    const QString path = savedCopy(engine, id, dir, QStringLiteral("removed.pdf"));
    EXPECT_FALSE(Witness::pdfToText(path).contains(QStringLiteral("Outsideword")));
    EXPECT_TRUE(Witness::pdfToText(path).contains(QStringLiteral("Visible words")));

    // One restore of one snapshot brings back all the kinds of content, which is what makes the
    // removal a single edit.
    ASSERT_TRUE(engine.restoreSnapshot(id, r.snapshot).ok);
    EXPECT_EQ(survey(id), before);

    // Without a report pointer the same things go.
    const int other = openBytes(Fixture::build(hiddenDoc()));
    ASSERT_TRUE(engine.sanitize(other, Redactor::SanitizeOptions(), nullptr).ok);
    EXPECT_EQ(survey(other), QStringList{kEarlier});
    // Equal object counts in the two saved copies show that passing no report pointer does not
    // change how much is removed.
    EXPECT_EQ(Witness::qpdfObjectValues(savedCopy(engine, other, dir, QStringLiteral("other.pdf"))).size(),
              Witness::qpdfObjectValues(path).size());
}

TEST_F(Sanitize, ASurveyThatCannotReadTheDocumentSaysSo)
{
    Fixture::Doc doc = hiddenDoc();
    doc.userPassword = QStringLiteral("open sesame");
    const int id = openBytes(Fixture::build(doc), "open sesame");
    EXPECT_FALSE(survey(id).isEmpty());
    // The bytes are read with the password the document holds: a wrong one fails in qpdf.
    PdfEngineTestAccess::setPassword(engine, id, "wrong");
    QString error;
    // The lines stay empty on failure, so the error text is what tells an unreadable document from
    // one with nothing to list.
    EXPECT_TRUE(engine.sanitizeSurvey(id, &error).lines.isEmpty());
    EXPECT_TRUE(error.startsWith(QStringLiteral("Couldn't examine the document: "))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("password"))) << error.toStdString();

    const PdfEngine::EditResult r = engine.sanitize(id, Redactor::SanitizeOptions(), nullptr);
    EXPECT_FALSE(r.ok);
    // The edit's message is general, while the survey's above names the password as the cause.
    EXPECT_EQ(r.error, QStringLiteral("Couldn't remove hidden information."));
    PdfEngineTestAccess::setPassword(engine, id, "open sesame");
    // With the right password back, the survey must find more than kEarlier: the failed removal
    // took nothing away.
    EXPECT_NE(survey(id), QStringList{kEarlier});

    // No such document: nothing, and nothing to say.
    error.clear();
    // The error was cleared because it still held the earlier message; the check below would
    // otherwise fail even though this call writes nothing.
    EXPECT_TRUE(engine.sanitizeSurvey(id + 100, &error).lines.isEmpty());
    EXPECT_TRUE(error.isEmpty());
    EXPECT_FALSE(engine.sanitize(id + 100, Redactor::SanitizeOptions(), nullptr).ok);
}

// A form that cannot be flattened stops the whole removal; the reason goes to the log.
TEST_F(Sanitize, AFormThatCannotBeFlattenedChangesNothing)
{
    Fixture::Doc doc = hiddenDoc();
    doc.pages[0].annots << "<< /Subtype /Widget /FT /Tx /T (name) /V (Fieldvalue) /Rect [72 400 272 420] /DA (/Helv 10 Tf 0 g) >>";
    const int id = openBytes(Fixture::build(doc));
    const QStringList before = survey(id);
    // The form line is the first of the survey. value(0) gives an empty string for an empty list,
    // so a missing line fails the check and does not index out of range.
    ASSERT_TRUE(before.value(0).startsWith(QStringLiteral("Form fields: 1"))) << before.join(u'|').toStdString();

    // Swaps the flattener hook for one that fails with an error text and empty bytes. The hook
    // outlives this test, so the destructor puts the real one back even when an ASSERT leaves the
    // test early.
    struct Failing {
        Failing()
        {
            Redactor::formFlattener = [](const QByteArray&, const QByteArray&, const QString&, QString* error) {
                *error = QStringLiteral("flatten form: broken appearance");
                return QByteArray();
            };
        }
        ~Failing() { Redactor::formFlattener = &QpdfTools::flattenForm; }
    } failing;
    Redactor::SanitizeReport report;
    // Filled beforehand to show that a failed removal clears the caller's report, so old lines
    // cannot pass for its result.
    report.lines << QStringLiteral("stale");
    const PdfEngine::EditResult r = engine.sanitize(id, Redactor::SanitizeOptions(), &report);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("Couldn't remove hidden information."));
    // A snapshot of 0 means there is no edit to undo; a successful removal gives a number above 0.
    EXPECT_EQ(r.snapshot, 0);
    EXPECT_TRUE(report.lines.isEmpty());
    EXPECT_EQ(lastLogLine(QStringLiteral("forms.log")),
              QStringLiteral("remove hidden information: The form fields couldn't be flattened: flatten form: broken appearance"));
    EXPECT_EQ(survey(id), before);
}

// Removed content survives in the file's earlier bytes: the next save writes the file whole, and a
// signed document only with the user's consent.
TEST_F(Sanitize, TheNextSaveWritesTheFileWhole)
{
    static const Fixture::SigningKey key = Fixture::makeSigningKey(QStringLiteral("Quillmar Tester"));
    QString error;
    const QByteArray signedBytes = Fixture::sign(Fixture::build(hiddenDoc()), key, &error);
    ASSERT_FALSE(signedBytes.isEmpty()) << error.toStdString();
    // The bytes up to the first end marker. A save that appends its changes would keep them as the
    // start of the file, which the check after the save rules out.
    const QByteArray signedPart = signedBytes.left(signedBytes.indexOf("%%EOF"));
    const int id = openBytes(signedBytes);
    // The name openBytes gave the first file, so the saves below write over the very file that was
    // opened.
    const QString path = dir.filePath(QStringLiteral("doc1.pdf"));
    Redactor::SanitizeOptions options;
    options.formFields = false;   // the signature field stays
    ASSERT_TRUE(engine.sanitize(id, options, nullptr).ok);

    // Without the fourth argument the save is refused, and the file must keep every byte, so the
    // signed original is still there.
    const PdfEngine::EditResult refused = engine.save(id, path, true);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, PdfEngine::kSignaturesWouldBreak);
    EXPECT_EQ(readFile(path), signedBytes);

    // The fourth argument carries the user's consent to break the signatures.
    const PdfEngine::EditResult s = engine.save(id, path, true, true);
    ASSERT_TRUE(s.ok) << s.error.toStdString();
    const QByteArray saved = readFile(path);
    EXPECT_FALSE(saved.startsWith(signedPart));
    // Each appended update brings a startxref of its own, so a count of one means a single body
    // without earlier versions behind it.
    EXPECT_EQ(saved.count("startxref"), 1);
    EXPECT_FALSE(saved.contains("Outsideword"));
    EXPECT_TRUE(Witness::needleFinders(path, {{QStringLiteral("Secret title"), "Secret title"}}).value(0).isEmpty());
    QString check;
    EXPECT_TRUE(Witness::qpdfCheck(path, &check)) << check.toStdString();
}

} // namespace

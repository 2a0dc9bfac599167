/*
 * Checks how a PdfEngine swaps the whole bytes of an open document and steps back through numbered
 * snapshots. PDFs built in memory are written to a temporary directory and opened; transformForm
 * then hands a callback the current file and loads what it returns. Outcomes are read from the
 * returned EditResult and, for page texts, from a freshly saved copy. Snapshot numbers count up
 * per document, so expected literals depend on the order of calls: one more successful edit or
 * snapshot in between shifts those after it.
 */
#include "EditTestUtil.h"
#include "EngineTestAccess.h"

#include "Log.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QFile>

#include <gtest/gtest.h>

using namespace EngineTest;
using namespace EditTest;

namespace {

// A transform that always gives the same bytes (and, when they are empty, the same text).
ByteTransform giving(const QByteArray& out, const QString& text = QString())
{
    // Both values are captured by copy, since the arguments may be temporaries that are gone by
    // the time the engine calls the lambda.
    return [out, text](const QByteArray&, const QByteArray&, QString* error) {
        // With no bytes and no text, error stays untouched. That is how giving({}) stands for
        // "nothing to do" and giving({}, text) for a failure.
        if (out.isEmpty() && !text.isEmpty())
            *error = text;
        return out;
    };
}

// GoogleTest builds a new object for each test, so snapshot numbers start afresh. The directory is
// declared before the engine and therefore destroyed after it, which keeps the files in place for
// the engine's whole life.
class Bytes : public ::testing::Test {
protected:
    // EXPECT is used because ASSERT can't stand in a function that returns a value; after a failed
    // open the test runs on with the id it got. A second document in the same test needs its own
    // name, or both would be written under one path.
    int openDoc(const Fixture::Doc& doc, const QString& name = QStringLiteral("doc.pdf"))
    {
        const QString path = writeFile(dir, name, Fixture::build(doc));
        const DocInfo info = engine.open(path, doc.userPassword.toUtf8());
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        return info.id;
    }
    // Reads the texts from a saved copy, so the checks cover what ends up in a file. The counter
    // gives each copy a new name: seen1.pdf, then seen2.pdf.
    QStringList texts(int id)
    {
        return pageTexts(savedCopy(engine, id, dir, QStringLiteral("seen%1.pdf").arg(++seen)));
    }

    QTemporaryDir dir;
    PdfEngine engine;
    int seen = 0;
};

TEST_F(Bytes, TransformReplacesTheDocumentAndKeepsASnapshot)
{
    const int id = openDoc(Fixture::numberedPages(2));
    QByteArray handed;
    // Starts non-empty, so finding it empty later proves that the callback ran and was handed an
    // empty password.
    QByteArray handedPassword = "unset";
    // Two pages like the opened document, because a transform that changes the page count is
    // refused.
    const QByteArray other = Fixture::build(wordPages(QStringLiteral("Other"), 2));
    PdfEngine::EditResult r = engine.transformForm(
        id, QStringLiteral("swap"), [&](const QByteArray& bytes, const QByteArray& password, QString*) {
            handed = bytes;
            handedPassword = password;
            return other;
        });
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(handed.startsWith("%PDF-"));
    EXPECT_TRUE(handedPassword.isEmpty());
    EXPECT_EQ(r.snapshot, 1);
    EXPECT_EQ(r.pages, (QList<int>{0, 1}));
    EXPECT_EQ(r.info.id, id);
    EXPECT_EQ(r.info.pageSizes.size(), 2);
    EXPECT_EQ(texts(id), (QStringList{"Other 1", "Other 2"}));

    // Snapshot ids grow by one; a failed edit in between takes none.
    EXPECT_FALSE(engine.transformForm(id, QStringLiteral("fail"), giving({})).ok);
    EXPECT_EQ(engine.transformForm(id, QStringLiteral("swap"), giving(Fixture::build(Fixture::numberedPages(2)))).snapshot, 2);
    // snapshot and snapshotNow draw from the same counter as transforms: the swaps took 1 and 2,
    // so these get 3 and 4.
    EXPECT_EQ(engine.snapshot(id), 3);
    EXPECT_EQ(engine.snapshotNow(id), 4);
    // Every document counts for itself.
    const int second = openDoc(Fixture::numberedPages(1), QStringLiteral("second.pdf"));
    EXPECT_EQ(engine.snapshot(second), 1);

    // Back to the bytes from before the first swap; the snapshot is used up.
    r = engine.restoreSnapshot(id, 1);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // The result names the snapshot that was restored, not a new one.
    EXPECT_EQ(r.snapshot, 1);
    EXPECT_EQ(r.pages, (QList<int>{0, 1}));
    EXPECT_EQ(texts(id), (QStringList{"Page 1", "Page 2"}));
    r = engine.restoreSnapshot(id, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("The earlier version is gone."));
    // A failed restore still describes the open document.
    EXPECT_EQ(r.info.id, id);
}

TEST_F(Bytes, RestoreKeepCanRepeat)
{
    const int id = openDoc(Fixture::numberedPages(1));
    // Numbers run 1 for this snapshot, 2 for the transform's own and 3 for the one after it.
    const int before = engine.snapshotNow(id);
    ASSERT_TRUE(engine.transformForm(id, QStringLiteral("swap"), giving(Fixture::build(wordPages(QStringLiteral("New"), 1)))).ok);
    const int after = engine.snapshotNow(id);
    // The second round passes only if the first used up neither snapshot.
    for (int round = 0; round < 2; ++round) {
        PdfEngine::EditResult r = engine.restoreSnapshotKeep(id, before);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        // Nothing is used up here, so the result carries 0, where restoreSnapshot gives the
        // restored number.
        EXPECT_EQ(r.snapshot, 0);
        EXPECT_EQ(r.pages, QList<int>{0});
        EXPECT_EQ(texts(id), QStringList{"Page 1"});
        ASSERT_TRUE(engine.restoreSnapshotKeep(id, after).ok);
        EXPECT_EQ(texts(id), QStringList{"New 1"});
    }
    engine.dropSnapshot(id, before);
    engine.dropSnapshot(id, 999);   // never given: nothing happens
    EXPECT_EQ(engine.restoreSnapshotKeep(id, before).error, QStringLiteral("The earlier version is gone."));
    EXPECT_TRUE(engine.restoreSnapshotKeep(id, after).ok);
}

// A snapshot is an earlier state of the document: restoring it may bring back another page
// count, down to none for a document that was made empty.
TEST_F(Bytes, ASnapshotBringsBackItsOwnPageCount)
{
    // The new document has no pages, which the first snapshot records; the two inserts then fill
    // indexes 0 and 1.
    const int id = engine.createDocument();
    ASSERT_GT(id, 0);
    const int empty = engine.snapshotNow(id);
    ASSERT_GT(empty, 0);
    ASSERT_TRUE(engine.insertBlankPage(id, 0, QSizeF(300, 400)).ok);
    ASSERT_TRUE(engine.insertBlankPage(id, 1, QSizeF(300, 400)).ok);
    const int two = engine.snapshotNow(id);
    for (int round = 0; round < 2; ++round) {
        PdfEngine::EditResult r = engine.restoreSnapshotKeep(id, empty);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_TRUE(r.info.pageSizes.isEmpty());
        r = engine.restoreSnapshotKeep(id, two);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.info.pageSizes, (QList<QSizeF>{QSizeF(300, 400), QSizeF(300, 400)}));
    }
}

TEST_F(Bytes, RefusedTransformsLeaveTheDocumentAlone)
{
    const int id = openDoc(Fixture::numberedPages(2));
    // One refused transform: the callback, the message the caller gets and the log detail.
    // Messages stay general, while the callback's own words reach only the log.
    struct Case {
        const char* name;
        ByteTransform fn;
        const char* error;
        const char* log;       // the line "forms.log" ends with, or null when none is written
    } const cases[] = {
        {"another page count", giving(Fixture::build(Fixture::numberedPages(3))), "The changed document didn't load.",
         "the changed document didn't load ("},
        {"not a PDF", giving("no pdf at all"), "The changed document didn't load.", "the changed document didn't load ("},
        {"nothing to do", giving({}), "There was nothing to tidy.", nullptr},
        {"a failure with words", giving({}, QStringLiteral("the tree is broken")), "Couldn't tidy.",
         "tidy: the tree is broken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With a known last line in place, a case that logs nothing can be told from one that
        // does.
        Log::write(QStringLiteral("forms.log"), QStringLiteral("marker"));
        // The action name is worked into the messages: "tidy" gives "There was nothing to tidy.",
        // "Couldn't tidy." and the log prefix "tidy: ".
        const PdfEngine::EditResult r = engine.transformForm(id, QStringLiteral("tidy"), c.fn);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, QString::fromLatin1(c.error));
        EXPECT_EQ(r.snapshot, 0);
        EXPECT_TRUE(r.pages.isEmpty());
        EXPECT_EQ(r.info.id, id);
        EXPECT_EQ(r.info.pageSizes.size(), 2);
        if (c.log)
            EXPECT_TRUE(lastLogLine(QStringLiteral("forms.log")).startsWith(QString::fromLatin1(c.log)));
        else
            EXPECT_EQ(lastLogLine(QStringLiteral("forms.log")), QStringLiteral("marker"));
        EXPECT_EQ(texts(id), (QStringList{"Page 1", "Page 2"}));
    }
    // None of them took a snapshot number.
    EXPECT_EQ(engine.snapshot(id), 1);
}

TEST_F(Bytes, EncryptedDocumentsLoadWithTheirPassword)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.userPassword = QStringLiteral("secret");
    const int id = openDoc(doc);
    EXPECT_EQ(engine.password(id), QByteArray("secret"));
    // The replacement is protected with the same password as the open document, so the engine has
    // to apply that password when it loads the returned bytes.
    Fixture::Doc next = wordPages(QStringLiteral("Sealed"), 1);
    next.userPassword = QStringLiteral("secret");
    QByteArray seenPassword;
    PdfEngine::EditResult r = engine.transformForm(
        id, QStringLiteral("seal"), [&](const QByteArray&, const QByteArray& password, QString*) {
            seenPassword = password;
            return Fixture::build(next);
        });
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(seenPassword, QByteArray("secret"));
    // The caller hands in no password here either; going back must work from the one the engine
    // holds.
    ASSERT_TRUE(engine.restoreSnapshot(id, r.snapshot).ok);
}

TEST_F(Bytes, ATransformSeesTheValueStillBeingTyped)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    // The drawn appearance and the field's /V both begin as Old, so the test can tell whether each
    // of them was updated.
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << >>",
                    "/Tx BMC BT /Helv 12 Tf 2 5 Td (Old) Tj ET EMC"}};
    doc.pages[0].annots = {"<< /Subtype /Widget /FT /Tx /T (name) /V (Old) /DA (/Helv 12 Tf 0 g) /F 4 "
                           "/Rect [100 600 300 620] /AP << /N {{stream:0}} >> >>"};
    const int id = openDoc(doc);
    // No step leaves the field afterwards; asking for the current file has to bring the typed text
    // in by itself.
    ASSERT_TRUE(PdfEngineTestAccess::typeInField(engine, id, 0, 0, QStringLiteral("Grace")));

    const QByteArray seen = currentFile(engine, id);
    QPDF pdf;
    // QPDF reads from this buffer without copying it, so the bytes must outlive pdf. Declaring
    // seen first ensures that.
    pdf.processMemoryFile("seen", seen.constData(), size_t(seen.size()));
    QPDFObjectHandle widget =
        QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().getKey("/Annots").getArrayItem(0);
    EXPECT_EQ(widget.getKey("/V").getUTF8Value(), "Grace");
    // The widget shows it too: the focus was taken before the bytes were written.
    QPDFObjectHandle look = widget.getKey("/AP").getKey("/N");
    ASSERT_TRUE(look.isStream());
    // Generalized decoding undoes filters such as Flate, so the search below runs on plain drawing
    // operators.
    auto data = look.getStreamData(qpdf_dl_generalized);
    const QByteArray content(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize()));
    EXPECT_TRUE(content.contains("Grace")) << content.toStdString();
    EXPECT_FALSE(content.contains("(Old)"));
}

// No document is open, so id 3 is unknown. Calls give zero or empty results instead of failing
// hard, and the empty transform error differs from the worded refusals of an open document.
TEST(BytesUnknown, DefaultResults)
{
    PdfEngine engine;
    const PdfEngine::EditResult r = engine.transformForm(3, QStringLiteral("x"), giving("x"));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.isEmpty());
    EXPECT_EQ(r.info.id, 0);
    EXPECT_EQ(engine.snapshot(3), 0);
    EXPECT_EQ(engine.snapshotNow(3), 0);
    engine.dropSnapshot(3, 1);
    EXPECT_EQ(engine.restoreSnapshot(3, 1).error, QStringLiteral("The earlier version is gone."));
    EXPECT_TRUE(engine.password(3).isEmpty());
}

TEST_F(Bytes, PastTheBudgetTheOldestSnapshotsGoWithANote)
{
    const int id = openDoc(wordPages(QStringLiteral("State0"), 2));
    // Room for two snapshots of this size, not for three. The saved states differ by a few bytes,
    // so a budget of exactly two of the newest could drop the one before it.
    const qint64 size = currentFile(engine, id).size();
    ASSERT_GT(size, 0);
    // For a file of 1000 bytes this allows 2500: two snapshots take about 2000 and fit, a third
    // would bring it to about 3000.
    PdfEngineTestAccess::snapshotBudget(engine, size * 5 / 2, 0);
    QList<int> snapshots;
    for (int i = 1; i <= 4; ++i) {
        const QByteArray next = Fixture::build(wordPages(QStringLiteral("State%1").arg(i), 2));
        const PdfEngine::EditResult result = engine.transformForm(id, QStringLiteral("change"), giving(next));
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        // Entry i holds the document as it was before change i + 1, so snapshots[3] brings back
        // State3 and snapshots[0] would bring back State0.
        snapshots << result.snapshot;
    }
    // The newest undo steps still bring back exactly the states before them.
    for (int i = 3; i >= 2; --i) {
        const PdfEngine::EditResult undone = engine.restoreSnapshot(id, snapshots[i]);
        ASSERT_TRUE(undone.ok) << undone.error.toStdString();
        EXPECT_EQ(texts(id), (QStringList{QStringLiteral("State%1 1").arg(i), QStringLiteral("State%1 2").arg(i)}));
    }
    // The oldest were dropped: their steps fail with the reason, and the document stays as it is.
    for (int i = 1; i >= 0; --i) {
        const PdfEngine::EditResult gone = engine.restoreSnapshot(id, snapshots[i]);
        EXPECT_FALSE(gone.ok);
        // A snapshot dropped for space gives its own reason, distinct from the message for a
        // number that was never given.
        EXPECT_EQ(gone.error,
                  QStringLiteral("Older changes can no longer be undone: the file is too large to keep them all."));
        EXPECT_EQ(gone.info.pageSizes.size(), 2);
    }
    // State2 is what the last successful undo left; the two failed ones changed nothing.
    EXPECT_EQ(texts(id), (QStringList{"State2 1", "State2 2"}));
    // A snapshot that was never there is still simply gone.
    EXPECT_EQ(engine.restoreSnapshot(id, 999).error, QStringLiteral("The earlier version is gone."));

    // Within the budget nothing is dropped.
    PdfEngineTestAccess::snapshotBudget(engine, qint64(1) << 30, 4);
    const int first = engine.snapshot(id);
    const int second = engine.snapshot(id);
    const int third = engine.snapshot(id);
    ASSERT_GT(first, 0);
    // Newest first, the order in which undo steps are taken back.
    for (int snapshot : {third, second, first})
        EXPECT_TRUE(engine.restoreSnapshot(id, snapshot).ok);
}

} // namespace

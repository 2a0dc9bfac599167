// Comment operations on annotation shapes other producers write: entries written inline in a
// page's /Annots, and one /Annots array listed by several pages.

#include "EditTestUtil.h"

#include "FixtureSigner.h"
#include "ForeignAnnots.h"
#include "ObjectGraph.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

using namespace EngineTest;
using namespace EditTest;

namespace {

// The annotations of a saved file's pages as qpdf reads them.
class SavedAnnots {
public:
    explicit SavedAnnots(const QString& path, const QString& password = QString())
    {
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.toUtf8().constData(), password.toUtf8().constData());
    }
    QPDFObjectHandle annots(int page)
    {
        return QPDFPageDocumentHelper(pdf).getAllPages().at(size_t(page)).getObjectHandle().getKey("/Annots");
    }
    // The /Contents of every entry of the page, in order.
    QStringList contents(int page)
    {
        QStringList out;
        QPDFObjectHandle list = annots(page);
        for (int i = 0; i < list.getArrayNItems(); ++i) {
            QPDFObjectHandle v = list.getArrayItem(i).getKey("/Contents");
            out << (v.isString() ? QString::fromStdString(v.getUTF8Value()) : QString());
        }
        return out;
    }

    QPDF pdf;
};

class ForeignAnnots : public ::testing::Test {
protected:
    int openBytes(const QByteArray& bytes)
    {
        EXPECT_FALSE(bytes.isEmpty());
        const DocInfo info = engine.open(writeFile(dir, QStringLiteral("doc%1.pdf").arg(++files), bytes), {});
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        return info.id;
    }
    // Saves the document as a new file, which every reader takes without a remark.
    QString saveAs(int id)
    {
        const QString path = dir.filePath(QStringLiteral("saved%1.pdf").arg(++files));
        const PdfEngine::EditResult saved = engine.save(id, path, false);
        EXPECT_TRUE(saved.ok) << saved.error.toStdString();
        QString report;
        EXPECT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
        return path;
    }
    QStringList listed(int id, int page)
    {
        QStringList out;
        for (const AnnotInfo& info : engine.annotations(id, page))
            out << info.contents;
        return out;
    }

    QTemporaryDir dir;
    PdfEngine engine;
    int files = 0;
};

// A note on page 1 saying `text`, replying to `parent` when that is given.
AnnotSpec note(const QString& text, const QString& parent = QString())
{
    AnnotSpec spec;
    spec.subtype = 1;
    spec.page = 0;
    spec.rect = QRectF(100, 100, 18, 18);
    spec.Contents = text;
    spec.IRT = parent;
    return spec;
}

// Three comments without names or appearances, as a small PDF library writes them.
Fixture::Doc threeComments(int pages = 1)
{
    Fixture::Doc doc = Fixture::numberedPages(pages);
    doc.pages[0].annots = {
        "<< /Subtype /Text /Rect [72 600 92 620] /Contents (note) /C [1 1 0] >>",
        "<< /Subtype /Square /Rect [100 500 200 560] /Contents (box) /C [1 0 0] /BS << /W 2 >> >>",
        "<< /Subtype /Circle /Rect [300 500 400 560] /Contents (ring) /C [0 0 1] >>",
    };
    return doc;
}

} // namespace

// Every comment operation works on entries that have no object number of their own, and a saved
// file refers only to objects it holds.
TEST_F(ForeignAnnots, InlineEntriesWorkAsIndirectOnes)
{
    const QByteArray inlined = Fixture::withInlineAnnots(Fixture::build(threeComments()));
    const QString plain = dir.filePath(QStringLiteral("inline.pdf"));
    ASSERT_FALSE(writeFile(dir, QStringLiteral("inline.pdf"), inlined).isEmpty());
    ASSERT_TRUE(Witness::readsCleanly(plain));

    // Unchanged, once drawn (which makes appearances for the comments that have none).
    const int id = openBytes(inlined);
    EXPECT_FALSE(engine.renderForPrint(id, 0, 1, true, false, true, false).isNull());
    EXPECT_EQ(SavedAnnots(saveAs(id)).contents(0), QStringList({"note", "box", "ring"}));

    // A reply, saved, links to the note it answers.
    const PdfEngine::EditResult replied = engine.addAnnot(id, note(QStringLiteral("answer"), QStringLiteral("#0")));
    ASSERT_TRUE(replied.ok) << replied.error.toStdString();
    {
        SavedAnnots saved(saveAs(id));
        ASSERT_EQ(saved.contents(0), QStringList({"note", "box", "ring", "answer"}));
        QPDFObjectHandle list = saved.annots(0);
        EXPECT_TRUE(list.getArrayItem(3).getKey("/IRT").isIndirect());
        EXPECT_EQ(list.getArrayItem(3).getKey("/IRT").getObjGen(), list.getArrayItem(0).getObjGen());
        // What another reader draws: an appearance it holds, or none at all (drawn from the keys).
        for (int i = 0; i < list.getArrayNItems(); ++i) {
            QPDFObjectHandle ap = list.getArrayItem(i).getKey("/AP");
            EXPECT_TRUE(ap.isNull() || ap.getKey("/N").isStream()) << i << ' ' << ap.unparse();
        }
    }

    // A removal takes the comment off the page, in the panel and in the file.
    const PdfEngine::EditResult removed = engine.removeAnnot(id, 0, QStringLiteral("#1"));
    ASSERT_TRUE(removed.ok) << removed.error.toStdString();
    EXPECT_EQ(listed(id, 0), QStringList({"note", "ring", "answer"}));
    EXPECT_EQ(SavedAnnots(saveAs(id)).contents(0), QStringList({"note", "ring", "answer"}));

    // Undone, it is back.
    ASSERT_TRUE(engine.addAnnot(id, removed.removed.first()).ok);
    EXPECT_EQ(listed(id, 0), QStringList({"note", "ring", "answer", "box"}));
    EXPECT_EQ(SavedAnnots(saveAs(id)).contents(0), QStringList({"note", "ring", "answer", "box"}));
}

// Comments written inline that nobody touched stay as they were: a file drawn and saved over
// itself is unchanged, and a signed file's update carries only the person's own change.
TEST_F(ForeignAnnots, UntouchedInlineEntriesAreNoChange)
{
    const QByteArray inlined = Fixture::withInlineAnnots(Fixture::build(threeComments(2)));
    QString error;
    const QByteArray signedBytes = Fixture::sign(inlined, Fixture::makeSigningKey(QStringLiteral("Tester")), &error);
    ASSERT_FALSE(signedBytes.isEmpty()) << error.toStdString();
    for (const bool isSigned : {false, true}) {
        SCOPED_TRACE(isSigned ? "signed" : "plain");
        const QByteArray original = isSigned ? signedBytes : inlined;
        const QString path = writeFile(dir, QStringLiteral("untouched%1.pdf").arg(++files), original);
        const DocInfo info = engine.open(path, {});
        ASSERT_GT(info.id, 0) << info.error.toStdString();
        const int id = info.id;
        EXPECT_EQ(listed(id, 0), QStringList({"note", "box", "ring"}));
        EXPECT_FALSE(engine.renderForPrint(id, 0, 1, true, false, true, false).isNull());
        if (isSigned) {
            AnnotSpec mine = note(QStringLiteral("mine"));
            mine.page = 1;
            ASSERT_TRUE(engine.addAnnot(id, mine).ok);
        }
        const PdfEngine::EditResult saved = engine.save(id, path, true);
        ASSERT_TRUE(saved.ok) << saved.error.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ASSERT_TRUE(bytes.startsWith(original));
        const QByteArray update = bytes.mid(original.size());
        if (!isSigned) {
            EXPECT_TRUE(update.isEmpty()) << update.left(2000).toStdString();
        } else {
            EXPECT_TRUE(update.contains("(mine)")) << update.left(2000).toStdString();
            for (const QByteArray text : {"(note)", "(box)", "(ring)"})
                EXPECT_FALSE(update.contains(text)) << text.toStdString() << '\n' << update.left(4000).toStdString();
            EXPECT_EQ(Witness::signatureValidations(path), QStringList({"Signature is Valid."}));
        }
        EXPECT_EQ(SavedAnnots(path).contents(0).mid(0, 3), QStringList({"note", "box", "ring"}));
        engine.close(id);
    }
}

// An edit of one page's comments leaves another page that lists the same array as it was.
TEST_F(ForeignAnnots, PagesSharingOneArrayKeepTheirOwnComments)
{
    const int id = openBytes(Fixture::withSharedAnnots(Fixture::build(threeComments(2)), 0, 1));
    ASSERT_EQ(listed(id, 1), QStringList({"note", "box", "ring"}));

    const PdfEngine::EditResult removed = engine.removeAnnot(id, 0, QStringLiteral("#0"));
    ASSERT_TRUE(removed.ok) << removed.error.toStdString();
    ASSERT_TRUE(engine.addAnnot(id, note(QStringLiteral("new"))).ok);
    EXPECT_EQ(listed(id, 0), QStringList({"box", "ring", "new"}));
    EXPECT_EQ(listed(id, 1), QStringList({"note", "box", "ring"}));

    SavedAnnots saved(saveAs(id));
    EXPECT_EQ(saved.contents(0), QStringList({"box", "ring", "new"}));
    EXPECT_EQ(saved.contents(1), QStringList({"note", "box", "ring"}));
}

namespace {

// The texts among `texts` that a file still holds in its decompressed bytes (`qpdf --qdf`).
QStringList heldTexts(const QString& path, const QStringList& texts)
{
    QList<Witness::Needle> needles;
    for (const QString& text : texts)
        needles.append({text, text.toLatin1()});
    const QList<QStringList> finders = Witness::needleFinders(path, needles);
    QStringList held;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (finders.value(i).contains(QStringLiteral("qpdf")))
            held << texts.at(i);
    }
    return held;
}

} // namespace

// What was made and then undone, and what the person removed, is not written by any save.
TEST_F(ForeignAnnots, RemovedAndUndoneObjectsLeaveTheFile)
{
    Fixture::Doc other = wordPages(QStringLiteral("INSERTEDPAGE"), 2);
    other.pages[0].annots = {
        "<< /Subtype /Text /Rect [72 600 92 620] /Contents (INSERTEDNOTE) >>",
        "<< /Subtype /Widget /FT /Tx /T (answer) /V (INSERTEDVALUE) /Rect [72 500 272 520] /DA (/Helv 10 Tf 0 g) >>",
    };
    const QString otherPath = writeFile(dir, QStringLiteral("other.pdf"), Fixture::build(other));

    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].annots = {
        "<< /Subtype /Text /NM (thread) /Rect [72 600 92 620] /Contents (THREADTEXT) /Popup {{annot:0:1}} >>",
        "<< /Subtype /Popup /Rect [100 600 200 700] /Parent {{annot:0:0}} >>",
        "<< /Subtype /Text /NM (first) /Rect [72 560 92 580] /Contents (FIRSTREPLY) /IRT {{annot:0:0}} "
        "/Popup {{annot:0:3}} >>",
        "<< /Subtype /Popup /Rect [100 500 200 600] /Parent {{annot:0:2}} >>",
        "<< /Subtype /Text /NM (second) /Rect [72 520 92 540] /Contents (SECONDREPLY) /IRT {{annot:0:0}} "
        "/Popup {{annot:0:5}} >>",
        "<< /Subtype /Popup /Rect [100 400 200 500] /Parent {{annot:0:4}} >>",
        "<< /Subtype /Square /NM (kept) /Rect [300 300 400 400] /Contents (KEPTBOX) >>",
    };
    const QString path = writeFile(dir, QStringLiteral("thread.pdf"), Fixture::build(doc));
    const DocInfo info = engine.open(path, {});
    ASSERT_GT(info.id, 0) << info.error.toStdString();
    const int id = info.id;

    // Pages inserted from another file, and taken out again as the undo of the insert does.
    const PdfEngine::EditResult imported = engine.importPages(id, otherPath, QByteArray(), QString(), 1);
    ASSERT_TRUE(imported.ok) << imported.error.toStdString();
    ASSERT_TRUE(engine.deletePages(id, {1, 2}).ok);
    // A reply, undone.
    const PdfEngine::EditResult replied = engine.addAnnot(id, note(QStringLiteral("SECRETREPLY"), QStringLiteral("kept")));
    ASSERT_TRUE(replied.ok) << replied.error.toStdString();
    ASSERT_TRUE(engine.removeAnnot(id, 0, replied.created.value(0)).ok);
    // Saved over itself: the update adds none of what was undone.
    const PdfEngine::EditResult saved = engine.save(id, path, true);
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();
    EXPECT_TRUE(Witness::readsCleanly(path));
    EXPECT_EQ(heldTexts(path, {"INSERTEDPAGE", "INSERTEDNOTE", "INSERTEDVALUE", "SECRETREPLY"}), QStringList());

    // The thread, its replies first; undone, it comes back with its pop-ups, each the pop-up of its
    // comment; done again.
    auto removeThread = [&] {
        QList<AnnotSpec> removed;
        for (const QString& name : {QStringLiteral("second"), QStringLiteral("first"), QStringLiteral("thread")}) {
            const PdfEngine::EditResult r = engine.removeAnnot(id, 0, name);
            EXPECT_TRUE(r.ok) << r.error.toStdString();
            removed += r.removed;
        }
        return removed;
    };
    const QList<AnnotSpec> removed = removeThread();
    ASSERT_EQ(removed.size(), 3);
    for (qsizetype i = removed.size() - 1; i >= 0; --i)
        ASSERT_TRUE(engine.addAnnot(id, removed.at(i)).ok);
    {
        SavedAnnots back(saveAs(id));
        QStringList subtypes;
        QPDFObjectHandle list = back.annots(0);
        for (int i = 0; i < list.getArrayNItems(); ++i)
            subtypes << QString::fromStdString(list.getArrayItem(i).getKey("/Subtype").getName());
        EXPECT_EQ(subtypes, QStringList({"/Square", "/Popup", "/Text", "/Popup", "/Text", "/Popup", "/Text"}));
        for (int i = 1; i + 1 < list.getArrayNItems(); i += 2)
            EXPECT_EQ(list.getArrayItem(i).getKey("/Parent").getObjGen(), list.getArrayItem(i + 1).getObjGen()) << i;
    }
    ASSERT_EQ(removeThread().size(), 3);

    const QStringList gone{"INSERTEDPAGE", "INSERTEDNOTE", "INSERTEDVALUE", "SECRETREPLY", "THREADTEXT", "FIRSTREPLY", "SECONDREPLY"};
    const QString copy = saveAs(id);
    EXPECT_EQ(heldTexts(copy, gone + QStringList{"KEPTBOX"}), QStringList({"KEPTBOX"}));
    EXPECT_EQ(SavedAnnots(copy).contents(0), QStringList({"KEPTBOX"}));
}

// A pikepdf comment thread removed and the removal undone, in the orders the comment commands
// use: every reply names its note again by /IRT, a note the page lists, in the file other
// readers get, and nothing but the names given for the removal differs from the file before.
TEST_F(ForeignAnnots, UndoneThreadRemovalKeepsItsReplies)
{
    const QString path = writeFile(dir, QStringLiteral("thread.pdf"), Fixture::build(Fixture::pikepdfThread()));
    struct Case {
        const char* name;
        QList<int> removal;   // entries of /Annots in the order they go
        bool undoReversed;    // put back last removed first
    } const cases[] = {
        {"note first, put back in that order", {0, 1, 2}, false},
        {"replies first, put back in that order", {2, 1, 0}, false},
        {"replies first, put back note first", {2, 1, 0}, true},
        {"note between its replies", {1, 0, 2}, true},
    };
    QStringList threadObjects;
    {
        SavedAnnots original(path);
        QPDFObjectHandle list = original.annots(0);
        for (int i = 0; i < 3; ++i)
            threadObjects << QString::fromStdString(list.getArrayItem(i).getObjGen().unparse(' '));
        threadObjects.sort();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = engine.open(path, {}).id;
        ASSERT_GT(id, 0);
        // As the commands do: every entry named before any goes.
        const PdfEngine::EditResult named = engine.nameAnnots(id, 0, {QStringLiteral("#0"), QStringLiteral("#1"), QStringLiteral("#2")});
        ASSERT_TRUE(named.ok) << named.error.toStdString();
        QList<AnnotSpec> removed;
        for (int entry : c.removal) {
            const PdfEngine::EditResult r = engine.removeAnnot(id, 0, named.created.at(entry));
            ASSERT_TRUE(r.ok) << r.error.toStdString();
            removed += r.removed;
        }
        if (c.undoReversed)
            std::reverse(removed.begin(), removed.end());
        for (const AnnotSpec& record : std::as_const(removed))
            ASSERT_TRUE(engine.addAnnot(id, record).ok);
        const QString back = saveAs(id);

        SavedAnnots saved(back);
        QPDFObjectHandle list = saved.annots(0);
        std::set<QPDFObjGen> listed;
        for (int i = 0; i < list.getArrayNItems(); ++i)
            listed.insert(list.getArrayItem(i).getObjGen());
        int replies = 0;
        for (int i = 0; i < list.getArrayNItems(); ++i) {
            QPDFObjectHandle irt = list.getArrayItem(i).getKey("/IRT");
            if (irt.isNull())
                continue;
            ++replies;
            EXPECT_TRUE(listed.count(irt.getObjGen())) << "reply " << i << " names " << irt.unparse();
            EXPECT_EQ(irt.getKey("/Contents").getUTF8Value(), "Please check this line.");
        }
        EXPECT_EQ(replies, 2);
        // Each entry put back is written anew, in place of the one removed; nothing else goes.
        const Fixture::GraphChange change = Fixture::graphChange(path, back);
        EXPECT_EQ(change.unreachable, threadObjects);
        engine.close(id);
    }
}

// The comments of files other producers wrote, with an edit made elsewhere in the document: the
// saved file holds every comment nobody touched as it was (no appearance drawn for it, no rectangle
// moved, no name given), also in a file whose permissions forbid changing comments.
TEST_F(ForeignAnnots, EditsElsewhereLeaveCommentsAsTheyWere)
{
    Fixture::Doc thread = Fixture::pikepdfThread();
    thread.pages.append(Fixture::Page{});
    thread.pages.last().texts = {{72, 700, QStringLiteral("Page two."), 12}};
    const QByteArray pikepdf = Fixture::build(thread);
    const QString plain = writeFile(dir, QStringLiteral("pikepdf.pdf"), pikepdf);
    const QString locked = dir.filePath(QStringLiteral("locked.pdf"));
    const Witness::Run encrypted = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"),
                                                                         QStringLiteral("256"), QStringLiteral("--annotate=n"),
                                                                         QStringLiteral("--"), plain, locked});
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.output.toStdString();
    const QString libreOffice = QStringLiteral(QM_FIXTURE_DIR "/lo-comment.pdf");

    enum Edit { AddNote, Rotate, DeletePage, Reply };
    struct Case {
        const char* name;
        QString file;
        Edit edit;
        int page;   // the page the edit is on
        bool overItself = false;   // Save rather than Save As
        QString parent = {};   // the comment a reply answers, as the listing names it
    } const cases[] = {
        {"pikepdf thread, a note added on another page", plain, AddNote, 1},
        {"pikepdf thread, a note added on another page, saved over itself", plain, AddNote, 1, true},
        {"pikepdf thread, another page turned", plain, Rotate, 1},
        {"pikepdf thread, another page deleted", plain, DeletePage, 1},
        {"pikepdf thread, a reply to the highlight", plain, Reply, 0, false, QStringLiteral("#3")},
        {"pikepdf thread, a reply to the highlight, saved over itself", plain, Reply, 0, true, QStringLiteral("#3")},
        {"pikepdf thread, one more reply to the note", plain, Reply, 0, false, QStringLiteral("#0")},
        {"comments locked, another page turned", locked, Rotate, 1},
        {"LibreOffice comment, a note added beside it", libreOffice, AddNote, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList untouched = [&] {
            SavedAnnots original(c.file);
            QStringList ids;
            QPDFObjectHandle list = original.annots(0);
            for (int i = 0; i < list.getArrayNItems(); ++i)
                ids << QString::fromStdString(list.getArrayItem(i).getObjGen().unparse(' '));
            return ids;
        }();
        ASSERT_FALSE(untouched.isEmpty());
        const QString opened = dir.filePath(QStringLiteral("opened%1.pdf").arg(++files));
        ASSERT_TRUE(QFile::copy(c.file, opened));
        const DocInfo info = engine.open(opened, {});
        ASSERT_GT(info.id, 0) << info.error.toStdString();
        // Drawn first, as the window draws a page as soon as the file opens.
        EXPECT_FALSE(engine.renderForPrint(info.id, 0, 1.0, true, false, true, false).isNull());
        PdfEngine::EditResult edited;
        if (c.edit == AddNote || c.edit == Reply) {
            AnnotSpec added = note(QStringLiteral("added"), c.parent);
            added.page = c.page;
            added.rect = QRectF(20, 20, 18, 18);
            edited = engine.addAnnot(info.id, added);
        } else if (c.edit == Rotate) {
            edited = engine.rotatePages(info.id, {c.page}, 1);
        } else {
            edited = engine.deletePages(info.id, {c.page});
        }
        ASSERT_TRUE(edited.ok) << edited.error.toStdString();
        EXPECT_FALSE(engine.renderForPrint(info.id, 0, 1.0, true, false, true, false).isNull());
        const QString saved = c.overItself ? opened : dir.filePath(QStringLiteral("saved%1.pdf").arg(++files));
        const PdfEngine::EditResult written = engine.save(info.id, saved, c.overItself);
        ASSERT_TRUE(written.ok) << written.error.toStdString();
        // As cleanly as the file before: LibreOffice's comment of no width makes a reader remark.
        QString report;
        EXPECT_EQ(Witness::readsCleanly(saved, &report), Witness::readsCleanly(c.file)) << report.toStdString();
        const Fixture::GraphChange change = Fixture::graphChange(c.file, saved);
        ASSERT_TRUE(change.error.isEmpty()) << change.error.toStdString();
        for (const QString& id : untouched) {
            EXPECT_FALSE(change.changed.contains(id)) << id.toStdString();
            EXPECT_FALSE(change.unreachable.contains(id)) << id.toStdString();
        }
        if (c.edit == Reply) {
            // The reply answers its parent by its object, for every reader.
            SavedAnnots after(saved);
            const int parent = c.parent.mid(1).toInt();
            QPDFObjectHandle list = after.annots(0);
            ASSERT_EQ(list.getArrayNItems(), int(untouched.size()) + 1);
            QPDFObjectHandle reply = list.getArrayItem(list.getArrayNItems() - 1);
            EXPECT_EQ(QString::fromStdString(reply.getKey("/IRT").getObjGen().unparse(' ')), untouched.at(parent));
            EXPECT_FALSE(reply.hasKey("/QuillmarIRT"));
            const QList<AnnotInfo> listed = engine.annotations(info.id, 0);
            ASSERT_EQ(listed.size(), untouched.size() + 1);
            EXPECT_EQ(listed.last().inReplyTo, listed.at(parent).nm);
        }
        engine.close(info.id);
    }
}

namespace {

// The texts among `texts` that any byte of a file holds: its raw bytes, earlier revisions and
// objects nothing refers to included, every stream of it inflated (object streams among them),
// and every object its cross-reference data lists as qpdf reads it (decrypted with `password`).
QStringList heldInAnyRevision(const QString& path, const QStringList& texts, const QString& password = QString())
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("unreadable")};
    const QByteArray raw = file.readAll();
    QByteArray all = raw;
    for (qsizetype at = raw.indexOf("stream"); at >= 0; at = raw.indexOf("stream", at + 6)) {
        if (at >= 3 && raw.mid(at - 3, 3) == "end")
            continue;
        qsizetype begin = at + 6;
        if (raw.mid(begin, 2) == "\r\n")
            begin += 2;
        else if (raw.mid(begin, 1) == "\n" || raw.mid(begin, 1) == "\r")
            begin += 1;
        const qsizetype end = raw.indexOf("endstream", begin);
        if (end < 0)
            break;
        Pl_Buffer inflated("inflated");
        try {
            Pl_Flate flate("inflate", &inflated, Pl_Flate::a_inflate);
            flate.write(reinterpret_cast<const unsigned char*>(raw.constData() + begin), size_t(end - begin));
            flate.finish();
        } catch (const std::exception&) {
            // Not compressed, or compressed otherwise: the raw bytes were read above.
        }
        std::unique_ptr<Buffer> bytes(inflated.getBuffer());
        if (bytes && bytes->getSize() > 0)
            all += QByteArray(reinterpret_cast<const char*>(bytes->getBuffer()), qsizetype(bytes->getSize()));
    }
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.toUtf8().constData(), password.toUtf8().constData());
    for (QPDFObjectHandle& object : pdf.getAllObjects()) {
        all += QByteArray::fromStdString(object.unparseResolved());
        if (object.isStream()) {
            try {
                const std::shared_ptr<Buffer> data = object.getStreamData(qpdf_dl_generalized);
                all += QByteArray(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize()));
            } catch (const std::exception&) {
            }
        }
    }
    QStringList held;
    for (const QString& text : texts) {
        if (all.contains(text.toLatin1()))
            held << text;
    }
    return held;
}

} // namespace

// Pages of another file inserted and taken out again (the insert undone), and a reply added and
// undone, leave nothing of theirs in the file: not in the update a save over the file appends,
// not among unreferenced objects, not in a copy saved as a new file; also after an earlier save.
TEST_F(ForeignAnnots, UndoneInsertAndReplyLeaveEveryRevision)
{
    Fixture::Doc other = wordPages(QStringLiteral("SECRETPAGE"), 2);
    other.compress = true;
    other.objectStreams = true;
    other.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /Helv << /Type /Font "
                      "/Subtype /Type1 /BaseFont /Helvetica >> >> >>",
                      "BT /Helv 10 Tf 2 5 Td (SECRETVALUE) Tj ET"}};
    other.fields = {"<< /FT /Tx /T (answer) /V (SECRETVALUE) /DA (/Helv 10 Tf 0 g) /Kids [{{annot:0:2}}] >>"};
    other.pages[0].annots = {
        "<< /Subtype /Text /NM (secretnote) /Rect [72 600 92 620] /Contents (SECRETNOTE) /T (SECRETAUTHOR) "
        "/Popup {{annot:0:1}} >>",
        "<< /Subtype /Popup /Rect [100 600 300 700] /Parent {{annot:0:0}} >>",
        "<< /Subtype /Widget /Parent {{field:0}} /F 4 /Rect [72 500 272 520] /AP << /N {{stream:0}} >> >>",
    };
    other.formExtra = "/DA (/Helv 0 Tf 0 g)";
    const QString otherPath = writeFile(dir, QStringLiteral("other.pdf"), Fixture::build(other));
    const QStringList secrets{"SECRETPAGE", "SECRETNOTE", "SECRETAUTHOR", "SECRETVALUE", "SECRETREPLY-XYZ"};
    ASSERT_EQ(heldInAnyRevision(otherPath, secrets), QStringList(secrets.mid(0, 4)));

    struct Case {
        const char* name;
        bool savedBefore;
        bool asNewFile;
        QString password;
    };
    const QList<Case> cases{
        {"saved over the file", false, false, {}},
        {"saved as a new file", false, true, {}},
        {"saved over the file after an earlier save", true, false, {}},
        {"saved as a new file after an earlier save", true, true, {}},
        {"encrypted, saved over the file", false, false, QStringLiteral("pw")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool savedBefore = c.savedBefore;
        const bool asNewFile = c.asNewFile;
        Fixture::Doc base = Fixture::numberedPages(2);
        base.compress = true;
        base.objectStreams = true;
        base.userPassword = c.password;
        base.pages[0].annots = {"<< /Subtype /Text /NM (kept) /Rect [300 600 320 620] /Contents (KEPTNOTE) >>"};
        const QString path = writeFile(dir, QStringLiteral("base%1.pdf").arg(++files), Fixture::build(base));
        const DocInfo info = engine.open(path, c.password.toUtf8());
        ASSERT_GT(info.id, 0) << info.error.toStdString();
        const int id = info.id;
        if (savedBefore) {
            ASSERT_TRUE(engine.addAnnot(id, note(QStringLiteral("FIRSTNOTE"))).ok);
            ASSERT_TRUE(engine.save(id, path, true).ok);
        }

        const PdfEngine::EditResult imported = engine.importPages(id, otherPath, QByteArray(), QString(), 1);
        ASSERT_TRUE(imported.ok) << imported.error.toStdString();
        ASSERT_EQ(imported.number, 2);
        ASSERT_TRUE(engine.deletePages(id, {1, 2}).ok);
        const PdfEngine::EditResult replied =
            engine.addAnnot(id, note(QStringLiteral("SECRETREPLY-XYZ"), QStringLiteral("kept")));
        ASSERT_TRUE(replied.ok) << replied.error.toStdString();
        ASSERT_TRUE(engine.removeAnnot(id, 0, replied.created.value(0)).ok);

        const QString target = asNewFile ? dir.filePath(QStringLiteral("copy%1.pdf").arg(++files)) : path;
        const PdfEngine::EditResult saved = engine.save(id, target, !asNewFile);
        ASSERT_TRUE(saved.ok) << saved.error.toStdString();
        QString report;
        EXPECT_TRUE(c.password.isEmpty() ? Witness::readsCleanly(target, &report)
                                         : Witness::qpdfCheck(target, &report, c.password))
            << report.toStdString();
        EXPECT_EQ(heldInAnyRevision(target, secrets + QStringList{"KEPTNOTE"}, c.password), QStringList({"KEPTNOTE"}));
        EXPECT_EQ(SavedAnnots(target, c.password).contents(0),
                  savedBefore ? QStringList({"KEPTNOTE", "FIRSTNOTE"}) : QStringList({"KEPTNOTE"}));
        engine.close(id);
    }
}

namespace {

// One copy of a form, filled: a radio group "pick" (its kids "one" and "two") and a comb field
// "code" of five cells, each with the appearance of its value.
QByteArray filledForm(const QByteArray& choice, const QByteArray& code)
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.streams = {
        {"/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 g 5 5 10 10 re f"},
        {"/Type /XObject /Subtype /Form /BBox [0 0 20 20]", ""},
        {"/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /Helv << /Type /Font "
         "/Subtype /Type1 /BaseFont /Helvetica >> >> >>",
         "BT /Helv 12 Tf 2 5 Td (" + code + ") Tj ET"},
    };
    doc.fields = {"<< /FT /Btn /Ff 49152 /T (pick) /V /" + choice + " /Kids [{{annot:0:0}} {{annot:0:1}}] >>"};
    auto radio = [&](const QByteArray& state, int x) {
        return "<< /Subtype /Widget /Parent {{field:0}} /F 4 /Rect [" + QByteArray::number(x) + " 600 "
               + QByteArray::number(x + 20) + " 620] /AS /" + (state == choice ? state : QByteArray("Off"))
               + " /AP << /N << /" + state + " {{stream:0}} /Off {{stream:1}} >> >> >>";
    };
    doc.pages[0].annots = {
        radio("one", 72),
        radio("two", 120),
        "<< /Subtype /Widget /FT /Tx /T (code) /Ff 16777216 /MaxLen 5 /V (" + code + ") /F 4 "
        "/Rect [72 500 172 520] /DA (/Helv 12 Tf 0 g) /AP << /N {{stream:2}} >> >>",
    };
    doc.formExtra = "/DA (/Helv 0 Tf 0 g)";
    return Fixture::build(doc);
}

// Every field of a file that holds a value: its page (that of its first widget), its full name and
// its value, once each.
QStringList fieldsByPage(const QString& path)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.toUtf8().constData());
    QPDFAcroFormDocumentHelper form(pdf);
    const auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    QStringList out;
    for (size_t p = 0; p < pages.size(); ++p) {
        for (QPDFFormFieldObjectHelper field : form.getFormFields()) {
            const auto widgets = form.getAnnotationsForField(field);
            if (widgets.empty())
                continue;
            bool here = false;
            for (const QPDFAnnotationObjectHelper& w : form.getWidgetAnnotationsForPage(pages[p]))
                here = here || w.getObjectHandle().getObjGen() == widgets.front().getObjectHandle().getObjGen();
            if (here)
                out << QStringLiteral("%1 %2=%3").arg(p + 1).arg(QString::fromStdString(field.getFullyQualifiedName()),
                                                        QString::fromStdString(field.getValue().unparse()));
        }
    }
    out.removeDuplicates();
    return out;
}

} // namespace

// Two filled copies of one form combined: each page keeps its own answers under names of their
// own, the copy's fields renamed where the names collide.
TEST_F(ForeignAnnots, CombinedCopiesOfOneFormKeepTheirOwnAnswers)
{
    const int id = openBytes(filledForm("one", "98"));
    const QString second = writeFile(dir, QStringLiteral("second.pdf"), filledForm("two", "12345"));
    const PdfEngine::EditResult combined = engine.importPages(id, second, QByteArray(), QString(), 1);
    ASSERT_TRUE(combined.ok) << combined.error.toStdString();
    const QString path = saveAs(id);
    QStringList fields = fieldsByPage(path);
    fields.sort();
    ASSERT_EQ(fields.size(), 4) << fields.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(fields.mid(0, 2), QStringList({"1 code=(98)", "1 pick=/one"}));
    EXPECT_TRUE(fields.at(2).startsWith(QStringLiteral("2 code")) && fields.at(2).endsWith(QStringLiteral("=(12345)"))
                && fields.at(2) != QStringLiteral("2 code=(12345)"))
        << fields.at(2).toStdString();
    EXPECT_TRUE(fields.at(3).startsWith(QStringLiteral("2 pick")) && fields.at(3).endsWith(QStringLiteral("=/two"))
                && fields.at(3) != QStringLiteral("2 pick=/two"))
        << fields.at(3).toStdString();
    // What pdftotext shows of the comb field is the value the field holds.
    EXPECT_TRUE(Witness::pdfToText(path, 2).contains(QStringLiteral("12345")));
}

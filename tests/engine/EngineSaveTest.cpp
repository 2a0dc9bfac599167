#include "AnnotBuilder.h"
#include "EditTestUtil.h"
#include "EngineTestAccess.h"

#include "FixtureSigner.h"
#include "Log.h"
#include "PdfSigner.h"
#include "SmallLibraryFixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

using namespace EngineTest;
using namespace EditTest;

namespace {

// Replaces a file's content by bytes that are no PDF at all.
void garble(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray("no PDF here\n").repeated(20));
}

// Cuts a file just before its last cross-reference section, as a disk that refused the end of
// the file leaves it.
void cutBeforeTable(const QString& path)
{
    const QByteArray bytes = readFile(path);
    const qsizetype table = bytes.lastIndexOf("\nxref");
    ASSERT_GT(table, 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.left(table + 1));
}

bool logHas(const QString& name, const QString& line)
{
    return QString::fromUtf8(readFile(Log::folder(QStringLiteral("logs")) + QLatin1Char('/') + name)).contains(line);
}

// The trailer of the file's last section, as written.
QByteArray lastTrailer(const QByteArray& pdf)
{
    const qsizetype at = pdf.lastIndexOf("trailer");
    return at < 0 ? QByteArray() : pdf.mid(at, pdf.indexOf("startxref", at) - at);
}

// A transform that adds a sticky note to the first page as a hand-written update.
QByteArray addComment(const QByteArray& bytes, const QByteArray&, QString* error)
{
    return Fixture::appendAnnotation(bytes, 0, "<< /Subtype /Text /Rect [100 600 120 620] /Contents (Looks good) >>",
                                     error);
}

// Two numbered pages, signed by the fixture signer.
QByteArray signedPages()
{
    static const Fixture::SigningKey key = Fixture::makeSigningKey(QStringLiteral("Quillmar Tester"));
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.info.insert("Title", QStringLiteral("Contract"));
    QString error;
    const QByteArray bytes = Fixture::sign(Fixture::build(doc), key, &error);
    EXPECT_FALSE(bytes.isEmpty()) << error.toStdString();
    return bytes;
}

const QString kValid = QStringLiteral("Signature is Valid.");

class Saving : public ::testing::Test {
protected:
    // Writes `bytes` as `name` and opens it.
    int openBytes(const QByteArray& bytes, const QString& name = QStringLiteral("doc.pdf"))
    {
        path = writeFile(dir, name, bytes);
        original = bytes;
        const DocInfo info = engine.open(path, {});
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        return info.id;
    }
    // Replaces the open document by other pages through the byte round trip.
    void changeWords(int id, const QString& word, int pages = 2)
    {
        const QByteArray other = Fixture::build(wordPages(word, pages));
        ASSERT_TRUE(engine.transformForm(id, QStringLiteral("change"), [other](const QByteArray&, const QByteArray&, QString*) {
            return other;
        }).ok);
    }
    QString file(const QString& name) const { return dir.filePath(name); }
    // The names in the test folder, hidden ones included, in byte order.
    QStringList entries() const
    {
        QStringList names = folderEntries(dir.path());
        names.sort(Qt::CaseSensitive);
        return names;
    }

    QTemporaryDir dir;
    PdfEngine engine;
    QString path;
    QByteArray original;
};

TEST_F(Saving, AnUpdateInPlaceKeepsTheOriginalBytesAsItsPrefix)
{
    const int id = openBytes(Fixture::build(Fixture::numberedPages(2)));
    ASSERT_TRUE(engine.rotatePages(id, {0}, 1).ok);
    const PdfEngine::EditResult result = engine.save(id, path, true);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.info.id, id);
    EXPECT_EQ(result.info.pageSizes.value(0), QSizeF(792, 612));
    EXPECT_TRUE(result.info.path.isEmpty());
    EXPECT_EQ(result.snapshot, 0);

    const QByteArray saved = readFile(path);
    EXPECT_TRUE(saved.startsWith(original));
    EXPECT_GT(saved.size(), original.size());
    EXPECT_TRUE(Witness::qpdfCheck(path));
    EXPECT_EQ(pageFacts(path).value(0).rotation, 90);
    EXPECT_EQ(entries(), QStringList{"doc.pdf"});
    EXPECT_EQ(PdfEngineTestAccess::loadedFrom(engine, id), path);

    // Saving again with nothing changed adds nothing.
    ASSERT_TRUE(engine.save(id, path, true).ok);
    EXPECT_EQ(readFile(path), saved);
}

// A file the library read only by rebuilding its cross-reference data is written whole, never as
// an update chained to the broken section; a file with bytes before its header is saved so that
// every reader takes it as it is.
// A small library's file with its annotations inline in /Annots: the update that adds a comment
// gives /Size as one more than the highest object number, and no reader warns about the saved file.
TEST_F(Saving, AnUpdateToAFileWithInlineAnnotationsKeepsItsTrailerRight)
{
    const int id = openBytes(Fixture::inlineAnnotsFile());
    QString report;
    ASSERT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
    AnnotSpec note;
    note.subtype = 1;
    note.rect = QRectF(300, 100, 20, 20);
    note.Contents = QStringLiteral("Checked");
    ASSERT_TRUE(engine.addAnnot(id, note).ok);
    const PdfEngine::EditResult result = engine.save(id, path, true);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_TRUE(readFile(path).startsWith(original));
    EXPECT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
}

TEST_F(Saving, AFileReadByRepairingItIsSavedWhole)
{
    const QByteArray sound = Fixture::build(Fixture::numberedPages(2));
    QByteArray misplaced = sound;
    const qsizetype startxref = misplaced.lastIndexOf("startxref\n") + 10;
    misplaced.replace(startxref, misplaced.indexOf('\n', startxref) - startxref, "17");
    const QByteArray prefixed = QByteArray("Content-Type: application/pdf\r\n").leftJustified(656, 'x') + sound;
    const struct {
        const char* name;
        QByteArray bytes;
        bool rotate;
    } cases[] = {
        {"table misplaced, unchanged", misplaced, false},
        {"table misplaced, a page turned", misplaced, true},
        {"bytes before the header, a page turned", prefixed, true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = openBytes(c.bytes, QStringLiteral("doc%1.pdf").arg(++round));
        if (c.rotate) {
            ASSERT_TRUE(engine.rotatePages(id, {0}, 1).ok);
        }
        const PdfEngine::EditResult result = engine.save(id, path, true);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        QString report;
        EXPECT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
        EXPECT_EQ(pageFacts(path).value(0).rotation, c.rotate ? 90 : 0);
        EXPECT_EQ(pageFacts(path).size(), 2);
        engine.close(id);
    }
}

// Comments without appearance streams are drawn from appearances made in memory; a save never
// refers to those unless it writes them: Save As writes no reference beyond the file's objects,
// a save in place no empty appearance dictionary.
TEST_F(Saving, AppearancesMadeForDrawingAreNeverLeftDangling)
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.pages[0].annots = {"<< /Subtype /Text /Rect [100 600 120 620] /Contents (First note) /Name /Comment >>",
                           "<< /Subtype /Text /Rect [200 600 220 620] /Contents (Second note) >>",
                           "<< /Subtype /Square /Rect [300 500 400 560] /C [1 0 0] >>"};
    const struct {
        const char* name;
        bool saveAs;
        bool rotate;
    } cases[] = {
        {"save as, unchanged", true, false},
        {"save as, a page turned", true, true},
        {"save in place, a page turned", false, true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = openBytes(Fixture::build(doc), QStringLiteral("notes%1.pdf").arg(++round));
        // Drawn as the window draws it, with its comments.
        ASSERT_FALSE(engine.renderForPrint(id, 0, 0.5, true, false, true, false).isNull());
        if (c.rotate) {
            ASSERT_TRUE(engine.rotatePages(id, {1}, 1).ok);
        }
        const QString out = c.saveAs ? file(QStringLiteral("out%1.pdf").arg(round)) : path;
        const PdfEngine::EditResult result = engine.save(id, out, !c.saveAs);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        QString report;
        EXPECT_TRUE(Witness::readsCleanly(out, &report)) << report.toStdString();
        EXPECT_EQ(marks(out).annotsPerPage.value(0), QStringLiteral("/Text /Text /Square"));
        // Every appearance the file names is a stream of the file.
        const QJsonObject objects = Witness::qpdfObjectValues(out);
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            const QJsonObject dict = it.value().toObject();
            if (!dict.contains(QStringLiteral("/AP")))
                continue;
            const QJsonObject ap = dict.value(QStringLiteral("/AP")).toObject();
            EXPECT_TRUE(ap.contains(QStringLiteral("/N"))) << it.key().toStdString();
            const QString normal = ap.value(QStringLiteral("/N")).toString();
            if (!normal.isEmpty()) {
                EXPECT_TRUE(objects.contains(QStringLiteral("obj:") + normal)) << normal.toStdString();
            }
        }
        engine.close(id);
    }
}

TEST_F(Saving, TheReloadKeepsTheIdAndTheUndoHistory)
{
    const int id = openBytes(Fixture::build(wordPages(QStringLiteral("Page"), 3)));
    changeWords(id, QStringLiteral("Changed"), 3);   // snapshot 1
    const int token = engine.deletePages(id, {2}).snapshot;
    ASSERT_EQ(token, 2);
    const PdfEngine::EditResult result = engine.save(id, path, true);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.info.id, id);
    // Replaced by bytes, so written whole although an update was asked for.
    const QByteArray saved = readFile(path);
    EXPECT_FALSE(saved.startsWith(original));
    EXPECT_EQ(saved.count("%%EOF"), 1);
    EXPECT_EQ(pageTexts(path), (QStringList{"Changed 1", "Changed 2"}));
    EXPECT_TRUE(Witness::qpdfCheck(path));

    // Loaded from the file again, so the next save is an update.
    EXPECT_EQ(PdfEngineTestAccess::loadedFrom(engine, id), path);
    ASSERT_TRUE(engine.rotatePages(id, {1}, 2).ok);
    ASSERT_TRUE(engine.save(id, path, true).ok);
    EXPECT_TRUE(readFile(path).startsWith(saved));
    EXPECT_TRUE(Witness::qpdfCheck(path));

    // The deleted page and the snapshot from before the saves still come back, and ids go on
    // where they were.
    ASSERT_TRUE(engine.restorePages(id, token).ok);
    ASSERT_TRUE(engine.restoreSnapshot(id, 1).ok);
    EXPECT_EQ(pageTexts(savedCopy(engine, id, dir, QStringLiteral("undone.pdf"))), (QStringList{"Page 1", "Page 2", "Page 3"}));
    changeWords(id, QStringLiteral("Again"), 3);
    EXPECT_EQ(engine.restoreSnapshot(id, 3).snapshot, 3);
}

TEST_F(Saving, ADocumentMadeInMemoryIsWrittenWholeAndMovesToItsFile)
{
    const int id = engine.createDocument();
    ASSERT_GT(id, 0);
    ASSERT_TRUE(engine.insertBlankPage(id, 0, QSizeF(300, 400)).ok);
    path = file(QStringLiteral("new.pdf"));
    const PdfEngine::EditResult result = engine.save(id, path, true);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.info.pageSizes, QList<QSizeF>{QSizeF(300, 400)});
    EXPECT_EQ(PdfEngineTestAccess::loadedFrom(engine, id), path);
    EXPECT_EQ(Witness::pdfInfo(path, QStringLiteral("Pages")), QStringLiteral("1"));
    EXPECT_TRUE(Witness::qpdfCheck(path));
    EXPECT_EQ(entries(), QStringList{"new.pdf"});

    // From now on it has a file to append to.
    const QByteArray first = readFile(path);
    ASSERT_TRUE(engine.insertBlankPage(id, 1, QSizeF(300, 400)).ok);
    ASSERT_TRUE(engine.save(id, path, true).ok);
    EXPECT_TRUE(readFile(path).startsWith(first));
    EXPECT_EQ(Witness::pdfInfo(path, QStringLiteral("Pages")), QStringLiteral("2"));
}

// Whether a target is the document's own file shows when it cannot be replaced: the own file was
// closed for the replacement, so the document goes on from the copy that holds the changes;
// another file was never closed, so the document goes on unchanged.
TEST_F(Saving, TargetsNameTheOwnFileOnlyWhenTheyResolveToIt)
{
    struct Case {
        const char* name;
        QString target;   // inside the test folder
        bool ownFile;
    } const cases[] = {
        {"another name", QStringLiteral("copy.pdf"), false},
        {"the same name in other letter case", QStringLiteral("Doc.pdf"), false},
        {"through a parent step", QStringLiteral("sub/../doc.pdf"), true},
        {"through a linked folder", QStringLiteral("link/doc.pdf"), true},
    };
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    ASSERT_TRUE(QFile::link(dir.path(), file(QStringLiteral("link"))));
    const QString aside = file(QStringLiteral("aside"));
    // Takes the copy out of the way when it should be moved into place, and back for a reload.
    auto failReplacement = [aside](const QString& stage, const QString& f) {
        if (stage == QLatin1String("replace"))
            QFile::rename(f, aside);
        else if (stage == QLatin1String("reload") && QFile::exists(aside))
            QFile::rename(aside, f);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = openBytes(Fixture::build(wordPages(QStringLiteral("Page"), 2)));
        changeWords(id, QStringLiteral("Changed"));
        const QString target = QFileInfo(file(c.target)).absoluteFilePath();

        PdfEngineTestAccess::probeSaves(engine, failReplacement);
        const PdfEngine::EditResult failed = engine.save(id, target, false);
        QFile::remove(aside);
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.info.pageSizes.size(), 2);
        EXPECT_EQ(readFile(path), original);
        const QString loaded = PdfEngineTestAccess::loadedFrom(engine, id);
        if (c.ownFile) {
            EXPECT_EQ(failed.error, QStringLiteral("Could not replace %1. Your changes are kept; try Save As.").arg(target));
            EXPECT_TRUE(QFileInfo(loaded).fileName().startsWith(QLatin1String(".~doc.quillmar-"))) << loaded.toStdString();
            EXPECT_EQ(pageTexts(loaded).value(0), QStringLiteral("Changed 1"));
        } else {
            EXPECT_EQ(failed.error, QStringLiteral("Could not replace %1.").arg(target));
            EXPECT_EQ(loaded, path);
        }

        // Saved for real, the changes land at the target and no working copy stays.
        PdfEngineTestAccess::probeSaves(engine, {});
        ASSERT_TRUE(engine.save(id, target, false).ok);
        EXPECT_EQ(PdfEngineTestAccess::loadedFrom(engine, id), target);
        EXPECT_EQ(pageTexts(target).value(0), QStringLiteral("Changed 1"));
        EXPECT_TRUE(Witness::qpdfCheck(target));
        QStringList expected{"doc.pdf", "link", "sub"};
        if (!c.ownFile) {
            EXPECT_EQ(readFile(path), original);
            expected << c.target;
        }
        expected.sort(Qt::CaseSensitive);
        EXPECT_EQ(entries(), expected);
        if (!c.ownFile)
            QFile::remove(target);
        engine.close(id);
    }
}

TEST_F(Saving, AFailedSaveLeavesTheFileAsItWas)
{
    struct Case {
        const char* name;
        bool incremental;
        QString target;                                            // empty: the document's own file
        std::function<void(PdfEngine&, int, const QString&)> arm; // sets the failure up
        QString error;
    };
    const QString busy = file(QStringLiteral("busy"));
    const Case cases[] = {
        {"the disk refuses the data", true, {}, {}, QStringLiteral("The disk refused the data (is it full?).")},
        {"no copy opens again", true, {},
         [](PdfEngine& e, int, const QString&) {
             PdfEngineTestAccess::probeSaves(e, [](const QString& stage, const QString& f) {
                 if (stage == QLatin1String("written"))
                     garble(f);
             });
         },
         QStringLiteral("The saved file did not open again (PDFium error 3).")},
        {"the destination cannot be replaced", false, busy,
         [busy](PdfEngine&, int, const QString&) { QDir().mkpath(busy + QStringLiteral("/inside")); },
         QStringLiteral("Could not replace %1.").arg(busy)},
        {"parts of a certificate-protected document did not decrypt", false, {},
         [](PdfEngine& e, int id, const QString&) { PdfEngineTestAccess::protectByCertificate(e, id); },
         QStringLiteral("Parts of this document didn't decrypt, so saving it would damage them.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = openBytes(Fixture::build(wordPages(QStringLiteral("Page"), 2)));
        ASSERT_TRUE(engine.rotatePages(id, {0}, 1).ok);
        const QString target = c.target.isEmpty() ? path : c.target;
        if (c.arm)
            c.arm(engine, id, target);
        const QStringList before = entries();
        PdfEngine::EditResult result;
        if (c.arm) {
            result = engine.save(id, target, c.incremental);
        } else {
            const FileSizeLimit limit(rlim_t(original.size() / 2));
            result = engine.save(id, target, c.incremental);
        }
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.info.id, id);
        EXPECT_EQ(readFile(path), original);
        EXPECT_EQ(entries(), before);   // no working copy left behind
        EXPECT_EQ(PdfEngineTestAccess::loadedFrom(engine, id), path);
        PdfEngineTestAccess::probeSaves(engine, {});
        engine.close(id);
    }
}

TEST_F(Saving, AnUpdateThatDoesNotOpenAgainIsWrittenWholeAndThenReduced)
{
    const int id = openBytes(Fixture::build(Fixture::numberedPages(2)));
    ASSERT_TRUE(engine.rotatePages(id, {0}, 1).ok);
    bool first = true;
    PdfEngineTestAccess::probeSaves(engine, [&first](const QString& stage, const QString& f) {
        if (stage == QLatin1String("written") && std::exchange(first, false))
            garble(f);
    });
    ASSERT_TRUE(engine.save(id, path, true).ok);
    EXPECT_FALSE(first);
    // The whole file written instead still ends as an update over the file on disk.
    EXPECT_TRUE(readFile(path).startsWith(original));
    EXPECT_FALSE(logHas(QStringLiteral("signing.log"), QStringLiteral("minimal update not used for %1").arg(path)));
    EXPECT_EQ(pageFacts(path).value(0).rotation, 90);
    EXPECT_TRUE(Witness::qpdfCheck(path));
    EXPECT_EQ(entries(), QStringList{"doc.pdf"});
}

TEST_F(Saving, AFailedReloadAfterTheReplacementIsReported)
{
    const int id = openBytes(Fixture::build(Fixture::numberedPages(2)));
    PdfEngineTestAccess::probeSaves(engine, [](const QString& stage, const QString& f) {
        if (stage == QLatin1String("reload"))
            garble(f);
    });
    const PdfEngine::EditResult result = engine.save(id, file(QStringLiteral("out.pdf")), false);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, QStringLiteral("The file was saved, but Quillmar could not reopen it: "
                                           "This file is not a valid PDF or is damaged."));
    EXPECT_EQ(result.info.id, 0);
    // The document stays registered without a file; it fails further saves instead of crashing.
    EXPECT_TRUE(PdfEngineTestAccess::loadedFrom(engine, id).isNull());
    PdfEngineTestAccess::probeSaves(engine, {});
    EXPECT_FALSE(engine.save(id, file(QStringLiteral("again.pdf")), false).ok);
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("again.pdf"))));
    EXPECT_EQ(readFile(path), original);
}

TEST_F(Saving, UnknownDocumentsGiveADefaultResult)
{
    const PdfEngine::EditResult saved = engine.save(42, file(QStringLiteral("x.pdf")), false);
    const PdfEngine::EditResult installed = engine.installFile(42, file(QStringLiteral("y.pdf")), file(QStringLiteral("x.pdf")));
    for (const PdfEngine::EditResult& r : {saved, installed}) {
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.isEmpty());
        EXPECT_EQ(r.info.id, 0);
    }
    EXPECT_TRUE(entries().isEmpty());
}

// A page whose line was drawn as ink and carries its real type, for the fix-up to resolve.
Fixture::Doc pagesWithAnInkLine()
{
    Fixture::Doc doc = Fixture::numberedPages(3);
    doc.pages[0].annots.append(
        "<< /Subtype /Ink /Rect [10 10 100 100] /InkList [[10 20 30 40 50 60]] /NM (line-1) /QuillmarType (Line) >>");
    return doc;
}

TEST_F(Saving, TheFixUpWritesRealMarksAndPendingLabels)
{
    const int id = openBytes(Fixture::build(pagesWithAnInkLine()));
    ASSERT_TRUE(engine.setPageLabels(id, {{0, 'r', {}, 1}, {2, 'D', QStringLiteral("A-"), 1}}).ok);
    const PdfEngine::EditResult result = engine.save(id, path, true);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(marks(path).annotsPerPage.value(0), QStringLiteral("/Line"));
    const QStringList labels{"i", "ii", "A-1"};
    EXPECT_EQ(result.info.pageLabels, labels);
    // Written into the file: the library reads them from the reloaded document.
    EXPECT_EQ(engine.info(id).pageLabels, labels);
    EXPECT_TRUE(Witness::qpdfCheck(path));
    EXPECT_EQ(entries(), QStringList{"doc.pdf"});
}

// Marks drawn in this session get their real type inside the update that carries them: the file
// on disk stays the start of the saved one, and nothing else of it is read or written again. Marks
// an earlier save left unresolved in the file are still resolved (above).
TEST_F(Saving, AnUpdateCarriesTheFixUpOfItsOwnMarks)
{
    const int id = openBytes(Fixture::build(Fixture::numberedPages(3)));
    MarkStyle style;
    style.color = QColor(217, 48, 37);
    ASSERT_TRUE(engine.addAnnot(id, AnnotBuilder::line(1, QPointF(100, 100), QPointF(300, 200), true, style)).ok);
    const PdfEngine::EditResult result = engine.save(id, path, true);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    const QByteArray saved = readFile(path);
    EXPECT_TRUE(saved.startsWith(original));
    EXPECT_EQ(marks(path).annotsPerPage.value(1), QStringLiteral("/Line"));
    EXPECT_FALSE(saved.contains("/QuillmarType"));
    QString report;
    EXPECT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
    EXPECT_TRUE(logHas(QStringLiteral("qpdf.log"), QStringLiteral("fix-up in the update of %1: 1 marks and links").arg(path)));
    EXPECT_EQ(entries(), QStringList{"doc.pdf"});
}

TEST_F(Saving, FontsNamedForSubsettingAreSubset)
{
    // A composite font whose codes are glyph ids, embedded whole.
    const QByteArray program = readFile(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"));
    ASSERT_FALSE(program.isEmpty());
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.streams.append({"/Length1 " + QByteArray::number(program.size()), program});
    doc.objects << "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSansMono /Encoding /Identity-H"
                   " /DescendantFonts [{{object:1}}] >>"
                << "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSansMono /CIDToGIDMap /Identity"
                   " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                   " /FontDescriptor {{object:2}} /DW 602 >>"
                << "<< /Type /FontDescriptor /FontName /DejaVuSansMono /Flags 5 /FontBBox [-558 -375 718 1042]"
                   " /ItalicAngle 0 /Ascent 760 /Descent -240 /CapHeight 729 /StemV 80 /FontFile2 {{stream:0}} >>";
    doc.pages[0].resources = "/Font << /F2 {{object:0}} >>";
    doc.pages[0].content = "BT /F2 24 Tf 72 600 Td <002B004C> Tj ET\n";
    const int id = openBytes(Fixture::build(doc));
    PdfEngineTestAccess::subsetAtSave(engine, id, {QStringLiteral("DejaVuSansMono")});
    ASSERT_TRUE(engine.save(id, path, true).ok);

    const QString fonts = Witness::run(QStringLiteral("pdffonts"), {path}).output;
    static const QRegularExpression subset(QStringLiteral(R"(^[A-Z]{6}\+DejaVuSansMono\s.*\s(yes)\s+(yes)\s)"),
                                           QRegularExpression::MultilineOption);
    EXPECT_TRUE(subset.match(fonts).hasMatch()) << fonts.toStdString();
    EXPECT_LT(QFileInfo(path).size(), original.size() / 2);
    EXPECT_TRUE(Witness::qpdfCheck(path));
}

TEST_F(Saving, NewTextInALoadedFontIsSubsetWhenSaved)
{
    const QByteArray program = readFile(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    ASSERT_FALSE(program.isEmpty());
    const int id = openBytes(Fixture::build(Fixture::numberedPages(1)));
    // What paragraph editing does with a font file it embeds.
    const bool written = PdfEngineTestAccess::onDocument(engine, id, [&](FPDF_DOCUMENT doc) {
        FPDF_FONT font = doc ? FPDFText_LoadFont(doc, reinterpret_cast<const uint8_t*>(program.constData()),
                                                 uint32_t(program.size()), FPDF_FONT_TRUETYPE, true)
                             : nullptr;
        FPDF_PAGE page = font ? FPDF_LoadPage(doc, 0) : nullptr;
        FPDF_PAGEOBJECT text = page ? FPDFPageObj_CreateTextObj(doc, font, 14) : nullptr;
        bool ok = text && FPDFText_SetText(text, reinterpret_cast<FPDF_WIDESTRING>(u"Quillmar Ωμέγα"));
        if (ok) {
            FPDFPageObj_Transform(text, 1, 0, 0, 1, 72, 600);
            FPDFPage_InsertObject(page, text);
            ok = FPDFPage_GenerateContent(page);
        }
        if (page)
            FPDF_ClosePage(page);
        FPDFFont_Close(font);
        return ok;
    });
    ASSERT_TRUE(written);
    PdfEngineTestAccess::subsetAtSave(engine, id, {QStringLiteral("DejaVuSans")});
    ASSERT_TRUE(engine.save(id, path, true).ok);

    const QString fonts = Witness::run(QStringLiteral("pdffonts"), {path}).output;
    static const QRegularExpression subset(
        QStringLiteral(R"(^[A-Z]{6}\+DejaVuSans\s+CID TrueType\s+Identity-H\s+yes\s+yes\s+yes\s)"),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(subset.match(fonts).hasMatch()) << fonts.toStdString();
    EXPECT_LT(QFileInfo(path).size(), program.size() / 4);
    EXPECT_TRUE(Witness::pdfToText(path).contains(QStringLiteral("Quillmar Ωμέγα")));
    EXPECT_TRUE(Witness::qpdfCheck(path));
}

TEST_F(Saving, LabelsStayPendingUntilASaveHasPutThemInPlace)
{
    const int id = openBytes(Fixture::build(Fixture::numberedPages(2)));
    ASSERT_TRUE(engine.setPageLabels(id, {{0, 'A', {}, 1}}).ok);
    // The fix-up writes the labels into the copy, but the copy never reaches its destination.
    const QString busy = file(QStringLiteral("busy.pdf"));
    ASSERT_TRUE(QDir().mkpath(busy + QStringLiteral("/inside")));
    const PdfEngine::EditResult failed = engine.save(id, busy, false);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.info.pageLabels, (QStringList{"A", "B"}));

    const QString target = file(QStringLiteral("out.pdf"));
    ASSERT_TRUE(engine.save(id, target, false).ok);
    EXPECT_EQ(engine.info(id).pageLabels, (QStringList{"A", "B"}));
    EXPECT_TRUE(Witness::qpdfCheck(target));
}

TEST_F(Saving, AFailingStepAfterTheCopyNeverStopsTheSave)
{
    struct Case {
        const char* name;
        QString stage;                                   // the step damaged on its way
        std::function<void(const QString& file)> damage;
        QString log;
        QString line;                                    // %1 the target
        const char* firstMark;                           // the mark's type after the save
    };
    const Case cases[] = {
        {"the minimal update does not open again", QStringLiteral("minimal"), garble, QStringLiteral("signing.log"),
         QStringLiteral("minimal update not used for %1 The saved file did not open again (PDFium error 3)."), "/Line"},
        // Its objects there, its table and trailer not: a reader finds the file's own last
        // section and reads the file as it was, without the change.
        {"the minimal update lost its end", QStringLiteral("minimal"), cutBeforeTable, QStringLiteral("signing.log"),
         QStringLiteral("minimal update not used for %1 the update's cross-reference section is not the last one"),
         "/Line"},
        {"the fix-up cannot write its output", QStringLiteral("written"),
         [](const QString& f) { QDir().mkpath(f + QStringLiteral(".qpdf/inside")); }, QStringLiteral("qpdf.log"),
         QStringLiteral("fix-up not used for %1 fix-up of "), "/Ink"},
        {"the fix-up's output does not open again", QStringLiteral("fixed"), garble, QStringLiteral("qpdf.log"),
         QStringLiteral("fix-up not used for %1 The saved file did not open again (PDFium error 3)."), "/Ink"},
        // Every object there, the table that finds them gone: the library would read it by
        // repairing it, other readers refuse it.
        {"the fix-up's output lost its end", QStringLiteral("fixed"), cutBeforeTable, QStringLiteral("qpdf.log"),
         QStringLiteral("fix-up not used for %1 The saved file is damaged: it opens only after a repair."), "/Ink"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("doc%1.pdf").arg(++round);
        const int id = openBytes(Fixture::build(pagesWithAnInkLine()), name);
        ASSERT_TRUE(engine.rotatePages(id, {1}, 1).ok);
        QString blocked;
        PdfEngineTestAccess::probeSaves(engine, [&c, &blocked](const QString& stage, const QString& f) {
            if (stage == c.stage && blocked.isEmpty()) {
                blocked = f;
                c.damage(f);
            }
        });
        const PdfEngine::EditResult result = engine.save(id, path, true);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_TRUE(logHas(c.log, c.line.arg(path)));
        EXPECT_EQ(marks(path).annotsPerPage.value(0), QLatin1String(c.firstMark));
        EXPECT_EQ(pageFacts(path).value(1).rotation, 90);
        EXPECT_TRUE(Witness::qpdfCheck(path));
        QDir(blocked + QStringLiteral(".qpdf")).removeRecursively();
        EXPECT_FALSE(entries().join(' ').contains(QLatin1String(".tmp")));
        PdfEngineTestAccess::probeSaves(engine, {});
        engine.close(id);
    }
}

// The update is cut into the working copy, which begins with the file's bytes: when that copy
// fails, the library's copy is written again, and when that fails too, nothing is saved.
TEST_F(Saving, AReducedCopyThatFailsFallsBackToTheLibrarysCopy)
{
    const struct {
        const char* name;
        bool rewriteFails;
    } cases[] = {{"the copy written again", false}, {"the copy written again does not open", true}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = openBytes(Fixture::build(Fixture::numberedPages(2)), QStringLiteral("doc%1.pdf").arg(++round));
        ASSERT_TRUE(engine.rotatePages(id, {1}, 1).ok);
        QStringList stages;
        PdfEngineTestAccess::probeSaves(engine, [&](const QString& stage, const QString& f) {
            stages << stage;
            if (stage == QLatin1String("minimal") || (c.rewriteFails && stages.count(QStringLiteral("written")) == 2))
                garble(f);
        });
        const PdfEngine::EditResult result = engine.save(id, path, true);
        PdfEngineTestAccess::probeSaves(engine, {});
        EXPECT_EQ(stages.mid(0, 3), (QStringList{"written", "minimal", "written"}));
        EXPECT_EQ(result.ok, !c.rewriteFails) << result.error.toStdString();
        if (c.rewriteFails) {
            EXPECT_EQ(result.error, QStringLiteral("The saved file did not open again (PDFium error 3)."));
            EXPECT_EQ(readFile(path), original);
        } else {
            EXPECT_TRUE(readFile(path).startsWith(original));
            EXPECT_EQ(pageFacts(path).value(1).rotation, 90);
            EXPECT_TRUE(Witness::qpdfCheck(path));
        }
        EXPECT_FALSE(entries().join(' ').contains(QLatin1String(".tmp")));
        EXPECT_EQ(engine.info(id).pageSizes.size(), 2);
        engine.close(id);
    }
}

// The library's update is made to begin with the file's bytes, and only its ends are compared
// before the update is cut into it: a copy that does not begin with them after all is reduced
// beside it from the file itself, and the saved file still begins with the file byte for byte.
TEST_F(Saving, ALibraryCopyThatDoesNotBeginWithTheFileIsNotCutIntoIt)
{
    const struct {
        const char* name;
        QByteArray from;   // the byte after it is changed
    } cases[] = {{"a byte of its header comment", "%PDF-1.7\n%"}, {"a digit of its last startxref", "startxref\n"}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = openBytes(Fixture::build(Fixture::numberedPages(2)), QStringLiteral("doc%1.pdf").arg(++round));
        const qsizetype at = original.lastIndexOf(c.from) + c.from.size();
        ASSERT_GE(at, c.from.size());
        ASSERT_TRUE(engine.rotatePages(id, {1}, 1).ok);
        QString reduced;
        PdfEngineTestAccess::probeSaves(engine, [&](const QString& stage, const QString& f) {
            if (stage == QLatin1String("written") && reduced.isEmpty()) {
                QFile copy(f);
                ASSERT_TRUE(copy.open(QIODevice::ReadWrite) && copy.seek(at));
                ASSERT_EQ(copy.write(original.at(at) == '1' ? "2" : "1"), 1);
            }
            if (stage == QLatin1String("minimal"))
                reduced = f;
        });
        const PdfEngine::EditResult result = engine.save(id, path, true);
        PdfEngineTestAccess::probeSaves(engine, {});
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_TRUE(reduced.endsWith(QLatin1String(".min"))) << reduced.toStdString();
        EXPECT_TRUE(readFile(path).startsWith(original));
        EXPECT_EQ(pageFacts(path).value(1).rotation, 90);
        EXPECT_TRUE(Witness::qpdfCheck(path));
        EXPECT_FALSE(entries().join(' ').contains(QLatin1String(".tmp")));
        engine.close(id);
    }
}

TEST_F(Saving, ASignedDocumentKeepsItsSignature)
{
    struct Case {
        const char* name;
        bool transform;      // the comment comes through the byte round trip (the file is then written whole)
        QString target;      // empty: the document's own file
        bool incremental;
    } const cases[] = {
        {"a page turned in place, saved", false, {}, true},
        {"a page turned in place, saved under another name", false, QStringLiteral("copy.pdf"), false},
        {"a comment added, saved", true, {}, true},
        {"a comment added, saved under another name", true, QStringLiteral("copy.pdf"), false},
    };
    const QByteArray signedBytes = signedPages();
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = openBytes(signedBytes, QStringLiteral("signed%1.pdf").arg(++round));
        ASSERT_EQ(Witness::signatureValidations(path).join(u'|'), kValid);
        if (c.transform)
            ASSERT_TRUE(engine.transformForm(id, QStringLiteral("comment"), addComment).ok);
        else
            ASSERT_TRUE(engine.rotatePages(id, {1}, 1).ok);
        // Label changes go into the update too, as a new catalog.
        ASSERT_TRUE(engine.setPageLabels(id, {{0, 'a', {}, 1}}).ok);
        const QString target = c.target.isEmpty() ? path : file(c.target);
        const PdfEngine::EditResult result = engine.save(id, target, c.incremental);
        ASSERT_TRUE(result.ok) << result.error.toStdString();

        const QByteArray saved = readFile(target);
        EXPECT_TRUE(saved.startsWith(signedBytes));
        EXPECT_EQ(Witness::signatureValidations(target).join(u'|'), kValid);
        EXPECT_TRUE(Witness::qpdfCheck(target));
        const QByteArray trailer = lastTrailer(saved);
        for (const char* key : {"/Root", "/Info", "/ID", "/Prev"})
            EXPECT_TRUE(trailer.contains(key)) << key << " in " << trailer.toStdString();
        if (c.transform)
            EXPECT_EQ(marks(target).annotsPerPage.value(0), QStringLiteral("/Widget /Text"));
        else
            EXPECT_EQ(pageFacts(target).value(1).rotation, 90);
        EXPECT_TRUE(logHas(QStringLiteral("qpdf.log"), QStringLiteral("fix-up skipped for %1: the file is signed").arg(target)));
        EXPECT_EQ(result.info.pageLabels, (QStringList{"a", "b"}));
        EXPECT_EQ(engine.info(id).pageLabels, (QStringList{"a", "b"}));
        EXPECT_FALSE(engine.labelsPending(id));
        EXPECT_EQ(Witness::pageLabelEntries(target), QStringList{QStringLiteral("0 /a - 1")});
        if (!c.target.isEmpty()) {
            EXPECT_EQ(readFile(path), signedBytes);
            QFile::remove(target);
        }
        EXPECT_FALSE(entries().join(' ').contains(QLatin1String(".tmp")));
        engine.close(id);
    }
}

// What the reader of signatures says about edits saved after a signature: the engine's save
// appends the minimal update, and the signature's record names exactly the change.
TEST_F(Saving, ChangesSavedAfterASignatureAreReadBack)
{
    static const Fixture::SigningKey key = Fixture::makeSigningKey(QStringLiteral("Quillmar Tester"));
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.pages[0].annots << "<< /Subtype /Widget /FT /Tx /T (name) /V (Ann) /Rect [72 600 272 624] "
                           "/DA (/Helv 12 Tf 0 g) /F 4 >>";
    QString error;
    const QByteArray signedBytes = Fixture::sign(Fixture::build(doc), key, &error);
    ASSERT_FALSE(signedBytes.isEmpty()) << error.toStdString();

    AnnotSpec highlight;
    highlight.subtype = 9;
    highlight.page = 1;
    highlight.rect = QRectF(72, 700, 100, 20);
    highlight.quads = {highlight.rect};
    highlight.color = QColor(255, 255, 0);
    const struct Case {
        const char* name;
        std::function<bool(int id)> edit;
        const char* said;
        int state;
    } cases[] = {
        {"a highlight on page 2", [&](int id) { return engine.addAnnot(id, highlight).ok; },
         "Comments were added, changed or removed.", 1},
        {"page 2 turned", [&](int id) { return engine.rotatePages(id, {1}, 1).ok; }, "The content of page 2 was changed.", 2},
        {"page 2 deleted", [&](int id) { return engine.deletePages(id, {1}).ok; }, "Pages were added or removed.", 2},
        {"the text field filled in", [&](int id) { return engine.setFieldText(id, 0, 0, QStringLiteral("Bob"), false).ok; },
         "Form fields were filled in.", 1},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = openBytes(signedBytes, QStringLiteral("signed%1.pdf").arg(++round));
        ASSERT_TRUE(c.edit(id));
        const PdfEngine::EditResult result = engine.save(id, path, true);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        const QByteArray saved = readFile(path);
        ASSERT_TRUE(saved.startsWith(signedBytes));
        EXPECT_EQ(Witness::signatureValidations(path).join(u'|'), kValid);

        const QList<SignatureInfo> signatures = PdfSigner::readSignatures(saved, QByteArray(), &error);
        ASSERT_EQ(signatures.size(), 1);
        EXPECT_FALSE(signatures[0].wholeFile);
        EXPECT_EQ(signatures[0].changes.join(u'|').toStdString(), c.said);
        EXPECT_EQ(signatures[0].changeState, c.state);
        engine.close(id);
    }
}

TEST_F(Saving, ASignedDocumentIsRewrittenOnlyWhenTheUserAgrees)
{
    const QByteArray signedBytes = signedPages();
    const int id = openBytes(signedBytes);
    ASSERT_TRUE(engine.transformForm(id, QStringLiteral("comment"), addComment).ok);
    // The signed file is gone: there is nothing left to append the changes to.
    ASSERT_TRUE(QFile::remove(path));

    const PdfEngine::EditResult refused = engine.save(id, path, true);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, PdfEngine::kSignaturesWouldBreak);
    EXPECT_EQ(refused.info.id, id);
    EXPECT_TRUE(entries().isEmpty());

    const PdfEngine::EditResult agreed = engine.save(id, path, true, true);
    ASSERT_TRUE(agreed.ok) << agreed.error.toStdString();
    EXPECT_TRUE(Witness::qpdfCheck(path));
    EXPECT_EQ(marks(path).annotsPerPage.value(0), QStringLiteral("/Widget /Text"));
    const QStringList verdicts = Witness::signatureValidations(path);
    EXPECT_FALSE(verdicts.contains(kValid)) << verdicts.join(' ').toStdString();
}

TEST_F(Saving, AnInstalledFileIsCheckedFirst)
{
    const int id = openBytes(Fixture::build(Fixture::numberedPages(2)));
    const QString wrong = PdfEngine::tempFileFor(path);
    ASSERT_TRUE(Fixture::write(Fixture::numberedPages(3), wrong));
    const PdfEngine::EditResult refused = engine.installFile(id, wrong, path);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, QStringLiteral("The saved file has 3 pages instead of 2."));
    EXPECT_EQ(entries(), QStringList{"doc.pdf"});
    EXPECT_EQ(readFile(path), original);

    const QString finished = PdfEngine::tempFileFor(path);
    ASSERT_TRUE(Fixture::write(wordPages(QStringLiteral("Signed"), 2), finished));
    const QByteArray bytes = readFile(finished);
    const PdfEngine::EditResult installed = engine.installFile(id, finished, path);
    ASSERT_TRUE(installed.ok) << installed.error.toStdString();
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_EQ(PdfEngineTestAccess::loadedFrom(engine, id), path);
    EXPECT_EQ(entries(), QStringList{"doc.pdf"});
}

int modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

const char kOrigin[] = "user.xdg.origin.url";

// The download origin the desktop keeps with a file; empty when there is none.
QByteArray originOf(const QString& path)
{
    char value[256] = {};
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), kOrigin, value, sizeof value);
    return size > 0 ? QByteArray(value, int(size)) : QByteArray();
}

TEST_F(Saving, AFileKeepsItsModeAndAttributesAndNoCopyIsEverWider)
{
    const struct {
        int mode;
        bool incremental;
    } cases[] = {{0600, true}, {0600, false}, {0640, true}, {0640, false}, {0664, false}};
    const QByteArray origin = "https://example.org/report.pdf";
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("mode %1, %2").arg(c.mode, 0, 8).arg(c.incremental ? "update" : "whole").toStdString());
        // The file is set up before it is opened: a change of its permission bits or attributes
        // that leaves them as they were moves only its change time, as a rewrite that sets the
        // modification time back does, and is taken for one.
        path = writeFile(dir, QStringLiteral("doc.pdf"), Fixture::build(Fixture::numberedPages(2)));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.mode)), 0);
        const bool attributes =
            ::setxattr(QFile::encodeName(path).constData(), kOrigin, origin.constData(), size_t(origin.size()), 0) == 0;
        const int id = openBytes(readFile(path));
        // Every intermediate file while it exists: never wider than the user's file.
        QStringList stages;
        PdfEngineTestAccess::probeSaves(engine, [&](const QString& stage, const QString& f) {
            stages << stage;
            const int mode = modeOf(f);
            EXPECT_EQ(mode & ~c.mode, 0) << stage.toStdString() << " " << QString::number(mode, 8).toStdString();
        });
        ASSERT_TRUE(engine.rotatePages(id, {0}, 1).ok);
        // Pending labels make the save run the fix-up too.
        ASSERT_TRUE(engine.setPageLabels(id, {{0, 'r', QString(), 1}}).ok);
        const PdfEngine::EditResult saved = engine.save(id, path, c.incremental);
        ASSERT_TRUE(saved.ok) << saved.error.toStdString();
        EXPECT_TRUE(stages.contains(QStringLiteral("written")));
        EXPECT_TRUE(stages.contains(QStringLiteral("fixed")));
        EXPECT_EQ(stages.contains(QStringLiteral("minimal")), c.incremental);
        EXPECT_EQ(modeOf(path), c.mode);
        if (attributes) {
            EXPECT_EQ(originOf(path), origin);
        }
        EXPECT_TRUE(Witness::qpdfCheck(path));
        EXPECT_EQ(pageFacts(path).value(0).rotation, 90);
        EXPECT_EQ(entries(), QStringList{"doc.pdf"});
        PdfEngineTestAccess::probeSaves(engine, {});
        engine.close(id);
    }
    // Save As to a new name: the process's default, as for any file it makes.
    const int id = openBytes(Fixture::build(Fixture::numberedPages(1)));
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_TRUE(engine.save(id, file(QStringLiteral("new.pdf")), false).ok);
    EXPECT_EQ(modeOf(file(QStringLiteral("new.pdf"))), int(0666 & ~mask));
}

TEST_F(Saving, ThroughALinkTheLinkedFileIsSaved)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("links")));
    const QString real = writeFile(dir, QStringLiteral("real/doc.pdf"), Fixture::build(Fixture::numberedPages(3)));
    const QByteArray before = readFile(real);
    // A link to a link to the file, so the final target is found through every step.
    const QString middle = file(QStringLiteral("links/middle.pdf"));
    const QString link = file(QStringLiteral("links/doc.pdf"));
    ASSERT_TRUE(QFile::link(real, middle));
    ASSERT_TRUE(QFile::link(QStringLiteral("middle.pdf"), link));
    for (const bool incremental : {true, false}) {
        SCOPED_TRACE(incremental ? "update" : "whole");
        const DocInfo info = engine.open(link, {});
        ASSERT_GT(info.id, 0) << info.error.toStdString();
        ASSERT_TRUE(engine.rotatePages(info.id, {1}, 1).ok);
        const PdfEngine::EditResult saved = engine.save(info.id, link, incremental);
        ASSERT_TRUE(saved.ok) << saved.error.toStdString();
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_TRUE(QFileInfo(middle).isSymLink());
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), middle);
        EXPECT_NE(readFile(real), before);
        EXPECT_TRUE(Witness::qpdfCheck(real));
        EXPECT_EQ(Witness::pdfInfo(real, QStringLiteral("Pages")), QStringLiteral("3"));
        EXPECT_EQ(pageFacts(real).value(1).rotation, incremental ? 90 : 180);
        EXPECT_EQ(folderEntries(file(QStringLiteral("real"))), QStringList{"doc.pdf"});
        QStringList links = folderEntries(file(QStringLiteral("links")));
        links.sort();
        EXPECT_EQ(links, (QStringList{"doc.pdf", "middle.pdf"}));
        engine.close(info.id);
    }
}

TEST_F(Saving, ALinkThatLeadsNowhereSavesNothing)
{
    const int id = openBytes(Fixture::build(Fixture::numberedPages(1)));
    ASSERT_TRUE(engine.rotatePages(id, {0}, 1).ok);
    ASSERT_TRUE(QFile::link(file(QStringLiteral("gone.pdf")), file(QStringLiteral("dangling.pdf"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("loop-b.pdf"), file(QStringLiteral("loop-a.pdf"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("loop-a.pdf"), file(QStringLiteral("loop-b.pdf"))));
    const QStringList before = entries();
    for (const char* name : {"dangling.pdf", "loop-a.pdf"}) {
        SCOPED_TRACE(name);
        const QString target = file(QString::fromLatin1(name));
        for (const bool incremental : {true, false}) {
            const PdfEngine::EditResult result = engine.save(id, target, incremental);
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.error, QStringLiteral("%1 is a link to a file that can't be reached (it is missing or the "
                                                   "link loops). Nothing was saved.")
                                        .arg(target));
            EXPECT_EQ(result.info.pageSizes.value(0), QSizeF(792, 612));
        }
        EXPECT_TRUE(QFileInfo(target).isSymLink());
        EXPECT_EQ(entries(), before);
    }
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(PdfEngineTestAccess::loadedFrom(engine, id), path);
}

// Labels of a signed document are written into the appended update, as a new catalog; when the
// update cannot be used they stay pending, so the window keeps the document modified.
TEST_F(Saving, LabelsOfASignedFileGoIntoTheUpdateOrStayPending)
{
    const int id = openBytes(signedPages());
    const QList<LabelRange> labels = {{0, 'D', QString(), 1}, {1, 'r', QStringLiteral("x-"), 3}};
    ASSERT_TRUE(engine.setPageLabels(id, labels).ok);
    EXPECT_TRUE(engine.labelsPending(id));
    // The update the library writes is not used when it cannot be reduced to what changed.
    PdfEngineTestAccess::probeSaves(engine, [](const QString& stage, const QString& f) {
        if (stage == QLatin1String("minimal"))
            garble(f);
    });
    ASSERT_TRUE(engine.save(id, path, true).ok);
    EXPECT_TRUE(engine.labelsPending(id));
    EXPECT_TRUE(readFile(path).startsWith(original));
    EXPECT_EQ(Witness::signatureValidations(path), QStringList{kValid});
    EXPECT_TRUE(Witness::pageLabelEntries(path).isEmpty());

    PdfEngineTestAccess::probeSaves(engine, {});
    const QByteArray before = readFile(path);
    ASSERT_TRUE(engine.save(id, path, true).ok);
    EXPECT_FALSE(engine.labelsPending(id));
    EXPECT_TRUE(readFile(path).startsWith(before));
    EXPECT_EQ(Witness::signatureValidations(path), QStringList{kValid});
    EXPECT_TRUE(Witness::qpdfCheck(path));
    EXPECT_EQ(Witness::pageLabelEntries(path), QStringList({"0 /D - 1", "1 /r u:x- 3"}));
    EXPECT_EQ(engine.pageLabelRanges(id), labels);
}

} // namespace

// A page holding integers outside 32 bits keeps them through an update in place, also when the
// page itself is written again and when signatures cover the file, and through an edit that reads
// the document as bytes.
TEST_F(Saving, NumbersOutside32BitsSurviveUpdatesAndByteEdits)
{
    static const Fixture::SigningKey key = Fixture::makeSigningKey(QStringLiteral("Quillmar Tester"));
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.pages[0].extra = "/DesignerIds [9999999999 -3000000000 12]";
    QString error;
    const QByteArray plain = Fixture::build(doc);
    const QByteArray signedBytes = Fixture::sign(plain, key, &error);
    ASSERT_FALSE(signedBytes.isEmpty()) << error.toStdString();
    doc.objectStreams = true;
    doc.compress = true;
    const QByteArray packed = Fixture::build(doc);
    const auto same = [](const QByteArray& bytes, const QByteArray&, QString*) { return bytes; };
    const struct {
        const char* what;
        QByteArray input;
        bool byteEdit;      // an edit through the document's bytes, else a page turned
        bool inPlace;
    } cases[] = {
        {"signed, a page turned, saved in place", signedBytes, false, true},
        {"a page turned, saved in place", plain, false, true},
        {"an edit through the bytes, saved as", plain, true, false},
        {"packed in object streams, a page turned, saved in place", packed, false, true},
        {"packed in object streams, an edit through the bytes, saved as", packed, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int id = openBytes(c.input, QStringLiteral("%1.pdf").arg(&c - cases));
        if (c.byteEdit)
            ASSERT_TRUE(engine.transformForm(id, QStringLiteral("same"), same).ok);
        else
            ASSERT_TRUE(engine.rotatePages(id, {0}, 1).ok);
        const QString target = c.inPlace ? path : file(QStringLiteral("out%1.pdf").arg(&c - cases));
        const PdfEngine::EditResult result = engine.save(id, target, c.inPlace);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        QJsonArray ids;
        const QJsonObject objects = Witness::qpdfObjectValues(target);
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            if (it.value().toObject().contains(QStringLiteral("/DesignerIds")))
                ids = it.value().toObject().value(QStringLiteral("/DesignerIds")).toArray();
        }
        EXPECT_EQ(ids, (QJsonArray{9999999999.0, -3000000000.0, 12}));
        if (c.inPlace) {
            EXPECT_TRUE(readFile(target).startsWith(c.input));
        }
        if (c.input == signedBytes) {
            EXPECT_EQ(Witness::signatureValidations(target).join(u'|'), kValid);
        }
        engine.close(id);
    }
}

namespace {

// Writes `bytes` over the file in place and sets its modification time back, as `cp -p` or
// `dd conv=notrunc` with `touch -d` leave it.
void rewriteKeepingTime(const QString& path, const QByteArray& bytes)
{
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

} // namespace

// Whether the open file still holds the bytes it was opened with is told by their digest, whatever
// else moved: permission bits or an extended attribute alone change nothing, and the save goes on
// as an update of the file. Bytes rewritten with the size and time kept, with the mode changed or
// an attribute set besides, are another program's: the save over them is refused and they stay,
// while the document reads on from the bytes kept when it was opened (its unread pages too), so
// Save As writes it whole under another name, and Overwrite writes it over theirs.
TEST_F(Saving, TheBytesTellWhetherTheOpenFileChanged)
{
    const int pages = 40;
    const QByteArray ours = Fixture::build(Fixture::numberedPages(pages));
    Fixture::Doc other = Fixture::numberedPages(pages);
    other.pages[pages - 1].texts[0].text = QStringLiteral("Page 99");
    const QByteArray theirs = Fixture::build(other);
    ASSERT_EQ(theirs.size(), ours.size());
    const auto setAttribute = [](const QString& p) {
        if (::setxattr(QFile::encodeName(p).constData(), "user.origin", "elsewhere", 9, 0) != 0) {
            ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0640), 0);
        }
    };
    struct Case {
        const char* name;
        std::function<void(const QString&)> change;
        bool sameBytes;
    };
    const Case cases[] = {
        {"mode changed", [](const QString& p) { ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0600), 0); }, true},
        {"attribute set", setAttribute, true},
        {"rewritten, time kept, mode changed",
         [&](const QString& p) {
             rewriteKeepingTime(p, theirs);
             ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0600), 0);
         },
         false},
        {"rewritten, time kept, attribute set",
         [&](const QString& p) {
             rewriteKeepingTime(p, theirs);
             setAttribute(p);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = openBytes(ours);
        ASSERT_TRUE(PdfEngineTestAccess::openedBytesKnown(engine, id));
        ASSERT_TRUE(engine.rotatePages(id, {0}, 1).ok);
        c.change(path);
        const QByteArray left = readFile(path);
        const PdfEngine::EditResult saved = engine.save(id, path, true);
        if (c.sameBytes) {
            ASSERT_TRUE(saved.ok) << saved.error.toStdString();
            EXPECT_TRUE(readFile(path).startsWith(ours));
        } else {
            EXPECT_FALSE(saved.ok);
            EXPECT_EQ(saved.error, PdfEngine::kFileReplaced);
            EXPECT_EQ(readFile(path), left);
            const QString copy = file(QStringLiteral("copy.pdf"));
            const PdfEngine::EditResult elsewhere = engine.save(id, copy, false);
            ASSERT_TRUE(elsewhere.ok) << elsewhere.error.toStdString();
            EXPECT_EQ(readFile(path), left);
            QString report;
            EXPECT_TRUE(Witness::readsCleanly(copy, &report)) << report.toStdString();
            EXPECT_EQ(Witness::pageTexts(copy).value(pages - 1), QStringLiteral("Page %1").arg(pages));
            EXPECT_EQ(pageFacts(copy).value(0).rotation, 90);
            QFile::remove(copy);
            // Saved under another name, the document is that file's now.
            engine.close(id);
            continue;
        }
        QString report;
        EXPECT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
        EXPECT_EQ(Witness::pageTexts(path).value(pages - 1), QStringLiteral("Page %1").arg(pages));
        EXPECT_EQ(pageFacts(path).value(0).rotation, 90);
        engine.close(id);
    }
    // Overwrite: the bytes it was opened with and the change, over the other program's.
    const int id = openBytes(ours);
    ASSERT_TRUE(PdfEngineTestAccess::openedBytesKnown(engine, id));
    ASSERT_TRUE(engine.rotatePages(id, {0}, 1).ok);
    rewriteKeepingTime(path, theirs);
    EXPECT_EQ(engine.save(id, path, true).error, PdfEngine::kFileReplaced);
    const PdfEngine::EditResult over = engine.save(id, path, true, false, true);
    ASSERT_TRUE(over.ok) << over.error.toStdString();
    EXPECT_TRUE(readFile(path).startsWith(ours));
    EXPECT_EQ(Witness::pageTexts(path).value(pages - 1), QStringLiteral("Page %1").arg(pages));
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".~*")}, QDir::Files | QDir::Hidden), QStringList());
}

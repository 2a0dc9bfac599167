// Saving a copy: incremental and full writes, encryption, refusing sinks, files MuPDF repaired.

#include "FixtureBuilder.h"
#include "LayerSupport.h"
#include "EditSupport.h"
#include "Witness.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace LayerTest;

namespace {

QByteArray lockedDoc(int pages = 2)
{
    Fixture::Doc doc = Fixture::numberedPages(pages);
    doc.userPassword = QStringLiteral("user");
    doc.ownerPassword = QStringLiteral("owner");
    return Fixture::build(doc);
}

// A document of about `megabytes` MB: an unused stream of random bytes, which no compression
// shrinks, keeps every write larger than one block.
QByteArray largeDoc(int megabytes)
{
    Fixture::Doc doc = Fixture::numberedPages(2);
    QByteArray noise(megabytes << 20, '\0');
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    doc.streams = {{"/Type /Unused", noise}};
    doc.catalogExtra = "/Padding {{stream:0}}";
    return Fixture::build(doc);
}

int rotation(FPDF_DOCUMENT doc, int index)
{
    PagePtr page(FPDF_LoadPage(doc, index));
    return page ? FPDFPage_GetRotation(page.get()) : -1;
}

void rotate(FPDF_DOCUMENT doc, int index, int turns)
{
    PagePtr page(FPDF_LoadPage(doc, index));
    ASSERT_TRUE(page);
    FPDFPage_SetRotation(page.get(), turns);
}

// A document read through FPDF_LoadCustomDocument from bytes that outlive it.
struct CustomLoaded {
    MemoryFile file;
    FPDF_FILEACCESS access{};
    DocPtr doc;
};

std::unique_ptr<CustomLoaded> loadCustom(const QByteArray& bytes, const char* password = nullptr)
{
    auto loaded = std::make_unique<CustomLoaded>();
    loaded->file.bytes = bytes;
    loaded->access = loaded->file.access();
    loaded->doc.reset(FPDF_LoadCustomDocument(&loaded->access, password));
    return loaded;
}

// The numbers of the objects a file holds, as qpdf lists its cross-reference.
QList<int> objectsIn(const QString& path)
{
    const Witness::Run run = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--show-xref"), path});
    QList<int> numbers;
    for (const QString& line : run.output.split(QLatin1Char('\n'))) {
        const qsizetype slash = line.indexOf(QLatin1Char('/'));
        if (slash > 0 && line.contains(QLatin1String("compressed")))
            numbers << line.left(slash).toInt();
    }
    return numbers;
}

} // namespace

TEST(Save, IncrementalSavesKeepTheOriginalBytesAndStack)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* password;
        bool custom;  // loaded through FPDF_LoadCustomDocument
    };
    const Case cases[] = {
        {"plain, from memory", Fixture::build(Fixture::numberedPages(2)), nullptr, false},
        {"plain, through file access", Fixture::build(Fixture::numberedPages(2)), nullptr, true},
        {"encrypted", lockedDoc(), "user", false},
        {"object streams", [] { auto d = Fixture::numberedPages(2); d.objectStreams = true; return Fixture::build(d); }(),
         nullptr, true},
        // Originals larger than one block, passed on in several.
        {"large, from memory", largeDoc(3), nullptr, false},
        {"large, through file access", largeDoc(3), nullptr, true},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto custom = c.custom ? loadCustom(c.bytes, c.password) : nullptr;
        Loaded memory = c.custom ? Loaded{} : load(c.bytes, c.password);
        FPDF_DOCUMENT doc = c.custom ? custom->doc.get() : memory.get();
        ASSERT_TRUE(doc);

        // Unchanged: the update is empty, the file stays what it was.
        const QByteArray unchanged = save(doc, FPDF_INCREMENTAL);
        ASSERT_FALSE(unchanged.isNull());
        EXPECT_TRUE(unchanged.startsWith(c.bytes));

        rotate(doc, 0, 1);
        const QByteArray first = save(doc, FPDF_INCREMENTAL);
        ASSERT_FALSE(first.isNull());
        EXPECT_GT(first.size(), c.bytes.size());
        EXPECT_EQ(first.left(c.bytes.size()), c.bytes);
        QString report;
        EXPECT_TRUE(Witness::qpdfCheck(writeFile(dir, "first.pdf", first), &report, c.password)) << qPrintable(report);

        // Saving the same document again still appends to the original, with every change.
        rotate(doc, 1, 2);
        const QByteArray again = save(doc, FPDF_INCREMENTAL);
        EXPECT_EQ(again.left(c.bytes.size()), c.bytes);
        EXPECT_TRUE(Witness::qpdfCheck(writeFile(dir, "again.pdf", again), &report, c.password)) << qPrintable(report);
        Loaded reread = load(again, c.password);
        ASSERT_TRUE(reread);
        EXPECT_EQ(rotation(reread.get(), 0), 1);
        EXPECT_EQ(rotation(reread.get(), 1), 2);

        // An update on top of the first update.
        Loaded reopened = load(first, c.password);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(rotation(reopened.get(), 0), 1);
        rotate(reopened.get(), 1, 3);
        const QByteArray second = save(reopened.get(), FPDF_INCREMENTAL);
        ASSERT_FALSE(second.isNull());
        EXPECT_EQ(second.left(first.size()), first);
        EXPECT_TRUE(Witness::qpdfCheck(writeFile(dir, "second.pdf", second), &report, c.password)) << qPrintable(report);
        Loaded last = load(second, c.password);
        ASSERT_TRUE(last);
        EXPECT_EQ(rotation(last.get(), 0), 1);
        EXPECT_EQ(rotation(last.get(), 1), 3);
    }
}

TEST(Save, FullSavesKeepEncryptionAndContent)
{
    QTemporaryDir dir;
    Loaded user = load(lockedDoc(3), "user");
    ASSERT_TRUE(user);
    rotate(user.get(), 2, 1);
    FPDFPage_Delete(user.get(), 0);
    const QByteArray full = save(user.get(), FPDF_NO_INCREMENTAL);
    ASSERT_FALSE(full.isNull());
    EXPECT_FALSE(full.contains("Page 1"));  // the content is still encrypted

    const QString path = writeFile(dir, "full.pdf", full);
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report, QStringLiteral("user"))) << qPrintable(report);
    EXPECT_EQ(Witness::pdfInfo(path, QStringLiteral("Pages"), QStringLiteral("user")), QStringLiteral("2"));
    EXPECT_TRUE(Witness::pdfToText(path).isEmpty());  // no password, no text

    EXPECT_EQ(load(full).error, static_cast<unsigned long>(FPDF_ERR_PASSWORD));
    Loaded reopened = load(full, "user");
    ASSERT_TRUE(reopened);
    EXPECT_EQ(FPDF_GetPageCount(reopened.get()), 2);
    EXPECT_EQ(rotation(reopened.get(), 1), 1);
    EXPECT_EQ(FPDF_GetSecurityHandlerRevision(reopened.get()), 6);
    Loaded owner = load(full, "owner");
    ASSERT_TRUE(owner);
    EXPECT_EQ(FPDF_GetDocPermissions(owner.get()), 0xFFFFFFFFul);

    // Flag 0 is a full write as well; the deleted page's text is gone from the file.
    Loaded plain = load(Fixture::build(Fixture::numberedPages(3)));
    FPDFPage_Delete(plain.get(), 1);
    const QByteArray rewritten = save(plain.get(), 0);
    ASSERT_FALSE(rewritten.isNull());
    const QString plainPath = writeFile(dir, "plain.pdf", rewritten);
    EXPECT_TRUE(Witness::qpdfCheck(plainPath, &report)) << qPrintable(report);
    const QString text = Witness::pdfToText(plainPath);
    EXPECT_TRUE(text.contains(QLatin1String("Page 1")) && text.contains(QLatin1String("Page 3")));
    EXPECT_FALSE(text.contains(QLatin1String("Page 2")));
}

TEST(Save, WritesInBoundedBlocksAndStopsWhenTheSinkRefuses)
{
    const QByteArray bytes = largeDoc(3);
    for (const FPDF_DWORD flags : {FPDF_INCREMENTAL, FPDF_NO_INCREMENTAL}) {
        SCOPED_TRACE(flags);
        Loaded loaded = load(bytes);
        ASSERT_TRUE(loaded);
        rotate(loaded.get(), 0, 1);

        MemoryWriter all;
        ASSERT_TRUE(FPDF_SaveAsCopy(loaded.get(), &all, flags));
        EXPECT_GT(all.calls, 2);
        EXPECT_LE(all.largestBlock, 1ul << 20);
        EXPECT_EQ(rotation(load(all.bytes).get(), 0), 1);

        for (const int refuseAt : {0, 1, all.calls - 1}) {
            SCOPED_TRACE(refuseAt);
            MemoryWriter refusing;
            refusing.refuseAt = refuseAt;
            EXPECT_FALSE(FPDF_SaveAsCopy(loaded.get(), &refusing, flags));
            EXPECT_EQ(refusing.calls, refuseAt + 1);  // nothing is offered after a refusal
        }
        // The document is still fine for a save that works.
        EXPECT_FALSE(save(loaded.get(), flags).isNull());
    }
}

TEST(Save, IncrementalSaveFailsWhereItCannotAppend)
{
    // A file whose cross-reference MuPDF had to rebuild: an update could not point back into it.
    QByteArray damaged = Fixture::build(Fixture::numberedPages(2));
    damaged.replace("startxref", "startxxxx");
    Loaded repaired = load(damaged);
    ASSERT_TRUE(repaired);
    rotate(repaired.get(), 0, 1);
    MemoryWriter refused;
    EXPECT_FALSE(FPDF_SaveAsCopy(repaired.get(), &refused, FPDF_INCREMENTAL));
    EXPECT_EQ(refused.calls, 0);  // not even the original is offered
    const QByteArray full = save(repaired.get(), FPDF_NO_INCREMENTAL);
    ASSERT_FALSE(full.isNull());
    EXPECT_EQ(rotation(load(full).get(), 0), 1);

    // A file that can no longer be read to its end: no update is written after part of it.
    auto shrunk = loadCustom(largeDoc(3));
    ASSERT_TRUE(shrunk->doc);
    rotate(shrunk->doc.get(), 0, 1);
    shrunk->file.bytes.truncate(shrunk->file.bytes.size() / 2);
    EXPECT_TRUE(save(shrunk->doc.get(), FPDF_INCREMENTAL).isNull());
    shrunk->file.bytes.clear();
    EXPECT_TRUE(save(shrunk->doc.get(), FPDF_INCREMENTAL).isNull());

    // A document made in memory has no original to append to.
    DocPtr created(FPDF_CreateNewDocument());
    FPDF_ClosePage(FPDFPage_New(created.get(), 0, 200, 300));
    EXPECT_TRUE(save(created.get(), FPDF_INCREMENTAL).isNull());
    const QByteArray written = save(created.get(), FPDF_NO_INCREMENTAL);
    ASSERT_FALSE(written.isNull());
    Loaded reread = load(written);
    ASSERT_TRUE(reread);
    EXPECT_EQ(FPDF_GetPageCount(reread.get()), 1);

    // Flags the layer does not support, and missing arguments.
    EXPECT_TRUE(save(reread.get(), 3).isNull());
    MemoryWriter writer;
    EXPECT_FALSE(FPDF_SaveAsCopy(nullptr, &writer, FPDF_NO_INCREMENTAL));
    EXPECT_FALSE(FPDF_SaveAsCopy(reread.get(), nullptr, FPDF_NO_INCREMENTAL));
}

TEST(Save, AFullSaveLeavesOutWhatNothingReachesAndTheDocumentAsItWas)
{
    QTemporaryDir dir;
    // 4 is reached by nothing; 6 only as the length of the page's content stream, which the
    // writer gives directly; 7 and 8 refer to each other and to nothing else.
    const QByteArray bytes = Fixture::raw({
        "<< /Type /Catalog /Pages 2 0 R /Extra 9 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>",
        "<< /Unused true >>",
        "<< /Length 6 0 R >>\nstream\n0 0 m\nendstream",
        "5",
        "<< /Other 8 0 R >>",
        "<< /Other 7 0 R >>",
        "[ 9 0 R << /Self 9 0 R >> ]",
    });
    Loaded doc = load(bytes);
    ASSERT_TRUE(doc);
    const QByteArray first = save(doc.get(), FPDF_NO_INCREMENTAL);
    ASSERT_FALSE(first.isNull());
    const QString path = writeFile(dir, "full.pdf", first);
    EXPECT_EQ(objectsIn(path), (QList<int>{1, 2, 3, 5, 9}));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << qPrintable(report);

    // The objects left out are still the document's: a second full save writes the same, and an
    // update still follows the original bytes with nothing deleted.
    EXPECT_EQ(save(doc.get(), FPDF_NO_INCREMENTAL), first);
    rotate(doc.get(), 0, 1);
    const QByteArray update = save(doc.get(), FPDF_INCREMENTAL);
    ASSERT_TRUE(update.startsWith(bytes));
    EXPECT_EQ(objectsIn(writeFile(dir, "update.pdf", update)), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(Save, DeepChainsAreWrittenCopiedAndImported)
{
    const struct {
        const char* name;
        int length;
        bool arrays;
    } cases[] = {{"a chain of 300,000 dictionaries", 300000, false}, {"arrays nested 100,000 deep", 100000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int length = Fixture::deepLength(c.length);
        const QByteArray bytes = Fixture::deepChain(length, c.arrays);
        Loaded doc = load(bytes);
        ASSERT_TRUE(doc);
        rotate(doc.get(), 0, 1);
        // Every way of writing reaches the end of the chain; the copies read back whole.
        const QByteArray full = save(doc.get(), FPDF_NO_INCREMENTAL);
        ASSERT_FALSE(full.isNull());
        EXPECT_GT(full.size(), length * 8);
        Loaded reread = load(full);
        ASSERT_TRUE(reread);
        EXPECT_EQ(rotation(reread.get(), 0), 1);
        const QByteArray update = save(doc.get(), FPDF_INCREMENTAL);
        EXPECT_TRUE(update.startsWith(bytes));

        DocPtr other(FPDF_CreateNewDocument());
        ASSERT_TRUE(FPDF_ImportPagesByIndex(other.get(), doc.get(), nullptr, 0, 0));
        ASSERT_TRUE(FPDF_CopyViewerPreferences(other.get(), doc.get()));
        const QByteArray imported = save(other.get(), FPDF_NO_INCREMENTAL);
        EXPECT_GT(imported.size(), length * 8);
        Loaded importedBack = load(imported);
        ASSERT_TRUE(importedBack);
        EXPECT_EQ(FPDF_GetPageCount(importedBack.get()), 1);

        DocPtr sheets(FPDF_ImportNPagesToOne(doc.get(), 612, 792, 2, 1));
        ASSERT_TRUE(sheets);
        EXPECT_EQ(FPDF_GetPageCount(sheets.get()), 1);
        EXPECT_GT(save(sheets.get(), FPDF_NO_INCREMENTAL).size(), length * 8);
    }
}

// MuPDF's larger blocks (the cross-reference table of 40,000 objects here) come from memory of
// their own: they grow as new objects are added, are written out and freed like any other.
TEST(Save, ADocumentOfManyObjectsGrowsAndSaves)
{
    Fixture::Doc doc = Fixture::numberedPages(3);
    doc.catalogExtra = "/Numbers [";
    for (int i = 0; i < 40000; ++i) {
        doc.objects << QByteArray::number(i);
        doc.catalogExtra += " {{object:" + QByteArray::number(i) + "}}";
    }
    doc.catalogExtra += " ]";
    Loaded loaded = load(Fixture::build(doc));
    ASSERT_TRUE(loaded);
    for (int i = 0; i < 3; ++i)
        PagePtr(FPDFPage_New(loaded.get(), 3 + i, 300, 400));
    ASSERT_EQ(FPDF_GetPageCount(loaded.get()), 6);
    for (const FPDF_DWORD flags : {FPDF_INCREMENTAL, FPDF_NO_INCREMENTAL}) {
        SCOPED_TRACE(flags);
        const QByteArray saved = save(loaded.get(), flags);
        ASSERT_FALSE(saved.isNull());
        Loaded again = load(saved);
        ASSERT_TRUE(again);
        EXPECT_EQ(FPDF_GetPageCount(again.get()), 6);
        FS_SIZEF size{};
        ASSERT_TRUE(FPDF_GetPageSizeByIndexF(again.get(), 5, &size));
        EXPECT_EQ(size.width, 300);
        ASSERT_TRUE(FPDF_GetPageSizeByIndexF(again.get(), 2, &size));
        EXPECT_EQ(size.width, 612);
    }
}

// Documents whose objects form long chains of references: every road that writes or copies the
// whole object graph survives them.

#include "EditTestUtil.h"

#include <gtest/gtest.h>

using namespace EngineTest;
using namespace EditTest;

namespace {

// The file has one page, turned by `rotation` degrees (pdfinfo), and with `check` also passes
// qpdf's check (a slow one on files of this many objects, so not for every copy).
void expectSound(const QString& path, int rotation, bool check = true)
{
    QString report;
    if (check) {
        EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    }
    EXPECT_EQ(Witness::pdfInfo(path, QStringLiteral("Pages")), QStringLiteral("1"));
    EXPECT_EQ(Witness::pdfInfo(path, QStringLiteral("Page rot")), QString::number(rotation));
}

TEST(EngineDeep, ADeepChainIsSavedCopiedAndRewrittenWithoutHarm)
{
    const struct {
        const char* name;
        int length;
        bool arrays;
    } cases[] = {{"a chain of 300,000 dictionaries", 300000, false}, {"arrays nested 100,000 deep", 100000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString source = writeFile(dir, QStringLiteral("deep.pdf"), Fixture::deepChain(Fixture::deepLength(c.length), c.arrays));
        PdfEngine engine;
        const DocInfo info = engine.open(source, {});
        ASSERT_GT(info.id, 0) << info.error.toStdString();
        const int id = info.id;
        ASSERT_TRUE(engine.rotatePages(id, {0}, 1).ok);

        // The byte round trip, with a transform that changes nothing.
        const PdfEngine::EditResult same = engine.transformForm(
            id, QStringLiteral("keep"), [](const QByteArray& bytes, const QByteArray&, QString*) { return bytes; });
        ASSERT_TRUE(same.ok) << same.error.toStdString();

        // Save As (whole file), then an edit saved in place as an update.
        const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
        const PdfEngine::EditResult whole = engine.save(id, saved, false);
        ASSERT_TRUE(whole.ok) << whole.error.toStdString();
        expectSound(saved, 90);
        ASSERT_TRUE(engine.rotatePages(id, {0}, 1).ok);
        const PdfEngine::EditResult update = engine.save(id, saved, true);
        ASSERT_TRUE(update.ok) << update.error.toStdString();
        expectSound(saved, 180);

        // Extraction, and the page imported into another document.
        const QString extracted = dir.filePath(QStringLiteral("extracted.pdf"));
        const PdfEngine::EditResult written = engine.writePages(id, {0}, extracted);
        ASSERT_TRUE(written.ok) << written.error.toStdString();
        expectSound(extracted, 180, false);
        const int other = engine.createDocument();
        const PdfEngine::EditResult imported = engine.importPages(other, saved, {}, QString(), 0);
        ASSERT_TRUE(imported.ok) << imported.error.toStdString();
        const QString copy = dir.filePath(QStringLiteral("imported.pdf"));
        ASSERT_TRUE(engine.save(other, copy, false).ok);
        expectSound(copy, 180);
    }
}

} // namespace

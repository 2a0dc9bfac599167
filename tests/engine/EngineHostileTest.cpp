// Small files that cost much more than their size to read: each is opened, drawn, read and listed
// within bounded time and memory, and the engine goes on answering after them.

#include "EngineTestUtil.h"

#include "FixtureBuilder.h"
#include "HostileFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>


using namespace EngineTest;

namespace {

TEST(EngineHostile, APageDeepInThePageTreeIsFound)
{
    for (const int depth : {108, 20000}) {
        SCOPED_TRACE(depth);
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("deep.pdf"), Fixture::deepPageTree(depth));
        PdfEngine engine;
        const DocInfo info = engine.open(path, {});
        ASSERT_GT(info.id, 0) << info.error.toStdString();
        ASSERT_EQ(info.pageSizes.size(), 1);
        EXPECT_EQ(info.pageSizes[0], QSizeF(300, 200));
        const QImage image = engine.renderForPrint(info.id, 0, 1.0, true, false, true, false);
        EXPECT_EQ(image.size(), QSize(300, 200));
    }
}

} // namespace

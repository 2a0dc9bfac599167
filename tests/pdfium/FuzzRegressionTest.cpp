// Every input the fuzzer ever crashed or hung on, run again through the same steps.

#include "Exercise.h"
#include "FixtureBuilder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

void runFound(const QString& folder, void (*exercise)(const uint8_t*, size_t))
{
    const QDir dir(folder);
    const QStringList files = dir.entryList(QDir::Files);
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        exercise(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    }
}

} // namespace

TEST(FuzzRegressions, FoundInputsNoLongerCrash)
{
    runFound(QStringLiteral(QM_FUZZ_REGRESSIONS), exerciseDocument);
}

TEST(FuzzRegressions, FoundFontFilesNoLongerCrash)
{
    runFound(QStringLiteral(QM_FONT_FUZZ_REGRESSIONS), exerciseFont);
}

// Chains of references deep enough to overflow any recursive walk of the object graph (saving in
// full, copying a page, n-up): too large to keep as files, so they are built here. The seeds
// deep-chain.pdf and deep-nesting.pdf lead the fuzzer towards them.
TEST(FuzzRegressions, DeepChainsNoLongerCrash)
{
    for (const QByteArray& bytes :
         {Fixture::deepChain(Fixture::deepLength(300000)), Fixture::deepChain(Fixture::deepLength(100000), true)})
        exerciseDocument(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

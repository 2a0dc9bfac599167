// Every input the fuzzer ever crashed or hung on, run again through the same steps.

#include "Exercise.h"
#include "FixtureBuilder.h"
#include "FuzzReplay.h"

#include <gtest/gtest.h>

TEST(FuzzRegressions, FoundInputsNoLongerCrash)
{
    EXPECT_GT(Fixture::replayInputs({QStringLiteral(QM_FUZZ_REGRESSIONS)}, exerciseDocument), 0);
}

TEST(FuzzRegressions, FoundFontFilesNoLongerCrash)
{
    EXPECT_GT(Fixture::replayInputs({QStringLiteral(QM_FONT_FUZZ_REGRESSIONS)}, exerciseFont), 0);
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

// Every input the text-run fuzzer ever crashed or hung on, and its seeds, read again on the engine's
// worker, where the library lives.

#include "TextRunsExercise.h"

#include "FuzzReplay.h"
#include "PdfEngine.h"

#include <gtest/gtest.h>

TEST(TextRunsFuzzRegressions, FoundInputsNoLongerCrash)
{
    const QString root = QStringLiteral(QM_COMMENT_FUZZ_DIR);
    PdfEngine engine;
    const int seeds = engine.call([&] {
        const int n = Fixture::replayInputs({root + QStringLiteral("/fuzz-seeds-textruns")}, &exerciseTextRuns);
        Fixture::replayInputs({root + QStringLiteral("/fuzz-regressions-textruns")}, &exerciseTextRuns);
        return n;
    });
    EXPECT_GT(seeds, 0);
}

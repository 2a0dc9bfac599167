// Every input the table fuzzer ever crashed or hung on, and its seeds, run again.

#include "TableExercise.h"

#include "FuzzReplay.h"

#include <gtest/gtest.h>

TEST(TableFuzzRegressions, FoundInputsNoLongerCrash)
{
    const QString root = QStringLiteral(QM_CONVERT_FUZZ_DIR);
    const int seeds = Fixture::replayInputs({root + QStringLiteral("/fuzz-seeds-table")}, &exerciseTable);
    Fixture::replayInputs({root + QStringLiteral("/fuzz-regressions-table")}, &exerciseTable);
    EXPECT_GT(seeds, 0);
}

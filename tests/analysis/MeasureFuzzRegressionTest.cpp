// Every input the measure fuzzer ever crashed or hung on, and its seeds, read again.

#include "MeasureExercise.h"

#include "FuzzReplay.h"

#include <gtest/gtest.h>

TEST(MeasureFuzzRegressions, FoundInputsNoLongerCrash)
{
    const QString root = QStringLiteral(QM_ANALYSIS_FUZZ_DIR);
    EXPECT_GT(Fixture::replayInputs({root + QStringLiteral("/fuzz-seeds-measure")}, &exerciseMeasure), 0);
    Fixture::replayInputs({root + QStringLiteral("/fuzz-regressions-measure")}, &exerciseMeasure);
}

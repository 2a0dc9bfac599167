// Every input the pdftools fuzzers ever crashed or hung on, and their seeds, run again through the
// same steps.

#include "CompressExercise.h"
#include "FieldsExercise.h"
#include "FuzzReplay.h"
#include "LinksExercise.h"
#include "MarksExercise.h"

#include <gtest/gtest.h>

// Replays the regression folder and the seed folder through exercisePageMarks. The expectation is
// strict, so a replay that returns 0 fails instead of passing.
TEST(PageMarksFuzzRegressions, FoundInputsNoLongerCrash)
{
    EXPECT_GT(Fixture::replayInputs({QStringLiteral(QM_MARKS_FUZZ_REGRESSIONS), QStringLiteral(QM_MARKS_FUZZ_SEEDS)},
                                    &exercisePageMarks),
              0);
}

// Both folders arrive as macros, so the build has to define them for this test to compile.
TEST(CompressFuzzRegressions, FoundInputsNoLongerCrash)
{
    EXPECT_GT(Fixture::replayInputs({QStringLiteral(QM_COMPRESS_FUZZ_REGRESSIONS), QStringLiteral(QM_COMPRESS_FUZZ_SEEDS)},
                                    &exerciseCompress),
              0);
}

TEST(FieldsFuzzRegressions, FoundInputsNoLongerCrash)
{
    // The exercise goes in as a function pointer, the same way in each of these tests.
    EXPECT_GT(Fixture::replayInputs({QStringLiteral(QM_FIELDS_FUZZ_REGRESSIONS), QStringLiteral(QM_FIELDS_FUZZ_SEEDS)},
                                    &exerciseFields),
              0);
}

TEST(LinksFuzzRegressions, FoundInputsNoLongerCrash)
{
    // exerciseLinks reports a broken check through std::abort, not through a gtest expectation.
    EXPECT_GT(Fixture::replayInputs({QStringLiteral(QM_LINKS_FUZZ_REGRESSIONS), QStringLiteral(QM_LINKS_FUZZ_SEEDS)},
                                    &exerciseLinks),
              0);
}

// Every input the security fuzzers (redaction, its content filter, signing, document security)
// ever crashed or hung on, and their seeds, run again through the same steps.

#include "FuzzReplay.h"
#include "RedactExercise.h"
#include "SecurityExercise.h"
#include "SignExercise.h"

#include <gtest/gtest.h>

TEST(RedactFuzzRegressions, FoundInputsNoLongerCrash)
{
    EXPECT_GT(Fixture::replayInputs(
                  {QStringLiteral(QM_REDACT_FUZZ_REGRESSIONS), QStringLiteral(QM_REDACT_FUZZ_SEEDS)}, exerciseRedaction),
              0);
}

TEST(RedactFuzzRegressions, FilterInputsNoLongerCrash)
{
    EXPECT_GT(Fixture::replayInputs({QStringLiteral(QM_REDACT_FILTER_FUZZ_REGRESSIONS),
                                     QStringLiteral(QM_REDACT_FILTER_FUZZ_SEEDS)},
                                    [](const uint8_t* data, size_t size) { EXPECT_TRUE(exerciseRedactFilter(data, size)); }),
              0);
}

TEST(SignFuzzRegressions, FoundInputsNoLongerCrash)
{
    EXPECT_GT(Fixture::replayInputs({QStringLiteral(QM_SIGN_FUZZ_REGRESSIONS), QStringLiteral(QM_SIGN_FUZZ_SEEDS)},
                                    exerciseSigning),
              0);
}

TEST(SecurityFuzzRegressions, FoundInputsNoLongerCrash)
{
    EXPECT_GT(Fixture::replayInputs(
                  {QStringLiteral(QM_SECURITY_FUZZ_REGRESSIONS), QStringLiteral(QM_SECURITY_FUZZ_SEEDS)}, exerciseSecurity),
              0);
}

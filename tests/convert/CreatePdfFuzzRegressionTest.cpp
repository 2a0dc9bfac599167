// Every input the PDF-creation fuzzers ever crashed or hung on, and their seeds, run again through
// the same steps.

#include "CreatePdfExercise.h"
#include "FuzzReplay.h"

#include <gtest/gtest.h>

TEST(CreatePdfFuzzRegressions, FoundInputsNoLongerCrash)
{
    const QString root = QStringLiteral(QM_CONVERT_FUZZ_DIR);
    const std::pair<const char*, void (*)(const uint8_t*, size_t)> readers[] = {
        {"jfif", &exerciseJfif},
        {"html", &exerciseInertHtml},
        {"text", &exerciseText},
        {"officesettings", &exerciseOfficeSettings},
        {"picture", &exercisePicture},
    };
    for (const auto& [name, exercise] : readers) {
        SCOPED_TRACE(name);
        const QString kind = QLatin1String(name);
        const int seeds = Fixture::replayInputs({root + QStringLiteral("/fuzz-seeds-") + kind}, exercise);
        Fixture::replayInputs({root + QStringLiteral("/fuzz-regressions-") + kind}, exercise);
        EXPECT_GT(seeds, 0);
    }
}

// Every input the comment-file fuzzers ever crashed or hung on, and their seeds, run again
// through the same steps.

#include "CommentExercise.h"
#include "FuzzReplay.h"

#include <gtest/gtest.h>

namespace {

const QString kRoot = QStringLiteral(QM_COMMENT_FUZZ_DIR);

} // namespace

TEST(CommentFuzzRegressions, FoundInputsNoLongerCrash)
{
    for (const char* name : {"pdfvalue", "fdf", "xfdf"}) {
        SCOPED_TRACE(name);
        void (*exercise)(const uint8_t*, size_t) = name[0] == 'p' ? &exercisePdfValues
                                                   : name[0] == 'f' ? &exerciseFdf
                                                                    : &exerciseXfdf;
        const QString kind = QLatin1String(name);
        const int seeds = Fixture::replayInputs({kRoot + QStringLiteral("/fuzz-seeds-") + kind}, exercise);
        Fixture::replayInputs({kRoot + QStringLiteral("/fuzz-regressions-") + kind}, exercise);
        EXPECT_GT(seeds, 0);
    }
}

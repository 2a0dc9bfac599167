// Every input the comment-file fuzzers ever crashed or hung on, and their seeds, run again
// through the same steps.

#include "CommentExercise.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

int runAll(const QString& folder, void (*exercise)(const uint8_t*, size_t))
{
    int inputs = 0;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        exercise(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
        ++inputs;
    }
    return inputs;
}

const QString kRoot = QStringLiteral(QM_COMMENT_FUZZ_DIR);

} // namespace

TEST(CommentFuzzRegressions, FoundInputsNoLongerCrash)
{
    for (const char* name : {"pdfvalue", "fdf", "xfdf"}) {
        SCOPED_TRACE(name);
        void (*exercise)(const uint8_t*, size_t) = name[0] == 'p' ? &exercisePdfValues
                                                   : name[0] == 'f' ? &exerciseFdf
                                                                    : &exerciseXfdf;
        const int seeds = runAll(kRoot + QStringLiteral("/fuzz-seeds-%1").arg(QLatin1String(name)), exercise);
        runAll(kRoot + QStringLiteral("/fuzz-regressions-%1").arg(QLatin1String(name)), exercise);
        EXPECT_GT(seeds, 0);
    }
}

// Every input the pdftools fuzzers ever crashed or hung on, and their seeds, run again through the
// same steps.

#include "CompressExercise.h"
#include "FieldsExercise.h"
#include "MarksExercise.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Runs `exercise` on every file of the folders; the number of files.
int runAll(std::initializer_list<const char*> folders, void (*exercise)(const uint8_t*, size_t))
{
    int inputs = 0;
    for (const char* folder : folders) {
        const QDir dir(QString::fromUtf8(folder));
        for (const QString& name : dir.entryList(QDir::Files)) {
            SCOPED_TRACE(name.toStdString());
            QFile file(dir.filePath(name));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            exercise(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
            ++inputs;
        }
    }
    return inputs;
}

} // namespace

TEST(PageMarksFuzzRegressions, FoundInputsNoLongerCrash)
{
    EXPECT_GT(runAll({QM_MARKS_FUZZ_REGRESSIONS, QM_MARKS_FUZZ_SEEDS}, &exercisePageMarks), 0);
}

TEST(CompressFuzzRegressions, FoundInputsNoLongerCrash)
{
    EXPECT_GT(runAll({QM_COMPRESS_FUZZ_REGRESSIONS, QM_COMPRESS_FUZZ_SEEDS}, &exerciseCompress), 0);
}

TEST(FieldsFuzzRegressions, FoundInputsNoLongerCrash)
{
    EXPECT_GT(runAll({QM_FIELDS_FUZZ_REGRESSIONS, QM_FIELDS_FUZZ_SEEDS}, &exerciseFields), 0);
}

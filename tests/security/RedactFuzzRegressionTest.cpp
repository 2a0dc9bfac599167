// Every input the redaction fuzzer ever crashed or hung on, and its seeds, run again through the
// same steps.

#include "RedactExercise.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

TEST(RedactFuzzRegressions, FoundInputsNoLongerCrash)
{
    int inputs = 0;
    for (const char* folder : {QM_REDACT_FUZZ_REGRESSIONS, QM_REDACT_FUZZ_SEEDS}) {
        const QDir dir(QString::fromUtf8(folder));
        for (const QString& name : dir.entryList(QDir::Files)) {
            SCOPED_TRACE(name.toStdString());
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            exerciseRedaction(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0);
}

TEST(RedactFuzzRegressions, FilterInputsNoLongerCrash)
{
    int inputs = 0;
    for (const char* folder : {QM_REDACT_FILTER_FUZZ_REGRESSIONS, QM_REDACT_FILTER_FUZZ_SEEDS}) {
        const QDir dir(QString::fromUtf8(folder));
        for (const QString& name : dir.entryList(QDir::Files)) {
            SCOPED_TRACE(name.toStdString());
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            EXPECT_TRUE(exerciseRedactFilter(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())));
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0);
}

// Every input the security fuzzers (redaction, signing) ever crashed or hung on, and their seeds,
// run again through the same steps.

#include "RedactExercise.h"
#include "SignExercise.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <initializer_list>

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

TEST(RedactFuzzRegressions, FoundInputsNoLongerCrash)
{
    EXPECT_GT(runAll({QM_REDACT_FUZZ_REGRESSIONS, QM_REDACT_FUZZ_SEEDS}, exerciseRedaction), 0);
}

TEST(SignFuzzRegressions, FoundInputsNoLongerCrash)
{
    EXPECT_GT(runAll({QM_SIGN_FUZZ_REGRESSIONS, QM_SIGN_FUZZ_SEEDS}, exerciseSigning), 0);
}

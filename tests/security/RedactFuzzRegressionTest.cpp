// Every input the security fuzzers (redaction, its content filter, signing, document security)
// ever crashed or hung on, and their seeds, run again through the same steps.

#include "RedactExercise.h"
#include "SecurityExercise.h"
#include "SignExercise.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

namespace {

// Runs every file of the folders through `exercise`; the number of files run.
int runInputs(std::initializer_list<const char*> folders, const std::function<void(const QByteArray&)>& exercise)
{
    int inputs = 0;
    for (const char* folder : folders) {
        const QDir dir(QString::fromUtf8(folder));
        for (const QString& name : dir.entryList(QDir::Files)) {
            SCOPED_TRACE(name.toStdString());
            QFile file(dir.filePath(name));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            exercise(file.readAll());
            ++inputs;
        }
    }
    return inputs;
}

const uint8_t* dataOf(const QByteArray& bytes)
{
    return reinterpret_cast<const uint8_t*>(bytes.constData());
}

} // namespace

TEST(RedactFuzzRegressions, FoundInputsNoLongerCrash)
{
    EXPECT_GT(runInputs({QM_REDACT_FUZZ_REGRESSIONS, QM_REDACT_FUZZ_SEEDS},
                        [](const QByteArray& bytes) { exerciseRedaction(dataOf(bytes), size_t(bytes.size())); }),
              0);
}

TEST(RedactFuzzRegressions, FilterInputsNoLongerCrash)
{
    EXPECT_GT(runInputs({QM_REDACT_FILTER_FUZZ_REGRESSIONS, QM_REDACT_FILTER_FUZZ_SEEDS},
                        [](const QByteArray& bytes) {
                            EXPECT_TRUE(exerciseRedactFilter(dataOf(bytes), size_t(bytes.size())));
                        }),
              0);
}

TEST(SignFuzzRegressions, FoundInputsNoLongerCrash)
{
    EXPECT_GT(runInputs({QM_SIGN_FUZZ_REGRESSIONS, QM_SIGN_FUZZ_SEEDS},
                        [](const QByteArray& bytes) { exerciseSigning(dataOf(bytes), size_t(bytes.size())); }),
              0);
}

TEST(SecurityFuzzRegressions, FoundInputsNoLongerCrash)
{
    EXPECT_GT(runInputs({QM_SECURITY_FUZZ_REGRESSIONS, QM_SECURITY_FUZZ_SEEDS},
                        [](const QByteArray& bytes) { exerciseSecurity(dataOf(bytes), size_t(bytes.size())); }),
              0);
}

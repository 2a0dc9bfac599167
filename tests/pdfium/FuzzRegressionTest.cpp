// Every input the fuzzer ever crashed or hung on, run again through the same steps.

#include "Exercise.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

TEST(FuzzRegressions, FoundInputsNoLongerCrash)
{
    const QDir dir(QStringLiteral(QM_FUZZ_REGRESSIONS));
    const QStringList files = dir.entryList(QDir::Files);
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        exerciseDocument(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    }
}

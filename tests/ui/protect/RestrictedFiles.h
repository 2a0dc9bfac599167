#pragma once

#include "Witness.h"

#include <QStringList>

#include <gtest/gtest.h>

// `plain` encrypted by qpdf (AES-256) into `path` with the two passwords and the permission
// options (qpdf's --print=…, --extract=…); returns `path`.
inline QString qpdfRestricted(const QString& plain, const QString& path, const char* user, const char* owner,
                              const QStringList& options)
{
    QStringList args{QStringLiteral("--encrypt"), QLatin1String(user), QLatin1String(owner), QStringLiteral("256")};
    args << options << QStringLiteral("--") << plain << path;
    const Witness::Run made = Witness::run(QStringLiteral("qpdf"), args);
    EXPECT_EQ(made.exitCode, 0) << made.output.toStdString();
    return path;
}

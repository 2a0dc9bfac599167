#pragma once

// Building redaction test documents: from the fixture builder, then changed on qpdf's objects.

#include "FixtureBuilder.h"
#include "Redactor_p.h"

#include <gtest/gtest.h>

#include <functional>

namespace RedactTest {

inline QByteArray built(const Fixture::Doc& doc)
{
    QString error;
    const QByteArray bytes = Fixture::build(doc, &error);
    EXPECT_FALSE(bytes.isEmpty()) << error.toStdString();
    return bytes;
}

// `bytes` changed by `edit` on qpdf's objects and written again.
inline QByteArray edited(const QByteArray& bytes, const std::function<void(QPDF&)>& edit)
{
    QPDF pdf;
    Redactor::loadDocument(pdf, bytes, {});
    edit(pdf);
    return Redactor::writeDocument(pdf);
}

} // namespace RedactTest

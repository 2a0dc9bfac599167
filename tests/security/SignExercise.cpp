#include "SignExercise.h"

#include "PdfSigner.h"
#include "Platform.h"

#include <QByteArray>
#include <QImage>
#include <QStandardPaths>

#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

void exerciseSigning(const uint8_t* data, size_t size)
{
    // Failures are logged: keep the log in the run's private folder.
    static const bool testMode = [] {
        QStandardPaths::setTestModeEnabled(true);
        Platform::setTestMode(true);
        return true;
    }();
    (void)testMode;
    static const QImage picture = [] {
        QImage image(6, 3, QImage::Format_ARGB32);
        image.fill(qRgba(200, 0, 0, 128));
        return image;
    }();

    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    PdfSigner::Request requests[3];
    requests[0].rect = QRectF(10, 10, 60, 20);
    requests[0].appearance = picture;
    requests[0].name = QStringLiteral("Fuzz");
    requests[1].fieldName = QStringLiteral("Signature1");
    requests[1].appearance = picture;
    requests[2].certifyLevel = 2;
    for (const PdfSigner::Request& request : requests) {
        PdfSigner::Prepared prepared;
        QString error;
        if (!PdfSigner::prepare(bytes, request, &prepared, &error)) {
            check(!error.isEmpty());
            continue;
        }
        check(prepared.bytes.startsWith(bytes));
        check(prepared.contentsEnd - prepared.contentsStart == PdfSigner::kPlaceholderDigits + 2);
        check(prepared.bytes.at(prepared.contentsStart) == '<' && prepared.bytes.at(prepared.contentsEnd - 1) == '>');
        const qint64 size = prepared.bytes.size();
        check(PdfSigner::finish(prepared, QByteArray("\x30\x03\x02\x01\x01", 5), &error));
        check(prepared.bytes.size() == size);
    }
}
